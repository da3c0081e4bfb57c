#pragma once
// Standard input, output and error as the renderer finds them at start-up. A script may
// start it with one of them closed (`<&-`, `>&-`); the first file the process opens
// would then take that descriptor, and the toolkit's own socket opens early, so the
// renderer would read or write its own socket as "standard output". `secure` puts
// /dev/null on every closed one before anything else opens a file, and remembers which
// were closed so that `-` on them can be refused.

namespace sheerstone::cli::standard_streams {

// Call first thing in main.
void secure() noexcept;

// Whether descriptor 0, 1 or 2 was closed when the process started.
bool wasClosed(int fd) noexcept;

}  // namespace sheerstone::cli::standard_streams
