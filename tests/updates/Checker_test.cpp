/*
 * Tests the update checker against a loopback HTTP server whose answer is chosen by the first path
 * segment of each request. Each test gets a fixture with its own HOME folder, a fresh server and
 * two atomic clocks: a steady one for the retry backoff and a wall one for the daily interval,
 * handed to the checker through setClock and setWallClock. Tests drive the checker either in the
 * background with checkIfDue followed by waitUntilIdle, or directly with run. They then compare
 * its snapshot, failure count and backoff time, the requests the server recorded, and the settings
 * file read back from disk.
 */
#include "updates/Checker.h"
#include "kit/KitTestSupport.h"
#include "kit/SettingsDocument.h"
#include "updates/LoopbackServer.h"

#include <atomic>
#include <cstdlib>
#include <map>

using kalmor::updates::Checker;
using updatestest::LoopbackServer;
using updatestest::Response;

namespace {

// Both injected clocks count milliseconds; one minute is the first backoff step the retry test
// expects, and one day is how long a successful check is expected to stay fresh.
constexpr juce::int64 kMinute = 60000;
constexpr juce::int64 kDay = 86400000;
constexpr juce::int64 kWallStart = 1'765'000'000'000;  // a December 2025 time stamp

// The one valid reply; on this platform the tests expect the linux link to be picked, and that
// link is never itself requested.
const std::string kGoodReply =
    R"({"latest":"1.1.0","page":"https://kalmor.audio/sheerstone","download":{"linux":"https://kalmor.audio/sheerstone-1.1.0.tar.gz","mac":"https://kalmor.audio/sheerstone-1.1.0.dmg"}})";

// Answers by the first path segment of the request.
Response serve(const std::string& target) {
    // For "/ok/api/updates", find('/', 1) is 3, so substr(1, 2) gives "ok"; with no second slash,
    // find returns npos and the whole rest after the first slash is taken.
    const auto segment = target.substr(1, target.find('/', 1) - 1);
    if (segment == "ok") return {200, kGoodReply, {}};
    if (segment == "missing") return {404, kGoodReply, {}};
    // The server holds this connection open and sends nothing, so only the checker's own deadline
    // can end the request.
    if (segment == "stall") return {200, "", {}, true};
    if (segment == "big")  // 32 MB that never close the string
        return {200, R"({"latest":"1.1.0","pad":")", {}, false, std::size_t(32) << 20};
    // The explicit count of 16 keeps the bytes after the embedded zero, which construction from a
    // plain C string would cut off.
    if (segment == "garbage") return {200, std::string("\x1f\x8b\x08\x00\xff\xfe<html>oops", 16), {}};
    // Valid JSON, but latest is a number instead of a string, so the tests expect it to be
    // rejected like any other bad reply.
    if (segment == "wrongtype") return {200, R"({"latest":1.1,"page":"https://kalmor.audio/sheerstone"})", {}};
    if (segment == "empty") return {200, "", {}};
    // A same-origin redirect to the ok path; following it gives two recorded requests.
    if (segment == "redirect") return {302, "", {"Location: /ok/api/updates?moved=1"}};
    // Points to another host, so the failure table expects only the first request to reach this
    // server.
    if (segment == "away") return {302, "", {"Location: http://192.0.2.1/api/updates"}};
    // Points back at itself, so each hop lands here again; the failure table expects exactly three
    // requests before the checker gives up.
    if (segment == "loop") return {302, "", {"Location: /loop/api/updates"}};
    // Any other segment gets a 500 with an empty body.
    return {500, "", {}};
}

// Counts change broadcasts, which JUCE delivers asynchronously on the message thread; the test
// pumps messages until one arrives.
class Changes : public juce::ChangeListener {
public:
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Each test has a home folder of its own (the shared settings file lives there), a server
// on 127.0.0.1 and clocks it controls.
class CheckerTest : public ::testing::Test {
protected:
    // Clearing the opt-out variable makes checks run whatever the environment held;
    // TheEnvironmentVariableAndTheSettingStopChecks shows that setting it stops them.
    CheckerTest() {
        EXPECT_TRUE(home.createDirectory());
        // HOME is set before any checker exists, because the settings file that stored() reads is
        // found under it.
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv(kalmor::updates::kNoUpdateCheckVariable);
    }
    // Removes the settings file with the folder, so no stored answer leaks into the next test.
    ~CheckerTest() override { home.deleteRecursively(); }

    std::unique_ptr<Checker> makeChecker(const std::string& path) {
        auto checker = std::make_unique<Checker>();
        // The clocks are atomics because the check may read them from another thread while the
        // test body moves time.
        checker->setClock([this] { return steadyMs.load(); });
        checker->setWallClock([this] { return wallMs.load(); });
        // Only the deadline is shortened: the framework's own stall limit equals the
        // connection timeout (5 s), so a stalled check ending early shows the deadline works.
        Checker::Timing timing;
        // 400 ms keeps the stall case of the failure table well under its 2500 ms bound.
        timing.deadlineMs = 400;
        checker->setTiming(timing);
        // Product name, running version and service address; the first test shows product and
        // version sent back in the query.
        checker->configure("Shst", "1.0.5", juce::String(server.address(path)));
        return checker;
    }

    // What the settings file on disk holds.
    static std::map<std::string, std::string> stored() {
        // Reads the default file of the checker's settings, so a value counts as stored only once
        // it has reached disk.
        const auto file = Checker::Settings::options().getDefaultFile();
        // No file means nothing was ever saved, which the failure tests read as an empty map.
        if (!file.existsAsFile()) return {};
        const auto entries = fathom7::ui::detail::readSettingsDocument(file.loadFileAsString().toStdString());
        // A file that exists but does not parse fails the current test, and an empty map is
        // returned.
        EXPECT_TRUE(entries.has_value());
        return entries ? std::map<std::string, std::string>(entries->begin(), entries->end())
                       : std::map<std::string, std::string>();
    }

    // createTempFile only picks a path; the constructor creates the folder.
    juce::File home = juce::File::createTempFile("updates-home");
    // The server starts here and throws if it cannot bind, which fails the fixture.
    LoopbackServer server{serve};
    // nextAllowedTime is 0 when no backoff is pending, and any real backoff time here lies above
    // this 5,000,000 start.
    std::atomic<juce::int64> steadyMs{5'000'000};
    std::atomic<juce::int64> wallMs{kWallStart};
};

}  // namespace

TEST_F(CheckerTest, AnAnswerIsStoredSavedAndAnnounced) {
    auto checker = makeChecker("/ok/api/updates");
    Changes changes;
    checker->addChangeListener(&changes);
    // checkIfDue returns at once; waitUntilIdle blocks until the background check has ended and
    // fails the test after 5000 ms.
    checker->checkIfDue();
    ASSERT_TRUE(checker->waitUntilIdle(5000));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);  // the download link is never fetched
    // The checker adds product, platform and version as a query to the configured path.
    EXPECT_EQ(requests[0].target, "/ok/api/updates?product=Shst&platform=linux&version=1.0.5");
    EXPECT_NE(std::find(requests[0].headers.begin(), requests[0].headers.end(), "Accept: application/json"),
              requests[0].headers.end());

    const auto info = checker->snapshot();
    EXPECT_EQ(info.latest, "1.1.0");
    EXPECT_EQ(info.page, "https://kalmor.audio/sheerstone");
    EXPECT_EQ(info.download, "https://kalmor.audio/sheerstone-1.1.0.tar.gz");
    // checkedAt comes from the injected wall clock, not from the real time.
    EXPECT_EQ(info.checkedAt, kWallStart);
    EXPECT_TRUE(info.updateAvailable());
    EXPECT_EQ(checker->failureCount(), 0);
    // Zero after a success: no backoff is pending.
    EXPECT_EQ(checker->nextAllowedTime(), 0);

    const auto onDisk = stored();
    EXPECT_EQ(onDisk.at("updates.Shst.latest"), "1.1.0");
    EXPECT_EQ(onDisk.at("updates.Shst.page"), "https://kalmor.audio/sheerstone");
    EXPECT_EQ(onDisk.at("updates.Shst.download"), "https://kalmor.audio/sheerstone-1.1.0.tar.gz");
    // Keys carry the product name, and checkedAt is stored as decimal milliseconds.
    EXPECT_EQ(onDisk.at("updates.Shst.checkedAt"), std::to_string(kWallStart));

    // The notice arrives on the message thread, so messages are pumped up to 100 times for 10 ms
    // each until it lands; exactly one is expected.
    for (int i = 0; i < 100 && changes.count == 0; ++i) kittest::pumpMessages(10);
    EXPECT_EQ(changes.count, 1);
    // changes was declared after checker and is destroyed first, so it must be removed before the
    // checker could call it.
    checker->removeChangeListener(&changes);
}

TEST_F(CheckerTest, ARedirectOnTheSameOriginIsFollowed) {
    auto checker = makeChecker("/redirect/api/updates");
    EXPECT_TRUE(checker->run());
    EXPECT_EQ(checker->snapshot().latest, "1.1.0");
    // One request for the redirect and one for the place it points to.
    EXPECT_EQ(server.requests().size(), 2u);
}

// Every failing answer: the check ends within the deadline, nothing is stored or shown,
// and the backoff starts.
TEST_F(CheckerTest, AFailedCheckStoresNothingAndBacksOff) {
    const struct {
        const char* path;
        std::size_t requests;  // reaching the server
    } cases[] = {
        {"/missing/api/updates", 1},   {"/stall/api/updates", 1}, {"/big/api/updates", 1},  {"/garbage/api/updates", 1},
        {"/wrongtype/api/updates", 1}, {"/empty/api/updates", 1}, {"/away/api/updates", 1}, {"/loop/api/updates", 3},
    };
    // Each case uses a fresh checker, so its failure count starts at zero. Requests are counted as
    // a difference because the server is shared by all cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto before = server.requests().size();
        auto checker = makeChecker(c.path);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        checker->checkIfDue();
        ASSERT_TRUE(checker->waitUntilIdle(5000));
        // Well above the 400 ms deadline and below the 5 s connection timeout, so a stall that
        // ends in time was ended by the deadline.
        EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 2500.0);
        EXPECT_EQ(server.requests().size() - before, c.requests);

