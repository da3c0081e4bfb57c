#include "cli/Interruption.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "cli/UsageError.h"

namespace sheerstone::cli::interruption {

namespace {

// The guarded paths: a slot holds a pointer to a path its guard owns, or null. Lock-free
// atomics, so the handler may read them on any thread while others claim and clear slots.
constexpr int kSlots = 65536;
std::atomic<const char*> guarded[kSlots];
// Every slot ever claimed lies below this: the handler looks no further.
std::atomic<int> slotsInUse{0};
std::atomic<int> holds{0};
volatile sig_atomic_t deferredSignal = 0;

static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler reads these");

// Signals whose default ends the process.
constexpr int kEnding[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1,  SIGUSR2,
                           SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGSTKFLT};
// Faults, which end it with a core dump; after the unlink they take their default course.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

bool isFault(int signal) {
    for (const int s : kFaults)
        if (s == signal) return true;
    return false;
}

void removeGuarded() noexcept {
    const int used = slotsInUse.load();
    for (int i = 0; i < used; ++i)
        if (const char* path = guarded[i].load()) unlink(path);
}

extern "C" void onSignal(int signal) {
    if (!isFault(signal) && holds.load() > 0) {
        if (deferredSignal == 0) deferredSignal = signal;
        return;
    }
    removeGuarded();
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

Guard::Guard(const std::string& file) : path(std::make_unique<std::string>(file)) {
    for (int i = 0; i < kSlots; ++i) {
        const char* expected = nullptr;
        if (!guarded[i].compare_exchange_strong(expected, path->c_str())) continue;
        // The slot counts only once the handler's bound covers it.
        for (int used = slotsInUse.load(); used <= i && !slotsInUse.compare_exchange_weak(used, i + 1);) {
        }
        slot = i;
        return;
    }
    throw UsageError("too many files are being written at once (at most " + std::to_string(kSlots) + ")");
}

Guard::Guard(Guard&& other) noexcept : path(std::move(other.path)), slot(other.slot) { other.slot = -1; }

Guard& Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        release();
        path = std::move(other.path);
        slot = other.slot;
        other.slot = -1;
    }
    return *this;
}

void Guard::release() noexcept {
    if (slot >= 0) guarded[slot].store(nullptr);
    slot = -1;
}

HoldSignals::HoldSignals() noexcept { holds.fetch_add(1); }

HoldSignals::~HoldSignals() { holds.fetch_sub(1); }

int HoldSignals::deferred() noexcept { return deferredSignal; }

void HoldSignals::endForDeferred() noexcept {
    holds.store(0);
    removeGuarded();
    _exit(128 + deferredSignal);
}

}  // namespace sheerstone::cli::interruption
