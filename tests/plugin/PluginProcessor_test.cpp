// The host-facing processor: parameters, preparation and latency, buses, block
// processing (pieces, mono handling, dither headroom, the bypass crossfade) and state.
#include "plugin/PluginProcessor.h"
#include "tests/plugin/JuceRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "limiter/Analyzer.h"
#include "tests/support/ReferenceTruePeak.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kMasterLatency = 1237;
constexpr int kLiveLatency = 410;

using Processor = SheerstoneAudioProcessor;

// The value is given in the parameter's own units and converted to its 0 to 1 position, then set
// through the notifying path that host automation also takes. The id must name an existing
// parameter.
void setParam(Processor& p, const char* id, float value) {
    auto* param = p.state().getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// A loud programme: a low sine with dense transients well over full scale.
std::vector<float> programme(int length, unsigned seed, float gain = 2.5f) {
    // A fixed seed gives the same programme on every run. That is what lets tests compare two
    // processors' outputs sample for sample.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> out(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        // In the first 200 of every 2400 samples (5 ms of every 50 ms at 48 kHz) the noise runs at
        // full scale. Elsewhere it runs at a tenth of that.
        const float burst = (i % 2400) < 200 ? noise(random) : 0.1f * noise(random);
        // The sine runs at 0.013 rad per sample, about 99.3 Hz at 48 kHz. The peak before gain is
        // 0.5 + 0.6 = 1.1, so the default gain of 2.5 reaches about 2.75, roughly 8.8 dB over full
        // scale.
        out[static_cast<size_t>(i)] = gain * (0.5f * std::sin(0.013f * i) + 0.6f * burst);
    }
    return out;
}

// Holds the two processed channels. They start as copies of the input and are overwritten in place
// block by block.
struct Output {
    std::vector<float> left, right;
};

// Runs two channels through the processor in blocks of `block` samples.
Output process(Processor& p, const std::vector<float>& left, const std::vector<float>& right, int block,
               bool bypassedByHost = false) {
    // The outputs begin as copies of the inputs because each buffer below points into this
    // storage, and the processor writes its result over it.
    Output out{left, right};
    juce::MidiBuffer midi;
    for (size_t at = 0; at < left.size(); at += static_cast<size_t>(block)) {
        // The last block may be short. For example, 30000 samples in blocks of 4096 give seven
        // full blocks (28672 samples) and then one of 1328.
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), left.size() - at));
        float* channels[2] = {out.left.data() + at, out.right.data() + at};
        // This constructor refers to the given channel pointers rather than allocating, so
        // processing lands directly in out.
        juce::AudioBuffer<float> buffer(channels, 2, n);
        if (bypassedByHost)
            p.processBlockBypassed(buffer, midi);
        else
            p.processBlock(buffer, midi);
    }
    return out;
}

// Sets the rate and block size on the processor before preparing, so its reported rate and block
// size agree with the prepare call.
std::unique_ptr<Processor> prepared(int blockSize = 512) {
    auto p = std::make_unique<Processor>();
    p->setRateAndBufferSizeDetails(kRate, blockSize);
    p->prepareToPlay(kRate, blockSize);
    return p;
}

