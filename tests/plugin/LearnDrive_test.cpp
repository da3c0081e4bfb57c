// Learn drive: the fit and its limits, the captions, and the learn as the plug-in runs it.
#include "plugin/LearnDrive.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "tests/plugin/JuceRuntime.h"
#include "tests/support/Programme.h"

using namespace sheerstone;

namespace {

// A programme whose output loudness follows DRIVE through `curve` (dB of output
// above input for a DRIVE), with the input at `inputLufs`.
std::function<LearnWindow(double)> programme(double inputLufs, std::function<double(double)> curve,
                                             double plrAtZero = 14.0) {
    return [=](double drive) {
        LearnWindow w;
        w.inIntegrated = inputLufs;
        w.outIntegrated = inputLufs + curve(drive);
        w.outShortTermMax = w.outIntegrated + 2.0;
        w.outTruePeakDb = w.outIntegrated + plrAtZero - 0.5 * drive;
        return w;
    };
}

double linear(double drive) { return drive; }
// A limiter: loudness rises 1 dB per dB at first, then flattens.
double saturating(double drive) { return 12.0 * (1.0 - std::exp(-drive / 12.0)); }

}  // namespace

TEST(LearnDrive, OneDecibelPerDecibelMeetsTheTargetInTwoWindows) {
    const auto r = LearnDrive::runOffline(LearnKind::Integrated, -8.0, 0.0, programme(-20.0, linear));
    EXPECT_EQ(r.state, LearnDrive::Done);
    EXPECT_DOUBLE_EQ(r.drive, 12.0);
    EXPECT_EQ(r.windows, 2);
    ASSERT_EQ(r.fit.drives().size(), 2u);
    EXPECT_DOUBLE_EQ(r.fit.drives()[0], 0.0);
    EXPECT_DOUBLE_EQ(r.fit.drives()[1], 12.0);  // 12 / 0.8 = 15, held to a 12 dB step
    EXPECT_EQ(learnCaption(r.state, 3, 1.0, r.drive), "Drive set to 12.0 dB");
}

TEST(LearnDrive, EndsAtThirtyWhenTheTargetNeedsMore) {
    const auto r = LearnDrive::runOffline(LearnKind::Integrated, 5.0, 0.0, programme(-30.0, linear));
    EXPECT_EQ(r.state, LearnDrive::Stopped);
    EXPECT_DOUBLE_EQ(r.drive, 30.0);
    EXPECT_LE(static_cast<int>(r.fit.results().size()), LearnFit::kMaxWindows);
    EXPECT_EQ(learnCaption(r.state, 1, 0.0, r.drive), "Drive at its end");
}

TEST(LearnDrive, ConvergesForEveryTargetKind) {
    struct Case {
        const char* what;
        LearnKind kind;
        double target;
        double (*measured)(const LearnWindow&);
    };
    const Case cases[] = {
        {"integrated", LearnKind::Integrated, -10.0, [](const LearnWindow& w) { return w.outIntegrated; }},
        {"short-term max", LearnKind::ShortTermMax, -10.0, [](const LearnWindow& w) { return w.outShortTermMax; }},
        // More DRIVE, less PLR: the fit must go the other way.
        {"PLR", LearnKind::Plr, 9.0, [](const LearnWindow& w) { return w.outTruePeakDb - w.outIntegrated; }},
    };
    for (const auto& c : cases) {
        const auto measure = programme(-18.0, saturating);
        const auto r = LearnDrive::runOffline(c.kind, c.target, 0.0, measure);
        EXPECT_EQ(r.state, LearnDrive::Done) << c.what;
        EXPECT_NEAR(c.measured(measure(r.drive)), c.target, LearnFit::kDoneWithinDb) << c.what;
        EXPECT_LE(static_cast<int>(r.fit.results().size()), LearnFit::kMaxWindows) << c.what;
    }
}

TEST(LearnDrive, StepsStayWithinTwelveDecibelsAndNineWindowsKeepTheClosest) {
    // A programme that never answers: every window lands 2 dB to one side of the target.
    int calls = 0;
    auto erratic = [&](double drive) {
        LearnWindow w;
        w.inIntegrated = -20.0;
        w.outIntegrated = -20.0 + ((calls++ % 2) ? 10.0 : 6.0) + 0.01 * drive;
        return w;
    };
    const auto r = LearnDrive::runOffline(LearnKind::Integrated, -12.0, 4.0, erratic);
    const auto& drives = r.fit.drives();
    EXPECT_EQ(r.state, LearnDrive::Stopped);
    EXPECT_LE(static_cast<int>(r.fit.results().size()), LearnFit::kMaxWindows);
    for (std::size_t i = 1; i < drives.size() && i < 8; ++i)
        EXPECT_LE(std::abs(drives[i] - drives[i - 1]), LearnFit::kMaxStepDb + 1e-12) << i;
    // The DRIVE kept is the one whose window came closest.
    double bestError = 1e9, bestDrive = -1;
    for (std::size_t i = 0; i < r.fit.results().size(); ++i) {
        const double error = std::abs(8.0 - r.fit.results()[i]);
        if (error < bestError) bestError = error, bestDrive = drives[i];
    }
    EXPECT_DOUBLE_EQ(r.drive, bestDrive);
}