        const auto info = checker->snapshot();
        EXPECT_TRUE(info.latest.isEmpty());
        EXPECT_EQ(info.checkedAt, 0);
        EXPECT_FALSE(checker->shouldShowNotice());
        EXPECT_EQ(checker->failureCount(), 1);
        // The loop never moves the steady clock, so the first backoff must end at least one minute
        // after its current value.
        EXPECT_GE(checker->nextAllowedTime(), steadyMs.load() + kMinute);
        // Destroying the checker before reading the file also catches anything saved while it
        // shuts down.
        checker.reset();
        EXPECT_TRUE(stored().empty());
    }
}

// The limit holds while reading: the check hangs up soon after 16 KiB, long before the
// deadline, instead of taking whatever the server sends.
TEST_F(CheckerTest, AnEndlessReplyIsCutOffAtTheLimit) {
    auto checker = makeChecker("/big/api/updates");
    Checker::Timing timing;
    // A 10 s deadline takes the deadline out of play, so only the size limit can end the read in
    // under 2000 ms.
    timing.deadlineMs = 10000;
    checker->setTiming(timing);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE(checker->run());
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
    // Less than 8 MiB of the 32 MiB taken shows that the client hung up instead of draining the
    // body.
    EXPECT_LT(server.lastBytesSent(), std::size_t(8) << 20);
    checker.reset();
    EXPECT_TRUE(stored().empty());
}

