// Saved state: the wrapped document, what a restore repairs, what it refuses.
#include "plugin/PluginState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"
#include "tests/plugin/HostileStates.h"
#include "tests/plugin/JuceRuntime.h"
#include "tests/plugin/ProcessorHarness.h"

using namespace sheerstone;

namespace {

const state::Defaults kDefaults = {{"style", 1.0f},   {"drive", 0.0f},  {"ceiling", -1.0f},     {"listen", 0.0f},
                                   {"quality", 0.0f}, {"bypass", 0.0f}, {"target_value", -8.0f}};

juce::ValueTree parametersWith(std::initializer_list<std::pair<const char*, juce::var>> values) {
    juce::ValueTree tree{"PARAMETERS"};
    for (const auto& [id, value] : values) {
        juce::ValueTree param{"PARAM"};
        param.setProperty("id", id, nullptr);
        param.setProperty("value", value, nullptr);
        tree.appendChild(param, nullptr);
    }
    return tree;
}

juce::MemoryBlock wrap(const juce::String& xmlText) {
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(xmlText.getNumBytesAsUTF8()));
    out << xmlText;
    out.writeByte(0);
    return block;
}

juce::ValueTree readBlock(const juce::MemoryBlock& block) {
    return state::read(block.getData(), static_cast<int>(block.getSize()), kDefaults);
}

juce::var valueOf(const juce::ValueTree& tree, const char* id) {
    return tree.getChildWithProperty("id", id).getProperty("value");
}

}  // namespace

TEST(PluginState, WritesTheWrappedVersionedDocument) {
    auto params = parametersWith({{"drive", 3.5}, {"ceiling", -1.0}});
    params.setProperty("preset", 4, nullptr);
    juce::MemoryBlock block;
    state::write(params, block);

    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    const auto n = juce::ByteOrder::littleEndianInt(bytes + 4);
    EXPECT_EQ(block.getSize(), 8u + n + 1u);
    EXPECT_EQ(bytes[8 + n], 0);
    const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + 8), static_cast<int>(n));
    EXPECT_TRUE(text.startsWith("<?xml")) << text;
    EXPECT_TRUE(text.contains("<SHEERSTONE stateVersion=\"1\">")) << text;
    EXPECT_TRUE(text.contains("<PARAM id=\"ceiling\" value=\"-1")) << text;

    const auto restored = readBlock(block);
    ASSERT_TRUE(restored.isValid());
    EXPECT_EQ(static_cast<int>(restored.getProperty("preset")), 4);
    EXPECT_DOUBLE_EQ(static_cast<double>(valueOf(restored, "drive")), 3.5);
}

TEST(PluginState, RestoreRepairsWhatMustNotComeBack) {
    struct Case {
        const char* what;
        juce::ValueTree params;
        const char* id;
        double expected;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"codec listen restores as normal", parametersWith({{"listen", 3}, {"bypass", 0}}), "listen", 0.0},
        {"missing bypass is added off", parametersWith({{"drive", 2.0}}), "bypass", 0.0},
        {"NaN drive becomes the default", parametersWith({{"drive", "nan"}, {"bypass", 0}}), "drive", 0.0},
        {"a NaN is never written", parametersWith({{"drive", nan}, {"bypass", 0}}), "drive", 0.0},
        {"infinite ceiling becomes the default", parametersWith({{"ceiling", "inf"}}), "ceiling", -1.0},
        {"a value beyond float range becomes the default", parametersWith({{"target_value", 1e300}}), "target_value",
         -8.0},
        {"text that is not a number becomes the default", parametersWith({{"ceiling", "12abc"}}), "ceiling", -1.0},
        {"an empty value becomes the default", parametersWith({{"drive", ""}}), "drive", 0.0},
        {"ordinary values pass", parametersWith({{"drive", 12.25}, {"quality", 1}}), "drive", 12.25},
        {"numbers written as text pass", parametersWith({{"drive", " -0.5e1 "}}), "drive", -5.0},
        {"an unknown id is kept as it is", parametersWith({{"future_knob", 42}}), "future_knob", 42.0},
        {"a parameter the state does not mention comes back at its default", parametersWith({{"drive", 3}}), "ceiling",
         -1.0},
    };
    for (const auto& c : cases) {
        juce::MemoryBlock block;
        state::write(c.params, block);
        const auto restored = readBlock(block);
        ASSERT_TRUE(restored.isValid()) << c.what;
        EXPECT_EQ(restored.getType().toString(), "PARAMETERS") << c.what;
        const auto value = valueOf(restored, c.id);
        EXPECT_DOUBLE_EQ(static_cast<double>(value), c.expected) << c.what;
        EXPECT_EQ(restored.getNumChildren() >= c.params.getNumChildren(), true) << c.what;
        EXPECT_TRUE(restored.getChildWithProperty("id", "bypass").isValid()) << c.what;
    }
}

