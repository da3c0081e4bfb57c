/*
 * Checks the watchdog that calls its tick callback in place of an owner whose own frames have
 * stopped. Each case sets the watchdog's lastBeat, startTime or lastTick relative to
 * FrameWatchdog::now() and then calls timerCallback once by hand. Driven records every elapsed
 * value passed to tick, so the number of recorded values shows how many frames were driven. The
 * last case runs the watchdog as a real 30 Hz timer through the message pump.
 */
#include "kit/FrameWatchdog.h"
#include "kit/KitTestSupport.h"

#include <vector>

using fathom7::ui::FrameWatchdog;

namespace {

// Timer callbacks called by hand at known points of the watchdog's clock: the clock itself
// is real, so each case places the beat and the start relative to it.
struct Driven {
    FrameWatchdog dog;
    std::vector<float> elapsed;
    Driven() {
        // The lambda holds this Driven's address, so each case has to use the Driven it built.
        dog.tick = [this](float ms) { elapsed.push_back(ms); };
    }
};

}  // namespace

TEST(FrameWatchdog, DrivesOnlyAfterAQuarterSecondWithoutAReportedFrame) {
    struct Case {
        const char* name;
        double beatAgo;   // seconds since the owner's last frame; < 0 = none yet
        double startAgo;  // seconds since the watchdog started watching
        bool drives;
    };
    const Case cases[] = {
        {"owner's clock alive", 0.1, 5.0, false},
        {"owner silent for 0.3 s", 0.3, 5.0, true},
        {"just started watching", -1.0, 0.1, false},
        {"never reported, watched 0.3 s", -1.0, 0.3, true},
    };
    for (const auto& c : cases) {
        Driven d;
        const double now = FrameWatchdog::now();
        // Any negative beatAgo is written as -1, meaning no beat yet. Both gaps are measured back
        // from the same now, so the 0.1 s and 0.3 s cases fall clearly on either side of the
        // quarter second.
        d.dog.lastBeat = c.beatAgo < 0.0 ? -1.0 : now - c.beatAgo;
        d.dog.startTime = now - c.startAgo;
        d.dog.timerCallback();
        EXPECT_EQ(d.elapsed.size(), c.drives ? 1u : 0u) << c.name;
        if (c.drives) {
            // A first driven frame reports one 30 Hz period, 1000 / 30 ≈ 33.33 ms. In the fourth
            // case that is not the 300 ms since the start.
            EXPECT_NEAR(d.elapsed[0], 1000.0f / 30.0f, 1e-3f) << c.name;
            EXPECT_EQ(d.dog.tickCount, 1) << c.name;
        }
    }
}

TEST(FrameWatchdog, DrivenFramesCarryTheRealGapCappedAt100Ms) {
    Driven d;
    // A start 10 s back with no beat makes the first callback drive a frame. That frame sets
    // lastTick, which the next two calls then overwrite.
    d.dog.startTime = FrameWatchdog::now() - 10.0;
    d.dog.timerCallback();
    d.dog.lastTick = FrameWatchdog::now() - 0.040;
    d.dog.timerCallback();
    // A real gap of 2000 ms is reported as the 100 ms cap.
    d.dog.lastTick = FrameWatchdog::now() - 2.0;
    d.dog.timerCallback();
    ASSERT_EQ(d.elapsed.size(), 3u);
    EXPECT_NEAR(d.elapsed[1], 40.0f, 5.0f);
    EXPECT_FLOAT_EQ(d.elapsed[2], 100.0f);
}

TEST(FrameWatchdog, AnOwnerThatReportsDrivenFramesIsDrivenOncePerPeriod) {
    Driven d;
    d.dog.tick = [&d](float ms) {
        d.elapsed.push_back(ms);
        // Setting lastBeat inside tick makes each driven frame count as a beat from the owner, so
        // the next check finds the owner alive.
        d.dog.lastBeat = FrameWatchdog::now();
    };
    d.dog.startTime = FrameWatchdog::now() - 1.0;
    d.dog.timerCallback();
    d.dog.timerCallback();  // the frame it just drove counts as a beat
    ASSERT_EQ(d.elapsed.size(), 1u);
    // Moving the beat 0.3 s back crosses the quarter-second limit again.
    d.dog.lastBeat -= 0.3;
    d.dog.timerCallback();
    ASSERT_EQ(d.elapsed.size(), 2u);
    EXPECT_NEAR(d.elapsed[1], 1000.0f / 30.0f, 1e-3f) << "the pause in between resets the gap";
}

TEST(FrameWatchdog, HiddenOwnerIsNeverDrivenAndWaitsAFullPeriodAfterShowing) {
    Driven d;
    bool visible = false;
    d.dog.showing = [&visible] { return visible; };
    d.dog.startTime = FrameWatchdog::now() - 10.0;
    d.dog.timerCallback();
    EXPECT_TRUE(d.elapsed.empty());
    // While the owner is hidden, startTime is set negative. Once it shows again, the 10 s old
    // start no longer counts.
    EXPECT_LT(d.dog.startTime, 0.0);
    visible = true;
    d.dog.timerCallback();
    EXPECT_TRUE(d.elapsed.empty()) << "showing again restarts the wait";
}

TEST(FrameWatchdog, RunsAsATimer) {
    Driven d;
    // Over 450 ms at 30 Hz, only the time after the first 0.25 s can drive frames: about 200 ms,
    // or roughly 6 frames. The bounds 1 and 8 leave room for timer jitter.
    d.dog.startTimerHz(30);
    kittest::pumpMessages(450);
    d.dog.stopTimer();
    EXPECT_GE(d.elapsed.size(), 1u) << "frames are driven once the first 0.25 s have passed";
    EXPECT_LE(d.elapsed.size(), 8u);
}
