#include "updates/Checker.h"

#include "updates/ServiceAddress.h"
#include "updates/Version.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#ifndef KALMOR_UPDATE_SERVICE_URL
#define KALMOR_UPDATE_SERVICE_URL "https://updates.kalmor.audio/api/updates"
#endif

namespace kalmor::updates {

namespace {

constexpr int kMaxRedirects = 2;
constexpr int kReadChunkBytes = 1024;
constexpr int kMaxFailures = 16;
constexpr juce::int64 kFirstRetryMs = 60000;
constexpr juce::int64 kLongestRetryMs = 21600000;

bool isRedirect(int status) noexcept {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The update check must never compete with audio or drawing.
void lowerThisThreadsPriority() {
#if JUCE_LINUX || JUCE_BSD
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

std::atomic<int> checksRunning{0};

// A check's thread runs code of the module the checker lives in, and may still be waiting
// on the network when the host unloads the plug-in: once a check has started, the module
// stays loaded for the rest of the process.
void keepThisModuleLoaded() {
#if JUCE_LINUX || JUCE_BSD
    static const bool pinned = [] {
        Dl_info where{};
        if (dladdr(reinterpret_cast<void*>(&keepThisModuleLoaded), &where) == 0 || where.dli_fname == nullptr)
            return false;
        return dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    juce::ignoreUnused(pinned);
#endif
}

}  // namespace

juce::String defaultServiceAddress() { return KALMOR_UPDATE_SERVICE_URL; }

juce::String serviceAddress() {
    if (const char* fromEnvironment = std::getenv(kServiceAddressVariable))
        return juce::String::fromUTF8(fromEnvironment);
    return defaultServiceAddress();
}

bool Info::updateAvailable() const {
    return latest.isNotEmpty() && version.isNotEmpty() && isNewerVersion(latest.toStdString(), version.toStdString());
}

// What a check shares with its thread. The thread owns it with the checker, so that the
// checker can go while the thread still waits on the network.
struct Checker::Flight {
    // Guards `owner` and `ended`; never held while the network is waited on.
    std::mutex stateMutex;
    std::condition_variable wake;
    Checker* owner = nullptr;  // null once the checker is gone: the answer is dropped
    bool ended = false;        // the request is over; its deadline may stop waiting

    // Guards `stream`; held across cancel, which can wait inside the HTTP client, so the
    // message thread never takes it.
    std::mutex streamMutex;
    juce::WebInputStream* stream = nullptr;

    // The request must stop: its deadline passed or its checker is gone.
    std::atomic<bool> stop{false};
};

namespace {

// Cancels the flight's request when its time runs out or its checker goes, on a thread of
// its own; ending the request wakes and joins it. The cancel itself may wait inside the HTTP
// client (for a name lookup, say), which only this thread and the check's thread ever see.
class Deadline {
public:
    template <typename Flight>
    Deadline(Flight& flight, int milliseconds)
        : stateMutex(flight.stateMutex), wake(flight.wake), ended(flight.ended), thread([&flight, milliseconds] {
              {
                  std::unique_lock<std::mutex> l(flight.stateMutex);
                  flight.wake.wait_for(l, std::chrono::milliseconds(milliseconds),
                                       [&flight] { return flight.ended || flight.owner == nullptr; });
                  if (flight.ended) return;
              }
              flight.stop = true;
              const std::lock_guard<std::mutex> l(flight.streamMutex);
              if (flight.stream != nullptr) flight.stream->cancel();
          }) {}

    ~Deadline() {
        {
            const std::lock_guard<std::mutex> l(stateMutex);
            ended = true;
        }
        wake.notify_all();
        thread.join();
    }

private:
    std::mutex& stateMutex;
    std::condition_variable& wake;
    bool& ended;
    std::thread thread;  // last: starts after the members it uses
};

}  // namespace

Checker::Checker() = default;

Checker::~Checker() {
    // The check's thread is left to end on its own: it drops its answer once it sees the
    // checker gone, and its deadline cancels the request at once.
    if (flight != nullptr) {
        {
            const std::lock_guard<std::mutex> l(flight->stateMutex);
            flight->owner = nullptr;
        }
        flight->wake.notify_all();
    }
}

int Checker::runningChecks() noexcept { return checksRunning.load(); }

void Checker::configure(const juce::String& newProduct, const juce::String& newVersion,
                        const juce::String& newServiceUrl) {
    auto* user = settings->getUserSettings();
    const juce::ScopedLock sl(lock);
    product = newProduct;
    version = newVersion;
    serviceUrl = isAcceptedServiceAddress(newServiceUrl.toStdString()) ? newServiceUrl : juce::String();
    info.product = product;
    info.version = version;
    if (user == nullptr) return;
    info.latest = acceptedVersionText(user->getValue(key("latest")));
    info.page = acceptedLink(user->getValue(key("page")));
    info.download = acceptedLink(user->getValue(key("download")));
    info.checkedAt = std::max<juce::int64>(0, user->getValue(key("checkedAt"), "0").getLargeIntValue());
}

juce::String Checker::key(const char* name) const {
    const juce::ScopedLock sl(lock);
    return keyPrefix + product + "." + name;
}

Info Checker::snapshot() const {
    const juce::ScopedLock sl(lock);
    return info;
}

bool Checker::isDismissed(const Info& i) const {
    auto* user = settings->getUserSettings();
    return user != nullptr && i.latest.isNotEmpty() && user->getValue(key("dismissed")) == i.latest;
}

bool Checker::shouldShowNotice() const {
    const auto i = snapshot();
    return i.updateAvailable() && !isDismissed(i);
}

void Checker::dismiss() {
    const auto i = snapshot();
    auto* user = settings->getUserSettings();
    if (user == nullptr || i.latest.isEmpty()) return;
    user->setValue(key("dismissed"), i.latest);
    settings->saveIfNeeded();
}

bool Checker::allowedByEnvironment() { return std::getenv(kNoUpdateCheckVariable) == nullptr; }

bool Checker::automaticChecksEnabled() const {
    auto* user = settings->getUserSettings();
    return user == nullptr || user->getBoolValue(kCheckForUpdatesKey, true);
}

void Checker::setFetchOverride(FetchFunction fetch) {
    const juce::ScopedLock sl(lock);
    fetchOverride = std::move(fetch);
}

void Checker::setClock(ClockFunction steadyMs) {
    const juce::ScopedLock sl(lock);
    clock = std::move(steadyMs);
}

void Checker::setWallClock(ClockFunction msSince1970) {
    const juce::ScopedLock sl(lock);
    wallClock = std::move(msSince1970);
}

void Checker::setTiming(const Timing& t) {
    const juce::ScopedLock sl(lock);
    timing = t;
}

juce::int64 Checker::steadyNow() const {
    const juce::ScopedLock sl(lock);
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

juce::int64 Checker::wallNow() const {
    const juce::ScopedLock sl(lock);
    return wallClock ? wallClock() : juce::Time::currentTimeMillis();
}

juce::int64 Checker::nextAllowedTime() const {
    const juce::ScopedLock sl(lock);
    return nextAllowedMs;
}

int Checker::failureCount() const {
    const juce::ScopedLock sl(lock);
    return failures;
}

bool Checker::waitUntilIdle(int timeoutMs) const {
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (inFlight.load()) {
        if (juce::Time::getMillisecondCounterHiRes() > end) return false;
        juce::Thread::sleep(2);
    }
    return true;
}

void Checker::checkIfDue() {
    if (!allowedByEnvironment() || !automaticChecksEnabled() || inFlight.load()) return;
    {
        const juce::ScopedLock sl(lock);
        if (product.isEmpty() || version.isEmpty() || serviceUrl.isEmpty()) return;
        // A time stamp more than a day in the future (a clock set back, an edited file)
        // would otherwise stop checks for as long as it lies ahead.
        const auto sinceLast = wallNow() - info.checkedAt;
        if (info.checkedAt > 0 && sinceLast < timing.dayMs && sinceLast > -timing.dayMs) return;
        if (nextAllowedMs > 0 && steadyNow() < nextAllowedMs) return;
    }

    keepThisModuleLoaded();
    auto next = std::make_shared<Flight>();
    next->owner = this;
    flight = next;
    inFlight = true;
    ++checksRunning;
    try {
        std::thread([next] { workerMain(next); }).detach();
    } catch (...) {
        --checksRunning;
        inFlight = false;
        noteResult(false);
    }
}

void Checker::workerMain(std::shared_ptr<Flight> flight) {
    juce::Thread::setCurrentThreadName(juce::String("Kalmor update check").substring(0, 15));
    lowerThisThreadsPriority();
    std::optional<Request> request;
    {
        const std::lock_guard<std::mutex> l(flight->stateMutex);
        if (flight->owner != nullptr) request = flight->owner->nextRequest();
    }
    std::string body;
    bool ok = false;
    if (request.has_value()) {
        try {
            ok = fetch(*request, *flight, body);
        } catch (...) {
            ok = false;
        }
    }
    {
        // The checker cannot go while its answer is taken: its destructor waits for this
        // lock, which is held for the bookkeeping only, never for the network.
        const std::lock_guard<std::mutex> l(flight->stateMutex);
        if (auto* owner = flight->owner) {
            try {
                ok = ok && owner->accept(body);
            } catch (...) {
                ok = false;
            }
            owner->noteResult(ok);
            owner->inFlight = false;
        }
    }
    --checksRunning;
}

std::optional<Checker::Request> Checker::nextRequest() const {
    const juce::ScopedLock sl(lock);
    if (product.isEmpty() || version.isEmpty() || !isAcceptedServiceAddress(serviceUrl.toStdString()))
        return std::nullopt;
    return Request{juce::URL(serviceUrl)
                       .withParameter("product", product)
                       .withParameter("platform", thisPlatform().platform)
                       .withParameter("version", version),
                   timing, fetchOverride};
}

bool Checker::run() {
    const auto request = nextRequest();
    if (!request.has_value()) return false;
    Flight here;
    here.owner = this;
    std::string body;
    return fetch(*request, here, body) && accept(body);
}

bool Checker::accept(const std::string& body) {
    const auto reply = parseReply(body);
    if (!reply.has_value()) return false;

    Info answer;
    {
        const juce::ScopedLock sl(lock);
        answer = {product, version, reply->latest, reply->page, reply->download, wallNow()};
    }
    const auto latestKey = key("latest"), pageKey = key("page"), downloadKey = key("download"),
               checkedAtKey = key("checkedAt");
    {
        const juce::ScopedLock sl(lock);
        info = answer;
    }
    if (auto* user = settings->getUserSettings()) {
        user->setValue(latestKey, answer.latest);
        user->setValue(pageKey, answer.page);
        user->setValue(downloadKey, answer.download);
        user->setValue(checkedAtKey, juce::String(answer.checkedAt));
        settings->saveIfNeeded();
    }
    sendChangeMessage();
    return true;
}

bool Checker::fetch(const Request& request, Flight& flight, std::string& body) {
    if (!request.fetchOverride) return fetchOverNetwork(request, flight, body);
    bool ok = false;
    body = request.fetchOverride(request.url, ok).toStdString();
    return ok && !body.empty();
}

bool Checker::fetchOverNetwork(const Request& request, Flight& flight, std::string& body) {
    const Deadline deadline(flight, request.timing.deadlineMs);
    const auto exiting = [&flight] { return flight.stop.load(); };

    // Redirects are followed here rather than by the HTTP client, which would follow
    // them to plain HTTP or other protocols.
    std::string address = request.url.toString(true).toStdString();
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        juce::WebInputStream stream(juce::URL(juce::String(address)), false);
        stream.withExtraHeaders("Accept: application/json")
            .withConnectionTimeout(request.timing.connectTimeoutMs)
            .withNumRedirectsToFollow(0);
        {
            const std::lock_guard<std::mutex> l(flight.streamMutex);
            if (exiting()) return false;
            flight.stream = &stream;
        }
        const auto unpublish = [&flight] {
            const std::lock_guard<std::mutex> l(flight.streamMutex);
            flight.stream = nullptr;
        };

        const bool connected = stream.connect(nullptr);
        const int status = stream.getStatusCode();
        if (!connected || stream.isError() || exiting()) {
            unpublish();
            return false;
        }
        if (isRedirect(status)) {
            const auto location = stream.getResponseHeaders()["Location"].trim().toStdString();
            unpublish();
            const auto next = redirectTarget(address, location);
            if (!next.has_value()) return false;
            address = *next;
            continue;
        }
        if (status != 200) {
            unpublish();
            return false;
        }

        // The limit holds while reading: a longer reply is refused as soon as it passes it.
        char chunk[kReadChunkBytes];
        bool complete = false;
        while (!exiting()) {
            const int n = stream.read(chunk, kReadChunkBytes);
            if (n <= 0) {
                complete = !stream.isError();
                break;
            }
            body.append(chunk, static_cast<std::size_t>(n));
            if (body.size() > kMaxReplyBytes) break;
        }
        unpublish();
        return complete && !exiting() && !body.empty();
    }
    return false;
}

void Checker::noteResult(bool ok) {
    const juce::ScopedLock sl(lock);
    if (ok) {
        failures = 0;
        nextAllowedMs = 0;
        return;
    }
    const int before = failures;
    failures = std::min(before + 1, kMaxFailures);
    const auto delay = std::min(kFirstRetryMs << std::min(before, 9), kLongestRetryMs);
    juce::Random random;
    const auto jitter = random.nextInt64() % (delay / 4 + 1);
    nextAllowedMs = steadyNow() + delay + (jitter < 0 ? -jitter : jitter);
}

}  // namespace kalmor::updates
