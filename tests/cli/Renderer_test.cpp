// The sheerstone command-line renderer, run as a user runs it: commands, exit codes,
// one-line errors, latency-compensated output and atomic replacement of OUT.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

namespace {

struct Result {
    int exitCode = -1;
    std::string out, err;
};

class Renderer : public ::testing::Test {
protected:
    void SetUp() override {
        folder = juce::File::createTempFile("sheerstone-cli");
        ASSERT_TRUE(folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Runs the renderer in the test's folder; stdout and stderr are kept apart.
    Result run(const std::string& arguments) {
        const auto errFile = folder.getChildFile("stderr.txt");
        const std::string command = "cd '" + folder.getFullPathName().toStdString() + "' && '" SHEERSTONE_CLI "' " +
                                    arguments + " 2>'" + errFile.getFullPathName().toStdString() + "'";
        Result r;
        FILE* pipe = popen(command.c_str(), "r");
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) r.out.append(chunk, n);
        const int status = pclose(pipe);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = errFile.loadFileAsString().toStdString();
        return r;
    }

    // A quiet two-tone signal the limiter leaves alone, so the output must match the
    // input sample for sample once the latency is compensated.
    juce::File writeTone(const char* name, int channels, double rate, int length, float level) {
        const auto file = folder.getChildFile(name);
        file.deleteFile();  // a file stream appends to an existing file
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), rate, static_cast<unsigned>(channels), 32, {}, 0));
        juce::AudioBuffer<float> buffer(channels, length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                buffer.setSample(ch, i,
                                 level * static_cast<float>(std::sin(0.01 * i * (ch + 1)) + 0.3 * std::sin(0.071 * i)));
        writer->writeFromAudioSampleBuffer(buffer, 0, length);
        return file;
    }

    static juce::AudioBuffer<float> readAll(const juce::File& file, double* rate = nullptr, int* bits = nullptr) {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        if (reader == nullptr) return {};
        juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
        reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
        if (rate != nullptr) *rate = reader->sampleRate;
        if (bits != nullptr) *bits = static_cast<int>(reader->bitsPerSample);
        return buffer;
    }

    juce::File folder;
};

bool oneLine(const std::string& text) {
    return !text.empty() && text.find('\n') == text.size() - 1 && text.rfind("sheerstone: ", 0) == 0;
}

}  // namespace

TEST_F(Renderer, BadInputFailsWithOneLineAndExitCodeTwo) {
    writeTone("in.wav", 2, 48000, 4800, 0.1f);
    folder.getChildFile("not-audio.wav").replaceWithText("hello");
    const struct {
        const char* arguments;
        const char* mentions;
    } cases[] = {
        {"frobnicate", "frobnicate"},
        {"render missing.wav out.wav", "missing.wav"},
        {"render not-audio.wav out.wav", "not-audio.wav"},
        {"render in.wav out.wav --param loudness=3", "loudness"},
        {"render in.wav out.wav --param drive=31", "drive"},
        {"render in.wav out.wav --param style=Heavy", "style"},
        {"render in.wav out.wav --param contain=maybe", "contain"},
        {"render in.wav out.wav --engine no_such_key=1", "no_such_key"},
        {"render in.wav out.wav --engine drive_db=99", "drive_db"},
        {"render in.wav no-such-folder/out.wav", "no-such-folder/out.wav"},
        {"render in.wav out.mp3", "out.mp3"},
        {"render in.wav out.flac --float", "out.flac"},
        {"render in.wav", "IN and OUT"},
        {"measure missing.wav", "missing.wav"},
        {"params --param drive", "NAME=VALUE"},
        {"info --rate 12", "12"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.arguments;
        EXPECT_TRUE(oneLine(r.err)) << c.arguments << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.arguments << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.arguments;
    }
}

TEST_F(Renderer, AFailedRenderLeavesAnExistingOutputUntouched) {
    writeTone("in.wav", 2, 48000, 4800, 0.1f);
    const auto out = folder.getChildFile("out.wav");
    out.replaceWithText("precious");
    EXPECT_EQ(run("render in.wav out.wav --param ceiling=-40").exitCode, 2);
    EXPECT_EQ(out.loadFileAsString(), "precious");
    EXPECT_EQ(run("render in.wav out.wav").exitCode, 0);
    EXPECT_EQ(readAll(out).getNumSamples(), 4800);
    // Only the output remains: no temporary files left behind.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*.wav"), 2);
}

TEST_F(Renderer, OutputLinesUpWithTheInput) {
    for (const int channels : {1, 2}) {
        const auto in = writeTone("tone.wav", channels, 44100, 30000, 0.05f);
        const Result r = run("render tone.wav tone-out.wav --float");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto input = readAll(in);
        double rate = 0;
        int bits = 0;
        const auto output = readAll(folder.getChildFile("tone-out.wav"), &rate, &bits);
        ASSERT_EQ(output.getNumChannels(), channels);
        ASSERT_EQ(output.getNumSamples(), input.getNumSamples());
        EXPECT_EQ(rate, 44100.0);
        EXPECT_EQ(bits, 32);
        // The containment filter shapes only the top octave; this tone passes within 0.1 %.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 2000; i < 28000; ++i)
                ASSERT_NEAR(output.getSample(ch, i), input.getSample(ch, i), 1e-4) << "channel " << ch << " sample " << i;
    }
}

TEST_F(Renderer, WordLengthFollowsTheDitherChoice) {
    writeTone("in.wav", 2, 48000, 9600, 0.5f);
    const struct {
        const char* options;
        const char* file;
        int bits;
    } cases[] = {
        {"", "a.wav", 24}, {"--param dither=16-bit", "b.wav", 16}, {"--param dither=2", "c.flac", 16},
        {"--float", "d.wav", 32}, {"--param dither=24-bit", "e.aiff", 24},
    };
    for (const auto& c : cases) {
        const Result r = run(std::string("render in.wav ") + c.file + " " + c.options);
        ASSERT_EQ(r.exitCode, 0) << c.options << r.err;
        int bits = 0;
        EXPECT_EQ(readAll(folder.getChildFile(c.file), nullptr, &bits).getNumSamples(), 9600) << c.file;
        EXPECT_EQ(bits, c.bits) << c.file;
        EXPECT_EQ(r.out.rfind("{\"integrated_lufs\":", 0), 0u) << r.out;
    }
}

TEST_F(Renderer, ParamsAndInfoReportTheSettingsAndLatency) {
    Result r = run("params --param style=Dense --param curve=0 --engine clip_top_hz=1000");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"loud_gate\":1,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"clip_knee\":0.10000000000000001,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"clip_top_hz\":1000,"), std::string::npos) << r.out;

    r = run("info");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"name\":\"Sheerstone Limiter\",\"version\":\"1.0.5\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"latency_samples\":1237,"), std::string::npos) << r.out;
    r = run("info --param quality=Live");
    EXPECT_NE(r.out.find("\"latency_samples\":410,"), std::string::npos) << r.out;
}

