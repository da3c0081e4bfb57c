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

extern "C" void onSignal(int signal) {
    if (armed != 0) unlink(guardedPath);
    _exit(128 + signal);
}

}  // namespace

void install() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Block the other two while one is handled, so a second signal cannot cut the unlink short.
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    // A reader that goes away is a write error, reported with exit code 2, not a silent death.
    signal(SIGPIPE, SIG_IGN);
}

void guard(const char* path) noexcept {
    armed = 0;
    std::strncpy(guardedPath, path, PATH_MAX);
    guardedPath[PATH_MAX] = '\0';
    armed = 1;
}

void release() noexcept { armed = 0; }

}  // namespace sheerstone::cli::interruption
