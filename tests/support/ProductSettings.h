#pragma once
// Engine settings exactly as the plug-in fills them (its own mapping, which is plain
// C++), with every control at its default except those named here. The engine tests
// use them to exercise the engine the way the product does.

#include "limiter/Params.h"

namespace sheerstone::test {

enum class Quality { Master, Live };
enum class Style { Clear, Punch, Dense };

kalmor::limiter::Params productSettings(Quality quality, Style style = Style::Punch, double driveDb = 0.0,
                                        double ceilingDb = -1.0);

}  // namespace sheerstone::test