TEST(LearnDrive, QuietWindowsDoNotCount) {
    int calls = 0;
    const auto loud = programme(-20.0, linear);
    auto sometimesSilent = [&](double drive) {
        if (calls++ < 3) return LearnWindow{-80.0, -80.0, -80.0, -80.0};
        return loud(drive);
    };
    const auto r = LearnDrive::runOffline(LearnKind::Integrated, -8.0, 0.0, sometimesSilent);
    EXPECT_EQ(r.state, LearnDrive::Done);
    EXPECT_DOUBLE_EQ(r.drive, 12.0);
    EXPECT_EQ(r.windows, 5);
    EXPECT_EQ(r.fit.results().size(), 2u);

    const auto silence = LearnDrive::runOffline(LearnKind::Integrated, -8.0, 3.0, [](double) { return LearnWindow{}; });
    EXPECT_EQ(silence.state, LearnDrive::Stopped);
    EXPECT_DOUBLE_EQ(silence.drive, 3.0);
}

TEST(LearnDrive, TargetOffBecomesIntegratedAtASensibleLoudness) {
    const struct {
        LearnKind kind;
        double value;
        LearnKind kindAfter;
        double valueAfter;
    } cases[] = {{LearnKind::Off, -1.0, LearnKind::Integrated, -8.0},
                 {LearnKind::Off, -10.0, LearnKind::Integrated, -10.0},
                 {LearnKind::Off, -2.96, LearnKind::Integrated, -2.96},
                 {LearnKind::Plr, 9.0, LearnKind::Plr, 9.0},
                 {LearnKind::Integrated, -1.0, LearnKind::Integrated, -1.0}};
    for (const auto& c : cases) {
        const auto t = LearnDrive::targetOnStart(c.kind, c.value);
        EXPECT_EQ(t.kind, c.kindAfter) << c.value;
        EXPECT_DOUBLE_EQ(t.value, c.valueAfter) << c.value;
    }
}

TEST(LearnDrive, CaptionsFollowTheState) {
    const struct {
        int state, window;
        double progress, drive;
        const char* caption;
    } cases[] = {{0, 1, 0.0, 0.0, "sets Drive once"},           {1, 2, 0.456, 3.0, "learning 2 \xC2\xB7 45 %"},
                 {1, 1, 1.7, 3.0, "learning 1 \xC2\xB7 100 %"}, {2, 3, 1.0, 11.96, "Drive set to 12.0 dB"},
                 {3, 9, 1.0, 29.996, "Drive at its end"},       {3, 9, 1.0, 0.004, "Drive at its end"},
                 {3, 9, 1.0, 17.3, "closest Drive kept"}};
    for (const auto& c : cases) EXPECT_EQ(learnCaption(c.state, c.window, c.progress, c.drive), c.caption);
}

namespace {

// The analyzers as the learn meter reads them.
struct FakeMeter {
    double integrated = -1.0e300, shortTerm = -1.0e300, truePeak = -1.0e300;
    double integratedLufs() const { return integrated; }
    double shortTermLufs() const { return shortTerm; }
    double truePeakDb() const { return truePeak; }
};

}  // namespace