TEST_F(Renderer, WithoutArgumentsItRendersTheDemo) {
    const Result r = run("");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto demo = readAll(folder.getChildFile("sheerstone-demo.wav"));
    EXPECT_EQ(demo.getNumChannels(), 2);
    EXPECT_GT(demo.getNumSamples(), 3 * 48000);
    EXPECT_EQ(r.out.rfind("{\"integrated_lufs\":", 0), 0u) << r.out;
    const Result measured = run("measure sheerstone-demo.wav");
    ASSERT_EQ(measured.exitCode, 0) << measured.err;
    EXPECT_NE(measured.out.find("\"true_peak_db\":"), std::string::npos);
}

namespace {

double jsonNumber(const std::string& json, const char* path) {
    juce::var v = juce::JSON::parse(juce::String(json));
    for (const auto& key : juce::StringArray::fromTokens(path, ".", ""))
        v = v.getProperty(juce::Identifier(key), juce::var());
    return v.isVoid() ? std::nan("") : static_cast<double>(v);
}

}  // namespace

TEST_F(Renderer, LearnSettlesOnADriveThatMeetsTheTarget) {
    writeTone("quiet.wav", 2, 48000.0, 6 * 48000, 0.05f);
    const struct {
        const char* arguments;
        double target;
    } cases[] = {{"learn quiet.wav --param target_value=-10", -10.0},
                 {"learn quiet.wav --preset \"Acoustic master -12\"", -12.0}};
    for (const auto& c : cases) {
        const Result r = run(c.arguments);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind("{\"drive_db\":", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\"learn\":\"done\""), std::string::npos) << r.out;
        EXPECT_GT(jsonNumber(r.out, "drive_db"), 5.0) << r.out;
        EXPECT_NEAR(jsonNumber(r.out, "metrics.integrated_lufs"), c.target, 0.3) << c.arguments;
    }
}

// Without a file, learn works on the built-in demo, an unmastered mix of about -16 LUFS:
// the whole rendered demo meets an integrated target of -10 LUFS.
TEST_F(Renderer, LearnOnTheDemoMeetsAnIntegratedTarget) {
    for (const char* arguments : {"learn --param target_value=-10", "learn --preset \"Transparent master -10\""}) {
        const Result r = run(arguments);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("\"learn\":\"done\""), std::string::npos) << r.out;
        EXPECT_GT(jsonNumber(r.out, "drive_db"), 3.0) << r.out;
        EXPECT_NEAR(jsonNumber(r.out, "metrics.integrated_lufs"), -10.0, 0.3) << arguments << ": " << r.out;
    }
}

TEST_F(Renderer, RenderCanLearnFirstAndStartFromAPreset) {
    writeTone("quiet.wav", 1, 44100.0, 5 * 44100, 0.05f);
    Result r = run("render quiet.wav learned.wav --learn --param target_value=-11");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Learn set DRIVE to"), std::string::npos) << r.err;
    EXPECT_NEAR(jsonNumber(r.out, "integrated_lufs"), -11.0, 0.3) << r.out;
    EXPECT_EQ(readAll(folder.getChildFile("learned.wav")).getNumSamples(), 5 * 44100);

    r = run("render quiet.wav preset.wav --preset \"edm master -5\" --param drive=6");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* bad : {"render quiet.wav x.wav --preset 15", "render quiet.wav x.wav --preset Nope",
                            "learn quiet.wav --preset", "learn quiet.wav quiet.wav", "learn --float"}) {
        r = run(bad);
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_TRUE(oneLine(r.err)) << bad << ": " << r.err;
    }
}
