#pragma once
// Ctrl-C, SIGTERM and SIGHUP end the renderer at any moment; the hidden partial file
// of an output being written must not outlive it. The handler only unlinks a path
// stored beforehand and calls _exit, both async-signal-safe.

namespace sheerstone::cli::interruption {

// Installs the handlers; the process then exits with 128 + the signal number
// (130, 143, 129) instead of being killed.
void install();

// The file to remove if a signal arrives; one at a time. `path` must be absolute or
// relative to a working folder that no longer changes.
void guard(const char* path) noexcept;
void release() noexcept;

}  // namespace sheerstone::cli::interruption