// The plug-in's learn: the audio thread measures 100 ms blocks while the message
// thread ticks every 100 ms and moves DRIVE.
TEST(LearnDrive, TimerDrivenLearnMatchesTheOfflineDecisionsAndShowsItsResult) {
    constexpr double kRate = 48000.0;
    LearnDrive learn;
    learn.meter.prepare(kRate);
    double drive = 0.0;
    learn.begin(LearnKind::Integrated, -8.04, drive);
    EXPECT_EQ(learn.learnState(), LearnDrive::Learning);
    EXPECT_DOUBLE_EQ(learn.fitNow().target(), -8.0);

    FakeMeter in, out;
    int ticks = 0, resets = 0;
    bool timerRunning = true;
    while (timerRunning && ticks < 1000) {
        if (learn.meter.learnActive.load()) {
            if (learn.meter.beginPiece()) {
                ++resets;
                in = out = FakeMeter{};
            }
            in.integrated = -20.0;
            out.integrated = -20.0 + drive;
            learn.meter.endPiece(4800, in, out);
        }
        const auto t = learn.tick(kRate, LearnKind::Integrated, [&](double next) {
            // The window just measured is still the current one: the next starts only
            // once its DRIVE is in place.
            EXPECT_TRUE(learn.meter.windowComplete(static_cast<std::int64_t>(4.0 * kRate)));
            drive = next;
        });
        if (t.setDrive && learn.learnState() == LearnDrive::Learning)
            EXPECT_EQ(learn.caption(drive, kRate, LearnKind::Integrated), "learning 2 \xC2\xB7 0 %")
                << "a new window starts at 0 %, not at the last one's end";
        if (t.stopTimer) timerRunning = false;
        ++ticks;
        if (learn.learnState() == LearnDrive::Done) EXPECT_FALSE(learn.meter.learnActive.load());
    }
    EXPECT_EQ(resets, 2);
    EXPECT_DOUBLE_EQ(drive, 12.0);
    // Two windows of 40 ticks, then the result for 40 ticks.
    EXPECT_EQ(ticks, 40 + 40 + 40);
    EXPECT_EQ(learn.learnState(), LearnDrive::Idle);
}

TEST(LearnDrive, CancelStopsAtOnce) {
    LearnDrive learn;
    learn.meter.prepare(48000.0);
    learn.begin(LearnKind::Integrated, -8.0, 5.0);
    learn.cancel();
    EXPECT_EQ(learn.learnState(), LearnDrive::Idle);
    EXPECT_FALSE(learn.meter.learnActive.load());
    bool applied = false;
    const auto t = learn.tick(48000.0, LearnKind::Integrated, [&](double) { applied = true; });
    EXPECT_FALSE(applied);
    EXPECT_TRUE(t.stopTimer);
    EXPECT_FALSE(t.setDrive);
}