TEST_F(CheckerTest, AServerThatIsNotThereFailsQuickly) {
    auto checker = std::make_unique<Checker>();
    // Port 0 lets the system pick a free port; closing the listener leaves nothing behind that
    // port, so the connection is refused at once.
    juce::StreamingSocket probe;
    ASSERT_TRUE(probe.createListener(0, "127.0.0.1"));
    const auto port = probe.getBoundPort();
    probe.close();
    // Not made by makeChecker, so it runs with the default clocks and timing.
    checker->configure("Shst", "1.0.5", "http://127.0.0.1:" + juce::String(port) + "/api/updates");
    EXPECT_FALSE(checker->run());
    EXPECT_TRUE(stored().empty());
}

TEST_F(CheckerTest, RetriesAreSpacedOneTwoAndFourMinutesPlusUpToAQuarter) {
    auto checker = makeChecker("/missing/api/updates");
    // Each round fails once and expects the next allowed time between delay and delay plus a
    // quarter: for one minute, 60,000 to 75,000 ms after the failure.
    for (const juce::int64 delay : {1 * kMinute, 2 * kMinute, 4 * kMinute}) {
        const auto requestsBefore = server.requests().size();
        const auto failedAt = steadyMs.load();
        checker->checkIfDue();
        ASSERT_TRUE(checker->waitUntilIdle(5000));
        ASSERT_EQ(server.requests().size(), requestsBefore + 1);
        const auto next = checker->nextAllowedTime();
        EXPECT_GE(next - failedAt, delay);
        EXPECT_LE(next - failedAt, delay + delay / 4);

        // One millisecond early must not start a request. The clock is then set exactly to next,
        // so the following round may run.
        steadyMs = next - 1;
        checker->checkIfDue();
        ASSERT_TRUE(checker->waitUntilIdle(5000));
        EXPECT_EQ(server.requests().size(), requestsBefore + 1) << "started before the backoff ended";
        steadyMs = next;
    }
    EXPECT_EQ(checker->failureCount(), 3);
}

