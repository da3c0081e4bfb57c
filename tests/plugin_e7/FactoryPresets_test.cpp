#include "plugin/FactoryPresets.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

using namespace sheerstone;

TEST(FactoryPresets, TableHoldsFifteenDistinctPresetsAtTheSameCeilingAndCurve) {
    std::set<std::string> names;
    for (const auto& p : presets::kFactory) {
        names.insert(std::string(p.name));
        EXPECT_FLOAT_EQ(p.ceiling, -1.0f) << p.name;
        EXPECT_TRUE(p.converter) << p.name;
        EXPECT_TRUE(p.contain) << p.name;
    }
    EXPECT_EQ(names.size(), 15u);
    const auto& edm = presets::kFactory[7];
    EXPECT_EQ(edm.name, "EDM master -6");
    EXPECT_EQ(edm.style, 2);
    EXPECT_FLOAT_EQ(edm.release, 45.0f);
    EXPECT_FLOAT_EQ(edm.punch, 55.0f);
    EXPECT_FLOAT_EQ(edm.target, -6.0f);
    EXPECT_EQ(presets::kFactory[14].name, "Spoken word -16");
    EXPECT_FLOAT_EQ(presets::kFactory[14].link, 100.0f);
}

TEST(FactoryPresets, IndicesClampAndNamesOrNumbersResolve) {
    const struct {
        int index, expected;
    } clamps[] = {{0, 0}, {7, 7}, {14, 14}, {15, 14}, {1000, 14}, {-1, 14}};
    for (const auto& c : clamps) EXPECT_EQ(presets::clampIndex(c.index), c.expected) << c.index;

    const struct {
        const char* text;
        int expected;
    } lookups[] = {{"Club master -8", 0},  {"edm MASTER -5", 8}, {" Spoken word -16 ", 14}, {"7", 7},
                   {"14", 14},             {"15", -1},           {"EDM", -1},               {"", -1},
                   {"-1", -1},             {"3x", -1}};
    for (const auto& l : lookups) EXPECT_EQ(presets::find(l.text), l.expected) << l.text;
}

ControlValues valuesOf(const presets::Preset& p) {
    ControlValues v;
    v.style = p.style;
    v.ceiling = p.ceiling;
    v.release = p.release;
    v.attack = p.attack;
    v.punch = p.punch;
    v.link = p.link;
    v.curve = p.converter ? 1.0 : 0.0;
    v.contain = p.contain;
    return v;
}

TEST(FactoryPresets, OnlyTheControlsAPresetSetsCountAsModified) {
    const auto& hiphop = presets::at(3);
    struct Case {
        const char* what;
        void (*edit)(ControlValues&);
        bool modified;
    };
    const Case cases[] = {
        {"untouched", [](ControlValues&) {}, false},
        {"drive", [](ControlValues& v) { v.drive = 12.0; }, false},
        {"margin and quality", [](ControlValues& v) { v.codecMarginAuto = true; v.live = true; }, false},
        {"attack below the tolerance", [](ControlValues& v) { v.attack += 0.004; }, false},
        {"attack 0.3 to 0.31", [](ControlValues& v) { v.attack = 0.31f; }, true},
        {"curve smooth", [](ControlValues& v) { v.curve = 0.0; }, true},
        {"contain off", [](ControlValues& v) { v.contain = false; }, true},
        {"style", [](ControlValues& v) { v.style = 2.0; }, true},
        {"link", [](ControlValues& v) { v.link = 80.0; }, true},
        {"ceiling", [](ControlValues& v) { v.ceiling = -1.2; }, true},
    };
    for (const auto& c : cases) {
        ControlValues v = valuesOf(hiphop);
        c.edit(v);
        EXPECT_EQ(presets::modifiedFrom(hiphop, v), c.modified) << c.what;
    }
}
