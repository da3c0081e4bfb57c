#include "updates/Version.h"

#include <gtest/gtest.h>

#include <string>

using kalmor::updates::compareVersions;
using kalmor::updates::isNewerVersion;

namespace {

struct Order {
    const char* a;
    const char* b;
    int expected;  // sign of compareVersions (a, b)
};

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

TEST(VersionOrder, NumericFieldsCompareAsNumbersAndMissingFieldsReadAsZero) {
    const Order cases[] = {
        {"1.0.10", "1.0.9", 1},
        {"1.0.5", "1.0.5", 0},
        {"1.0", "1.0.5", -1},
        {"1.0.5.1", "1.0.5", 1},
        {"1.1", "1.1.0", 0},
        {" 1.1.0\t", "1.1", 0},
        {"2", "1.99.99", 1},
        {"1.02", "1.2", 0},
        {"10.0", "9.9", 1},
        {"1.0.5b", "1.0.5", 1},
        {"1.0.5b", "1.0.5a", 1},
        {"1.0.5", "1.0.6-rc1", -1},
        {"99999999999999999999999.0", "99999999999999999999998.9", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(compareVersions(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(compareVersions(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(VersionOrder, AnUpdateIsAStrictlyNewerVersion) {
    EXPECT_TRUE(isNewerVersion("1.0.10", "1.0.5"));
    EXPECT_TRUE(isNewerVersion("1.0.5.1", "1.0.5"));
    EXPECT_FALSE(isNewerVersion("1.0.5", "1.0.5"));
    EXPECT_FALSE(isNewerVersion("1.0", "1.0.5"));
    EXPECT_FALSE(isNewerVersion("", "1.0.5"));
    EXPECT_FALSE(isNewerVersion("  ", "1.0.5"));
    EXPECT_FALSE(isNewerVersion("2.0", ""));
}

// Garbage from a reply or an edited settings file: an answer, never a crash, and the
// order stays antisymmetric.
TEST(VersionOrder, GarbageComparesWithoutFailing) {
    const std::string garbage[] = {"",
                                   ".",
                                   "..",
                                   "1..2",
                                   "-1",
                                   "+1",
                                   "1.-2",
                                   "abc",
                                   "1.0.x",
                                   "\xff\xfe",
                                   std::string(1000, '9'),
                                   std::string(500, '.'),
                                   std::string("1\0"
                                               "2",
                                               3)};
    for (const auto& a : garbage)
        for (const auto& b : garbage) EXPECT_EQ(sign(compareVersions(a, b)), -sign(compareVersions(b, a)));
}
