#pragma once
// Asks the maker's update service, at most once a day, whether a newer version exists, and
// keeps the answer in the shared settings file so every instance (also after a restart)
// knows it without asking again. One checker per process:
//
//     juce::SharedResourcePointer<kalmor::updates::Checker> updates;
//
// What an editor does with it (all on the message thread):
//   - when it opens:     updates->configure ("Shst", JucePlugin_VersionString,
//                                            kalmor::updates::serviceAddress());
//                        updates->addChangeListener (this);   // removeChangeListener on close
//   - every 333 ms while showing: updates->checkIfDue();   (returns at once)
//   - to show a notice:  if (updates->shouldShowNotice()) { auto info = updates->snapshot();
//                        show info.latest with info.page and info.download (either may be
//                        empty; both are https addresses, to be shown or opened in the
//                        user's browser, never fetched by the plug-in) }
//   - on a change message (after each successful check): read snapshot() again.
//   - when the user closes the notice: updates->dismiss();
// The options menu's "Check for updates" item reads and writes the setting
// kCheckForUpdatesKey in the shared settings file; the checker reads it before each check.
//
// The service address is https://updates.kalmor.audio/api/updates unless the build sets
// another (SHEERSTONE_UPDATE_SERVICE_URL); the environment variable
// KALMOR_UPDATE_SERVICE_URL replaces it for testing. Only https addresses are used, or
// http to a loopback address. KALMOR_NO_UPDATE_CHECK, when defined (even empty), stops
// every check in the process.
#include "kit/SharedSettingsFile.h"
#include "updates/Reply.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kalmor::updates {

inline constexpr const char* kCheckForUpdatesKey = "checkForUpdates";
inline constexpr const char* kNoUpdateCheckVariable = "KALMOR_NO_UPDATE_CHECK";
inline constexpr const char* kServiceAddressVariable = "KALMOR_UPDATE_SERVICE_URL";

// The built-in service address, or KALMOR_UPDATE_SERVICE_URL when that is set.
juce::String serviceAddress();
juce::String defaultServiceAddress();

struct Info {
    juce::String product;
    juce::String version;       // as sent
    juce::String latest;        // newest version the service named
    juce::String page;          // web page about it (https or empty)
    juce::String download;      // download address for this platform (https or empty)
    juce::int64 checkedAt = 0;  // ms since 1970 of the last successful check; 0 = never

    bool updateAvailable() const;
};

class Checker : public juce::ChangeBroadcaster {
public:
    using Settings = fathom7::ui::detail::SharedSettingsFile;
    // For tests: replaces the request; returns the body and sets `ok`.
    using FetchFunction = std::function<juce::String(const juce::URL&, bool& ok)>;
    using ClockFunction = std::function<juce::int64()>;

    struct Timing {
        int deadlineMs = 12000;  // the whole request, redirects included
        int connectTimeoutMs = 5000;
        juce::int64 dayMs = 86400000;  // spacing of successful checks
    };

    Checker();
    ~Checker() override;

    // Sets what is asked and where, and reads the remembered answer so a known update
    // shows at once. An address that is not accepted leaves the checker unconfigured.
    void configure(const juce::String& product, const juce::String& version, const juce::String& serviceUrl);

    // Starts a check on a worker thread when one is allowed and due; returns at once.
    void checkIfDue();

    juce::String key(const char* name) const;
    Info snapshot() const;

    // An update is known and the user has not dismissed its notice.
    bool shouldShowNotice() const;
    bool isDismissed(const Info& info) const;
    // Dismisses the notice for the currently known latest version and saves at once.
    void dismiss();

    static bool allowedByEnvironment();
    // The user's setting (true when missing).
    bool automaticChecksEnabled() const;

    // The check itself (worker thread) and its bookkeeping; public for tests.
    bool run();
    void noteResult(bool ok);

    // Injection points for tests; set them before the first check.
    void setFetchOverride(FetchFunction fetch);
    void setClock(ClockFunction steadyMs);
    void setWallClock(ClockFunction msSince1970);
    void setTiming(const Timing& timing);

    bool isCheckInFlight() const noexcept { return inFlight.load(); }
    // Waits for the current check to end; false when it has not ended within the time.
    bool waitUntilIdle(int timeoutMs) const;
    juce::int64 nextAllowedTime() const;
    int failureCount() const;

    // Checks whose thread has not ended yet, in every checker of the process. A thread can
    // outlive its checker: closing never waits for the network (a name lookup can hang for
    // as long as the system's resolver likes), so the thread finishes on its own.
    static int runningChecks() noexcept;

private:
    struct Flight;
    struct Request {
        juce::URL url;
        Timing timing;
        FetchFunction fetchOverride;
    };

    juce::int64 steadyNow() const;
    juce::int64 wallNow() const;
    // What the next check asks, or nothing when the checker is not configured.
    std::optional<Request> nextRequest() const;
    // Takes a reply body: stores, saves and announces the answer when it is a valid one.
    bool accept(const std::string& body);
    static bool fetch(const Request& request, Flight& flight, std::string& body);
    static bool fetchOverNetwork(const Request& request, Flight& flight, std::string& body);
    static void workerMain(std::shared_ptr<Flight> flight);

    juce::CriticalSection lock;
    juce::String product, version, serviceUrl;
    const juce::String keyPrefix{"updates."};
    FetchFunction fetchOverride;
    ClockFunction clock, wallClock;
    Timing timing;
    juce::int64 nextAllowedMs = 0;
    int failures = 0;
    Info info;

    juce::SharedResourcePointer<Settings> settings;
    std::atomic<bool> inFlight{false};
    std::shared_ptr<Flight> flight;  // the check under way on a worker thread, if any

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Checker)
};

}  // namespace kalmor::updates
