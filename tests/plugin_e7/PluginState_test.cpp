#include "plugin/PluginState.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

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
        {"NaN drive becomes the default", parametersWith({{"drive", nan}, {"bypass", 0}}), "drive", 0.0},
        {"infinite ceiling becomes the default", parametersWith({{"ceiling", "inf"}}), "ceiling", -1.0},
        {"a value beyond float range becomes the default", parametersWith({{"target_value", 1e300}}),
         "target_value", -8.0},
        {"ordinary values pass", parametersWith({{"drive", 12.25}, {"quality", 1}}), "drive", 12.25},
        {"an unknown id is kept as it is", parametersWith({{"future_knob", 42}}), "future_knob", 42.0},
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
    EXPECT_FALSE(state::read(nullptr, 100, kDefaults).isValid());
}
