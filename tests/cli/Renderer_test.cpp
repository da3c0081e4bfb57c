// The sheerstone command-line renderer, run as a user runs it: commands, exit codes,
// one-line errors, latency-compensated output and atomic replacement of OUT.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <ebur128.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "plugin/FactoryPresets.h"
#include "tests/support/Programme.h"
#include "tests/support/RecordingPaths.h"

namespace {

// Outcome of one renderer run: exitCode stays -1 unless the process exited normally, out holds
// everything it wrote to stdout, and err holds its stderr as read back from a file.
struct Result {
    int exitCode = -1;
    std::string out, err;
};

// Each test gets a fresh, empty temporary folder, and every command runs with that folder as its
// working directory, so relative names such as in.wav and out.wav resolve there.
class Renderer : public ::testing::Test {
protected:
    void SetUp() override {
        // The unique temporary name is made into a directory; if that fails, ASSERT_TRUE ends the
        // test before any command runs.
        folder = juce::File::createTempFile("sheerstone-cli");
        ASSERT_TRUE(folder.createDirectory());
    }
    // Removes the folder together with every input, output and stderr.txt the test left in it.
    void TearDown() override { folder.deleteRecursively(); }

    // Runs the renderer in the test's folder; stdout and stderr are kept apart.
    Result run(const std::string& arguments) {
        // stderr goes to a file inside the working folder, so stderr.txt is one of the folder's
        // files after any run; the file counts in the snapshot test depend on that.
        const auto errFile = folder.getChildFile("stderr.txt");
        // SHEERSTONE_CLI is a string literal joined to its neighbours at compile time. The
        // arguments are left unquoted so the shell splits them, which lets tests pass quoted names
        // with spaces and redirections such as >/dev/full that apply to the renderer's own stdout.
        const std::string command = "cd '" + folder.getFullPathName().toStdString() + "' && '" SHEERSTONE_CLI "' " +
                                    arguments + " 2>'" + errFile.getFullPathName().toStdString() + "'";
        Result r;
        // popen reads the command's stdout through a pipe. When a test redirects stdout elsewhere,
        // the pipe reaches end of file at once and r.out stays empty.
        FILE* pipe = popen(command.c_str(), "r");
        char chunk[4096];
        // fread is called until it returns 0, appending each chunk of up to 4096 bytes, so output
        // of any length is kept whole.
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) r.out.append(chunk, n);
        // pclose waits for the shell and returns its wait status, which must be decoded rather
        // than used as the exit code.
        const int status = pclose(pipe);
        // A run ended by a signal has no exit code, so it is recorded as -1, which no test
        // expects.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // stderr is read only after pclose, when the process has finished writing it.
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
        // Each sample is level × (sin(0.01·i·(ch+1)) + 0.3·sin(0.071·i)), so its magnitude never
        // exceeds 1.3 × level, e.g. at most 0.13 for level 0.1. Channel 1 runs at twice channel
        // 0's first frequency, so the two channels differ.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                buffer.setSample(ch, i,
                                 level * static_cast<float>(std::sin(0.01 * i * (ch + 1)) + 0.3 * std::sin(0.071 * i)));
        // The whole buffer is written in one call, so the file holds exactly `length` frames per
        // channel.
        writer->writeFromAudioSampleBuffer(buffer, 0, length);
        return file;
    }

    // Reads a whole file into floats and, on request, reports its sample rate and word length
    // through the optional pointers.
    static juce::AudioBuffer<float> readAll(const juce::File& file, double* rate = nullptr, int* bits = nullptr) {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        // An unreadable or non-audio file yields an empty buffer (no channels, no samples), so
        // sample-count checks fail instead of crashing, and rate and bits are left unchanged.
        if (reader == nullptr) return {};
        // The buffer takes its channel count and length from the file; lengthInSamples is narrowed
        // to int, which is enough for these short test files.
        juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels),
                                        static_cast<int>(reader->lengthInSamples));
        // Reads from frame 0 into buffer position 0 with both the left and right flags set, so
        // every channel is filled.
        reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
        if (rate != nullptr) *rate = reader->sampleRate;
        if (bits != nullptr) *bits = static_cast<int>(reader->bitsPerSample);
        return buffer;
    }

    // The per-test working directory, created in SetUp and removed in TearDown.
    juce::File folder;
};

// True only for text that starts with "sheerstone: " and whose single newline is its last
// character. "sheerstone: bad\n" passes; a message with no trailing newline fails because find
// returns npos; two lines fail because the first newline is not the last character.
bool oneLine(const std::string& text) {
    return !text.empty() && text.find('\n') == text.size() - 1 && text.rfind("sheerstone: ", 0) == 0;
}

}  // namespace

