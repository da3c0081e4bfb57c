#pragma once
// Styles, faces and text drawing in one include.
#include "ui/TypeFaces.h"
#include "ui/TypeStyle.h"
#include "ui/TypeText.h"