TEST(PluginState, RestoreAcceptsOnlyVersionOneOfThisPlugin) {
    const char* params = "<PARAMETERS><PARAM id=\"drive\" value=\"5\"/></PARAMETERS>";
    const struct {
        juce::String xml;
        bool accepted;
    } cases[] = {
        {juce::String("<SHEERSTONE stateVersion=\"1\">") + params + "</SHEERSTONE>", true},
        {juce::String("<sheerstone stateVersion=\"1\">") + params + "</sheerstone>", true},
        {juce::String("<SHEERSTONE stateVersion=\"2\">") + params + "</SHEERSTONE>", false},
        {juce::String("<SHEERSTONE>") + params + "</SHEERSTONE>", false},
        {juce::String("<OTHERPLUGIN stateVersion=\"1\">") + params + "</OTHERPLUGIN>", false},
        {juce::String("<SHEERSTONE stateVersion=\"1\"><SETTINGS/></SHEERSTONE>"), false},
        {juce::String("<SHEERSTONE stateVersion=\"1\"><PARAMETERS>"), false},
        {juce::String("not xml at all"), false},
    };
    for (const auto& c : cases) {
        const auto restored = readBlock(wrap(c.xml));
        EXPECT_EQ(restored.isValid(), c.accepted) << c.xml;
        if (c.accepted) EXPECT_DOUBLE_EQ(static_cast<double>(valueOf(restored, "drive")), 5.0);
    }
}