// Counts only the change notifications flagged as latency changes. Parameter changes and other
// processor changes are ignored.
struct LatencyCounter : juce::AudioProcessorListener {
    int latencyChanges = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override {
        if (details.latencyChanged) ++latencyChanges;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------
// Shell and parameters

TEST(ProcessorShell, FreshInstanceReportsNameTailAndOneNamedProgram) {
    Processor p;
    EXPECT_EQ(p.getName(), "Sheerstone Limiter");
    // Before any prepare the tail reads 0.03 s. After a prepare it becomes the latency in seconds.
    EXPECT_DOUBLE_EQ(p.getTailLengthSeconds(), 0.03);
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getProgramName(0), "Default");
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_TRUE(p.hasEditor());
    ASSERT_NE(p.getBypassParameter(), nullptr);
    // The host's bypass parameter is the same object as the "bypass" state parameter, so host
    // bypass and the knob share one value.
    EXPECT_EQ(p.getBypassParameter(), p.state().getParameter("bypass"));
}

TEST(ProcessorShell, ParametersComeInHostOrderWithNamesDefaultsAndLabels) {
    // The rows must stay in the processor's host order, since row i is checked against parameter
    // i.
    const struct {
        const char* id;
        const char* name;
        float defaultValue;  // in the parameter's own units
        const char* label;   // empty where the value's text carries its unit
        float start, end;
    } expected[] = {
        {"style", "Style", 1, "", 0, 2},
        {"drive", "Drive", 0, "dB", 0, 30},
        {"ceiling", "Ceiling", -1, "", -12, 0},
        {"release", "Release", 50, "", 0, 100},
        {"attack", "Attack", 0.3f, "", 0.1f, 10},
        {"punch", "Punch", 50, "", 0, 100},
        {"link", "Link", 75, "", 0, 100},
        {"curve", "Curve", 1, "", 0, 1},
        {"contain", "Contain", 1, "", 0, 1},
        {"codec_margin_auto", "Codec Margin", 0, "", 0, 1},
        {"listen", "Listen", 0, "", 0, 3},
        {"target_kind", "Target", 1, "", 0, 3},
        {"target_value", "Target Value", -8, "LUFS", -30, 30},
        {"dither", "Dither", 0, "", 0, 2},
        {"noise_shaping", "Noise Shaping", 0, "", 0, 1},
        {"quality", "Quality", 0, "", 0, 1},
        {"bypass", "Bypass", 0, "", 0, 1},
    };
    Processor p;
    const auto& params = p.getParameters();
    // The count here and the loop bound below must change together with the table.
    ASSERT_EQ(params.size(), 17);
    for (int i = 0; i < 17; ++i) {
        const auto& e = expected[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(param, nullptr);
        EXPECT_EQ(param->getParameterID(), e.id) << i;
        EXPECT_EQ(param->getName(100), e.name) << e.id;
        EXPECT_EQ(param->getLabel(), e.label) << e.id;
        EXPECT_EQ(param->getVersionHint(), 1) << e.id;
        // The normalised default is converted back to the parameter's units so it can be compared
        // with the table.
        EXPECT_NEAR(param->convertFrom0to1(param->getDefaultValue()), e.defaultValue, 1e-5) << e.id;
        // The raw stored value is also in the parameter's own units, and must already equal the
        // default on a fresh instance.
        EXPECT_NEAR(p.state().getRawParameterValue(e.id)->load(), e.defaultValue, 1e-5) << e.id;
        EXPECT_EQ(param->getNormalisableRange().start, e.start) << e.id;
        EXPECT_EQ(param->getNormalisableRange().end, e.end) << e.id;
    }
    // The attack knob spends half its travel below about 2.6 ms.
    EXPECT_FLOAT_EQ(p.state().getParameter("attack")->getNormalisableRange().skew, 0.5f);
}

// What a host shows in its automation lane and generic view, and what it reads back from
// text typed there: the editor's texts, not the framework's plain numbers.
TEST(ProcessorShell, HostsShowAndReadTheEditorsTexts) {
    // Negative values are shown with the Unicode minus sign rather than a hyphen.
    const juce::String minus = juce::String::charToString(static_cast<juce::juce_wchar>(0x2212));
    const struct {
        const char* id;
        float value;  // in the parameter's units
        juce::String text;
    } cases[] = {
        {"style", 1, "Punch"},
        {"drive", 12.25f, "12.3"},
        {"ceiling", -1, minus + "1.0 dB"},
        {"ceiling", -0.25f, minus + "0.25 dB"},
        {"release", 50, "1.00 s"},
        {"release", 100, "3.16 s"},
        {"attack", 0.3f, "0.3 ms"},
        {"punch", 50, "50 %"},
        {"link", 75, "75 %"},
        {"curve", 0, "Smooth"},
        {"contain", 1, "On"},
        {"codec_margin_auto", 0, "Off"},
        {"listen", 2, "Delta"},
        {"target_kind", 2, "Short-term max"},
        {"target_value", -14, minus + "14.0"},
        {"dither", 2, "16-bit"},
        {"noise_shaping", 1, "On"},
        {"quality", 1, "Live"},
        {"bypass", 0, "Off"},
    };
    Processor p;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto* param = p.state().getParameter(c.id);
        const float normalised = param->convertTo0to1(c.value);
        // With room for 64 characters the full editor text comes back.
        EXPECT_EQ(param->getText(normalised, 64), c.text);
        // A host's short field cuts characters, never a character in half.
        EXPECT_EQ(param->getText(normalised, 2), c.text.substring(0, 2));
        // Reading a shown text back and showing it again must give the same text, so the editor's
        // texts survive a round trip through the host.
        EXPECT_EQ(param->getText(param->getValueForText(c.text), 64), c.text);
    }
    // Typed as a user would, with the units hosts show beside the value.
    const struct {
        const char* id;
        juce::String typed;
        float value;
    } typed[] = {
        {"ceiling", "-3.5 dBTP", -3.5f}, {"release", "250 ms", 0.0f}, {"release", "2 s", 80.1f},
        {"style", "dense", 2},           {"bypass", "on", 1},         {"target_value", "-16 LUFS", -16},
    };
    for (const auto& t : typed) {
        auto* param = p.state().getParameter(t.id);
        EXPECT_NEAR(param->convertFrom0to1(param->getValueForText(t.typed)), t.value, 1e-4) << t.id << " " << t.typed;
    }
}

// Text a host cannot read gives the parameter's default; a number beyond the range, its
// nearest end. Never a value outside 0 to 1, and never a crash.
TEST(ProcessorShell, MalformedHostTextGivesASaneValue) {
    const char* const malformed[] = {"", "   ", "abc", "nan", "-nan", "inf", ".", "-", "+-", "\xE2\x88\x92"};
    // The huge number is a 1 followed by 400 zeros, beyond float range. The tiny one has 400 zeros
    // after the point before its 1, so it is far below float precision.
    const juce::String huge = "1" + juce::String::repeatedString("0", 400);
    const juce::String tiny = "0." + juce::String::repeatedString("0", 400) + "1";
    Processor p;
    for (auto* base : p.getParameters()) {
        auto* param = dynamic_cast<juce::RangedAudioParameter*>(base);
        ASSERT_NE(param, nullptr);
        SCOPED_TRACE(param->getParameterID());
        // Both the default and getValueForText results are normalised positions, so they compare
        // directly.
        const float fallback = param->getDefaultValue();
        for (const char* text : malformed) {
            const float v = param->getValueForText(juce::String::fromUTF8(text));
            EXPECT_EQ(v, fallback) << text;
        }
        // Only float parameters have numeric range ends worth checking here; choice and bool
        // parameters stop after the malformed texts.
        if (dynamic_cast<juce::AudioParameterFloat*>(param) == nullptr) continue;
        // No time is negative or zero: such a release reads as nothing readable.
        const bool release = param->getParameterID() == "release";
        // A number beyond the top of the range gives position 1.0.
        EXPECT_EQ(param->getValueForText(huge), 1.0f);
        // A huge negative number gives position 0.0, except for release, where a negative time is
        // unreadable and yields the default.
        EXPECT_EQ(param->getValueForText("-" + huge), release ? fallback : 0.0f);
        const float zero = param->convertTo0to1(0.0f);
        // A tiny number reads as zero. For ceiling (−12 to 0) that is position 1.0; for drive (0
        // to 30) it is position 0.0.
        EXPECT_EQ(param->getValueForText(tiny), release ? fallback : zero);
    }
}

// Non-finite values are stored straight into the raw atomics, skipping the parameter objects, so
// controlValues() alone must turn them into defaults.
TEST(ProcessorShell, NonFiniteRawKnobValuesReadAsTheirDefaults) {
    const char* ids[] = {"style", "drive", "ceiling", "release", "attack",
                         "punch", "link",  "curve",   "contain", "codec_margin_auto"};
    // A default-constructed ControlValues gives the expected fallback for each field.
    const sheerstone::ControlValues defaults;
    for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        Processor p;
        for (const char* id : ids) p.state().getRawParameterValue(id)->store(bad);
        const auto v = p.controlValues();
        EXPECT_EQ(v.style, defaults.style);
        EXPECT_EQ(v.drive, defaults.drive);
        EXPECT_EQ(v.ceiling, defaults.ceiling);
        EXPECT_EQ(v.release, defaults.release);
        // Attack is compared at float precision against its parameter default of 0.3 ms.
        EXPECT_FLOAT_EQ(static_cast<float>(v.attack), 0.3f);
        EXPECT_EQ(v.punch, defaults.punch);
        EXPECT_EQ(v.link, defaults.link);
        EXPECT_EQ(v.curve, defaults.curve);
        EXPECT_TRUE(v.contain);
        EXPECT_FALSE(v.codecMarginAuto);
        // The engine settings serialised to JSON must contain no "nan", so no non-finite knob
        // reaches them.
        EXPECT_EQ(p.currentEngineSettings(0.0).toJson().find("nan"), std::string::npos);
    }
}