// Every case must exit with 2, write exactly one prefixed line to stderr that names the bad token,
// and write nothing to stdout.
TEST_F(Renderer, BadInputFailsWithOneLineAndExitCodeTwo) {
    // A valid 0.1 s stereo input (4800 frames at 48000 Hz), so each case fails only because of its
    // own bad argument.
    writeTone("in.wav", 2, 48000, 4800, 0.1f);
    // A file with a .wav name holding plain text, which no audio reader accepts.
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
        // Bypassed, DRIVE changes nothing: a usage error, not a ceiling to blame.
        {"learn in.wav --param bypass=on", "bypass is on"},
        {"render in.wav out.wav --learn --param bypass=on", "bypass is on"},
        // The answer lost on a full disk is a failure, not a success.
        {"info >/dev/full", "cannot write to standard output: No space left on device"},
        {"measure in.wav >/dev/full", "cannot write to standard output"},
        {"render in.wav out.wav >/dev/full",
         "cannot write to standard output: No space left on device ('out.wav' is "
         "written and complete)"},
    };
    // The >/dev/full cases redirect the renderer's stdout, so the failed write must appear on
    // stderr and the pipe stays empty.
    for (const auto& c : cases) {
        const Result r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.arguments;
        EXPECT_TRUE(oneLine(r.err)) << c.arguments << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.arguments << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.arguments;
    }
}

// Every value the README's parameter table names, written as it writes it (U+2212 minus
// signs included), is accepted: both bounds of every range, every choice, on and off.
TEST_F(Renderer, EveryDocumentedBoundAndChoiceOfEveryParameterIsAccepted) {
    // SHEERSTONE_README names the README's path at build time; the test reads its parameter table
    // rather than a copy of it.
    const juce::StringArray readme = juce::StringArray::fromLines(juce::File(SHEERSTONE_README).loadFileAsString());
    // parameters counts table rows and values counts the commands run; both are checked at the
    // end, so a README whose table is not found cannot pass silently.
    int parameters = 0, values = 0;
    for (const auto& line : readme) {
        // Only rows whose first cell begins with a backquoted id count as parameter rows.
        if (!line.startsWith("| `")) continue;
        // Splitting on '|' puts the empty text before the leading bar in cells[0], so cells[1] is
        // the id and cells[2] its range.
        const auto cells = juce::StringArray::fromTokens(line, "|", "");
        const auto id = cells[1].trim().removeCharacters("`");
        const auto range = cells[2].trim();
        juce::StringArray accepted;
        // "on/off" gives both words. "A to B unit" gives A and the first word after " to ", so
        // "0.1 to 10 ms" yields "0.1" and "10". Anything else is read as a comma-separated list of
        // choices, trimmed one by one below.
        if (range == "on/off")
            accepted = {"on", "off"};
        else if (range.contains(" to "))
            accepted = {range.upToFirstOccurrenceOf(" to ", false, false),
                        range.fromFirstOccurrenceOf(" to ", false, false).upToFirstOccurrenceOf(" ", false, false)};
        else
            accepted = juce::StringArray::fromTokens(range, ",", "");
        ++parameters;
        for (auto value : accepted) {
            value = value.trim();
            // The NAME=VALUE pair is single-quoted so the shell passes spaces and non-ASCII minus
            // signs unchanged.
            const Result r = run("params --param '" + id.toStdString() + "=" + value.toStdString() + "'");
            EXPECT_EQ(r.exitCode, 0) << id << "=" << value << ": " << r.err;
            ++values;
        }
    }
    // The table has 17 parameter rows; any other count means the rows were not recognised.
    EXPECT_EQ(parameters, 17) << "the README's parameter table was not found";
    // Ranges give two values, on/off gives two, and lists give one per choice, so 40 is the least
    // expected across the 17 rows.
    EXPECT_GE(values, 40);
}

// Whole numbers of Hz, and a refusal that says what is wrong with the value or the key.
TEST_F(Renderer, RatesAndEngineKeysAreRefusedForWhatIsWrongWithThem) {
    // Each refusal must exit with 2 and carry the exact text naming what is wrong: not a number,
    // not whole, out of range with the range given, an unknown key, or a bad value for a known
    // key.
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"info --rate 44100.5", "sample rate '44100.5' is not a whole number of Hz"},
        {"info --rate abc", "sample rate 'abc' is not a number"},
        {"info --rate 7999", "sample rate '7999' out of range (8000 to 768000 Hz)"},
        {"params --param attack=0.0999", "value 0.0999 out of range for attack (0.1 to 10)"},
        {"params --param attack=10.01", "value 10.01 out of range for attack (0.1 to 10)"},
        {"params --engine no_such_key=1", "unknown engine key 'no_such_key'"},
        {"params --engine drive_db=99", "bad value '99' for engine key drive_db"},
        {"params --engine clip_curve=round", "bad value 'round' for engine key clip_curve"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    }
    // Both bounds are accepted, and 4.41e4 is accepted because it is the whole number 44100
    // written with an exponent.
    for (const char* rate : {"8000", "44100", "768000", "4.41e4"}) {
        const Result r = run(std::string("info --rate ") + rate);
        EXPECT_EQ(r.exitCode, 0) << rate << ": " << r.err;
    }
}