TEST(PluginState, MalformedWrappersAreIgnored) {
    juce::MemoryBlock good;
    state::write(parametersWith({{"drive", 1.0}}), good);
    ASSERT_TRUE(readBlock(good).isValid());

    auto withByte = [&](std::size_t at, unsigned char b) {
        juce::MemoryBlock m(good);
        static_cast<unsigned char*>(m.getData())[at] = b;
        return m;
    };
    auto zeroLength = good;
    std::memset(static_cast<char*>(zeroLength.getData()) + 4, 0, 4);
    auto negativeLength = good;
    std::memset(static_cast<char*>(negativeLength.getData()) + 4, 0xff, 4);
    const juce::MemoryBlock cases[] = {
        juce::MemoryBlock(),
        juce::MemoryBlock(good.getData(), 8),
        juce::MemoryBlock(good.getData(), good.getSize() / 2),
        withByte(0, 'X'),
        zeroLength,
        negativeLength,
    };
    for (const auto& c : cases) EXPECT_FALSE(readBlock(c).isValid()) << c.getSize();

    // Text that is not UTF-8 is refused before it is read as a document.
    const struct {
        const char* bytes;
        bool accepted;
    } texts[] = {{"", true},
                 {"\xc3\xa9", true},
                 {"\xe2\x82\xac", true},
                 {"\xf0\x9f\x8e\xb5", true},
                 {"\xff\xff\xff", false},
                 {"\xc3", false},
                 {"\xc0\xaf", false},
                 {"\xed\xa0\x80", false},
                 {"\xf4\x90\x80\x80", false},
                 {"\xe2\x82", false}};
    for (const auto& t : texts) {
        // Build the bytes by hand: a juce::String cannot hold malformed UTF-8.
        juce::MemoryBlock block;
        juce::MemoryOutputStream out(block, false);
        const std::string head = std::string("<SHEERSTONE stateVersion=\"1\" note=\"") + t.bytes + "\">";
        const std::string tail = "<PARAMETERS><PARAM id=\"drive\" value=\"1\"/></PARAMETERS></SHEERSTONE>";
        out.writeInt(0x21324356);
        out.writeInt(static_cast<int>(head.size() + tail.size()));
        out.write(head.data(), head.size());
        out.write(tail.data(), tail.size());
        out.writeByte(0);
        out.flush();
        EXPECT_EQ(readBlock(block).isValid(), t.accepted)
            << juce::String::toHexString(t.bytes, (int)std::strlen(t.bytes));
    }
    EXPECT_FALSE(state::read(nullptr, 100, kDefaults).isValid());
}
// A state exactly as the released plug-in saves it (preset 7, DRIVE 6.5, 16-bit
// dither, listening to Delta), kept as text so that every later reader must load it.
const std::string kReleasedState =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <SHEERSTONE stateVersion=\"1\"><PARAMETERS preset=\"7\">"
    "<PARAM id=\"attack\" value=\"0.2999999821186066\"/><PARAM id=\"bypass\" value=\"0.0\"/>"
    "<PARAM id=\"ceiling\" value=\"-1.0\"/><PARAM id=\"codec_margin_auto\" value=\"0.0\"/>"
    "<PARAM id=\"contain\" value=\"1.0\"/><PARAM id=\"curve\" value=\"1.0\"/><PARAM id=\"dither\" value=\"2.0\"/>"
    "<PARAM id=\"drive\" value=\"6.5\"/><PARAM id=\"link\" value=\"75.0\"/><PARAM id=\"listen\" value=\"2.0\"/>"
    "<PARAM id=\"noise_shaping\" value=\"0.0\"/><PARAM id=\"punch\" value=\"55.0\"/><PARAM id=\"quality\" "
    "value=\"0.0\"/>"
    "<PARAM id=\"release\" value=\"45.0\"/><PARAM id=\"style\" value=\"2.0\"/><PARAM id=\"target_kind\" value=\"1.0\"/>"
    "<PARAM id=\"target_value\" value=\"-6.0\"/></PARAMETERS></SHEERSTONE>";

TEST(PluginState, RefusesEverythingOutsideTheWrittenGrammar) {
    for (const auto& hostile : test::hostileStates()) EXPECT_FALSE(readBlock(hostile.bytes).isValid()) << hostile.name;
}

TEST(PluginState, ReadsEveryFormTheGrammarAllows) {
    const std::string head = "<SHEERSTONE stateVersion=\"1\">";
    const std::string tail = "</PARAMETERS></SHEERSTONE>";
    const struct {
        const char* what;
        juce::MemoryBlock block;
        double drive;
    } cases[] = {
        {"as the plug-in writes it", test::wrapState(kReleasedState), 6.5},
        {"without a declaration", test::wrapState(head + "<PARAMETERS><PARAM id=\"drive\" value=\"2\"/>" + tail), 2.0},
        {"indented over lines",
         test::wrapState("<?xml version=\"1.0\"?>\r\n" + head +
                         "\r\n  <PARAMETERS>\r\n    <PARAM id = \"drive\"\tvalue"
                         "=\"3\" />\r\n  " +
                         tail + "\r\n"),
         3.0},
        {"single quotes and character references",
         test::wrapState(head +
                         "<PARAMETERS><PARAM id='drive' value='&#52;&#x2e;5'/><PARAM id=\"x\" value=\"&lt;&amp;&gt;"
                         "&quot;&apos;\"/>" +
                         tail),
         4.5},
        {"a byte-order mark",
         test::wrapState("\xef\xbb\xbf" + head + "<PARAMETERS><PARAM id=\"drive\" value=\"5\"/>" + tail), 5.0},
        {"a length field beyond the data",
         test::wrapState(head + "<PARAMETERS><PARAM id=\"drive\" value=\"6\"/>" + tail, 0x7fffffffu), 6.0},
        {"a zero byte before the declared end",
         test::wrapState(head + "<PARAMETERS><PARAM id=\"drive\" value=\"7\"/>" + tail + std::string(1, '\0') + "<junk",
                         static_cast<juce::uint32>(head.size() + tail.size() + 48)),
         7.0},
    };
    for (const auto& c : cases) {
        const auto tree = readBlock(c.block);
        ASSERT_TRUE(tree.isValid()) << c.what;
        EXPECT_DOUBLE_EQ(static_cast<double>(valueOf(tree, "drive")), c.drive) << c.what;
    }
}

