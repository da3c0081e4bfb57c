#pragma once

#include <stdexcept>

namespace sheerstone::cli {

// A bad command line or file: main prints the message as one line and exits with 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace sheerstone::cli
