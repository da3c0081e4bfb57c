// HTTPS against a server whose certificate no authority signed: the request must fail on
// the certificate, not be sent. The system's trust store is left alone, so this build
// cannot test a successful HTTPS check; the loopback HTTP tests cover the rest.
#include "updates/Checker.h"
#include "updates/ChildProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>

using kalmor::updates::Checker;
using updatestest::ChildProgram;
using updatestest::findProgram;

TEST(CheckerTls, AnUntrustedCertificateIsRefusedBeforeAnythingIsAsked) {
    const auto python = findProgram("python3");
    const auto openssl = findProgram("openssl");
    if (python.empty() || openssl.empty()) GTEST_SKIP() << "needs python3 and openssl";

    auto folder = juce::File::createTempFile("updates-tls");
    ASSERT_TRUE(folder.createDirectory());
    setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    const auto cert = folder.getChildFile("cert.pem").getFullPathName().toStdString();
    const auto key = folder.getChildFile("key.pem").getFullPathName().toStdString();
    {
        ChildProgram make({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                           "subjectAltName=IP:127.0.0.1"});
        std::string output;
        ASSERT_EQ(make.finish(output, 10000), 0);
    }

    ChildProgram server({python, UPDATES_TEST_DIR "/tls_server.py", cert, key});
    std::string port;
    ASSERT_TRUE(server.readLine(port, 5000));
    ASSERT_FALSE(port.empty());

    {
        Checker checker;
        Checker::Timing timing;
        timing.deadlineMs = 4000;
        checker.setTiming(timing);
        checker.configure("Shst", "1.0.5", juce::String("https://127.0.0.1:" + port + "/api/updates"));
        EXPECT_FALSE(checker.run());
        EXPECT_TRUE(checker.snapshot().latest.isEmpty());
    }

    std::string events;
    server.finish(events, 3000);
    EXPECT_NE(events.find("connection"), std::string::npos) << events;
    EXPECT_EQ(events.find("request"), std::string::npos) << events;
    EXPECT_FALSE(Checker::Settings::options().getDefaultFile().exists());
    folder.deleteRecursively();
}