// ---------------------------------------------------------------------------------
// Through the processor

using namespace sheerstone::test;

namespace {

juce::MemoryBlock saved(Processor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

void load(Processor& p, const juce::MemoryBlock& block) {
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

}  // namespace

TEST(ProcessorState, AFreshInstanceSavesEveryParameterAtItsDefault) {
    Processor p;
    const auto block = saved(p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "SHEERSTONE");
    EXPECT_EQ(xml->getIntAttribute("stateVersion"), 1);
    const auto* params = xml->getChildByName("PARAMETERS");
    ASSERT_NE(params, nullptr);
    EXPECT_FALSE(params->hasAttribute("preset"));
    EXPECT_EQ(params->getNumChildElements(), p.getParameters().size());
    EXPECT_DOUBLE_EQ(params->getChildByAttribute("id", "ceiling")->getDoubleAttribute("value"), -1.0);
    EXPECT_DOUBLE_EQ(params->getChildByAttribute("id", "target_value")->getDoubleAttribute("value"), -8.0);
}

TEST(ProcessorState, ALoadComesBackListeningNormallyWithNothingToUndo) {
    auto a = preparedProcessor();
    a->loadPreset(5);
    edit(*a, "drive", 7.5f);
    a->setListen(Processor::Listen::Codec);
    const auto block = saved(*a);

    auto b = preparedProcessor();
    edit(*b, "punch", 10.0f);
    b->copyToOtherSlot();
    load(*b, block);
    EXPECT_FLOAT_EQ(valueOf(*b, "listen"), 0.0f);
    EXPECT_FLOAT_EQ(valueOf(*b, "drive"), 7.5f);
    EXPECT_EQ(b->presetIndex(), 5);
    EXPECT_FALSE(b->presetModified());
    EXPECT_FALSE(b->undo().canUndo());
    // The slots of the running instance survive the load.
    b->selectAB(1);
    EXPECT_FLOAT_EQ(valueOf(*b, "punch"), 10.0f);
}

TEST(ProcessorState, RepairsOldAndDamagedValues) {
    const char* xml =
        "<SHEERSTONE stateVersion=\"1\"><PARAMETERS>"
        "<PARAM id=\"drive\" value=\"nan\"/><PARAM id=\"ceiling\" value=\"-2.5\"/>"
        "<PARAM id=\"attack\" value=\"inf\"/></PARAMETERS></SHEERSTONE>";
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xml), block);
    auto p = preparedProcessor();
    edit(*p, "drive", 4.0f);
    edit(*p, "bypass", 1.0f);
    edit(*p, "style", 2.0f);
    load(*p, block);
    EXPECT_FLOAT_EQ(valueOf(*p, "style"), 1.0f) << "what the state does not mention is not left over from before";
    EXPECT_FLOAT_EQ(valueOf(*p, "drive"), 0.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "attack"), 0.3f);
    EXPECT_FLOAT_EQ(valueOf(*p, "ceiling"), -2.5f);
    EXPECT_FLOAT_EQ(valueOf(*p, "bypass"), 0.0f) << "states from before the bypass existed load unbypassed";
    EXPECT_TRUE(p->state().state.getChildWithProperty("id", "bypass").isValid());
}