// Stereo to stereo, mono to stereo and mono to mono are the only accepted layouts. Stereo to mono,
// surround layouts, a disabled input and a mismatched output are refused.
TEST(ProcessorShell, AcceptsExactlyTheThreeMainBusLayouts) {
    using Set = juce::AudioChannelSet;
    const struct {
        Set in, out;
        bool accepted;
    } cases[] = {
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), true},
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::mono(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::disabled(), Set::stereo(), false},
        {Set::stereo(), Set::quadraphonic(), false},
    };
    Processor p;
    for (const auto& c : cases) {
        // Each layout has just one input and one output bus, the main ones.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// ---------------------------------------------------------------------------------
// Preparation and latency

TEST(ProcessorPrepare, ReportsTheEngineLatencyOnlyWhenItChanges) {
    Processor p;
    LatencyCounter counter;
    p.addListener(&counter);
    // The first prepare moves the latency from 0 to 1237 samples, which is one notification. The
    // tail becomes 1237 / 48000 ≈ 0.0258 s.
    p.prepareToPlay(kRate, 512);
    EXPECT_EQ(p.getLatencySamples(), kMasterLatency);
    EXPECT_DOUBLE_EQ(p.getTailLengthSeconds(), kMasterLatency / kRate);
    EXPECT_EQ(counter.latencyChanges, 1);

    // Preparing again at the same rate, even with another block size, leaves the latency unchanged
    // and must not notify.
    p.prepareToPlay(kRate, 512);
    p.prepareToPlay(kRate, 1024);
    EXPECT_EQ(counter.latencyChanges, 1) << "an unchanged latency must not notify the host again";

    // Switching quality to Live and re-preparing moves the latency to 410 samples, and the tail to
    // 410 / 48000 ≈ 0.0085 s. That is the second notification.
    setParam(p, "quality", 1.0f);
    p.reprepare();
    EXPECT_EQ(p.getLatencySamples(), kLiveLatency);
    EXPECT_DOUBLE_EQ(p.getTailLengthSeconds(), kLiveLatency / kRate);
    EXPECT_EQ(counter.latencyChanges, 2);
    // The counter is destroyed before p at the end of the test, so it has to be detached first.
    p.removeListener(&counter);
}

// Without a prior prepareToPlay, neither reprepare() nor reset() prepares the processor: latency
// stays 0 and the tail stays 0.03 s.
TEST(ProcessorPrepare, ReprepareBeforeTheFirstPrepareDoesNothing) {
    Processor p;
    setParam(p, "quality", 1.0f);
    p.reprepare();
    p.reset();
    EXPECT_FALSE(p.prepared());
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_DOUBLE_EQ(p.getTailLengthSeconds(), 0.03);
}

// Once prepare and reprepare return, the processor is no longer suspended, so the host's next
// block is processed.
TEST(ProcessorPrepare, ProcessingIsSuspendedOnlyDuringAPrepare) {
    auto p = prepared();
    EXPECT_FALSE(p->isSuspended());
    p->reprepare();
    EXPECT_FALSE(p->isSuspended());
}

// ---------------------------------------------------------------------------------
// Block processing

TEST(ProcessorBlocks, OutputDoesNotDependOnTheHostBlockSize) {
    const auto in = programme(30000, 1);
    // A second seed makes the right channel differ from the left.
    const auto inRight = programme(30000, 2);
    Output reference;
    // The first size, 30000, runs the whole signal in one call and becomes the reference. Every
    // other size, down to one sample, must give bit-identical output, even though each processor
    // is prepared for 512 and some calls are far larger.
    for (const int block : {30000, 10000, 4096, 512, 100, 17, 1}) {
        auto p = prepared(512);
        setParam(*p, "drive", 6.0f);
        const Output out = process(*p, in, inRight, block);
        if (reference.left.empty()) {
            reference = out;
            continue;
        }
        // Vector equality is exact, so any difference at a block edge fails.
        ASSERT_EQ(out.left, reference.left) << "block " << block;
        ASSERT_EQ(out.right, reference.right) << "block " << block;
    }
}

// Measured with an independent oversampled reference, to the engine's own tolerance
// (0.05 dB in MASTER); the sample peak never passes the single-precision ceiling.
TEST(ProcessorBlocks, OutputStaysUnderTheCeilingInTruePeak) {
    for (const float ceiling : {-1.0f, -6.0f}) {
        Processor p;
        setParam(p, "drive", 12.0f);
        setParam(p, "ceiling", ceiling);
        // The parameters are set before prepareToPlay, so the first block already runs at these
        // settings.
        p.prepareToPlay(kRate, 512);
        // The programme ends abruptly; running it out through the latency lets the
        // processor see that step, as it would in a host.
        auto in = programme(48000, 3);
        auto inRight = programme(48000, 4);
        // Padding with zeros for the latency plus 4096 samples lets every input sample, and the
        // step at its end, come out.
        in.resize(in.size() + kMasterLatency + 4096, 0.0f);
        // in has already been resized, so the right channel is padded to the same length.
        inRight.resize(in.size(), 0.0f);
        const Output out = process(p, in, inRight, 512);
        // −1 dB gives about 0.891 and −6 dB about 0.501 in linear terms.
        const float limit = static_cast<float>(std::pow(10.0, ceiling / 20.0));
        float samplePeak = 0.0f;
        for (size_t i = 0; i < out.left.size(); ++i)
            samplePeak = std::max({samplePeak, std::abs(out.left[i]), std::abs(out.right[i])});
        EXPECT_LE(samplePeak, limit) << "ceiling " << ceiling;
        // The reference returns a linear peak; the larger of the two channels is taken and
        // converted to dB.
        const double peakDb = 20.0 * std::log10(std::max(referenceTruePeak(out.left.data(), out.left.size()),
                                                         referenceTruePeak(out.right.data(), out.right.size())));
        EXPECT_LE(peakDb, ceiling + 0.05) << "ceiling " << ceiling;
        // The lower bound makes sure the output is actually driven near the ceiling, so the upper
        // bound is not met only by quiet output.
        EXPECT_GT(peakDb, ceiling - 1.0) << "the programme should be driven up to the ceiling " << ceiling;
    }
}

TEST(ProcessorBlocks, NonFiniteInputSamplesAreProcessedAsSilence) {
    auto clean = prepared();
    auto dirty = prepared();
    auto in = programme(20000, 5);
    auto inRight = programme(20000, 6);
    auto withBad = in;
    auto withBadRight = inRight;
    // Bad samples sit every 997 samples, at 21 positions from 0 to 19940. The clean run has 0 at
    // those positions. On the left the dirty run alternates between +inf where i/997 is even (i =
    // 0) and NaN where it is odd (i = 997); the right channel always gets −inf.
    for (int i = 0; i < 20000; i += 997) {
        in[static_cast<size_t>(i)] = 0.0f;
        inRight[static_cast<size_t>(i)] = 0.0f;
        withBad[static_cast<size_t>(i)] = (i / 997) % 2 ? std::nanf("") : INFINITY;
        withBadRight[static_cast<size_t>(i)] = -INFINITY;
    }
    const Output expected = process(*clean, in, inRight, 512);
    const Output got = process(*dirty, withBad, withBadRight, 512);
    // Exact equality means the bad samples must behave exactly like zeros, with no trace left in
    // later output.
    EXPECT_EQ(got.left, expected.left);
    EXPECT_EQ(got.right, expected.right);
}

TEST(ProcessorBlocks, MonoInputFeedsBothOutputChannels) {
    Processor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::mono());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(p.setBusesLayout(layout));
    p.prepareToPlay(kRate, 512);
    const auto in = programme(20000, 7);
    // The host leaves garbage in the second channel of a mono-in, stereo-out buffer.
    const Output out = process(p, in, programme(20000, 8), 512);
    EXPECT_EQ(out.left, out.right);
}

