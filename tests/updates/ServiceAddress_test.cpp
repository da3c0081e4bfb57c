#include "updates/ServiceAddress.h"

#include <gtest/gtest.h>

using namespace kalmor::updates;

TEST(ServiceAddress, HttpsEverywhereAndPlainHttpOnlyToLoopback) {
    const struct {
        const char* address;
        bool accepted;
    } cases[] = {
        {"https://updates.kalmor.audio/api/updates", true},
        {"HTTPS://updates.kalmor.audio:8443/api/updates?x=1", true},
        {"http://127.0.0.1:8080/api/updates", true},
        {"http://127.1.2.3/api/updates", true},
        {"http://[::1]:9000/api/updates", true},
        {"http://updates.kalmor.audio/api/updates", false},
        {"http://localhost/api/updates", false},  // a name, not an address
        {"http://127.0.0.1.evil.example/", false},
        {"http://127.0.0.256/", false},
        {"http://128.0.0.1/", false},
        {"http://[::2]/", false},
        {"ftp://updates.kalmor.audio/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https:///path", false},
        {"https://user:pass@updates.kalmor.audio/", false},
        {"https://updates.kalmor.audio:port/", false},
        {"https://updates.kalmor.audio:/", false},
        {"https://updates.kalmor.audio/a b", false},
        {"https://updates.kalmor.audio/\x01", false},
        {"https://updates.kalmor.audio/#fragment", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAcceptedServiceAddress(c.address), c.accepted) << c.address;
    EXPECT_FALSE(isAcceptedServiceAddress("https://a.example/" + std::string(kMaxAddressBytes, 'x')));
}

TEST(ServiceAddress, RedirectsNeverLeaveHttpsOrLoopback) {
    const struct {
        const char* from;
        const char* location;
        const char* expected;  // null: refused
    } cases[] = {
        {"https://a.example/api?x=1", "https://b.example/new", "https://b.example/new"},
        {"https://a.example/api?x=1", "/moved?y=2", "https://a.example/moved?y=2"},
        {"https://a.example/api", "http://a.example/api", nullptr},
        {"https://a.example/api", "http://127.0.0.1/api", nullptr},
        {"https://a.example/api", "ftp://a.example/api", nullptr},
        {"https://a.example/api", "//evil.example/api", nullptr},
        {"https://a.example/api", "relative/path", nullptr},
        {"https://a.example/api", "", nullptr},
        {"http://127.0.0.1:81/api", "/other", "http://127.0.0.1:81/other"},
        {"http://127.0.0.1:81/api", "https://b.example/", "https://b.example/"},
        {"http://127.0.0.1:81/api", "http://192.0.2.1/api", nullptr},
    };
    for (const auto& c : cases) {
        const auto target = redirectTarget(c.from, c.location);
        if (c.expected == nullptr)
            EXPECT_FALSE(target.has_value()) << c.from << " -> " << c.location;
        else
            EXPECT_EQ(target.value_or("(refused)"), c.expected) << c.from << " -> " << c.location;
    }
}

TEST(ServiceAddress, OnlyHttpsLinksAreShown) {
    EXPECT_TRUE(isShowableLink("https://kalmor.audio/sheerstone"));
    EXPECT_FALSE(isShowableLink("http://kalmor.audio/sheerstone"));
    EXPECT_FALSE(isShowableLink("http://127.0.0.1/download"));
    EXPECT_FALSE(isShowableLink("file:///tmp/x.sh"));
    EXPECT_FALSE(isShowableLink("javascript:alert(1)"));
    EXPECT_FALSE(isShowableLink(""));
}