// What a sox or ffmpeg user reaches for: --version, help for every command both ways,
// `--` before names that start with a dash.
TEST_F(Renderer, VersionHelpAndTheEndOfOptions) {
    Result r = run("--version");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // rfind(prefix, 0) == 0 holds only when the output starts with the prefix.
    EXPECT_EQ(r.out.rfind("sheerstone 1.0.5 (engine ", 0), 0u) << r.out;

    r = run("help");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string usage = r.out;
    // Each command must appear in the general usage, and `help COMMAND` must open with that
    // command's usage line.
    for (const char* command : {"render", "album", "learn", "measure", "params", "info", "presets", "snapshot"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(usage.find(std::string("sheerstone ") + command), std::string::npos) << usage;
        const Result asked = run(std::string("help ") + command);
        EXPECT_EQ(asked.exitCode, 0) << asked.err;
        EXPECT_EQ(asked.out.rfind(std::string("usage: sheerstone ") + command, 0), 0u) << asked.out;
        for (const char* option : {" --help", " -h", " in.wav --param drive=3 --help"}) {
            // in.wav does not exist in the folder at this point, so exit 0 with the same text as
            // `help COMMAND` shows that --help or -h is answered before any input is opened,
            // wherever it stands.
            const Result inline_ = run(command + std::string(option));
            EXPECT_EQ(inline_.exitCode, 0) << option << ": " << inline_.err;
            EXPECT_EQ(inline_.out, asked.out) << option;
        }
    }
    // Asking for help on an unknown command is a usage error with exit 2.
    r = run("help frobnicate");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no command 'frobnicate'"), std::string::npos) << r.err;

    // An input whose name begins with a dash.
    writeTone("-dash.wav", 2, 48000, 4800, 0.1f);
    // After `--`, the two dash names are files: the input is rendered and all 4800 frames reach
    // -out.wav.
    r = run("render -- -dash.wav -out.wav");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readAll(folder.getChildFile("-out.wav")).getNumSamples(), 4800);
    // --help before `--` is still an option and wins over the file name after it.
    r = run("measure --help -- -dash.wav");
    EXPECT_EQ(r.out.rfind("usage: sheerstone measure", 0), 0u) << r.out;
    // After `--`, "--help" is only a file name, and no such file exists.
    r = run("measure -- --help");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no such file '--help'"), std::string::npos) << r.err;
    // Without `--`, a leading dash makes the name an option, and an unknown one.
    r = run("render -dash.wav out.wav");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("unknown option '-dash.wav'"), std::string::npos) << r.err;
}

// -n / --no-clobber never replaces an existing OUT, checked before the work and again as
// the output is named; a second --preset is an error as a second --param is.
TEST_F(Renderer, NoClobberAndRepeatedPreset) {
    // Each refused case first runs against an existing "precious" file, then again after it is
    // deleted.
    writeTone("in.wav", 2, 48000, 4800, 0.1f);
    const auto out = folder.getChildFile("out.wav");
    const auto png = folder.getChildFile("shot.png");
    const struct {
        const char* arguments;
        juce::File existing;
    } refused[] = {
        {"render in.wav out.wav -n", out},
        {"render --no-clobber in.wav out.wav --float", out},
        {"snapshot shot.png --seconds 0 -n", png},
    };
    // The 8-byte placeholder must survive the refusal; once deleted, the same command must succeed
    // and leave more than 100 bytes, which the placeholder alone could never reach.
    for (const auto& c : refused) {
        c.existing.replaceWithText("precious");
        const Result r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.arguments;
        EXPECT_NE(r.err.find("exists; --no-clobber keeps it"), std::string::npos) << c.arguments << ": " << r.err;
        EXPECT_EQ(c.existing.loadFileAsString(), "precious") << c.arguments;
        c.existing.deleteFile();
        const Result fresh = run(c.arguments);
        EXPECT_EQ(fresh.exitCode, 0) << c.arguments << ": " << fresh.err;
        EXPECT_GT(c.existing.getSize(), 100) << c.arguments;
    }
    // The error names both presets, the first by the name that number 1 resolves to.
    const Result r = run("render in.wav out2.wav --preset 1 --preset Pop");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--preset is given twice ('Trap master -7' and 'Pop')"), std::string::npos) << r.err;
}

// measure takes several files, one JSON line each naming its file; a file it refuses is
// told on stderr, the others are still measured, and the exit code is 2.
TEST_F(Renderer, MeasureTakesSeveralFiles) {
    // Two inputs differing in channel count, rate and length, so their lines cannot be mixed up.
    writeTone("a.wav", 2, 48000, 4800, 0.1f);
    writeTone("b.wav", 1, 44100, 4410, 0.2f);
    Result r = run("measure a.wav b.wav");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // trimEnd drops the final newline so the split yields no empty last line.
    const auto lines = juce::StringArray::fromLines(juce::String(r.out).trimEnd());
    ASSERT_EQ(lines.size(), 2) << r.out;
    EXPECT_TRUE(lines[0].startsWith("{\"integrated_lufs\":") && lines[0].endsWith(",\"file\":\"a.wav\"}")) << lines[0];
    EXPECT_TRUE(lines[1].endsWith(",\"file\":\"b.wav\"}")) << lines[1];
    // Stripping the last two characters "}\n" from the single-file output must equal the
    // multi-file line cut at ",\"file\"", so a lone file's JSON is the same object without the
    // file field. For example "{…X}\n" becomes "{…X", and "{…X,\"file\":\"b.wav\"}" becomes "{…X".
    const Result single = run("measure b.wav");
    EXPECT_EQ(single.out.substr(0, single.out.size() - 2),
              lines[1].upToLastOccurrenceOf(",\"file\"", false, false).toStdString());

    // The missing file in the middle does not stop the third file from being measured; it adds one
    // exact stderr line and turns the exit code to 2.
    r = run("measure a.wav missing.wav b.wav");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(juce::StringArray::fromLines(juce::String(r.out).trimEnd()).size(), 2) << r.out;
    EXPECT_EQ(r.err, "sheerstone: no such file 'missing.wav'\n");
}

