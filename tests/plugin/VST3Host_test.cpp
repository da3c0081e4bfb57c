// Loads the built VST3 bundle through JUCE's own VST3 hosting, the way a DAW does,
// and checks what a host sees: identity, parameters, latency and tail, bus layouts,
// limited audio, bypass timing, state round trips, restored presets and CODEC
// monitoring.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "tests/support/ReferenceTruePeak.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kMasterLatency = 1237;
constexpr int kLiveLatency = 410;

juce::File bundle() {
    // The binary sits in <bundle>.vst3/Contents/<arch>-linux/.
    return juce::File(SHEERSTONE_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

std::unique_ptr<juce::AudioPluginInstance> load() {
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle().getFullPathName());
    if (found.size() != 1) return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], kRate, kBlock, error);
    EXPECT_TRUE(error.isEmpty()) << error;
    return instance;
}

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& plugin, const juce::String& name) {
    for (auto* p : plugin.getParameters())
        if (p->getName(100) == name) return p;
    return nullptr;
}

std::vector<float> programme(int length, unsigned seed, float gain) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> out(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        const float burst = (i % 2400) < 200 ? noise(random) : 0.1f * noise(random);
        out[static_cast<size_t>(i)] = gain * (0.5f * std::sin(0.013f * i) + 0.6f * burst);
    }
    return out;
}

struct Stereo {
    std::vector<float> left, right;
};

Stereo run(juce::AudioPluginInstance& plugin, const Stereo& in) {
    Stereo out = in;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer(2, kBlock);
    for (size_t at = 0; at < in.left.size(); at += kBlock) {
        const int n = static_cast<int>(std::min<size_t>(kBlock, in.left.size() - at));
        buffer.setSize(2, n, false, false, true);
        buffer.copyFrom(0, 0, in.left.data() + at, n);
        buffer.copyFrom(1, 0, in.right.data() + at, n);
        plugin.processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), n, out.left.data() + at);
        std::copy_n(buffer.getReadPointer(1), n, out.right.data() + at);
    }
    return out;
}

// A plug-in reports a new latency through an asynchronous restart request, which a
// host handles on its message thread; this console host runs that thread's loop here.
void pump(int milliseconds = 300) { juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds); }

// Parameter changes reach a VST3 plug-in with the next process call.
void deliver(juce::AudioPluginInstance& plugin) {
    juce::AudioBuffer<float> silence(2, 1);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(silence, midi);
}

class VST3Host : public ::testing::Test {
protected:
    void SetUp() override {
        plugin = load();
        ASSERT_NE(plugin, nullptr) << "no VST3 plug-in in " << bundle().getFullPathName();
    }
    void TearDown() override {
        if (plugin != nullptr) plugin->releaseResources();
        plugin.reset();
    }
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

}  // namespace

TEST_F(VST3Host, ReportsItsIdentity) {
    const auto description = plugin->getPluginDescription();
    EXPECT_EQ(plugin->getName(), "Sheerstone Limiter");
    EXPECT_EQ(description.manufacturerName, "Kalmor Audio");
    EXPECT_EQ(description.version, "1.0.5");
    EXPECT_EQ(description.category, "Fx|Dynamics|Mastering");
    EXPECT_FALSE(description.isInstrument);
    EXPECT_EQ(description.numInputChannels, 2);
    EXPECT_EQ(description.numOutputChannels, 2);
}

