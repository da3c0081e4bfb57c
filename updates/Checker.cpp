#include "updates/Checker.h"

#include "updates/ServiceAddress.h"
#include "updates/Version.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#if JUCE_LINUX || JUCE_BSD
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

// Runs `onExpiry` on a thread of its own unless ended first; ending wakes and joins it,
// so the request never waits for the deadline to run out.
class Deadline
{
public:
    Deadline (int milliseconds, std::function<void()> onExpiry)
        : thread ([this, milliseconds, expire = std::move (onExpiry)] {
              std::unique_lock<std::mutex> l (mutex);
              if (! wake.wait_for (l, std::chrono::milliseconds (milliseconds), [this] { return ended; }))
                  expire();
          })
    {
    }

    ~Deadline()
    {
        {
            const std::lock_guard<std::mutex> l (mutex);
            ended = true;
        }
        wake.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool ended = false;
    std::thread thread;  // last: starts after the members it uses
};

bool isRedirect (int status) noexcept
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The update check must never compete with audio or drawing.
void lowerThisThreadsPriority()
{
#if JUCE_LINUX || JUCE_BSD
    setpriority (PRIO_PROCESS, static_cast<id_t> (syscall (SYS_gettid)), 10);
#endif
}

}  // namespace

juce::String defaultServiceAddress()
{
    return KALMOR_UPDATE_SERVICE_URL;
}

juce::String serviceAddress()
{
    if (const char* fromEnvironment = std::getenv (kServiceAddressVariable))
        return juce::String::fromUTF8 (fromEnvironment);
    return defaultServiceAddress();
}

bool Info::updateAvailable() const
{
    return latest.isNotEmpty() && version.isNotEmpty()
        && isNewerVersion (latest.toStdString(), version.toStdString());
}

Checker::Checker() = default;

Checker::~Checker()
{
    {
        const juce::ScopedLock sl (streamLock);
        exitRequested = true;
        if (currentStream != nullptr)
            currentStream->cancel();
    }
    if (worker != nullptr && worker->thread.joinable())
        worker->thread.join();
    worker.reset();
}

void Checker::configure (const juce::String& newProduct, const juce::String& newVersion, const juce::String& newServiceUrl)
{
    auto* user = settings->getUserSettings();
    const juce::ScopedLock sl (lock);
    product = newProduct;
    version = newVersion;
    serviceUrl = isAcceptedServiceAddress (newServiceUrl.toStdString()) ? newServiceUrl : juce::String();
    info.product = product;
    info.version = version;
    if (user == nullptr)
        return;
    info.latest = acceptedVersionText (user->getValue (key ("latest")));
    info.page = acceptedLink (user->getValue (key ("page")));
    info.download = acceptedLink (user->getValue (key ("download")));
    info.checkedAt = std::max<juce::int64> (0, user->getValue (key ("checkedAt"), "0").getLargeIntValue());
}

juce::String Checker::key (const char* name) const
{
    const juce::ScopedLock sl (lock);
    return keyPrefix + product + "." + name;
}

Info Checker::snapshot() const
{
    const juce::ScopedLock sl (lock);
    return info;
}

bool Checker::isDismissed (const Info& i) const
{
    auto* user = settings->getUserSettings();
    return user != nullptr && i.latest.isNotEmpty() && user->getValue (key ("dismissed")) == i.latest;
}

bool Checker::shouldShowNotice() const
{
    const auto i = snapshot();
    return i.updateAvailable() && ! isDismissed (i);
}

void Checker::dismiss()
{
    const auto i = snapshot();
    auto* user = settings->getUserSettings();
    if (user == nullptr || i.latest.isEmpty())
        return;
    user->setValue (key ("dismissed"), i.latest);
    settings->saveIfNeeded();
}

bool Checker::allowedByEnvironment()
{
    return std::getenv (kNoUpdateCheckVariable) == nullptr;
}

bool Checker::automaticChecksEnabled() const
{
    auto* user = settings->getUserSettings();
    return user == nullptr || user->getBoolValue (kCheckForUpdatesKey, true);
}

void Checker::setFetchOverride (FetchFunction fetch)
{
    const juce::ScopedLock sl (lock);
    fetchOverride = std::move (fetch);
}

void Checker::setClock (ClockFunction steadyMs)
{
    const juce::ScopedLock sl (lock);
    clock = std::move (steadyMs);
}

void Checker::setWallClock (ClockFunction msSince1970)
{
    const juce::ScopedLock sl (lock);
    wallClock = std::move (msSince1970);
}

void Checker::setTiming (const Timing& t)
{
    const juce::ScopedLock sl (lock);
    timing = t;
}