// A snapshot's size is one of the editor's five, its OUT a PNG, and a failed write says why.
TEST_F(Renderer, SnapshotRefusesWhatItCannotWrite) {
    // Each refusal must be a single stderr line with exit 2, covering a size outside the list, a
    // name that is not .png, an empty stem, a missing folder and an extra OUT.
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"snapshot a.png --size 1000x600",
         "--size '1000x600' is not one of the editor's sizes (780x480, 1040x640, 1300x800, 1560x960, 1664x1024)"},
        {"snapshot a.jpg", "cannot write 'a.jpg': a snapshot is a PNG; use a name ending in .png"},
        {"snapshot .png", "a snapshot is a PNG"},
        {"snapshot no-such-folder/a.png --seconds 0", "no folder 'no-such-folder': No such file or directory"},
        {"snapshot a.png b.png", "snapshot expects one OUT.png"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.arguments;
        EXPECT_TRUE(oneLine(r.err)) << c.arguments << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    }
    // The smallest listed size succeeds, and its JSON reports the width and height.
    const Result r = run("snapshot small.png --size 780x480 --seconds 0");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"width\":780,\"height\":480"), std::string::npos) << r.out;
    // Exactly two files remain in the folder, so the snapshot leaves no temporary or misnamed file
    // beside its PNG.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 2);  // small.png and stderr.txt
}

// A refused render must leave an existing OUT byte for byte as it was, while a successful one
// replaces it.
TEST_F(Renderer, AFailedRenderLeavesAnExistingOutputUntouched) {
    writeTone("in.wav", 2, 48000, 4800, 0.1f);
    const auto out = folder.getChildFile("out.wav");
    out.replaceWithText("precious");
    // ceiling=-40 is refused, and the placeholder text is checked unchanged below.
    EXPECT_EQ(run("render in.wav out.wav --param ceiling=-40").exitCode, 2);
    EXPECT_EQ(out.loadFileAsString(), "precious");
    // The successful render replaces the text file with 4800 frames of audio.
    EXPECT_EQ(run("render in.wav out.wav").exitCode, 0);
    EXPECT_EQ(readAll(out).getNumSamples(), 4800);
    // Only the output remains: no temporary files left behind.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*.wav"), 2);
}

// Run for mono and stereo; writeTone deletes the old tone.wav, so each pass starts from a fresh
// input.
TEST_F(Renderer, OutputLinesUpWithTheInput) {
    for (const int channels : {1, 2}) {
        // 30000 frames at level 0.05, whose peak of at most 0.065 stays well below any limiting.
        const auto in = writeTone("tone.wav", channels, 44100, 30000, 0.05f);
        // --float asks for a 32-bit output, so rounding to a shorter word cannot hide a
        // misalignment.
        const Result r = run("render tone.wav tone-out.wav --float");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto input = readAll(in);
        double rate = 0;
        int bits = 0;
        const auto output = readAll(folder.getChildFile("tone-out.wav"), &rate, &bits);
        ASSERT_EQ(output.getNumChannels(), channels);
        // Equal lengths mean the renderer removed its latency from the start and still delivered
        // the tail. The sample comparison below skips the first 2000 and last 2000 frames and
        // allows an error of 1e-4.
        ASSERT_EQ(output.getNumSamples(), input.getNumSamples());
        EXPECT_EQ(rate, 44100.0);
        EXPECT_EQ(bits, 32);
        // The containment filter shapes only the top octave; this tone passes within 0.1 %.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 2000; i < 28000; ++i)
                ASSERT_NEAR(output.getSample(ch, i), input.getSample(ch, i), 1e-4)
                    << "channel " << ch << " sample " << i;
    }
}

TEST_F(Renderer, WordLengthFollowsTheDitherChoice) {
    // Level 0.5 gives a peak of at most 0.65, loud enough for the word length to matter.
    writeTone("in.wav", 2, 48000, 9600, 0.5f);
    // The default gives 24-bit WAV; dither=16-bit and dither=2 both give 16 bits; --float gives
    // 32; and 24-bit also holds for AIFF, so the word length follows the option and not the
    // container.
    const struct {
        const char* options;
        const char* file;
        int bits;
    } cases[] = {
        {"", "a.wav", 24},        {"--param dither=16-bit", "b.wav", 16},  {"--param dither=2", "c.flac", 16},
        {"--float", "d.wav", 32}, {"--param dither=24-bit", "e.aiff", 24},
    };
    for (const auto& c : cases) {
        const Result r = run(std::string("render in.wav ") + c.file + " " + c.options);
        ASSERT_EQ(r.exitCode, 0) << c.options << r.err;
        int bits = 0;
        EXPECT_EQ(readAll(folder.getChildFile(c.file), nullptr, &bits).getNumSamples(), 9600) << c.file;
        EXPECT_EQ(bits, c.bits) << c.file;
        // Every render prints a metrics JSON object on stdout, even with a non-default word
        // length.
        EXPECT_EQ(r.out.rfind("{\"integrated_lufs\":", 0), 0u) << r.out;
    }
}

