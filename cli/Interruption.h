#pragma once
// Any signal may end the renderer at any moment (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, a
// timer, a user signal, a fault); a named partial file of an output being written must
// not outlive it. The handler only unlinks a path stored beforehand and ends the
// process, all async-signal-safe.

namespace sheerstone::cli::interruption {

// Installs the handlers for every signal that ends a process and can be caught. The
// process then exits with 128 + the signal number (130 for SIGINT, 143 for SIGTERM);
// a fault (SIGSEGV, SIGABRT, ...) still ends it as the fault it is. SIGPIPE and
// SIGXFSZ are ignored instead: a reader that has gone or a file-size limit makes the
// write fail, and the failure is reported as any other write error.
void install();

// The file to remove if a signal arrives; one at a time. `path` must be absolute or
// relative to a working folder that no longer changes.
void guard(const char* path) noexcept;
void release() noexcept;

}  // namespace sheerstone::cli::interruption