TEST(ProcessorBlocks, SingleChannelBufferMatchesTheLeftOfAnIdenticalPair) {
    Processor mono;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::mono());
    layout.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(mono.setBusesLayout(layout));
    mono.prepareToPlay(kRate, 512);
    auto stereo = prepared();

    const auto in = programme(20000, 9);
    std::vector<float> single = in;
    juce::MidiBuffer midi;
    for (size_t at = 0; at < single.size(); at += 512) {
        float* channels[1] = {single.data() + at};
        // The final block holds 20000 − 39·512 = 32 samples.
        juce::AudioBuffer<float> buffer(channels, 1, static_cast<int>(std::min<size_t>(512, single.size() - at)));
        mono.processBlock(buffer, midi);
    }
    // The stereo processor is fed the same signal on both channels, and its left output must equal
    // the single-channel result exactly.
    const Output pair = process(*stereo, in, in, 512);
    EXPECT_EQ(single, pair.left);
}

// The bypass crossfade: linear over 10 ms toward the input delayed by the latency.
TEST(ProcessorBlocks, BypassCrossfadesToTheInputDelayedByTheLatency) {
    const int length = 24000;
    const auto in = programme(length, 10, 0.9f);
    const auto inRight = programme(length, 11, 0.9f);
    auto wetProcessor = prepared();
    // This processor is never bypassed, and gives the wet signal the crossfade starts from.
    const Output wet = process(*wetProcessor, in, inRight, 1000);

    // Bypass is tried both as the parameter, set at the block starting at 6000, and as the host
    // calling processBlockBypassed from that block on.
    for (const bool byHost : {false, true}) {
        auto p = prepared();
        Output out{in, inRight};
        juce::MidiBuffer midi;
        const int switchAt = 6000;
        for (int at = 0; at < length; at += 1000) {
            if (at == switchAt && !byHost) setParam(*p, "bypass", 1.0f);
            float* channels[2] = {out.left.data() + at, out.right.data() + at};
            juce::AudioBuffer<float> buffer(channels, 2, 1000);
            if (byHost && at >= switchAt)
                p->processBlockBypassed(buffer, midi);
            else
                p->processBlock(buffer, midi);
        }
        // 480 samples is 10 ms at 48 kHz.
        const int ramp = 480;
        for (int i = 0; i < length; ++i) {
            // The dry signal is the input delayed by 1237 samples, and silent before that.
            const float dryLeft = i >= kMasterLatency ? in[static_cast<size_t>(i - kMasterLatency)] : 0.0f;
            const float dryRight = i >= kMasterLatency ? inRight[static_cast<size_t>(i - kMasterLatency)] : 0.0f;
            // The mix is 1/480 at sample 6000 and 0.5 at 6239 (240/480), and reaches 1 at 6479.
            const float mix = std::clamp((i - switchAt + 1) / static_cast<float>(ramp), 0.0f, 1.0f);
            const float expectLeft = (1.0f - mix) * wet.left[static_cast<size_t>(i)] + mix * dryLeft;
            const float expectRight = (1.0f - mix) * wet.right[static_cast<size_t>(i)] + mix * dryRight;
            // The tolerance allows for float rounding in the weighted sum.
            ASSERT_NEAR(out.left[static_cast<size_t>(i)], expectLeft, 2e-5f) << "sample " << i << " host " << byHost;
            ASSERT_NEAR(out.right[static_cast<size_t>(i)], expectRight, 2e-5f) << "sample " << i;
            // From 6480 on, the output must be the delayed input bit for bit, with no wet residue.
            if (i >= switchAt + ramp) {
                ASSERT_EQ(out.left[static_cast<size_t>(i)], dryLeft) << "sample " << i;
                ASSERT_EQ(out.right[static_cast<size_t>(i)], dryRight) << "sample " << i;
            }
        }
    }
}