TEST_F(Renderer, ParamsAndInfoReportTheSettingsAndLatency) {
    // Style, curve and an engine key are given together; the expected fields show each reaching
    // the engine settings.
    Result r = run("params --param style=Dense --param curve=0 --engine clip_top_hz=1000");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"loud_gate\":1,"), std::string::npos) << r.out;
    // A double printed to 17 significant digits: 0.1 becomes 0.10000000000000001, so a value read
    // back from this JSON is the same double.
    EXPECT_NE(r.out.find("\"clip_knee\":0.10000000000000001,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"clip_top_hz\":1000,"), std::string::npos) << r.out;

    r = run("info");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"name\":\"Sheerstone Limiter\",\"version\":\"1.0.5\""), std::string::npos) << r.out;
    // The default reports 1237 samples of latency, and quality=Live lowers it to 410.
    EXPECT_NE(r.out.find("\"latency_samples\":1237,"), std::string::npos) << r.out;
    r = run("info --param quality=Live");
    EXPECT_NE(r.out.find("\"latency_samples\":410,"), std::string::npos) << r.out;
}

TEST_F(Renderer, WithoutArgumentsItRendersTheDemo) {
    // With no arguments, the demo is rendered into the working folder and its metrics are printed.
    const Result r = run("");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto demo = readAll(folder.getChildFile("sheerstone-demo.wav"));
    EXPECT_EQ(demo.getNumChannels(), 2);
    // More than 3 seconds at 48000 Hz, which is more than 144000 frames.
    EXPECT_GT(demo.getNumSamples(), 3 * 48000);
    EXPECT_EQ(r.out.rfind("{\"integrated_lufs\":", 0), 0u) << r.out;
    // The demo file must itself pass through measure and report a true peak.
    const Result measured = run("measure sheerstone-demo.wav");
    ASSERT_EQ(measured.exitCode, 0) << measured.err;
    EXPECT_NE(measured.out.find("\"true_peak_db\":"), std::string::npos);
}

namespace {

// Parses the JSON and follows a dotted path such as "metrics.integrated_lufs" one key at a time.
double jsonNumber(const std::string& json, const char* path) {
    juce::var v = juce::JSON::parse(juce::String(json));
    for (const auto& key : juce::StringArray::fromTokens(path, ".", ""))
        v = v.getProperty(juce::Identifier(key), juce::var());
    // A missing key leaves a void var and returns NaN, which fails every EXPECT_NEAR, EXPECT_GT
    // and EXPECT_EQ that uses it.
    return v.isVoid() ? std::nan("") : static_cast<double>(v);
}

}  // namespace

TEST_F(Renderer, LearnSettlesOnADriveThatMeetsTheTarget) {
    // Six seconds of a quiet tone at level 0.05, which needs plenty of DRIVE to reach either
    // target.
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
        // More than 5 dB of DRIVE shows that learn actually raised the level rather than stopping
        // at its starting point.
        EXPECT_GT(jsonNumber(r.out, "drive_db"), 5.0) << r.out;
        EXPECT_NEAR(jsonNumber(r.out, "metrics.integrated_lufs"), c.target, 0.3) << c.arguments;
    }
}

// Without a file, learn works on the built-in demo, an unmastered mix of about -16 LUFS:
// the whole rendered demo meets an integrated target of -10 LUFS.
TEST_F(Renderer, LearnOnTheDemoMeetsAnIntegratedTarget) {
    // Both a plain target and a preset whose target is -10 must land within 0.3 LU of -10 on the
    // demo.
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
    // --learn chooses DRIVE first; its report goes to stderr while stdout carries the render's
    // metrics.
    Result r = run("render quiet.wav learned.wav --learn --param target_value=-11");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Learn set DRIVE to"), std::string::npos) << r.err;
    EXPECT_NEAR(jsonNumber(r.out, "integrated_lufs"), -11.0, 0.3) << r.out;
    // Five seconds of mono at 44100 Hz is 220500 frames, and the learned render keeps all of them.
    EXPECT_EQ(readAll(folder.getChildFile("learned.wav")).getNumSamples(), 5 * 44100);

    // The preset name is given in lower case and must be accepted; --param drive then applies over
    // it.
    r = run("render quiet.wav preset.wav --preset \"edm master -5\" --param drive=6");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // An out-of-list number, an unknown name, --preset without a value, a second input for learn
    // and learn --float must each fail with exit 2 and one stderr line.
    for (const char* bad : {"render quiet.wav x.wav --preset 15", "render quiet.wav x.wav --preset Nope",
                            "learn quiet.wav --preset", "learn quiet.wav quiet.wav", "learn --float"}) {
        r = run(bad);
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_TRUE(oneLine(r.err)) << bad << ": " << r.err;
    }
}