TEST(ProcessorState, ForeignVersionsChangeNothing) {
    const char* states[] = {
        "<SHEERSTONE stateVersion=\"2\"><PARAMETERS><PARAM id=\"drive\" value=\"9\"/></PARAMETERS></SHEERSTONE>",
        "<OTHER stateVersion=\"1\"><PARAMETERS><PARAM id=\"drive\" value=\"9\"/></PARAMETERS></OTHER>",
    };
    for (const char* text : states) {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(text), block);
        auto p = preparedProcessor();
        edit(*p, "drive", 3.0f);
        const auto before = p->state().copyState().toXmlString();
        load(*p, block);
        EXPECT_EQ(p->state().copyState().toXmlString(), before) << text;
        EXPECT_TRUE(p->undo().canUndo()) << "an ignored state leaves the history alone";
    }
    juce::MemoryBlock lower;
    juce::AudioProcessor::copyXmlToBinary(
        *juce::parseXML(
            "<sheerstone stateVersion=\"1\"><PARAMETERS><PARAM id=\"drive\" value=\"9\"/></PARAMETERS></sheerstone>"),
        lower);
    auto p = preparedProcessor();
    load(*p, lower);
    EXPECT_FLOAT_EQ(valueOf(*p, "drive"), 9.0f);
}

TEST(ProcessorState, ARestoredQualityReportsItsLatencyAtOnce) {
    auto live = preparedProcessor();
    edit(*live, "quality", 1.0f);
    live->reprepare();
    const int liveLatency = live->getLatencySamples();
    auto master = preparedProcessor();
    const int masterLatency = master->getLatencySamples();
    ASSERT_NE(liveLatency, masterLatency);
    load(*master, saved(*live));
    EXPECT_EQ(master->getLatencySamples(), liveLatency);
}

TEST(ProcessorState, EveryFactoryPresetAndAReleasedStateLoadExactly) {
    for (int index = 0; index < presets::kCount; ++index) {
        auto a = preparedProcessor();
        a->loadPreset(index);
        edit(*a, "drive", 4.25f);
        auto b = preparedProcessor();
        load(*b, saved(*a));
        EXPECT_EQ(b->presetIndex(), index);
        for (int i = 0; i < a->getParameters().size(); ++i)
            EXPECT_EQ(b->getParameters()[i]->getValue(), a->getParameters()[i]->getValue()) << "preset " << index;
    }

    auto p = preparedProcessor();
    load(*p, test::wrapState(kReleasedState));
    EXPECT_EQ(p->presetIndex(), 7);
    EXPECT_FLOAT_EQ(valueOf(*p, "drive"), 6.5f);
    EXPECT_FLOAT_EQ(valueOf(*p, "style"), 2.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "dither"), 2.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "listen"), 0.0f);
}

namespace {

// What a plug-in wrapper hears: every parameter change the processor announces.
struct HostEar : juce::AudioProcessorListener {
    std::map<int, float> lastValue;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override {
        lastValue[index] = value;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

}  // namespace

TEST(ProcessorState, ARestoreLeavesNoParameterBetweenItsSteps) {
    auto p = preparedProcessor();
    const auto block = saved(*p);
    // The host sets normalised values between the steps of choices and switches,
    // each meaning what the saved state holds already.
    const struct {
        const char* id;
        float normalised;
    } between[] = {{"style", 0.6f},   {"curve", 0.7f},       {"contain", 0.8f}, {"codec_margin_auto", 0.3f},
                   {"listen", 0.1f},  {"target_kind", 0.2f}, {"dither", 0.15f}, {"noise_shaping", 0.2f},
                   {"quality", 0.4f}, {"bypass", 0.45f}};
    for (const auto& b : between) p->state().getParameter(b.id)->setValueNotifyingHost(b.normalised);

    HostEar ear;
    p->addListener(&ear);
    load(*p, block);
    p->removeListener(&ear);
    for (const auto& b : between) {
        auto* param = p->state().getParameter(b.id);
        const float exact = param->convertTo0to1(valueOf(*p, b.id));
        EXPECT_EQ(param->getValue(), exact) << b.id;
        ASSERT_TRUE(ear.lastValue.count(param->getParameterIndex()))
            << b.id << " changed without the host hearing of it";
        EXPECT_EQ(ear.lastValue[param->getParameterIndex()], exact) << b.id;
    }
}

namespace {

// A second of a 997 Hz tone at -6 dBFS into a limiter driven 9 dB, in host blocks,
// with `midway` called once half way through.
std::vector<float> playTone(Processor& p, const std::function<void()>& midway) {
    constexpr int kBlocks = 100;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, kProcessorBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < kBlocks; ++b) {
        if (b == kBlocks / 2) midway();
        for (int i = 0; i < kProcessorBlock; ++i) {
            const double t = (b * kProcessorBlock + i) / kProcessorRate;
            const float x = static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 997.0 * t));
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
        p.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kProcessorBlock);
    }
    return out;
}