TEST(ProcessorBlocks, AfterAResetTheBypassStateAppliesWithoutACrossfade) {
    auto p = prepared();
    // Bypass is set and then reset() is called before any block, so the first block already starts
    // fully dry.
    setParam(*p, "bypass", 1.0f);
    p->reset();
    const auto in = programme(8000, 12, 0.9f);
    const Output out = process(*p, in, in, 512);
    // The first 1237 samples are zeros, and after that comes the input delayed by 1237 samples,
    // with no ramp at all.
    for (int i = 0; i < 8000; ++i)
        ASSERT_EQ(out.left[static_cast<size_t>(i)],
                  i >= kMasterLatency ? in[static_cast<size_t>(i - kMasterLatency)] : 0.0f)
            << i;
}

// A host may call reset() from any thread, during processing too. The stream then
// restarts at the top of the next block: what follows is what a freshly prepared
// processor plays.
TEST(ProcessorBlocks, AResetFromAnyThreadRestartsTheStreamAtTheNextBlock) {
    auto p = prepared();
    const auto loud = programme(48000, 21);
    // A loud programme first fills the processor's internal state, which the reset must clear.
    process(*p, loud, loud, 512);
    std::thread host([&] { p->reset(); });
    // Joining before the next block makes sure the reset has finished before processing resumes.
    host.join();
    const auto next = programme(8192, 22);
    const Output after = process(*p, next, next, 512);
    auto fresh = prepared();
    // A freshly prepared processor fed the same signal shows what the stream should be with
    // nothing left over from the loud programme.
    const Output expected = process(*fresh, next, next, 512);
    EXPECT_EQ(after.left, expected.left);
    EXPECT_EQ(after.right, expected.right);
}

