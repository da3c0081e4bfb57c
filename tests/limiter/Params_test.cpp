/*
 * Checks how Params serializes itself to compact JSON and how set() parses a key and a text value,
 * accepting or refusing it. The tests cover the default JSON's fixed prefix and suffix, an exact
 * round trip of every emitted field back through set(), a table of accepted and refused inputs
 * where refusal must leave the object unchanged, and the typed values that accepted strings
 * produce.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "limiter/Params.h"

using kalmor::limiter::Params;

TEST(Params, DefaultJsonPrefixAndSuffix) {
    const std::string json = Params().toJson();
    EXPECT_EQ(
        json.rfind(
            "{\"drive_db\":0,\"ceiling_db\":-1,\"attack_ms\":2,\"attack_max_ms\":10,\"hold_ms\":5,\"hold_auto\":true,",
            0),
        0u)
        << json;
    const std::string suffix = "\"high_hold_ms\":1,\"containment\":false}";
    ASSERT_GE(json.size(), suffix.size());
    EXPECT_EQ(json.substr(json.size() - suffix.size()), suffix);
    // The 0.35 knee must appear with 17 significant digits, so the printed double parses back to
    // the same bits.
    EXPECT_NE(json.find("\"clip_knee\":0.34999999999999998"), std::string::npos);
    EXPECT_EQ(json.find(' '), std::string::npos);
    EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST(Params, JsonHasEveryFieldOnceAndReadsBackExactly) {
    Params p;
    p.drive_db = 0.1;
    p.kernel_layers = 4;
    p.clip_knee = 1.0 / 3.0;
    p.live = true;
    const std::string json = p.toJson();
    // Captures each key and its raw value up to the next comma or brace; this works only because
    // the JSON is flat and no value holds a comma or brace.
    const std::regex pair("\"([a-z_0-9]+)\":([^,}]+)");
    std::vector<std::string> keys;
    Params back;
    // Starting from values that differ from p makes the final comparison prove that set() really
    // overwrote them.
    back.clip_knee = 0.4;
    back.live = false;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), pair); it != std::sregex_iterator(); ++it) {
        keys.push_back((*it)[1]);
        EXPECT_TRUE(back.set((*it)[1], (*it)[2])) << (*it)[1] << "=" << (*it)[2];
    }
    EXPECT_EQ(keys.size(), 71u);
    // clip_curve is accepted by set() but never emitted; it only writes clip_knee, as TypedEffects
    // shows.
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "clip_curve"), keys.end());
    std::sort(keys.begin(), keys.end());
    // After sorting, any duplicate key would sit next to its twin, so adjacent_find finding
    // nothing means each key is unique.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    EXPECT_EQ(back.toJson(), json);
}

struct SetCase {
    const char* key;
    const char* value;
    bool accepted;
};

class ParamsSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(ParamsSet, AcceptsOrRefusesWithoutSideEffects) {
    const SetCase c = GetParam();
    Params p;
    const std::string before = p.toJson();
    EXPECT_EQ(p.set(c.key, c.value), c.accepted) << c.key << "=" << c.value;
    // Refusal is checked through the whole serialized state, so a partial write to any field would
    // show up.
    if (!c.accepted) EXPECT_EQ(p.toJson(), before);
}

// The cases pin the edges: drive_db accepts -24 and 36 but not 36.0001; leading whitespace and hex
// or exponent forms parse, while trailing space, nan, inf, overflow like 1e400, empty text and
// unknown keys are refused.
INSTANTIATE_TEST_SUITE_P(Cases, ParamsSet,
                         ::testing::Values(SetCase{"drive_db", "36", true}, SetCase{"drive_db", "36.0001", false},
                                           SetCase{"drive_db", "-24", true}, SetCase{"clip_top_hz", "0", true},
                                           SetCase{"clip_top_hz", "800", true}, SetCase{"clip_top_hz", "500", false},
                                           SetCase{"kernel_layers", "2.5", false}, SetCase{"kernel_layers", "0", false},
                                           SetCase{"kernel_layers", "4", true},
                                           SetCase{"bass_stable_cycles", "8", true},
                                           SetCase{"bass_stable_cycles", "9", false}, SetCase{"sub_power", "3", false},
                                           SetCase{"sub_power", "8", true}, SetCase{"sub_power", "8.0000001", false},
                                           SetCase{"true_peak", "yes", false}, SetCase{"true_peak", "TRUE", false},
                                           SetCase{"true_peak", "off", true}, SetCase{"true_peak", " 1", false},
                                           SetCase{"live", "on", true}, SetCase{"clip_curve", "smooth", true},
                                           SetCase{"clip_curve", "0.2", false}, SetCase{"ceiling_db", "nan", false},
                                           SetCase{"ceiling_db", "inf", false}, SetCase{"ceiling_db", "", false},
                                           SetCase{"ceiling_db", "-1 ", false}, SetCase{"ceiling_db", " -1", true},
                                           SetCase{"ceiling_db", "-0x1p-1", true}, SetCase{"ceiling_db", "-1e0", true},
                                           SetCase{"ceiling_db", "1e400", false}, SetCase{"unknown", "1", false},
                                           SetCase{"", "", false}),
                         [](const ::testing::TestParamInfo<SetCase>& info) {
                             // Parameter names must be unique and use only letters, digits and
                             // underscores, so the index separates repeated keys and the loop
                             // replaces any other character.
                             std::string name = std::to_string(info.index) + "_" + info.param.key;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(Params, TypedEffects) {
    Params p;
    ASSERT_TRUE(p.set("kernel_layers", "4"));
    EXPECT_EQ(p.kernel_layers, 4);
    ASSERT_TRUE(p.set("true_peak", "off"));
    EXPECT_FALSE(p.true_peak);
    ASSERT_TRUE(p.set("clip_curve", "converter"));
    // Exact double equality holds because each curve name assigns a fixed literal to clip_knee.
    EXPECT_EQ(p.clip_knee, 0.03);
    ASSERT_TRUE(p.set("clip_curve", "smooth"));
    EXPECT_EQ(p.clip_knee, 0.35);
    ASSERT_TRUE(p.set("ceiling_db", "-0x1p-1"));
    EXPECT_EQ(p.ceiling_db, -0.5);
}

TEST(Params, Version) { EXPECT_STREQ(kalmor::limiter::versionString(), "0.0.15"); }
