#include "updates/Reply.h"

#include <gtest/gtest.h>

#include <string>

using namespace kalmor::updates;

namespace {

struct Accepted {
    const char* name;
    std::string body;
    const char* latest;
    const char* page;
    const char* download;
};

}  // namespace

TEST(Reply, ThisBuildReadsTheLinuxEntries) {
    const auto keys = thisPlatform();
    EXPECT_STREQ(keys.platform, "linux");
    EXPECT_STREQ(keys.versionKey, "linuxVersion");
    EXPECT_STREQ(keys.downloadKey, "linux");
}

TEST(Reply, TakesTheVersionAndLinksInOrderOfPreference) {
    const Accepted cases[] = {
        {"full",
         R"({"latest":"1.1.0","page":"https://kalmor.audio/s","download":{"linux":"https://kalmor.audio/s.tgz","mac":"https://kalmor.audio/s.dmg"}})",
         "1.1.0", "https://kalmor.audio/s", "https://kalmor.audio/s.tgz"},
        {"platformEntryTrimmed", R"({"linuxVersion":"  1.1.0 "})", "1.1.0", "", ""},
        {"latestBeforePlatform", R"({"latest":"2.0","linuxVersion":"1.9","version":"1.8"})", "2.0", "", ""},
        {"emptyLatestFallsBack", R"({"latest":" ","linuxVersion":"","version":"1.8"})", "1.8", "", ""},
        {"otherPlatformIgnored", R"({"macVersion":"9.9","version":"1.2"})", "1.2", "", ""},
        {"nullsAreMissing", R"({"latest":"1.2","page":null,"download":null})", "1.2", "", ""},
        {"downloadWithoutLinux", R"({"latest":"1.2","download":{"mac":"https://x.example/a"}})", "1.2", "", ""},
        {"plainHttpLinksDropped",
         R"({"latest":"1.2","page":"http://kalmor.audio/s","download":{"linux":"file:///bin/sh"}})", "1.2", "", ""},
        {"unknownEntriesIgnored", R"({"latest":"1.2","notes":[1,2,{"a":true}]})", "1.2", "", ""},
        {"numbersUpTo18Digits",
         R"({"latest":"1.2","build":123456789012345678,"s":"12345678901234567890","e":1e-123456789})", "1.2", "", ""},
        {"negativeNumbers", R"({"latest":"1.2","a":-5,"b":-0.25,"c":[-1,-2e-3],"d":"-x"})", "1.2", "", ""},
        {"escapes", "{\"latest\":\"1.\\u0032\",\"page\":\"https:\\/\\/kalmor.audio\\/p\"}", "1.2",
         "https://kalmor.audio/p", ""},
        {"whitespaceAround", " \n{\"latest\":\"1.2\"}\n ", "1.2", "", ""},
    };
    for (const auto& c : cases) {
        const auto reply = parseReply(c.body);
        ASSERT_TRUE(reply.has_value()) << c.name;
        EXPECT_EQ(reply->latest, c.latest) << c.name;
        EXPECT_EQ(reply->page, c.page) << c.name;
        EXPECT_EQ(reply->download, c.download) << c.name;
    }
}

TEST(Reply, RefusesMalformedTextWrongTypesAndUnusableVersions) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"notJson", "<html>502 Bad Gateway</html>"},
        {"truncated", R"({"latest":"1.2")"},
        {"array", R"(["1.2"])"},
        {"string", R"("1.2")"},
        {"noVersion", R"({"page":"https://kalmor.audio/s"})"},
        {"onlyEmptyVersions", R"({"latest":"","version":"   "})"},
        {"latestNumber", R"({"latest":1.2})"},
        {"platformVersionObject", R"({"latest":"1.2","linuxVersion":{}})"},
        {"versionBool", R"({"linuxVersion":"1.2","version":true})"},
        {"pageArray", R"({"latest":"1.2","page":["https://kalmor.audio"]})"},
        {"downloadString", R"({"latest":"1.2","download":"https://kalmor.audio/s.tgz"})"},
        {"downloadLinuxNumber", R"({"latest":"1.2","download":{"linux":5}})"},
        {"controlCharacterInVersion", "{\"latest\":\"1.2\\u0007\"}"},
        {"spaceInsideVersion", R"({"latest":"1.2 beta"})"},
        {"nonAsciiVersion", "{\"latest\":\"1.\xc3\xa9\"}"},
        {"loneSurrogate", R"({"latest":"1.2\ud800"})"},
        {"longVersion", "{\"latest\":\"" + std::string(65, '1') + "\"}"},
        {"invalidUtf8", "{\"latest\":\"1.2\",\"x\":\"\xff\"}"},
        {"nulByte", std::string("{\"latest\":\"1.2\"}\0", 17)},
        {"longNumber", R"({"latest":"1.2","build":1234567890123456789})"},
        {"longFraction", R"({"latest":"1.2","size":0.1234567890123456789})"},
        {"longExponent", R"({"latest":"1.2","x":5e5455555555})"},
        {"minusBeforeALetter", R"({"latest":"1.2","x":-A222222222222222222})"},
        {"minusBeforeASpace", R"({"latest":"1.2","x":- 2})"},
        {"minusAtTheEnd", R"({"latest":"1.2","x":-)"},
        {"unbalanced", "]]]]{\"latest\":\"1.2\"}"},
        {"deepNesting", "{\"latest\":\"1.2\",\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}"},
        {"tooLong", "{\"latest\":\"1.2\",\"pad\":\"" + std::string(kMaxReplyBytes, ' ') + "\"}"},
    };
    for (const auto& [name, body] : cases) EXPECT_FALSE(parseReply(body).has_value()) << name;
}

TEST(Reply, ValuesReadBackFromTheSettingsFileFollowTheSameRules) {
    EXPECT_EQ(acceptedVersionText(" 1.1.0 "), "1.1.0");
    EXPECT_EQ(acceptedVersionText("1.1\n0"), "");
    EXPECT_EQ(acceptedLink("https://kalmor.audio/s"), "https://kalmor.audio/s");
    EXPECT_EQ(acceptedLink("file:///bin/sh"), "");
}
