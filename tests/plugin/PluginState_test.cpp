// Saved state: the wrapped document, what a restore repairs, what it refuses.
#include "plugin/PluginState.h"

#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "tests/plugin/JuceRuntime.h"
#include "tests/plugin/ProcessorHarness.h"

using namespace sheerstone;

namespace {

const state::Defaults kDefaults = {{"style", 1.0f},    {"drive", 0.0f},   {"ceiling", -1.0f},
                                   {"listen", 0.0f},   {"quality", 0.0f}, {"bypass", 0.0f},
                                   {"target_value", -8.0f}};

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
        {"a value beyond float range becomes the default", parametersWith({{"target_value", 1e300}}),
         "target_value", -8.0},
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

    // Text that is not UTF-8 never reaches the XML parser, which can read past it.
    const struct {
        const char* bytes;
        bool accepted;
    } texts[] = {{"", true},              {"\xc3\xa9", true},     {"\xe2\x82\xac", true}, {"\xf0\x9f\x8e\xb5", true},
                 {"\xff\xff\xff", false}, {"\xc3", false},        {"\xc0\xaf", false},     {"\xed\xa0\x80", false},
                 {"\xf4\x90\x80\x80", false}, {"\xe2\x82", false}};
    for (const auto& t : texts) {
        // Build the bytes by hand: a juce::String cannot hold malformed UTF-8.
        juce::MemoryBlock block;
        juce::MemoryOutputStream out(block, false);
        const std::string head = std::string("<SHEERSTONE stateVersion=\"1\"><!--") + t.bytes + "-->";
        const std::string tail = "<PARAMETERS><PARAM id=\"drive\" value=\"1\"/></PARAMETERS></SHEERSTONE>";
        out.writeInt(0x21324356);
        out.writeInt(static_cast<int>(head.size() + tail.size()));
        out.write(head.data(), head.size());
        out.write(tail.data(), tail.size());
        out.writeByte(0);
        out.flush();
        EXPECT_EQ(readBlock(block).isValid(), t.accepted) << juce::String::toHexString(t.bytes, (int) std::strlen(t.bytes));
    }
    EXPECT_FALSE(state::read(nullptr, 100, kDefaults).isValid());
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
        *juce::parseXML("<sheerstone stateVersion=\"1\"><PARAMETERS><PARAM id=\"drive\" value=\"9\"/></PARAMETERS></sheerstone>"),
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
