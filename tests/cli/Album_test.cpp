// `sheerstone album`, run as a user runs it: gapless tracks are the joined render cut
// apart, one learned DRIVE meets the album's target by an independent meter, the number
// of jobs changes nothing, and a refused or failed album leaves OUTDIR as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <ebur128.h>
#include <juce_core/juce_core.h>

#include "tests/cli/CliProcess.h"
#include "tests/support/Programme.h"
#include "tests/support/RecordingPaths.h"

namespace fs = std::filesystem;
using sheerstone::test::CliResult;
using sheerstone::test::CliRun;

namespace {

// Every programme the tests make is at this rate. The refusal test makes its 44100 Hz input by
// changing the rate of a finished Audio.
constexpr int kRate = 48000;

// Decoded audio as interleaved float samples. Zero rate and zero channels mark a file that
// readAudio could not open.
struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> frames;  // interleaved
    // Frames per channel: 96000 stereo samples give 48000 frames. Zero channels give zero rather
    // than a division by zero.
    long long length() const { return channels > 0 ? static_cast<long long>(frames.size()) / channels : 0; }
};

Audio readAudio(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Audio a;
    // A file libsndfile cannot open yields an empty Audio, so later length and sample comparisons
    // fail rather than crash.
    if (file == nullptr) return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    // info.frames counts frames, so the buffer holds frames × channels samples.
    a.frames.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, a.frames.data(), info.frames);
    sf_close(file);
    return a;
}

void writeAudio(const fs::path& path, const Audio& a) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    // 32-bit float WAV, so the CLI reads the very samples the test made, with no quantisation.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT_NE in a void helper returns only from this helper; the calling test records the
    // failure and goes on.
    ASSERT_NE(file, nullptr) << path;
    sf_writef_float(file, a.frames.data(), a.length());
    sf_close(file);
}

// `seconds` of music-like programme from `from` seconds on, at `gain`.
Audio programme(double seconds, std::uint32_t seed, float gain, double from = 0.0) {
    // The stream is asked for up to from + seconds, and the first from × rate frames are skipped.
    // So programme(1.7, 12, …) and programme(1.6, 12, …, 1.7) are consecutive pieces of one stream
    // with the same seed.
    const auto music = sheerstone::test::makeProgramme(sheerstone::test::Material::Music, kRate, from + seconds, seed);
    Audio a;
    a.rate = kRate;
    a.channels = 2;
    // For from = 1.7 this skips 1.7 × 48000 = 81600 frames.
    const size_t first = static_cast<size_t>(from * kRate);
    for (size_t i = first; i < music.size(); ++i) {
        a.frames.push_back(gain * music.left[i]);
        a.frames.push_back(gain * music.right[i]);
    }
    return a;
}

// Rate and channels come from the first part, so all parts must share them. parts must not be
// empty, since front() is taken.
Audio joined(const std::vector<Audio>& parts) {
    Audio all = parts.front();
    for (size_t k = 1; k < parts.size(); ++k)
        all.frames.insert(all.frames.end(), parts[k].frames.begin(), parts[k].frames.end());
    return all;
}

// Parses the CLI's standard output. Text that is not JSON gives a void var, on which number()
// returns NaN.
juce::var json(const std::string& text) { return juce::JSON::parse(juce::String(text)); }

// Follows a dotted path such as "album.integrated_lufs" one property at a time. A missing key at
// any step ends in a void var and NaN, and EXPECT_EQ on NaN always fails.
double number(const juce::var& v, const char* path) {
    juce::var at = v;
    for (const auto& key : juce::StringArray::fromTokens(path, ".", "")) at = at.getProperty(juce::Identifier(key), {});
    return at.isVoid() ? std::nan("") : static_cast<double>(at);
}