namespace {

// Integrated loudness by libebur128, an implementation independent of the product's meter.
double referenceIntegrated(const juce::AudioBuffer<float>& audio, double rate) {
    const int channels = audio.getNumChannels();
    // A meter for integrated loudness only, with the file's channel count and rate.
    ebur128_state* meter =
        ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), EBUR128_MODE_I);
    // NaN makes the caller's EXPECT_NEAR fail when the meter cannot be created.
    if (meter == nullptr) return std::nan("");
    std::vector<float> interleaved(static_cast<size_t>(audio.getNumSamples() * channels));
    // libebur128 takes interleaved frames, so the planar buffer is copied frame by frame: left,
    // right, left, right and so on.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            interleaved[static_cast<size_t>(i * channels + ch)] = audio.getSample(ch, i);
    // The count passed is frames per channel, not the total number of floats.
    ebur128_add_frames_float(meter, interleaved.data(), static_cast<size_t>(audio.getNumSamples()));
    double lufs = 0.0;
    ebur128_loudness_global(meter, &lufs);
    // ebur128_destroy frees the state and sets the pointer to null.
    ebur128_destroy(&meter);
    return lufs;
}

// Like jsonNumber but returns the value as text; a missing key gives an empty string, which no
// expected text equals.
std::string jsonText(const std::string& json, const char* path) {
    juce::var v = juce::JSON::parse(juce::String(json));
    for (const auto& key : juce::StringArray::fromTokens(path, ".", ""))
        v = v.getProperty(juce::Identifier(key), juce::var());
    return v.toString().toStdString();
}

}  // namespace

// A programme whose opening is 10 dB louder than its body, the case a learn on the
// first seconds gets wrong: only the whole rendered file may decide DRIVE.
class WholeFileLearn : public Renderer {
protected:
    // A 12-second programme at 48000 Hz: 4 seconds of loud opening, then 8 seconds of quieter
    // body.
    static constexpr double kRate = 48000.0;
    static constexpr double kOpeningSeconds = 4.0;
    static constexpr double kBodySeconds = 8.0;