TEST_F(VST3Host, ExposesSeventeenParametersInOrderWithTheirDefaults) {
    const struct {
        const char* name;
        float normalisedDefault;
    } expected[] = {
        {"Style", 0.5f},
        {"Drive", 0.0f},
        {"Ceiling", 11.0f / 12.0f},
        {"Release", 0.5f},
        {"Attack", std::sqrt(0.2f / 9.9f)},
        {"Punch", 0.5f},
        {"Link", 0.75f},
        {"Curve", 1.0f},
        {"Contain", 1.0f},
        {"Codec Margin", 0.0f},
        {"Listen", 0.0f},
        {"Target", 1.0f / 3.0f},
        {"Target Value", 22.0f / 60.0f},
        {"Dither", 0.0f},
        {"Noise Shaping", 0.0f},
        {"Quality", 0.0f},
        {"Bypass", 0.0f},
    };
    const auto& params = plugin->getParameters();
    ASSERT_EQ(params.size(), 17);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(params[i]->getName(100), expected[i].name) << i;
        EXPECT_NEAR(params[i]->getValue(), expected[i].normalisedDefault, 1e-5) << expected[i].name;
        EXPECT_NEAR(params[i]->getDefaultValue(), expected[i].normalisedDefault, 1e-5) << expected[i].name;
        EXPECT_TRUE(params[i]->isAutomatable()) << expected[i].name;
    }
    // The ceiling's text carries its unit, so no label repeats it after the value.
    EXPECT_EQ(params[2]->getLabel(), "");
    EXPECT_EQ(params[1]->getLabel(), "dB");
    ASSERT_NE(plugin->getBypassParameter(), nullptr);
    EXPECT_EQ(plugin->getBypassParameter()->getName(100), "Bypass");
}

// Across the VST3 interface a host's automation lane reads the texts the editor prints,
// and text typed in the host reaches the value it names.
TEST_F(VST3Host, ParametersReadAsTheEditorPrintsThem) {
    const juce::String minus = juce::String::charToString(static_cast<juce::juce_wchar>(0x2212));
    const struct {
        const char* name;
        juce::String text;
    } shown[] = {
        {"Style", "Punch"},   {"Drive", "0.0"}, {"Ceiling", minus + "1.0 dB"},   {"Release", "1.00 s"},
        {"Attack", "0.3 ms"}, {"Link", "75 %"}, {"Target Value", minus + "8.0"}, {"Contain", "On"},
    };
    for (const auto& s : shown) EXPECT_EQ(parameterNamed(*plugin, s.name)->getCurrentValueAsText(), s.text) << s.name;
    EXPECT_NEAR(parameterNamed(*plugin, "Release")->getValueForText("2 s"), 0.801f, 1e-4);
    EXPECT_NEAR(parameterNamed(*plugin, "Ceiling")->getValueForText(minus + "3.0 dB"), 9.0f / 12.0f, 1e-4);
}

TEST_F(VST3Host, ReportsLatencyAndTailForBothQualities) {
    plugin->prepareToPlay(kRate, kBlock);
    pump();
    EXPECT_EQ(plugin->getLatencySamples(), kMasterLatency);
    EXPECT_NEAR(plugin->getTailLengthSeconds(), kMasterLatency / kRate, 1e-6);

    // Switching the quality while playing: the plug-in re-prepares by itself within
    // about 100 ms and tells the host the new latency.
    parameterNamed(*plugin, "Quality")->setValueNotifyingHost(1.0f);
    deliver(*plugin);
    pump();
    EXPECT_EQ(plugin->getLatencySamples(), kLiveLatency);
    EXPECT_NEAR(plugin->getTailLengthSeconds(), kLiveLatency / kRate, 1e-6);

    // And a host that prepares again sees the same.
    plugin->releaseResources();
    plugin->prepareToPlay(kRate, kBlock);
    pump();
    EXPECT_EQ(plugin->getLatencySamples(), kLiveLatency);
}