// libebur128 on the outputs: all of them gated together as one album, or one state fed
// them laid end to end.
double referenceAlbumLoudness(const std::vector<Audio>& tracks, bool asOneStream) {
    // With asOneStream, one state takes every track in turn, so its blocks span the boundaries as
    // in a single file. Otherwise each track gets its own state, and
    // ebur128_loudness_global_multiple gates all their blocks together.
    std::vector<ebur128_state*> states;
    for (size_t k = 0; k < tracks.size(); ++k) {
        if (k == 0 || !asOneStream)
            states.push_back(ebur128_init(static_cast<unsigned>(tracks[k].channels),
                                          static_cast<unsigned long>(tracks[k].rate), EBUR128_MODE_I));
        ebur128_add_frames_float(states.back(), tracks[k].frames.data(), static_cast<size_t>(tracks[k].length()));
    }
    double lufs = std::nan("");
    ebur128_loudness_global_multiple(states.data(), states.size(), &lufs);
    for (auto* s : states) ebur128_destroy(&s);
    return lufs;
}

// True only for one line that ends in its newline and starts with the program's prefix.
// "sheerstone: x\n" passes; two lines fail, because the first newline is then not the last
// character.
bool oneLine(const std::string& text) {
    return !text.empty() && text.find('\n') == text.size() - 1 && text.rfind("sheerstone: ", 0) == 0;
}

class Album : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named by process id and test name, so concurrent runs do not share it.
        // Removing it first clears what an interrupted earlier run left.
        folder = fs::temp_directory_path() / ("sheerstone-album-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Prepends the subcommand, so each test passes only OUTDIR, inputs and options. timeoutSeconds
    // bounds the run and is raised for real recordings.
    CliResult album(std::vector<std::string> arguments, int timeoutSeconds = 120) const {
        CliRun run;
        run.folder = folder;
        run.timeoutSeconds = timeoutSeconds;
        arguments.insert(arguments.begin(), "album");
        run.arguments = arguments;
        return sheerstone::test::runCli(run);
    }

    // The tracks written as t1.wav, t2.wav, ...; their names.
    std::vector<std::string> writeTracks(const std::vector<Audio>& tracks) const {
        // Names follow input order, t1.wav first, which outputs() relies on to find each rendered
        // track under OUTDIR.
        std::vector<std::string> names;
        for (size_t k = 0; k < tracks.size(); ++k) {
            names.push_back("t" + std::to_string(k + 1) + ".wav");
            writeAudio(folder / names.back(), tracks[k]);
        }
        return names;
    }

    // Reads back the first count outputs by those names; one that is absent comes back empty with
    // length 0.
    std::vector<Audio> outputs(const std::string& outdir, size_t count) const {
        std::vector<Audio> all;
        for (size_t k = 0; k < count; ++k)
            all.push_back(readAudio(folder / outdir / ("t" + std::to_string(k + 1) + ".wav")));
        return all;
    }

    fs::path folder;
};

}  // namespace

// The second boundary falls inside a loud passage the limiter is working hard on: a
// gapless album carries the limiter's state across it, where tracks rendered apart
// each restart cold and have their ends limited as steps into silence.
TEST_F(Album, GaplessTracksLaidEndToEndAreTheRenderOfTheInputsLaidEndToEnd) {
    // Track 1 is quiet. Tracks 2 and 3 are seconds 0–1.7 and 1.7–3.3 of one loud programme, so the
    // second boundary falls mid-passage with no seam in the input itself.
    const std::vector<Audio> tracks = {programme(2.0, 11, 0.3f), programme(1.7, 12, 1.0f),
                                       programme(1.6, 12, 1.0f, 1.7)};
    std::vector<std::string> args = writeTracks(tracks);
    // The reference for the gapless album: the same inputs as one file, rendered below by the
    // render subcommand with the same options.
    writeAudio(folder / "joined.wav", joined(tracks));

    // OUTDIR comes first; album() then puts the subcommand before it.
    args.insert(args.begin(), "gapless");
    for (const char* extra : {"--gapless", "--float", "--param", "drive=8"}) args.push_back(extra);
    const CliResult gapless = album(args);
    ASSERT_EQ(gapless.exitCode, 0) << gapless.err;
    EXPECT_TRUE(gapless.err.empty()) << gapless.err;
    CliRun whole;
    whole.folder = folder;
    whole.arguments = {"render", "joined.wav", "joined-out.wav", "--float", "--param", "drive=8"};
    // The render subcommand runs in the same folder, without the album() wrapper.
    const CliResult rendered = sheerstone::test::runCli(whole);
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;

    const std::vector<Audio> cut = outputs("gapless", tracks.size());
    // Each cut track is as long as its input, so the cuts fall at the input boundaries.
    for (size_t k = 0; k < tracks.size(); ++k) EXPECT_EQ(cut[k].length(), tracks[k].length()) << k;
    const Audio expected = readAudio(folder / "joined-out.wav");
    // Exact equality of float samples, with no tolerance.
    EXPECT_TRUE(joined(cut).frames == expected.frames);
    // The album is measured as the stream it is: the joined render's own metrics.
    const auto report = json(gapless.out);
    // EXPECT_EQ on doubles: the album report must give the very numbers of the render report, not
    // merely close ones.
    EXPECT_EQ(number(report, "album.integrated_lufs"), number(json(rendered.out), "integrated_lufs")) << gapless.out;
    EXPECT_EQ(number(report, "album.true_peak_db"), number(json(rendered.out), "true_peak_db")) << gapless.out;

    // Rendered apart, the loud boundary is limited as an end and a cold start: not the same.
    args[0] = "apart";
    // The same argument list, with a new OUTDIR and without --gapless.
    args.erase(std::find(args.begin(), args.end(), "--gapless"));
    const CliResult apart = album(args);
    ASSERT_EQ(apart.exitCode, 0) << apart.err;
    const std::vector<Audio> separate = outputs("apart", tracks.size());
    // Track 2 is compared because its end is the loud boundary, where rendering apart and gapless
    // differ.
    EXPECT_FALSE(separate[1].frames == cut[1].frames);
    EXPECT_EQ(separate[1].length(), tracks[1].length());
}