    void SetUp() override {
        Renderer::SetUp();
        // Stereo music from the test support, generated at kRate for the full 12 seconds.
        const auto music = sheerstone::test::makeProgramme(sheerstone::test::Material::Music, kRate,
                                                           kOpeningSeconds + kBodySeconds, 7);
        const auto file = folder.getChildFile("programme.wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), kRate, 2, 32, {}, 0));
        juce::AudioBuffer<float> buffer(2, static_cast<int>(music.size()));
        // The opening is 4 × 48000 = 192000 frames; every frame from there on gets the body gain.
        const size_t opening = static_cast<size_t>(kOpeningSeconds * kRate);
        for (size_t i = 0; i < music.size(); ++i) {
            // 20·log10(0.63) ≈ -4.0 dB and 20·log10(0.2) ≈ -14.0 dB, so the opening is about 10 dB
            // louder than the body.
            const float gain = i < opening ? 0.63f : 0.2f;  // -4 dB, then -14 dB
            buffer.setSample(0, static_cast<int>(i), gain * music.left[i]);
            buffer.setSample(1, static_cast<int>(i), gain * music.right[i]);
        }
        // The writer is destroyed when SetUp returns, so programme.wav is complete before any test
        // runs.
        writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    }
};

TEST_F(WholeFileLearn, RenderedFileMeetsTheTargetByAnIndependentMeter) {
    const struct {
        const char* options;
        double target;
    } cases[] = {
        {"--param target_value=-10", -10.0},
        {"--preset \"Streaming master -14\"", -14.0},
    };
    for (const auto& c : cases) {
        // --float keeps the output unrounded, so the independent meter reads exactly what the
        // renderer produced.
        const Result r = run(std::string("render programme.wav learned.wav --learn --float ") + c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        double rate = 0.0;
        const auto output = readAll(folder.getChildFile("learned.wav"), &rate);
        const double achieved = referenceIntegrated(output, rate);
        // The target must be met within 0.1 LU by libebur128, which shares no code with the
        // renderer's meter.
        EXPECT_NEAR(achieved, c.target, 0.1) << c.options;
        EXPECT_EQ(jsonText(r.out, "learn.learn"), "done") << r.out;
        EXPECT_EQ(jsonText(r.out, "learn.verdict"), "met") << r.out;
        // At least one and at most six trial renders.
        const double renders = jsonNumber(r.out, "learn.renders");
        EXPECT_GE(renders, 1.0);
        EXPECT_LE(renders, 6.0) << r.out;
        // One progress line per render on stderr.
        size_t lines = 0;
        // Counts "learn render" occurrences; ++at steps past each match, so no occurrence is
        // counted twice.
        for (size_t at = 0; (at = r.err.find("learn render", at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, static_cast<size_t>(renders)) << r.err;
        // Prints the chosen DRIVE, the measured loudness and the timings into the test log, for
        // information only.
        std::printf("[ learn ] %s: DRIVE %.2f dB, libebur128 %.3f LUFS, %d renders, %.2f s per render\n", c.options,
                    jsonNumber(r.out, "learn.drive_db"), achieved, static_cast<int>(renders),
                    jsonNumber(r.out, "learn.seconds_per_render"));
    }
}

// `learn` reports the metrics of its own render at the DRIVE it chose: a plain render
// at that DRIVE must give the very same loudness, so the trials run the render path.
TEST_F(WholeFileLearn, LearnReportsWhatARenderAtItsDriveGives) {
    // A PLR target of 9 rather than a loudness target, so the check covers more than one target
    // kind.
    const Result learned = run("learn programme.wav --param target_kind=PLR --param target_value=9");
    ASSERT_EQ(learned.exitCode, 0) << learned.err;
    EXPECT_EQ(jsonText(learned.out, "verdict"), "met") << learned.out;
    EXPECT_NEAR(jsonNumber(learned.out, "achieved"), 9.0, 0.1) << learned.out;
    // DRIVE is taken as the JSON's own text so the render below receives exactly the value learn
    // reported.
    const std::string drive = jsonText(learned.out, "drive_db");
    const Result rendered = run("render programme.wav at.wav --float --param target_kind=PLR --param drive=" + drive);
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    // Exact equality, not a tolerance: the same DRIVE through a plain render must give identical
    // numbers.
    EXPECT_EQ(jsonNumber(rendered.out, "integrated_lufs"), jsonNumber(learned.out, "metrics.integrated_lufs"));
    EXPECT_EQ(jsonNumber(rendered.out, "plr_db"), jsonNumber(learned.out, "achieved"));
}

TEST_F(Renderer, LearnWithoutATargetOrAnythingToHearIsAUsageError) {
    // One second of tone, plus one second of silence, since level 0 makes every sample zero.
    writeTone("in.wav", 2, 48000, 48000, 0.1f);
    writeTone("silent.wav", 2, 48000, 48000, 0.0f);
    const struct {
        const char* arguments;
        const char* mentions;
    } cases[] = {
        {"learn in.wav --param target_kind=Off", "target_kind"},
        {"render in.wav out.wav --learn --param target_kind=0", "target_kind"},
        {"learn in.wav --preset 3 --param target_kind=Off", "target_kind"},
        {"render silent.wav out.wav --learn", "silent"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.arguments;
        // The silent input's trials report on stderr before the error line.
        const auto lastLine = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        // Only the silent case writes progress lines first, so only its last line must be the
        // single error line.
        EXPECT_TRUE(oneLine(c.mentions == std::string("silent") ? lastLine : r.err)) << c.arguments << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << c.arguments;
        // No usage error may leave an OUT behind.
        EXPECT_FALSE(folder.getChildFile("out.wav").exists()) << c.arguments;
    }
}

TEST_F(Renderer, AnUnreachableTargetKeepsTheClosestDriveAndSaysWhy) {
    // Three seconds at level 0.3, too loud for -30 LUFS even with no DRIVE and unable to reach +20
    // LUFS.
    writeTone("in.wav", 2, 48000, 3 * 48000, 0.3f);
    // A target too loud to reach ends held by the ceiling; a target too quiet, in LUFS or as a PLR
    // of 25, ends at zero DRIVE.
    const struct {
        const char* arguments;
        const char* verdict;
        double drive;
    } cases[] = {
        // Loudness hardly moves near full DRIVE, so the closest DRIVE may lie a little under it.
        {"learn in.wav --param target_value=20", "held_by_ceiling", 20.0},
        {"learn in.wav --param target_value=-30", "loud_at_no_drive", 0.0},
        {"learn in.wav --param target_kind=PLR --param target_value=25", "loud_at_no_drive", 0.0},
    };
    for (const auto& c : cases) {
        const Result r = run(c.arguments);
        ASSERT_EQ(r.exitCode, 0) << c.arguments << r.err;
        // The learn completes with exit 0 but is reported as stopped, not done, and stderr
        // explains why.
        EXPECT_EQ(jsonText(r.out, "learn"), "stopped") << r.out;
        EXPECT_EQ(jsonText(r.out, "verdict"), c.verdict) << r.out;
        // A positive expected DRIVE is a lower bound for the held case; zero must be matched
        // exactly.
        if (c.drive > 0.0)
            EXPECT_GE(jsonNumber(r.out, "drive_db"), c.drive) << r.out;
        else
            EXPECT_EQ(jsonNumber(r.out, "drive_db"), 0.0) << r.out;
        EXPECT_NE(r.err.find("cannot be met"), std::string::npos) << r.err;
    }
    // render --learn goes on to render at the closest DRIVE and says so.
    const Result r = run("render in.wav out.wav --learn --param target_value=20");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("cannot be met"), std::string::npos) << r.err;
    EXPECT_EQ(jsonText(r.out, "learn.learn"), "stopped") << r.out;
    EXPECT_TRUE(folder.getChildFile("out.wav").existsAsFile());
}

TEST_F(Renderer, PresetsAreListedWithTheirSettings) {
    const Result r = run("presets");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The header must name each setting column listed here.
    for (const char* column :
         {"name", "style", "ceiling", "release", "attack", "punch", "link", "curve", "contain", "target_value"})
        EXPECT_NE(r.out.find(column), std::string::npos) << column;
    const auto lines = juce::StringArray::fromLines(juce::String(r.out));
    // One row per factory preset, in the order of kFactory.
    for (int i = 0; i < sheerstone::presets::kCount; ++i) {
        const auto& preset = sheerstone::presets::kFactory[static_cast<size_t>(i)];
        // Row i + 1 (after the header) starts with the index and the name.
        const auto row = lines[i + 1].trim();
        EXPECT_TRUE(row.startsWith(juce::String(i) + "  " + juce::String(std::string(preset.name)))) << row;
        // The test expects style 0 to be listed as Clear, 1 as Punch and any other value as Dense.
        EXPECT_TRUE(row.contains(preset.style == 0 ? "Clear" : preset.style == 1 ? "Punch" : "Dense")) << row;
    }
    // presets takes no arguments, so an extra one is a usage error.
    EXPECT_EQ(run("presets extra").exitCode, 2);
}

TEST_F(Renderer, ParamsAndInfoStartFromAPreset) {
    // A preset by name or number gives the engine settings of its values given one by one.
    const Result byName = run("params --preset \"EDM master -5\"");
    const Result byIndex = run("params --preset 8");
    const Result byValues = run("params --param style=Dense --param release=40 --param punch=60");
    ASSERT_EQ(byName.exitCode, 0) << byName.err;
    EXPECT_EQ(byName.out, byIndex.out);
    EXPECT_EQ(byName.out, byValues.out);
    // The preset must differ from the defaults, or the equalities above would prove nothing.
    EXPECT_NE(byName.out, run("params").out);
    // --param still applies over the preset.
    EXPECT_EQ(run("params --preset 8 --param style=Clear").out,
              run("params --param style=Clear --param release=40 --param punch=60").out);
    // --param quality=Live still sets the latency when a preset is also given.
    const Result info = run("info --preset 8 --param quality=Live");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("\"latency_samples\":410,"), std::string::npos) << info.out;
}

TEST_F(Renderer, ABadPresetNameListsThePresets) {
    writeTone("in.wav", 2, 48000, 4800, 0.1f);
    // An unknown name, an index past the list, a partial name and a negative index each give one
    // stderr line listing every factory preset.
    for (const char* arguments : {"params --preset Nope", "info --preset 15",
                                  "render in.wav out.wav --preset \"EDM -5\"", "learn in.wav --preset -1"}) {
        const Result r = run(arguments);
        EXPECT_EQ(r.exitCode, 2) << arguments;
        EXPECT_TRUE(oneLine(r.err)) << arguments << ": " << r.err;
        for (const auto& preset : sheerstone::presets::kFactory)
            EXPECT_NE(r.err.find(std::string(preset.name)), std::string::npos) << arguments << ": " << preset.name;
        EXPECT_TRUE(r.out.empty()) << arguments;
    }
}

// A real recording, when one is at hand: SHEERSTONE_TEST_RECORDING names the files
// (separated by ':'), or scripts/fetch-test-recording.sh has fetched its tracks
// into the default folder. The renders of a few minutes of music take minutes.
TEST_F(Renderer, LearnOnARealRecordingMeetsTheTarget) {
    // The recording paths come from the environment or the default folder, and an empty list skips
    // the test.
    const auto files = sheerstone::test::recordingPaths(SHEERSTONE_TEST_RECORDING_DIR);
    if (files.empty())
        GTEST_SKIP() << "no recording: set SHEERSTONE_TEST_RECORDING or run scripts/fetch-test-recording.sh";
    for (const auto& path : files) {
        for (const double target : {-10.0, -14.0}) {
            // Wall-clock time of each run, printed beside the renderer's own per-render timing.
            const auto started = juce::Time::getMillisecondCounterHiRes();
            // The path is single-quoted for the shell; std::to_string(-10.0) gives "-10.000000",
            // which the renderer must accept.
            const Result r =
                run("render '" + path + "' learned.wav --learn --float --param target_value=" + std::to_string(target));
            const double seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
            ASSERT_EQ(r.exitCode, 0) << path << ": " << r.err;
            double rate = 0.0;
            const auto output = readAll(folder.getChildFile("learned.wav"), &rate);
            const double achieved = referenceIntegrated(output, rate);
            // On real music, too, the independent meter must find the target within 0.1 LU.
            EXPECT_NEAR(achieved, target, 0.1) << path;
            std::printf(
                "[ recording ] %s: target %.1f, libebur128 %.3f LUFS, DRIVE %.2f dB, %d renders, "
                "%.1f s per render, %.1f s in all\n",
                juce::File(juce::String(path)).getFileName().toRawUTF8(), target, achieved,
                jsonNumber(r.out, "learn.drive_db"), static_cast<int>(jsonNumber(r.out, "learn.renders")),
                jsonNumber(r.out, "learn.seconds_per_render"), seconds);
        }
    }
}