int longestSilentRun(const std::vector<float>& x, std::size_t from) {
    int longest = 0, run = 0;
    for (std::size_t i = from; i < x.size(); ++i) {
        run = x[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace

TEST(ProcessorState, ReloadingTheSameStateWhilePlayingChangesNotOneSample) {
    auto reference = preparedProcessor();
    edit(*reference, "drive", 9.0f);
    const auto expected = playTone(*reference, [] {});

    auto p = preparedProcessor();
    edit(*p, "drive", 9.0f);
    const auto block = saved(*p);
    const auto heard = playTone(*p, [&] { load(*p, block); });
    ASSERT_EQ(heard.size(), expected.size());
    EXPECT_TRUE(heard == expected) << "a reload of the running state must not touch the audio";
}

TEST(ProcessorState, ALoadedSettingGlidesInWithoutAGap) {
    auto other = preparedProcessor();
    edit(*other, "drive", 3.0f);
    edit(*other, "ceiling", -3.0f);
    const auto block = saved(*other);

    auto p = preparedProcessor();
    edit(*p, "drive", 9.0f);
    const int latency = p->getLatencySamples();
    const auto heard = playTone(*p, [&] { load(*p, block); });
    EXPECT_EQ(p->getLatencySamples(), latency);
    // After the engine's own start-up delay, the tone never stops.
    EXPECT_LT(longestSilentRun(heard, static_cast<std::size_t>(latency) + 64), 8);
    // No step between neighbouring samples beyond what the limiter makes of the tone
    // at either setting on its own: no click at the load.
    auto largestStep = [&](const std::vector<float>& x) {
        float largest = 0.0f;
        for (std::size_t i = static_cast<std::size_t>(latency) + 64; i < x.size(); ++i)
            largest = std::max(largest, std::abs(x[i] - x[i - 1]));
        return largest;
    };
    auto before = preparedProcessor();
    edit(*before, "drive", 9.0f);
    auto after = preparedProcessor();
    load(*after, block);
    const float ownSteps = std::max(largestStep(playTone(*before, [] {})), largestStep(playTone(*after, [] {})));
    EXPECT_LE(largestStep(heard), 1.05f * ownSteps);
}

TEST(ProcessorState, TheHostHearsTheStepOfEveryChoiceItSetBetweenSteps) {
    auto p = preparedProcessor();
    HostEar ear;
    p->addListener(&ear);
    auto* style = p->state().getParameter("style");
    auto* contain = p->state().getParameter("contain");
    auto* drive = p->state().getParameter("drive");
    style->setValueNotifyingHost(0.2067f);  // means Clear, step 0
    contain->setValueNotifyingHost(0.7f);   // means on, step 1
    drive->setValueNotifyingHost(0.123f);   // a knob: any value is its own
    // Saving settles what the host left between steps first, so what the host
    // reads next to the state is what the state holds.
    juce::MemoryBlock block;
    p->getStateInformation(block);
    p->removeListener(&ear);
    EXPECT_EQ(ear.lastValue[style->getParameterIndex()], 0.0f);
    EXPECT_EQ(ear.lastValue[contain->getParameterIndex()], 1.0f);
    EXPECT_EQ(contain->getValue(), 1.0f);
    EXPECT_EQ(ear.lastValue[drive->getParameterIndex()], 0.123f);
    EXPECT_FLOAT_EQ(valueOf(*p, "style"), 0.0f);
}