TEST_F(VST3Host, AcceptsAndRefusesBusLayouts) {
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
    };
    for (const auto& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(plugin->checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// An independent oversampled reference, to the engine's own tolerance (0.05 dB in MASTER).
TEST_F(VST3Host, LimitsAudioUnderTheCeilingInTruePeak) {
    parameterNamed(*plugin, "Drive")->setValueNotifyingHost(12.0f / 30.0f);
    deliver(*plugin);
    plugin->releaseResources();
    plugin->prepareToPlay(kRate, kBlock);
    const int length = 2 * static_cast<int>(kRate);
    Stereo in{programme(length, 1, 2.0f), programme(length, 2, 2.0f)};
    in.left.resize(static_cast<size_t>(length + kMasterLatency + 4096), 0.0f);
    in.right.resize(in.left.size(), 0.0f);
    const Stereo out = run(*plugin, in);
    float samplePeak = 0.0f;
    for (size_t i = 0; i < out.left.size(); ++i)
        samplePeak = std::max({samplePeak, std::abs(out.left[i]), std::abs(out.right[i])});
    EXPECT_LE(samplePeak, static_cast<float>(std::pow(10.0, -1.0 / 20.0)));
    const double peakDb = 20.0 * std::log10(std::max(referenceTruePeak(out.left.data(), out.left.size()),
                                                     referenceTruePeak(out.right.data(), out.right.size())));
    EXPECT_LE(peakDb, -1.0 + 0.05);
    EXPECT_GT(peakDb, -3.0) << "the limiter should drive the programme up to its ceiling";
}

TEST_F(VST3Host, BypassPlaysTheInputDelayedByTheLatency) {
    plugin->prepareToPlay(kRate, kBlock);
    plugin->getBypassParameter()->setValueNotifyingHost(1.0f);
    const int length = 20000;
    const Stereo in{programme(length, 3, 0.8f), programme(length, 4, 0.8f)};
    const Stereo out = run(*plugin, in);
    const int settled = kMasterLatency + kBlock + 480;
    for (int i = settled; i < length; ++i) {
        ASSERT_EQ(out.left[static_cast<size_t>(i)], in.left[static_cast<size_t>(i - kMasterLatency)]) << i;
        ASSERT_EQ(out.right[static_cast<size_t>(i)], in.right[static_cast<size_t>(i - kMasterLatency)]) << i;
    }
}

TEST_F(VST3Host, StateRoundTripRestoresParametersAndLatency) {
    parameterNamed(*plugin, "Drive")->setValueNotifyingHost(0.25f);
    parameterNamed(*plugin, "Style")->setValueNotifyingHost(1.0f);
    parameterNamed(*plugin, "Quality")->setValueNotifyingHost(1.0f);
    plugin->prepareToPlay(kRate, kBlock);
    deliver(*plugin);
    juce::MemoryBlock saved;
    plugin->getStateInformation(saved);
    ASSERT_GT(saved.getSize(), 0u);

    auto second = load();
    ASSERT_NE(second, nullptr);
    second->prepareToPlay(kRate, kBlock);
    pump();
    ASSERT_EQ(second->getLatencySamples(), kMasterLatency);
    second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    pump();
    EXPECT_NEAR(parameterNamed(*second, "Drive")->getValue(), 0.25f, 1e-5);
    EXPECT_NEAR(parameterNamed(*second, "Style")->getValue(), 1.0f, 1e-5);
    EXPECT_NEAR(parameterNamed(*second, "Quality")->getValue(), 1.0f, 1e-5);
    EXPECT_EQ(second->getLatencySamples(), kLiveLatency);
    second->releaseResources();
}

// What the host hears from the plug-in about its parameters.
struct ParameterChanges : juce::AudioProcessorListener {
    std::set<int> changed;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { changed.insert(index); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

// A project saved with a factory preset loaded, while listening to the codec.
juce::MemoryBlock presetState() {
    const char* xml =
        "<SHEERSTONE stateVersion=\"1\"><PARAMETERS preset=\"7\">"
        "<PARAM id=\"style\" value=\"2\"/><PARAM id=\"drive\" value=\"12\"/>"
        "<PARAM id=\"release\" value=\"45\"/><PARAM id=\"punch\" value=\"55\"/>"
        "<PARAM id=\"listen\" value=\"3\"/><PARAM id=\"target_value\" value=\"-6\"/>"
        "</PARAMETERS></SHEERSTONE>";
    juce::MemoryBlock plugin;
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xml), plugin);
    // As a VST3 host keeps it: the component's state inside the host's own document.
    juce::XmlElement host("VST3PluginState");
    host.createNewChildElement("IComponent")->addTextElement(plugin.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(host, block);
    return block;
}

TEST_F(VST3Host, APresetStateReachesAFreshInstanceAndTheHostSeesItsParameters) {
    plugin->prepareToPlay(kRate, kBlock);
    ParameterChanges host;
    plugin->addListener(&host);
    const auto saved = presetState();
    plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    deliver(*plugin);
    pump();
    plugin->removeListener(&host);
    EXPECT_NEAR(parameterNamed(*plugin, "Style")->getValue(), 1.0f, 1e-5);
    EXPECT_NEAR(parameterNamed(*plugin, "Drive")->getValue(), 0.4f, 1e-5);
    EXPECT_NEAR(parameterNamed(*plugin, "Release")->getValue(), 0.45f, 1e-5);
    EXPECT_NEAR(parameterNamed(*plugin, "Punch")->getValue(), 0.55f, 1e-5);
    EXPECT_NEAR(parameterNamed(*plugin, "Listen")->getValue(), 0.0f, 1e-5) << "a project never reopens monitoring";
    EXPECT_NEAR(parameterNamed(*plugin, "Bypass")->getValue(), 0.0f, 1e-5);
    for (const char* name : {"Style", "Drive", "Release", "Punch"})
        EXPECT_EQ(host.changed.count(parameterNamed(*plugin, name)->getParameterIndex()), 1u) << name;

    // Saved by this instance, restored into a fresh one: the same settings.
    juce::MemoryBlock again;
    plugin->getStateInformation(again);
    auto fresh = load();
    ASSERT_NE(fresh, nullptr);
    fresh->prepareToPlay(kRate, kBlock);
    fresh->setStateInformation(again.getData(), static_cast<int>(again.getSize()));
    pump();
    for (int i = 0; i < plugin->getParameters().size(); ++i)
        EXPECT_NEAR(fresh->getParameters()[i]->getValue(), plugin->getParameters()[i]->getValue(), 1e-6)
            << plugin->getParameters()[i]->getName(100);
    fresh->releaseResources();
}

// A host that set choices and switches between their steps (automation does) and
// then restores a state, comparing each parameter with what it read before: the
// plug-in has told it the step of each in-between value, and a restore puts every
// parameter exactly on its saved step.
TEST_F(VST3Host, ChoicesAndSwitchesComeBackOnTheirStepsAfterARestore) {
    plugin->prepareToPlay(kRate, kBlock);
    const char* discrete[] = {"Style", "Curve", "Contain", "Codec Margin", "Target", "Dither", "Noise Shaping"};
    juce::Random random(0x3944b51);
    for (const char* name : discrete) parameterNamed(*plugin, name)->setValue(random.nextFloat());
    deliver(*plugin);
    pump();

    juce::MemoryBlock saved;
    plugin->getStateInformation(saved);
    for (const char* name : discrete) {
        auto* parameter = parameterNamed(*plugin, name);
        const float before = parameter->getValue();
        parameter->setValue(random.nextFloat());
        plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        EXPECT_NEAR(parameter->getValue(), before, 1e-6) << name;
    }
    plugin->releaseResources();
}

// CODEC through a host playing in real time: silent while the codec starts, then the
// limited output back from the AAC round trip, a moment late. An offline render with
// CODEC selected is the plain limited output.
TEST_F(VST3Host, CodecMonitoringPlaysTheRoundTripButNeverRenders) {
    const int length = static_cast<int>(kRate * 1.5);
    Stereo in{std::vector<float>(static_cast<size_t>(length)), std::vector<float>(static_cast<size_t>(length))};
    for (int i = 0; i < length; ++i) {
        const double t = i / kRate;
        in.left[static_cast<size_t>(i)] =
            static_cast<float>(0.6 * std::sin(6.2831853 * 97.0 * t) + 0.3 * std::sin(6.2831853 * 1210.0 * t));
        in.right[static_cast<size_t>(i)] =
            static_cast<float>(0.5 * std::sin(6.2831853 * 150.0 * t) + 0.3 * std::sin(6.2831853 * 3300.0 * t));
    }
    plugin->prepareToPlay(kRate, kBlock);
    const Stereo normal = run(*plugin, in);

    parameterNamed(*plugin, "Listen")->setValueNotifyingHost(1.0f);
    plugin->setNonRealtime(true);
    plugin->releaseResources();
    plugin->prepareToPlay(kRate, kBlock);
    const Stereo rendered = run(*plugin, in);
    EXPECT_EQ(rendered.left, normal.left);
    EXPECT_EQ(rendered.right, normal.right);

    plugin->setNonRealtime(false);
    plugin->releaseResources();
    plugin->prepareToPlay(kRate, kBlock);
    // Twice real time: the worker keeps up with room to spare.
    Stereo heard = in;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer(2, kBlock);
    for (size_t at = 0; at < in.left.size(); at += kBlock) {
        const int n = static_cast<int>(std::min<size_t>(kBlock, in.left.size() - at));
        buffer.setSize(2, n, false, false, true);
        buffer.copyFrom(0, 0, in.left.data() + at, n);
        buffer.copyFrom(1, 0, in.right.data() + at, n);
        plugin->processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), n, heard.left.data() + at);
        std::copy_n(buffer.getReadPointer(1), n, heard.right.data() + at);
        juce::Thread::sleep(5);
    }
    for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(heard.left[i], 0.0f) << i;
    // The delay is not visible to a host: find it, somewhere between the codec's
    // 85 ms of priming and half a second.
    const int to = length, from = length - 12000;
    int lag = 0;
    double best = -1.0;
    for (int d = 4096; d < 24000; ++d) {
        double acc = 0.0;
        for (int i = from; i < to; i += 2)
            acc += double(heard.left[static_cast<size_t>(i)]) * normal.left[static_cast<size_t>(i - d)] +
                   double(heard.right[static_cast<size_t>(i)]) * normal.right[static_cast<size_t>(i - d)];
        if (acc > best) {
            best = acc;
            lag = d;
        }
    }
    double signal = 0.0, error = 0.0;
    for (int i = from; i < to; ++i) {
        const auto a = static_cast<size_t>(i - lag), b = static_cast<size_t>(i);
        signal += double(normal.left[a]) * normal.left[a] + double(normal.right[a]) * normal.right[a];
        error +=
            std::pow(double(normal.left[a]) - heard.left[b], 2) + std::pow(double(normal.right[a]) - heard.right[b], 2);
    }
    const double snr = 10.0 * std::log10(signal / std::max(error, 1e-300));
    std::printf("[ measured ] CODEC through the VST3 host: lag %d samples, SNR %.1f dB\n", lag, snr);
    EXPECT_GE(snr, 25.0);
}

TEST_F(VST3Host, OpensItsEditorAtTheInitialSize) {
    plugin->prepareToPlay(48000.0, kBlock);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 1040);
    EXPECT_EQ(editor->getHeight(), 640);
    pump(100);
    editor.reset();
    // With the editor gone the plug-in still processes.
    Stereo in{std::vector<float>(4800, 0.1f), std::vector<float>(4800, 0.1f)};
    const Stereo out = run(*plugin, in);
    EXPECT_TRUE(std::isfinite(out.left.back()));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Under a bare X server the hosted plug-in's windowing code may raise X errors
    // (BadAtom) that Xlib's default handler turns into an exit; a console host has
    // to take them itself, as a JUCEApplication would.
    if (void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL)) {
        using Handler = int (*)(void*, void*);
        using SetHandler = Handler (*)(Handler);
        if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler")))
            set([](void*, void*) { return 0; });
    }
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