namespace {

constexpr double kRate = 48000.0;
constexpr int kTick = 4800;  // 100 ms of audio between two timer ticks

using Processor = SheerstoneAudioProcessor;

std::unique_ptr<Processor> preparedProcessor() {
    auto p = std::make_unique<Processor>();
    p->setRateAndBufferSizeDetails(kRate, kTick);
    p->prepareToPlay(kRate, kTick);
    return p;
}

void setParam(Processor& p, const char* id, float value) {
    auto* param = p.state().getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

float valueOf(Processor& p, const char* id) { return p.state().getRawParameterValue(id)->load(); }

// Plays music in a loop with a timer tick after every 100 ms, until the learn ends.
int learnOnMusic(Processor& p, int maxTicks, const std::function<void(int)>& onTick = {}) {
    const auto music = sheerstone::test::makeProgramme(sheerstone::test::Material::Music, kRate, 10.0);
    std::vector<float> left(kTick), right(kTick);
    juce::MidiBuffer midi;
    int ticks = 0;
    for (std::size_t at = 0; ticks < maxTicks && p.learnState() == 1; ++ticks) {
        for (int i = 0; i < kTick; ++i, at = (at + 1) % music.size()) {
            left[static_cast<std::size_t>(i)] = 0.3f * music.left[at];
            right[static_cast<std::size_t>(i)] = 0.3f * music.right[at];
        }
        float* channels[2] = {left.data(), right.data()};
        juce::AudioBuffer<float> buffer(channels, 2, kTick);
        p.processBlock(buffer, midi);
        p.learnStep();
        if (onTick) onTick(ticks);
    }
    return ticks;
}

}  // namespace

TEST(ProcessorLearn, ATargetLeftOffBecomesALoudnessTarget) {
    const struct {
        float kind, value, kindAfter, valueAfter;
    } cases[] = {{0.0f, -1.0f, 1.0f, -8.0f}, {0.0f, -10.0f, 1.0f, -10.0f}, {3.0f, 9.0f, 3.0f, 9.0f}};
    for (const auto& c : cases) {
        auto p = preparedProcessor();
        setParam(*p, "target_kind", c.kind);
        setParam(*p, "target_value", c.value);
        p->toggleLearn();
        EXPECT_EQ(p->learnState(), 1);
        EXPECT_FLOAT_EQ(valueOf(*p, "target_kind"), c.kindAfter);
        EXPECT_FLOAT_EQ(valueOf(*p, "target_value"), c.valueAfter);
        p->toggleLearn();
        EXPECT_EQ(p->learnState(), 0);
    }
}

TEST(ProcessorLearn, LearnsDriveForAnIntegratedTargetAsOneUndoStep) {
    auto p = preparedProcessor();
    setParam(*p, "drive", 2.0f);
    setParam(*p, "target_value", -10.0f);
    p->state().copyState();
    p->undo().clearUndoHistory();
    p->toggleLearn();
    EXPECT_EQ(p->learnCaption(), "learning 1 \xC2\xB7 0 %");
    learnOnMusic(*p, 2000);
    ASSERT_EQ(p->learnState(), 2) << p->learnCaption();
    const auto& fit = p->learnFit();
    ASSERT_FALSE(fit.results().empty());
    EXPECT_LE(fit.results().size(), 9u);
    const float learned = valueOf(*p, "drive");
    EXPECT_GT(learned, 2.0f);
    char caption[64];
    std::snprintf(caption, sizeof caption, "Drive set to %.1f dB", static_cast<double>(learned));
    EXPECT_EQ(p->learnCaption(), caption);

    EXPECT_EQ(p->undo().getUndoDescription(), "Learn");
    ASSERT_TRUE(p->undo().undo());
    EXPECT_FLOAT_EQ(valueOf(*p, "drive"), 2.0f);
    EXPECT_FALSE(p->undo().canUndo());
}

// The audio thread may run between the timer's decision and the DRIVE change (here:
// a block played the moment the DRIVE gesture begins). That block belongs to the
// window just finished; the next window measures nothing before its DRIVE is set,
// so it shows 0 % until the audio thread plays on.
TEST(ProcessorLearn, EachWindowStartsAtItsOwnDrive) {
    auto p = preparedProcessor();
    setParam(*p, "target_value", -6.0f);
    const auto music = sheerstone::test::makeProgramme(sheerstone::test::Material::Music, kRate, 2.0);
    struct BlockAtGesture : juce::AudioProcessorParameter::Listener {
        Processor& processor;
        const sheerstone::test::Stereo& music;
        int played = 0;
        BlockAtGesture(Processor& p, const sheerstone::test::Stereo& m) : processor(p), music(m) {}
        void parameterValueChanged(int, float) override {}
        void parameterGestureChanged(int, bool starting) override {
            if (!starting) return;
            std::vector<float> left(music.left.begin(), music.left.begin() + kTick);
            std::vector<float> right(music.right.begin(), music.right.begin() + kTick);
            float* channels[2] = {left.data(), right.data()};
            juce::AudioBuffer<float> buffer(channels, 2, kTick);
            juce::MidiBuffer midi;
            processor.processBlock(buffer, midi);
            ++played;
        }
    } hook(*p, music);
    auto* drive = p->state().getParameter("drive");
    drive->addListener(&hook);
    p->toggleLearn();
    int windowsChecked = 0;
    float driveBefore = valueOf(*p, "drive");
    learnOnMusic(*p, 90, [&](int) {
        const float driveNow = valueOf(*p, "drive");
        if (driveNow != driveBefore && p->learnState() == 1) {
            EXPECT_EQ(p->learnCaption().substr(p->learnCaption().size() - 4), " 0 %") << p->learnCaption();
            ++windowsChecked;
        }
        driveBefore = driveNow;
    });
    drive->removeListener(&hook);
    EXPECT_GE(windowsChecked, 1);
    EXPECT_GE(hook.played, windowsChecked);
}

TEST(ProcessorLearn, PressingLearnAgainStopsAtTheLastWindowsDrive) {
    auto p = preparedProcessor();
    setParam(*p, "target_value", -6.0f);
    p->state().copyState();
    p->undo().clearUndoHistory();
    p->toggleLearn();
    // Stop in the middle of the second window.
    learnOnMusic(*p, 60);
    ASSERT_EQ(p->learnState(), 1);
    const float windowDrive = valueOf(*p, "drive");
    EXPECT_GT(windowDrive, 0.0f);
    p->toggleLearn();
    EXPECT_EQ(p->learnState(), 0);
    EXPECT_EQ(p->learnCaption(), "sets Drive once");
    EXPECT_FLOAT_EQ(valueOf(*p, "drive"), windowDrive);
    ASSERT_TRUE(p->undo().undo());
    EXPECT_FLOAT_EQ(valueOf(*p, "drive"), 0.0f);
}

TEST(ProcessorLearn, QualityChangesWaitForAnOfflineRenderToEnd) {
    auto p = preparedProcessor();
    const int master = p->getLatencySamples();
    p->setNonRealtime(true);
    setParam(*p, "quality", 1.0f);
    p->checkQualityChange();
    EXPECT_EQ(p->getLatencySamples(), master);
    p->setNonRealtime(false);
    p->checkQualityChange();
    EXPECT_NE(p->getLatencySamples(), master);
}