// Resets arriving while the audio thread is inside a block: none may change the
// stream under it. With 16-bit dither every sample must stay on the 16-bit grid
// and under the ceiling; a reset that cleared the word-length stage in the middle
// of a block would let unquantised samples through.
TEST(ProcessorBlocks, ResetsDuringProcessingNeverBreakTheOutput) {
    // 64-sample blocks give many block boundaries where the resets can land.
    auto p = prepared(64);
    setParam(*p, "dither", 2.0f);
    const auto loud = programme(24000, 23);
    std::atomic<bool> stop{false};
    std::thread host([&] {
        while (!stop.load()) {
            p->reset();
            // A 20 µs pause keeps resets arriving many times per 64-sample block.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    // The default ceiling of −1 dB is about 0.891 linear.
    const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
    int offGrid = 0, over = 0, blocks = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // The loop runs for at most 1.5 s and stops at the first bad sample.
    while (std::chrono::steady_clock::now() < until && offGrid + over == 0) {
        const Output out = process(*p, loud, loud, 64);
        blocks += static_cast<int>(loud.size() / 64);
        for (const auto* channel : {&out.left, &out.right})
            for (const float x : *channel) {
                // On the 16-bit grid, x·32768 is a whole number. For example, 0.5 gives 16384 and
                // is on the grid, while 0.5 + 1e-6 is not.
                const double code = static_cast<double>(x) * 32768.0;
                if (!std::isfinite(x) || code != std::round(code)) ++offGrid;
                // 1e-4 is the slack allowed above the linear ceiling.
                if (std::abs(x) > ceiling + 1e-4f) ++over;
            }
    }
    stop.store(true);
    host.join();
    EXPECT_EQ(offGrid, 0) << "after " << blocks << " blocks";
    EXPECT_EQ(over, 0) << "after " << blocks << " blocks";
}

TEST(ProcessorBlocks, SixteenBitDitherLowersTheEngineCeilingAndQuantisesTheOutput) {
    auto p = prepared();
    // Dither 2 is the 16-bit setting, as the text table shows.
    setParam(*p, "dither", 2.0f);
    setParam(*p, "drive", 9.0f);
    const auto in = programme(48000, 13);
    const Output out = process(*p, in, programme(48000, 14), 512);
    // The dither headroom of at least 0.01 dB is taken from the default −1 dB ceiling, putting the
    // engine ceiling at −1.01 dB or below.
    EXPECT_GE(p->lastDitherHeadroomDb(), 0.01);
    EXPECT_LE(p->engineCeilingDb(), -1.01 + 1e-9);
    // One 16-bit step is 1/32768, about 3.05e-5.
    const float step = 1.0f / 32768.0f;
    const float ceiling = static_cast<float>(std::pow(10.0, -1.0 / 20.0));
    for (size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_EQ(out.left[i] / step, std::round(out.left[i] / step)) << i;
        ASSERT_LE(std::abs(out.left[i]), ceiling) << i;
        ASSERT_LE(std::abs(out.right[i]), ceiling) << i;
    }
}

TEST(ProcessorBlocks, WithoutDitherTheEngineCeilingIsTheUsersRounded) {
    auto p = prepared();
    // A user ceiling of −2.004 dB must reach the engine as −2.0.
    setParam(*p, "ceiling", -2.004f);
    // With dither off, noise shaping must neither quantise the output nor add headroom.
    setParam(*p, "noise_shaping", 1.0f);  // no effect while dither is off
    const auto in = programme(48000, 15, 0.3f);
    const Output out = process(*p, in, in, 512);
    EXPECT_EQ(p->lastDitherHeadroomDb(), 0.0);
    EXPECT_NEAR(p->engineCeilingDb(), -2.0, 1e-9);
    bool unquantised = false;
    // A single sample off the 16-bit grid is enough to show the output is not quantised.
    for (const float v : out.left) unquantised |= v * 32768.0f != std::round(v * 32768.0f);
    EXPECT_TRUE(unquantised);
}

// ---------------------------------------------------------------------------------
// State

TEST(ProcessorState, RoundTripRestoresParametersAndListensNormally) {
    Processor a;
    setParam(a, "drive", 7.5f);
    setParam(a, "style", 2.0f);
    // Listen is saved as 3 but comes back as 0 below, so a restored session plays normally.
    setParam(a, "listen", 3.0f);
    setParam(a, "quality", 1.0f);
    juce::MemoryBlock saved;
    a.getStateInformation(saved);

    // The target processor is already prepared at the MASTER latency, so a restored quality has to
    // change a running latency.
    auto b = prepared();
    ASSERT_EQ(b->getLatencySamples(), kMasterLatency);
    b->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_FLOAT_EQ(b->state().getRawParameterValue("drive")->load(), 7.5f);
    EXPECT_FLOAT_EQ(b->state().getRawParameterValue("style")->load(), 2.0f);
    EXPECT_FLOAT_EQ(b->state().getRawParameterValue("listen")->load(), 0.0f);
    // The restored Live quality applies straight away, with no separate prepare call.
    EXPECT_EQ(b->getLatencySamples(), kLiveLatency) << "a restored quality re-prepares at once";
}

TEST(ProcessorState, ForeignOrDamagedStatesChangeNothing) {
    // Builds a state with the given root tag and stateVersion that sets drive to 12.
    auto stateText = [](const char* root, int version) {
        return juce::String("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + root + " stateVersion=\"" +
               juce::String(version) + "\"><PARAMETERS><PARAM id=\"drive\" value=\"12\"/></PARAMETERS></" + root + ">";
    };
    const struct {
        juce::String xml;
        bool loads;
    } cases[] = {
        {stateText("SHEERSTONE", 1), true},
        {stateText("sheerstone", 1), true},
        {stateText("SHEERSTONE", 2), false},
        {stateText("OTHER", 1), false},
    };
    for (const auto& c : cases) {
        Processor p;
        juce::MemoryBlock block;
        // copyXmlToBinary wraps the XML in the binary form that setStateInformation reads.
        juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(c.xml), block);
        p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        EXPECT_FLOAT_EQ(p.state().getRawParameterValue("drive")->load(), c.loads ? 12.0f : 0.0f) << c.xml;
        // Bypass is absent from every state and stays off whichever case loads.
        EXPECT_FLOAT_EQ(p.state().getRawParameterValue("bypass")->load(), 0.0f);
    }
    {
        // Values that are not numbers come back as the parameter's default.
        Processor p;
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(
            *juce::parseXML(
                "<SHEERSTONE stateVersion=\"1\"><PARAMETERS><PARAM id=\"ceiling\" value=\"nan\"/>"
                "<PARAM id=\"drive\" value=\"inf\"/><PARAM id=\"punch\" value=\"20\"/></PARAMETERS></SHEERSTONE>"),
            block);
        p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        // The NaN ceiling falls back to −1 and the infinite drive to 0, while the valid punch of
        // 20 loads.
        EXPECT_FLOAT_EQ(p.state().getRawParameterValue("ceiling")->load(), -1.0f);
        EXPECT_FLOAT_EQ(p.state().getRawParameterValue("drive")->load(), 0.0f);
        EXPECT_FLOAT_EQ(p.state().getRawParameterValue("punch")->load(), 20.0f);
    }
    Processor p;
    // Bytes not in the binary XML form and an empty null block must both be ignored without a
    // crash, leaving drive at 0.
    const char junk[] = "VC2!garbage";
    p.setStateInformation(junk, sizeof junk);
    p.setStateInformation(nullptr, 0);
    EXPECT_FLOAT_EQ(p.state().getRawParameterValue("drive")->load(), 0.0f);
}