TEST_F(CheckerTest, BackoffStopsGrowingAtSixHours) {
    auto checker = makeChecker("/missing/api/updates");
    // noteResult is called directly, without any request; after 40 failures the count stays at 16.
    for (int i = 0; i < 40; ++i) checker->noteResult(false);
    EXPECT_EQ(checker->failureCount(), 16);
    const auto wait = checker->nextAllowedTime() - steadyMs.load();
    // Six hours is 21,600,000 ms, and the allowed spread goes up to 27,000,000 ms.
    EXPECT_GE(wait, 6 * 60 * kMinute);
    EXPECT_LE(wait, 6 * 60 * kMinute * 5 / 4);
    // One success clears both the count and the backoff.
    checker->noteResult(true);
    EXPECT_EQ(checker->failureCount(), 0);
    EXPECT_EQ(checker->nextAllowedTime(), 0);
}

TEST_F(CheckerTest, ASuccessfulCheckIsNotRepeatedForADayAlsoInANewInstance) {
    auto checker = makeChecker("/ok/api/updates");
    checker->checkIfDue();
    ASSERT_TRUE(checker->waitUntilIdle(5000));
    // One millisecond short of a day after the stored checkedAt, so no new request is made.
    wallMs = kWallStart + kDay - 1;
    checker->checkIfDue();
    ASSERT_TRUE(checker->waitUntilIdle(5000));
    EXPECT_EQ(server.requests().size(), 1u);
    checker.reset();

    // A new instance knows the stored answer from the settings file before making any request.
    auto again = makeChecker("/ok/api/updates");
    EXPECT_EQ(again->snapshot().latest, "1.1.0");  // known at once
    EXPECT_EQ(again->snapshot().checkedAt, kWallStart);
    again->checkIfDue();
    ASSERT_TRUE(again->waitUntilIdle(5000));
    EXPECT_EQ(server.requests().size(), 1u);

    // Exactly one day later the check is due again.
    wallMs = kWallStart + kDay;
    again->checkIfDue();
    ASSERT_TRUE(again->waitUntilIdle(5000));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(CheckerTest, ATimeStampFarInTheFutureDoesNotStopChecks) {
    auto checker = makeChecker("/ok/api/updates");
    checker->run();
    checker.reset();
    // The stored checkedAt now lies two days in the future, and a check is still expected instead
    // of a wait.
    wallMs = kWallStart - 2 * kDay;  // the clock was set back
    auto again = makeChecker("/ok/api/updates");
    again->checkIfDue();
    ASSERT_TRUE(again->waitUntilIdle(5000));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(CheckerTest, TheEnvironmentVariableAndTheSettingStopChecks) {
    auto checker = makeChecker("/ok/api/updates");
    // Even an empty value turns checks off; the variable only has to be present.
    setenv(kalmor::updates::kNoUpdateCheckVariable, "", 1);
    checker->checkIfDue();
    EXPECT_TRUE(checker->waitUntilIdle(5000));
    unsetenv(kalmor::updates::kNoUpdateCheckVariable);
    EXPECT_EQ(server.requests().size(), 0u);

    juce::SharedResourcePointer<Checker::Settings> settings;
    // Changed through the shared Settings object; automaticChecksEnabled is expected to see the
    // change at once.
    settings->getUserSettings()->setValue(kalmor::updates::kCheckForUpdatesKey, false);
    EXPECT_FALSE(checker->automaticChecksEnabled());
    checker->checkIfDue();
    EXPECT_TRUE(checker->waitUntilIdle(5000));
    EXPECT_EQ(server.requests().size(), 0u);

    settings->getUserSettings()->setValue(kalmor::updates::kCheckForUpdatesKey, true);
    checker->checkIfDue();
    EXPECT_TRUE(checker->waitUntilIdle(5000));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CheckerTest, OnlyHttpsOrLoopbackServiceAddressesAreUsed) {
    std::atomic<int> fetches{0};
    // A plain-HTTP remote host, a file URL and an empty address are each expected to be refused
    // before the fetch override is called.
    for (const char* address : {"http://updates.kalmor.audio/api/updates", "file:///etc/passwd", ""}) {
        Checker checker;
        // The override would succeed with a valid reply, so any nonzero count means that an
        // address was used.
        checker.setFetchOverride([&fetches](const juce::URL&, bool& ok) {
            ++fetches;
            ok = true;
            return juce::String(kGoodReply);
        });
        checker.configure("Shst", "1.0.5", address);
        checker.checkIfDue();
        EXPECT_TRUE(checker.waitUntilIdle(5000));
        EXPECT_FALSE(checker.run());
    }
    EXPECT_EQ(fetches.load(), 0);

    // Unset, serviceAddress gives the built-in HTTPS address; set, it returns the variable's value
    // unchanged.
    unsetenv(kalmor::updates::kServiceAddressVariable);
    EXPECT_EQ(kalmor::updates::serviceAddress(), "https://updates.kalmor.audio/api/updates");
    setenv(kalmor::updates::kServiceAddressVariable, server.address("/ok/api/updates").c_str(), 1);
    EXPECT_EQ(kalmor::updates::serviceAddress(), juce::String(server.address("/ok/api/updates")));
    unsetenv(kalmor::updates::kServiceAddressVariable);
}

TEST_F(CheckerTest, ClosingDuringAStalledRequestCancelsIt) {
    // Default timing applies here, so only cancelling can explain a quick return from reset.
    auto checker = std::make_unique<Checker>();
    checker->configure("Shst", "1.0.5", juce::String(server.address("/stall/api/updates")));
    checker->checkIfDue();  // the full 12 s deadline
    // Waits up to about 2 s for the request to arrive, so that reset cancels a request in flight,
    // not one never sent.
    for (int i = 0; i < 200 && server.requests().empty(); ++i) juce::Thread::sleep(10);
    ASSERT_EQ(server.requests().size(), 1u);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    checker.reset();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
    EXPECT_TRUE(stored().empty());
}

TEST_F(CheckerTest, AfterARequestRanOutTheNextOneRunsNormally) {
    auto checker = makeChecker("/stall/api/updates");
    // The stalled run ends at the 400 ms deadline.
    EXPECT_FALSE(checker->run());
    // The same checker is reused; nothing left over from the timed-out request may block or spoil
    // this run.
    checker->configure("Shst", "1.0.5", juce::String(server.address("/ok/api/updates")));
    EXPECT_TRUE(checker->run());
    EXPECT_EQ(checker->snapshot().latest, "1.1.0");
}

TEST_F(CheckerTest, DismissingHidesTheNoticeUntilANewerVersionIsNamed) {
    auto checker = makeChecker("/ok/api/updates");
    ASSERT_TRUE(checker->run());
    EXPECT_TRUE(checker->shouldShowNotice());
    checker->dismiss();
    EXPECT_FALSE(checker->shouldShowNotice());
    // Dismissing saves the dismissed version under the product's key.
    EXPECT_EQ(stored().at("updates.Shst.dismissed"), "1.1.0");
    checker.reset();

    auto again = makeChecker("/ok/api/updates");
    EXPECT_FALSE(again->shouldShowNotice());
    // The override skips the network and names 1.2.0, newer than the dismissed 1.1.0, which brings
    // the notice back.
    again->setFetchOverride([](const juce::URL&, bool& ok) {
        ok = true;
        return juce::String(R"({"latest":"1.2.0"})");
    });
    ASSERT_TRUE(again->run());
    EXPECT_TRUE(again->shouldShowNotice());
}

TEST_F(CheckerTest, RememberedValuesAreCheckedLikeAReply) {
    {
        // The block ends before any checker exists, releasing this reference to the shared
        // settings.
        juce::SharedResourcePointer<Checker::Settings> settings;
        auto* user = settings->getUserSettings();
        // Hand-written values: a padded version, a page that is not HTTPS, a valid download and a
        // time that is not a number.
        user->setValue("updates.Shst.latest", " 1.1.0 ");
        user->setValue("updates.Shst.page", "file:///bin/sh");
        user->setValue("updates.Shst.download", "https://kalmor.audio/d.tgz");
        user->setValue("updates.Shst.checkedAt", "soon");
    }
    auto checker = makeChecker("/ok/api/updates");
    const auto info = checker->snapshot();
    // Expected: the version trimmed, the file URL dropped, the download kept and the bad time read
    // as 0.
    EXPECT_EQ(info.latest, "1.1.0");
    EXPECT_EQ(info.page, "");
    EXPECT_EQ(info.download, "https://kalmor.audio/d.tgz");
    EXPECT_EQ(info.checkedAt, 0);
}

TEST_F(CheckerTest, AThrowingRequestCountsAsAFailure) {
    auto checker = makeChecker("/ok/api/updates");
    // The exception must be caught on the checker's side and counted as one failure, not end the
    // test program.
    checker->setFetchOverride([](const juce::URL&, bool&) -> juce::String { throw std::runtime_error("boom"); });
    checker->checkIfDue();
    ASSERT_TRUE(checker->waitUntilIdle(5000));
    EXPECT_EQ(checker->failureCount(), 1);
    EXPECT_TRUE(checker->snapshot().latest.isEmpty());
}
