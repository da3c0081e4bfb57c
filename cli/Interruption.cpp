#include "cli/Interruption.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace sheerstone::cli::interruption {

namespace {

// Written only while `armed` is 0, so the handler never sees a half-copied path.
char guardedPath[PATH_MAX + 1];
volatile sig_atomic_t armed = 0;

// Signals whose default ends the process.
constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
                           SIGXCPU, SIGPOLL, SIGPWR, SIGSTKFLT};
// Faults, which end it with a core dump; after the unlink they take their default course.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

bool isFault(int signal) {
    for (const int s : kFaults)
        if (s == signal) return true;
    return false;
}

extern "C" void onSignal(int signal) {
    if (armed != 0) unlink(guardedPath);
    if (!isFault(signal)) _exit(128 + signal);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    // A fault raised by an instruction recurs on return; one sent (abort, kill) is raised again.
    raise(signal);
}

template <typename Each>
void forEachHandled(Each each) {
    for (const int s : kEnding) each(s);
    for (const int s : kFaults) each(s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
}

}  // namespace

void install() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    // Block the others while one is handled, so a second signal cannot cut the unlink short.
    sigemptyset(&action.sa_mask);
    forEachHandled([&](int s) { sigaddset(&action.sa_mask, s); });
    forEachHandled([&](int s) { sigaction(s, &action, nullptr); });
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void guard(const char* path) noexcept {
    armed = 0;
    std::strncpy(guardedPath, path, PATH_MAX);
    guardedPath[PATH_MAX] = '\0';
    armed = 1;
}

void release() noexcept { armed = 0; }

}  // namespace sheerstone::cli::interruption
