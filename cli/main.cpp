// sheerstone: command-line front end of the limiter.
#include <cstdio>

#include "limiter/Params.h"

int main() {
    std::printf("%s\n", kalmor::limiter::Params().toJson().c_str());
    return 0;
}