juce::int64 Checker::steadyNow() const
{
    const juce::ScopedLock sl (lock);
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

juce::int64 Checker::wallNow() const
{
    const juce::ScopedLock sl (lock);
    return wallClock ? wallClock() : juce::Time::currentTimeMillis();
}

juce::int64 Checker::nextAllowedTime() const
{
    const juce::ScopedLock sl (lock);
    return nextAllowedMs;
}

int Checker::failureCount() const
{
    const juce::ScopedLock sl (lock);
    return failures;
}

bool Checker::waitUntilIdle (int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (inFlight.load())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

void Checker::checkIfDue()
{
    if (! allowedByEnvironment() || ! automaticChecksEnabled() || inFlight.load())
        return;
    {
        const juce::ScopedLock sl (lock);
        if (product.isEmpty() || version.isEmpty() || serviceUrl.isEmpty())
            return;
        // A time stamp more than a day in the future (a clock set back, an edited file)
        // would otherwise stop checks for as long as it lies ahead.
        const auto sinceLast = wallNow() - info.checkedAt;
        if (info.checkedAt > 0 && sinceLast < timing.dayMs && sinceLast > -timing.dayMs)
            return;
        if (nextAllowedMs > 0 && steadyNow() < nextAllowedMs)
            return;
    }

    if (worker != nullptr && worker->thread.joinable())
        worker->thread.join();
    worker = std::make_unique<Worker>();
    inFlight = true;
    try
    {
        worker->thread = std::thread ([this] { workerMain(); });
        worker->started = true;
    }
    catch (...)
    {
        inFlight = false;
        noteResult (false);
    }
}

void Checker::workerMain()
{
    juce::Thread::setCurrentThreadName (juce::String ("Kalmor update check").substring (0, 15));
    lowerThisThreadsPriority();
    bool ok = false;
    try
    {
        ok = run();
    }
    catch (...)
    {
        ok = false;
    }
    noteResult (ok);
    inFlight = false;
}

bool Checker::run()
{
    juce::String p, v, address;
    {
        const juce::ScopedLock sl (lock);
        p = product;
        v = version;
        address = serviceUrl;
    }
    if (p.isEmpty() || v.isEmpty() || ! isAcceptedServiceAddress (address.toStdString()))
        return false;

    const auto url = juce::URL (address)
                         .withParameter ("product", p)
                         .withParameter ("platform", thisPlatform().platform)
                         .withParameter ("version", v);
    std::string body;
    if (! fetch (url, body))
        return false;

    const auto reply = parseReply (body);
    if (! reply.has_value())
        return false;

    const Info answer { p, v, reply->latest, reply->page, reply->download, wallNow() };
    const auto latestKey = key ("latest"), pageKey = key ("page"), downloadKey = key ("download"),
               checkedAtKey = key ("checkedAt");
    {
        const juce::ScopedLock sl (lock);
        info = answer;
    }
    if (auto* user = settings->getUserSettings())
    {
        user->setValue (latestKey, answer.latest);
        user->setValue (pageKey, answer.page);
        user->setValue (downloadKey, answer.download);
        user->setValue (checkedAtKey, juce::String (answer.checkedAt));
        settings->saveIfNeeded();
    }
    sendChangeMessage();
    return true;
}

bool Checker::fetch (const juce::URL& url, std::string& body)
{
    FetchFunction override;
    {
        const juce::ScopedLock sl (lock);
        override = fetchOverride;
    }
    if (! override)
        return fetchOverNetwork (url, body);
    bool ok = false;
    body = override (url, ok).toStdString();
    return ok && ! body.empty();
}

bool Checker::fetchOverNetwork (const juce::URL& url, std::string& body)
{
    Timing t;
    {
        const juce::ScopedLock sl (lock);
        t = timing;
    }
    {
        const juce::ScopedLock sl (streamLock);
        pastDeadline = false;
    }
    const Deadline deadline (t.deadlineMs, [this] {
        const juce::ScopedLock sl (streamLock);
        pastDeadline = true;
        if (currentStream != nullptr)
            currentStream->cancel();
    });
    const auto exiting = [this] {
        const juce::ScopedLock sl (streamLock);
        return exitRequested || pastDeadline;
    };

    // Redirects are followed here rather than by the HTTP client, which would follow
    // them to plain HTTP or other protocols.
    std::string address = url.toString (true).toStdString();
    for (int hop = 0; hop <= kMaxRedirects; ++hop)
    {
        juce::WebInputStream stream (juce::URL (juce::String (address)), false);
        stream.withExtraHeaders ("Accept: application/json")
            .withConnectionTimeout (t.connectTimeoutMs)
            .withNumRedirectsToFollow (0);
        {
            const juce::ScopedLock sl (streamLock);
            if (exitRequested || pastDeadline)
                return false;
            currentStream = &stream;
        }
        const auto unpublish = [this] {
            const juce::ScopedLock sl (streamLock);
            currentStream = nullptr;
        };

        const bool connected = stream.connect (nullptr);
        const int status = stream.getStatusCode();
        if (! connected || stream.isError() || exiting())
        {
            unpublish();
            return false;
        }
        if (isRedirect (status))
        {
            const auto location = stream.getResponseHeaders()["Location"].trim().toStdString();
            unpublish();
            const auto next = redirectTarget (address, location);
            if (! next.has_value())
                return false;
            address = *next;
            continue;
        }
        if (status != 200)
        {
            unpublish();
            return false;
        }

        // The limit holds while reading: a longer reply is refused as soon as it passes it.
        char chunk[kReadChunkBytes];
        bool complete = false;
        while (! exiting())
        {
            const int n = stream.read (chunk, kReadChunkBytes);
            if (n <= 0)
            {
                complete = ! stream.isError();
                break;
            }
            body.append (chunk, static_cast<std::size_t> (n));
            if (body.size() > kMaxReplyBytes)
                break;
        }
        unpublish();
        return complete && ! exiting() && ! body.empty();
    }
    return false;
}

void Checker::noteResult (bool ok)
{
    const juce::ScopedLock sl (lock);
    if (ok)
    {
        failures = 0;
        nextAllowedMs = 0;
        return;
    }
    const int before = failures;
    failures = std::min (before + 1, kMaxFailures);
    const auto delay = std::min (kFirstRetryMs << std::min (before, 9), kLongestRetryMs);
    juce::Random random;
    const auto jitter = random.nextInt64() % (delay / 4 + 1);
    nextAllowedMs = steadyNow() + delay + (jitter < 0 ? -jitter : jitter);
}

}  // namespace kalmor::updates
