#pragma once
// Any signal may end the renderer at any moment (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, a
// timer, a user signal, a fault); a named partial file of an output being written must
// not outlive it. The handler only unlinks paths stored beforehand and ends the
// process, all async-signal-safe, on whichever thread the signal arrives.

#include <memory>
#include <string>

namespace sheerstone::cli::interruption {

// Installs the handlers for every signal that ends a process and can be caught. The
// process then exits with 128 + the signal number (130 for SIGINT, 143 for SIGTERM);
// a fault (SIGSEGV, SIGABRT, ...) still ends it as the fault it is. SIGPIPE and
// SIGXFSZ are ignored instead: a reader that has gone or a file-size limit makes the
// write fail, and the failure is reported as any other write error.
void install();

// A file to remove if a signal arrives while the guard lives. Any number of files may
// be guarded at once (an album's outputs, all waiting to be named), from any thread.
// `path` must be absolute or relative to a working folder that no longer changes.
class Guard {
public:
    Guard() = default;
    // Throws UsageError when too many files are guarded at once.
    explicit Guard(const std::string& path);
    ~Guard() { release(); }
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // The file is no longer removed on a signal (it has been renamed or removed).
    void release() noexcept;

private:
    std::unique_ptr<std::string> path;  // its characters stay put while the guard moves
    int slot = -1;
};

// While a hold lives, a signal that would end the process (not a fault) waits: a few
// renames that must all happen, or all be undone, are not cut in half. deferred() tells
// which signal came meanwhile (0: none); the holder undoes its work and calls
// endForDeferred(), which ends the process as the signal would have.
class HoldSignals {
public:
    HoldSignals() noexcept;
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;
    static int deferred() noexcept;
    [[noreturn]] static void endForDeferred() noexcept;
};

}  // namespace sheerstone::cli::interruption