// One DRIVE for the album: its loudness, all tracks' blocks gated together, meets the
// target by libebur128, and the ballad stays quieter than the single.
TEST_F(Album, ALearnedDriveMeetsTheAlbumTargetAndKeepsTheTracksApart) {
    // Gains of 0.5, 0.12 and 0.25 make t1 the loudest, t2 the quietest and t3 lie between them;
    // the checks below expect that order to survive one shared DRIVE.
    const std::vector<Audio> tracks = {programme(4.0, 21, 0.5f), programme(3.0, 22, 0.12f), programme(3.5, 23, 0.25f)};
    const std::vector<std::string> names = writeTracks(tracks);
    // The same learn runs twice, apart and gapless, each into its own OUTDIR.
    const struct {
        const char* outdir;
        bool gapless;
    } cases[] = {{"apart", false}, {"gapless", true}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {c.outdir};
        args.insert(args.end(), names.begin(), names.end());
        for (const char* extra :
             {"--learn", "--float", "--param", "target_kind=Integrated", "--param", "target_value=-11"})
            args.push_back(extra);
        if (c.gapless) args.push_back("--gapless");
        const CliResult r = album(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        const auto report = json(r.out);
        EXPECT_EQ(report["learn"]["verdict"].toString(), "met") << r.out;
        // The CLI's own report must land within 0.1 LU of the -11 target; libebur128 checks the
        // written files below.
        EXPECT_NEAR(number(report, "album.integrated_lufs"), -11.0, 0.1) << r.out;

        const std::vector<Audio> out = outputs(c.outdir, tracks.size());
        // Apart, the tracks' blocks pool; gapless, the album is one stream.
        const double achieved = referenceAlbumLoudness(out, c.gapless);
        EXPECT_NEAR(achieved, -11.0, 0.1) << c.outdir;
        std::vector<double> each;
        for (const auto& t : out) each.push_back(referenceAlbumLoudness({t}, false));
        // One DRIVE keeps the inputs' order with more than 2 LU between neighbours: t1 above t3,
        // and t3 above t2.
        EXPECT_GT(each[0], each[2] + 2.0) << c.outdir;
        EXPECT_GT(each[2], each[1] + 2.0) << c.outdir;
        EXPECT_EQ(report["album"]["loudest_track"].toString(), "t1.wav");
        EXPECT_EQ(report["album"]["quietest_track"].toString(), "t2.wav");
        // Learning never changes a track's length.
        for (size_t k = 0; k < tracks.size(); ++k) EXPECT_EQ(out[k].length(), tracks[k].length());
        std::printf("[ album learn ] %s: DRIVE %.2f dB, libebur128 %.3f LUFS (tracks %.2f, %.2f, %.2f), %d renders\n",
                    c.outdir, number(report, "drive_db"), achieved, each[0], each[1], each[2],
                    static_cast<int>(number(report, "learn.renders")));
    }

    // The loudest moment of the album, not of each track, meets a short-term max target.
    const CliResult r = album({"stm", names[0], names[1], names[2], "--learn", "--param", "target_kind=Short-term max",
                               "--param", "target_value=-7"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto report = json(r.out);
    // The album's short-term maximum must equal the largest of the tracks' own maxima exactly, and
    // it is that value the learn meets.
    EXPECT_NEAR(number(report, "album.max_short_term_lufs"), -7.0, 0.1) << r.out;
    double loudest = -1e9;
    for (int k = 0; k < 3; ++k)
        loudest = std::max(loudest, static_cast<double>(report["tracks"][k]["max_short_term_lufs"]));
    EXPECT_EQ(number(report, "album.max_short_term_lufs"), loudest);
}

// Tracks rendered two at a time are the very tracks rendered one at a time, and the
// parallel learn renders settle on the very same DRIVE.
TEST_F(Album, OutputsAreTheSameForAnyNumberOfJobs) {
    // Four tracks with different gains, so the learn and the renders have varied material to split
    // between jobs.
    const std::vector<Audio> tracks = {programme(1.5, 31, 0.4f), programme(1.0, 32, 0.2f), programme(1.2, 33, 0.7f),
                                       programme(0.8, 34, 0.1f)};
    const std::vector<std::string> names = writeTracks(tracks);
    std::string reports[2];
    for (const int jobs : {1, 2}) {
        std::vector<std::string> args = {"jobs" + std::to_string(jobs)};
        args.insert(args.end(), names.begin(), names.end());
        // Without --float, and with dither set, the outputs below are compared byte for byte, so
        // the dither too must not depend on the number of jobs.
        for (const char* extra : {"--learn", "--param", "target_value=-12", "--param", "dither=24-bit"})
            args.push_back(extra);
        args.push_back("--jobs");
        args.push_back(std::to_string(jobs));
        const CliResult r = album(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The same report but for the jobs, the time taken and OUTDIR.
        auto report = json(r.out);
        // The job count, the learn timings and each track's output path differ between the two
        // runs. Once they are removed, the reports must match as text.
        report.getDynamicObject()->removeProperty("jobs");
        report["learn"].getDynamicObject()->removeProperty("seconds");
        report["learn"].getDynamicObject()->removeProperty("seconds_per_render");
        for (auto& track : *report["tracks"].getArray()) track.getDynamicObject()->removeProperty("output");
        // Serialised, so the comparison covers every remaining field, nested ones included.
        reports[jobs - 1] = juce::JSON::toString(report, true).toStdString();
    }
    EXPECT_EQ(reports[0], reports[1]);
    // The outputs keep the inputs' names under each OUTDIR.
    for (const auto& name : names)
        EXPECT_EQ(sheerstone::test::readFile(folder / "jobs1" / name),
                  sheerstone::test::readFile(folder / "jobs2" / name))
            << name;
}

TEST_F(Album, ARefusedAlbumWritesNothing) {
    // Each input sets up a refusal: a duplicate name under sub/, a 44100 Hz file among 48 kHz
    // ones, text named .wav, an existing output, and a plain file where a folder is expected.
    const Audio tone = programme(0.5, 41, 0.2f);
    writeAudio(folder / "a.wav", tone);
    writeAudio(folder / "b.wav", tone);
    fs::create_directories(folder / "sub");
    writeAudio(folder / "sub" / "a.wav", tone);
    Audio other = tone;
    other.rate = 44100;
    writeAudio(folder / "c44.wav", other);
    std::FILE* text = std::fopen((folder / "notaudio.wav").c_str(), "w");
    std::fputs("hello", text);
    std::fclose(text);
    fs::create_directories(folder / "kept");
    writeAudio(folder / "kept" / "b.wav", tone);
    const std::string keptBefore = sheerstone::test::readFile(folder / "kept" / "b.wav");
    std::FILE* plain = std::fopen((folder / "plainfile").c_str(), "w");
    std::fclose(plain);
    // An output that is another track's input, through a hard link.
    fs::create_directories(folder / "linked");
    // linked/a.wav is the same file as b.wav. Writing track a.wav into linked would overwrite the
    // input b.wav, which only a comparison of files, not of names, can see.
    fs::create_hard_link(folder / "b.wav", folder / "linked" / "a.wav");

    const struct {
        std::vector<std::string> arguments;
        const char* mentions;
    } cases[] = {
        {{}, "OUTDIR and one or more input files"},
        {{"out"}, "OUTDIR and one or more input files"},
        {{"out", "a.wav", "b.wav", "a.wav"}, "'a.wav' is named twice"},
        {{"out", "a.wav", "./a.wav"}, "are the same file"},
        {{".", "b.wav", "a.wav"}, "'./b.wav' is the input 'b.wav'"},
        {{"linked", "a.wav", "b.wav", "--force"}, "'linked/a.wav' is the input 'b.wav'"},
        {{"out", "a.wav", "sub/a.wav"}, "would both be written to 'out/a.wav'"},
        {{"out", "a.wav", "missing.wav"}, "missing.wav"},
        {{"out", "a.wav", "notaudio.wav"}, "notaudio.wav"},
        {{"out", "a.wav", "-"}, "standard input"},
        {{"kept", "a.wav", "b.wav"}, "'kept/b.wav' exists; add --force to replace it"},
        {{"out", "a.wav", "c44.wav", "b.wav", "--gapless"}, "'c44.wav' has 44100 Hz"},
        {{"out", "a.wav", "--jobs", "0"}, "--jobs"},
        {{"out", "a.wav", "--format", "mp3"}, "--format"},
        {{"out", "a.wav", "--format", "flac", "--float"}, "--float needs --format wav, aiff or caf"},
        {{"plainfile", "a.wav"}, "'plainfile' is not a folder"},
        {{"out", "a.wav", "--learn", "--param", "target_kind=Off"}, "target_kind"},
        {{"out", "a.wav", "--param", "drive=31"}, "drive"},
    };
    // Every refusal exits 2 with one line on stderr naming its cause and nothing on stdout. It
    // must also leave no out folder, leave kept/b.wav untouched and leave no partial file anywhere
    // in the folder.
    for (const auto& c : cases) {
        const CliResult r = album(c.arguments);
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        EXPECT_EQ(r.exitCode, 2) << shown;
        EXPECT_TRUE(oneLine(r.err)) << shown << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << shown << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << shown;
        EXPECT_FALSE(fs::exists(folder / "out")) << shown;
        EXPECT_EQ(sheerstone::test::readFile(folder / "kept" / "b.wav"), keptBefore) << shown;
        EXPECT_TRUE(sheerstone::test::partialFiles(folder).empty()) << shown;
    }
    // --force replaces, and only the outputs.
    const CliResult forced = album({"kept", "a.wav", "b.wav", "--force", "--param", "drive=3"});
    // With --force the existing kept/b.wav is replaced and a.wav is written beside it.
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(sheerstone::test::readFile(folder / "kept" / "b.wav"), keptBefore);
    EXPECT_TRUE(fs::exists(folder / "kept" / "a.wav"));
}

// A failure or a signal part way through the album, after some tracks are complete and
// waiting under hidden names: OUTDIR keeps its old files and gains nothing.
TEST_F(Album, AnAlbumThatFailsPartWayLeavesOutdirAsItWas) {
    writeAudio(folder / "short.wav", programme(0.5, 51, 0.3f));
    // Twelve seconds of stereo float is 12 × 48000 × 2 × 4 = 4.6 MB, far past the 1 MiB at which
    // the size limit or the signal strikes, so long.wav never completes.
    writeAudio(folder / "long.wav", programme(12.0, 52, 0.3f));
    fs::create_directories(folder / "out");
    // Old outputs with known text, read back afterwards to show that nothing replaced them.
    for (const char* name : {"short.wav", "long.wav"}) {
        std::FILE* old = std::fopen((folder / "out" / name).c_str(), "w");
        std::fputs("the old master", old);
        std::fclose(old);
    }
    const struct {
        const char* name;
        long long fileSizeLimit;
        int signal;
        bool namedPartials;
    } cases[] = {
        {"full disk", 1 << 20, 0, false},
        {"SIGTERM", -1, SIGTERM, false},
        {"SIGINT, named partial files", -1, SIGINT, true},
        // Finished tracks stay unnamed until the album is complete: even SIGKILL leaves nothing.
        {"SIGKILL", -1, SIGKILL, false},
    };
    for (const auto& c : cases) {
        CliRun run;
        run.folder = folder;
        run.arguments = {"album", "out", "short.wav", "long.wav", "--float", "--force", "--jobs", "1"};
        // A limit of 1 << 20 bytes makes writing fail part way, as a full disk would.
        run.fileSizeLimit = c.fileSizeLimit;
        run.signalOnceWriting = c.signal;
        // The signal is sent once the CLI has written 1 MiB, which falls inside long.wav.
        run.signalAfterBytes = 1 << 20;
        if (c.namedPartials) run.environment = {{"SHEERSTONE_PARTIAL_FILES", "named"}};
        const CliResult r = sheerstone::test::runCli(run);
        // SIGKILL cannot be caught, and runCli reports it as 256 + 9 = 265. SIGTERM and SIGINT
        // give 128 + signal: 143 and 130.
        if (c.signal == SIGKILL)
            EXPECT_EQ(r.exitCode, 256 + SIGKILL) << c.name << ": " << r.err;
        else if (c.signal != 0)
            EXPECT_EQ(r.exitCode, 128 + c.signal) << c.name << ": " << r.err;
        else {
            EXPECT_EQ(r.exitCode, 2) << c.name;
            // A failed write names the track it was writing.
            EXPECT_NE(r.err.find("long.wav"), std::string::npos) << c.name << ": " << r.err;
        }
        for (const char* name : {"short.wav", "long.wav"})
            EXPECT_EQ(sheerstone::test::readFile(folder / "out" / name), "the old master") << c.name << ": " << name;
        EXPECT_TRUE(sheerstone::test::partialFiles(folder).empty()) << c.name;
        // Exactly the two old files remain in out: no finished track is left behind under a hidden
        // name.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "out"), fs::directory_iterator{}), 2) << c.name;
    }
}

TEST_F(Album, HelpNamesTheOptions) {
    // Help exits 0 and names every option on standard output.
    const CliResult r = album({"--help"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* option : {"OUTDIR", "--gapless", "--learn", "--jobs", "--format", "--force"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// Real recordings, when at hand (as for the renderer's learn test: SHEERSTONE_TEST_RECORDING
// names the files, separated by ':', or scripts/fetch-test-recording.sh has fetched its
// tracks): the album learn meets its target by libebur128. Takes minutes.
TEST_F(Album, LearnOnRealRecordingsMeetsTheAlbumTarget) {
    const auto files = sheerstone::test::recordingPaths(SHEERSTONE_TEST_RECORDING_DIR);
    // Fewer than two recordings skip the test rather than fail it.
    if (files.size() < 2)
        GTEST_SKIP() << "no recordings: set SHEERSTONE_TEST_RECORDING or run scripts/fetch-test-recording.sh";
    std::vector<std::string> args = {"real"};
    args.insert(args.end(), files.begin(), files.end());
    for (const char* extra : {"--learn", "--float", "--param", "target_value=-11"}) args.push_back(extra);
    const auto started = std::chrono::steady_clock::now();
    // The timeout is raised to 3600 seconds for learn renders that take minutes.
    const CliResult r = album(args, 3600);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto report = json(r.out);
    std::vector<Audio> out;
    // Each output keeps its input's stem with a .wav suffix, whatever the input's own format.
    for (const auto& f : files) out.push_back(readAudio(folder / "real" / (fs::path(f).stem().string() + ".wav")));
    // Measured with the tracks' blocks pooled, because this album is rendered without --gapless.
    const double achieved = referenceAlbumLoudness(out, false);
    EXPECT_NEAR(achieved, -11.0, 0.1);
    // Printed for information only: the time per render and in all, next to the loudness
    // libebur128 measured.
    std::printf(
        "[ album recordings ] %zu tracks: target -11.0, libebur128 %.3f LUFS, DRIVE %.2f dB, %d renders, "
        "%.1f s per render, %.1f s in all\n",
        files.size(), achieved, number(report, "drive_db"), static_cast<int>(number(report, "learn.renders")),
        number(report, "learn.seconds_per_render"), seconds);
}
