// sheerstone: renders audio files offline through the plug-in's own processor, the
// way a host bounce does, and reports the output's loudness and true peak as JSON.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>

#include "cli/Album.h"
#include "cli/AudioFileReader.h"
#include "cli/AudioFileWriter.h"
#include "cli/Demo.h"
#include "cli/Interruption.h"
#include "cli/OfflineRender.h"
#include "cli/OutputFile.h"
#include "cli/PresetList.h"
#include "cli/Settings.h"
#include "cli/Snapshot.h"
#include "cli/StandardStreams.h"
#include "cli/WholeFileLearn.h"
#include "limiter/Analyzer.h"
#include "limiter/Params.h"
#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"

using sheerstone::cli::AudioFileReader;
using sheerstone::cli::parameterValue;
using sheerstone::cli::Settings;
using sheerstone::cli::UsageError;
using sheerstone::cli::withDrive;
using sheerstone::param::Id;

namespace {

// Every offline render, the learn's trials, the block loop of `measure` and the processor that
// `info` prepares all use this many frames per block.
constexpr int kBlockSamples = 4096;
// A render shows its progress bar only when the source is longer than this many seconds of frames.
// For example, at 48000 Hz that means more than 240000 frames.
constexpr double kProgressAfterSeconds = 5.0;
// The rate of the synthesised demo, and the rate `info` reports at when there is no --rate.
constexpr double kDefaultRate = 48000.0;
// A relative name, so the no-argument demo render lands in the current working directory.
constexpr const char* kDemoFileName = "sheerstone-demo.wav";

// OUT once a render has put it in place, so that a later failure can say it stands.
std::string completedOutput;
// Whether the command has put its answer on standard output.
bool answered = false;

// The command's answer (JSON, a table, the usage) on standard output.
void answer(const std::string& text) {
    // The flag is set before the write, so main checks standard output for loss only when a
    // command meant to answer there.
    answered = true;
    std::fputs(text.c_str(), stdout);
}

// Each command's synopsis and what its options do, for `sheerstone help CMD` and
// `sheerstone CMD --help`; the synopses together are the general usage.
struct CommandHelp {
    // Matched exactly and case-sensitively by findCommand. The synopsis ends in a newline and may
    // span lines. commandHelp puts the details after a blank line.
    const char* name;
    const char* synopsis;
    const char* details;
};

// The order here is the order of the general usage and of the names listed in errors. `help` and
// `--version` are not entries: run handles them before any lookup.
constexpr CommandHelp kCommands[] = {
    {"render",
     "sheerstone render IN OUT [--preset NAME|INDEX] [--learn] [--param ID=VALUE ...]\n"
     "                         [--engine KEY=VALUE ...] [--float] [--force] [-n|--no-clobber]\n",
     "Renders IN through the limiter into OUT and prints the output's metrics as JSON.\n"
     "  IN, OUT             audio files; '-' is standard input or output (a WAV)\n"
     "  OUT's extension     .wav (RF64 past 4 GiB), .rf64, .aiff/.aif/.aifc (up to 4 GiB), .flac, .caf\n"
     "  --preset P          start from a factory preset (sheerstone presets lists them)\n"
     "  --learn             learn DRIVE for the target on the whole file first\n"
     "  --param ID=VALUE    set a parameter in its own units (sheerstone help params)\n"
     "  --engine KEY=VALUE  set an engine key over the parameters' settings, for experts\n"
     "  --float             write 32-bit float instead of 24-bit (16-bit with dither=16-bit)\n"
     "  --force             replace a read-only OUT, or one only its owner may write\n"
     "  -n, --no-clobber    never replace an existing OUT\n"
     "  --                  the end of the options: what follows is IN and OUT\n"},
    {"album",
     "sheerstone album OUTDIR IN... [--gapless] [--learn] [--jobs N] [--format wav|flac|aiff|caf]\n"
     "                              [--preset NAME|INDEX] [--param ID=VALUE ...] [--engine KEY=VALUE ...]\n"
     "                              [--float] [--force]\n",
     "Masters the INs as one record: every track with the same settings and DRIVE, so that\n"
     "their loudness relative to each other stays, each written to OUTDIR under its own name\n"
     "with the format's extension, as long as its input and lined up with it. Prints the\n"
     "DRIVE, the learn and the metrics of every track and of the album as one line of JSON.\n"
     "Nothing in OUTDIR changes unless every track succeeds.\n"
     "  OUTDIR              the folder for the outputs; made when missing\n"
     "  --gapless           one continuous stream through one processor, cut at the track\n"
     "                      boundaries: the tracks laid end to end are the render of the INs\n"
     "                      laid end to end (one sample rate and channel count for all)\n"
     "  --learn             learn one DRIVE for the album's target: its integrated loudness\n"
     "                      gates all tracks' blocks together; short-term max is the album's\n"
     "                      loudest moment, PLR the album's\n"
     "  --jobs N            tracks rendered at once (default: the machine's cores); without\n"
     "                      --gapless only; the outputs are the same for any N\n"
     "  --format F          wav (the default), flac, aiff or caf\n"
     "  --float             write 32-bit float instead of 24-bit (16-bit with dither=16-bit)\n"
     "  --force             replace existing outputs, read-only ones too\n"},
    {"learn", "sheerstone learn [IN] [--preset NAME|INDEX] [--param ID=VALUE ...] [--engine KEY=VALUE ...]\n",
     "Learns the DRIVE that meets the target (target_kind, target_value) on the whole of IN,\n"
     "or of the built-in demo without IN, and prints it with the output's metrics as JSON.\n"},
    {"measure", "sheerstone measure IN ...\n",
     "Prints the metrics of each file, unprocessed, as one JSON line per file; with more\n"
     "than one file each line names its file as \"file\". '-' is standard input.\n"},
    {"params", "sheerstone params [--preset NAME|INDEX] [--param ID=VALUE ...] [--engine KEY=VALUE ...]\n",
     "Prints the engine settings the parameters give, as JSON; its keys are the --engine keys.\n"
     "Parameters: style, drive, ceiling, release, attack, punch, link, curve, contain,\n"
     "codec_margin_auto, listen, target_kind, target_value, dither, noise_shaping, quality,\n"
     "bypass (their ranges are in the README).\n"},
    {"info", "sheerstone info [--rate HZ] [--preset NAME|INDEX] [--param ID=VALUE ...]\n",
     "Prints the name, the versions, the latency and the tail at a sample rate (a whole\n"
     "number of Hz from 8000 to 768000; 48000 without --rate), as JSON.\n"},
    {"presets", "sheerstone presets\n", "Prints the factory presets and the settings each sets.\n"},
    {"snapshot",
     "sheerstone snapshot OUT.png [--size WIDTHxHEIGHT] [--seconds S] [--preset NAME|INDEX]\n"
     "                            [--param ID=VALUE ...] [--advanced] [-n|--no-clobber]\n",
     "Draws the editor after S seconds (0 to 600; 6) of the demo and writes it as a PNG.\n"
     "  --size              780x480, 1040x640 (the default), 1300x800, 1560x960 or 1664x1024\n"
     "  --advanced          with the advanced settings panel open\n"},
};

// A linear scan over kCommands. It returns nullptr for an unknown name, and every caller turns
// that into a UsageError.
const CommandHelp* findCommand(const std::string& name) {
    for (const auto& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

std::string commandNames() {
    std::string names;
    // Joins the names with commas, as in "render, album, learn, ..." in table order.
    for (const auto& c : kCommands) names += (names.empty() ? "" : ", ") + std::string(c.name);
    return names;
}

std::string usage() {
    // The first line covers running with no arguments. Each synopsis after it is indented by seven
    // spaces, which lines it up under "usage: ".
    std::string text = "usage: sheerstone                      render the built-in demo to sheerstone-demo.wav\n";
    for (const auto& c : kCommands) text += "       " + std::string(c.synopsis);
    text +=
        "       sheerstone --version\n"
        "sheerstone help COMMAND (or COMMAND --help) tells more about a command.\n";
    return text;
}

// The synopsis already ends in a newline, so the extra "\n" leaves a blank line before the
// details.
std::string commandHelp(const CommandHelp& c) { return "usage: " + std::string(c.synopsis) + "\n" + c.details; }

// Where rendered audio comes from: a file or the synthesised demo.
struct Source : sheerstone::cli::OfflineSource {
    // OutputFile compares this against OUT. bufferSource leaves it default-constructed.
    sheerstone::cli::FileIdentity identity;  // the input file, which OUT must not be
};

// A text bar on stderr that is redrawn in place with a carriage return and written only when the
// whole percentage changes. It draws nothing unless `shown` was true at construction.
class Progress {
public:
    explicit Progress(bool shown) : shown(shown) {}
    void update(juce::int64 done, juce::int64 total) {
        // A total of zero or less draws nothing, which also keeps the division below away from
        // zero.
        if (!shown || total <= 0) return;
        // Computed in 64-bit before the cast so that long files cannot overflow. For example,
        // 123456 of 480000 frames gives 12345600 / 480000 = 25 percent.
        const int percent = static_cast<int>(100 * done / total);
        // Skipping unchanged percentages keeps the output to at most 101 redraws.
        if (percent == last) return;
        last = percent;
        // For example, 25 percent fills 25 * 40 / 100 = 10 '#' and leaves 30 '.'.
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(kWidth - filled), '.').c_str(), percent);
        // The newline at 100 percent makes the next stderr message start on a line of its own.
        if (percent == 100) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    static constexpr int kWidth = 40;
    bool shown;
    // Starting at -1 means the first update draws, even at 0 percent.
    int last = -1;
};

std::unique_ptr<AudioFileReader> openReader(const std::string& path) { return std::make_unique<AudioFileReader>(path); }

// The read lambda captures the reader by reference, so the reader must outlive the Source and
// every call to its read. Each call fills the buffer's channels with `count` frames from frame
// `start`.
Source fileSource(AudioFileReader& reader) {
    Source s;
    s.sampleRate = reader.sampleRate();
    s.channels = reader.channels();
    s.length = reader.frames();
    s.identity = reader.identity();
    s.read = [&reader](juce::AudioBuffer<float>& into, juce::int64 start, int count) {
        reader.read(into.getArrayOfWritePointers(), start, count);
    };
    return s;
}

// Audio already in memory (the demo).
Source bufferSource(const juce::AudioBuffer<float>& buffer, double sampleRate) {
    Source s;
    // Assigning the base part fills in rate, channels, length and read from the buffer. The
    // identity stays default-constructed.
    static_cast<sheerstone::cli::OfflineSource&>(s) = sheerstone::cli::OfflineSource::of(buffer, sampleRate);
    return s;
}

// A factory preset first, then the --param values over it.
std::unique_ptr<SheerstoneAudioProcessor> makeProcessor(const Settings& settings, int preset = -1) {
    // A new processor per call, so every render and every learn trial starts from a freshly built
    // state.
    auto processor = std::make_unique<SheerstoneAudioProcessor>();
    // The preset is loaded before the parameters are applied, so --param values override what the
    // preset set. The default of -1 loads none.
    if (preset >= 0) processor->loadPreset(preset);
    sheerstone::cli::applyParameters(processor->state(), settings);
    // The engine override is set after the parameters, so --engine keys sit over what the
    // parameters give.
    processor->setEngineOverride(sheerstone::cli::engineOverride(settings));
    return processor;
}

// OUT's format for the word length the settings give, refused when the render would
// not fit in it.
int outputFormat(const Source& source, const std::string& outPath, SheerstoneAudioProcessor& processor,
                 bool floatOutput) {
    // The dither parameter picks the word length: --float gives 32, a dither of 2 or more gives
    // 16, anything else 24. For example, a dither of 1 without --float writes 24-bit.
    const int dither = juce::roundToInt(parameterValue(processor.state(), Id::dither));
    const int format = sheerstone::cli::AudioFileWriter::formatFor(outPath, floatOutput ? 32 : dither >= 2 ? 16 : 24);
    // The size check uses the source's full length, so an output too large for the format is
    // refused before any audio is rendered.
    sheerstone::cli::AudioFileWriter::checkSize(outPath, format, source.sampleRate, source.channels, source.length);
    return format;
}

// Runs the source through the processor offline with latency compensation and returns
// the output's metrics JSON. With an output path the output is written to a hidden
// partial file that replaces OUT only once it is complete; without one it is only
// measured.
std::string render(const Source& source, const std::string& outPath, const Settings& settings, bool floatOutput,
                   int preset = -1, sheerstone::cli::OutputPolicy policy = {}) {
    // The DRIVE is whatever the settings carry, including a learned DRIVE that withDrive put in.
    auto processor = makeProcessor(settings, preset);

    // An empty path measures without writing. The writer, the output callback and the commit are
    // all skipped.
    const bool writing = !outPath.empty();
    const int dither = juce::roundToInt(parameterValue(processor->state(), Id::dither));
    std::unique_ptr<sheerstone::cli::OutputFile> out;
    int format = 0;
    if (writing) {
        // OUT itself first (a folder, the input, read-only), then its format and size.
        out = std::make_unique<sheerstone::cli::OutputFile>(outPath, source.identity, policy);
        format = outputFormat(source, outPath, *processor, floatOutput);
        if (juce::roundToInt(parameterValue(processor->state(), Id::listen)) != 0)
            std::fputs("sheerstone: listen modes are for monitoring; the render is Normal\n", stderr);
        if (floatOutput && dither > 0)
            std::fprintf(stderr,
                         "sheerstone: --float with %d-bit dither writes the dithered %d-bit values as 32-bit "
                         "float, as the plug-in hands them to a host\n",
                         dither >= 2 ? 16 : 24, dither >= 2 ? 16 : 24);
    }

    std::unique_ptr<sheerstone::cli::AudioFileWriter> writer;
    // Reused on every block: it holds each channel's read pointer, offset to the block's first
    // frame to write.
    std::vector<const float*> channels(static_cast<size_t>(source.channels));
    sheerstone::cli::OutputBlock output;
    if (writing) {
        // The writer is given the total length up front along with OUT's descriptor, and it
        // reports write errors through the OutputFile's handler.
        writer = std::make_unique<sheerstone::cli::AudioFileWriter>(
            out->descriptor(), format, source.sampleRate, source.channels, source.length, out->writeFailure());
        // renderOffline hands over a block plus an offset and a count. Only `count` frames from
        // `start` in each channel go to the file.
        output = [&](const juce::AudioBuffer<float>& block, int start, int count) {
            for (int ch = 0; ch < source.channels; ++ch)
                channels[static_cast<size_t>(ch)] = block.getReadPointer(ch, start);
            writer->write(channels.data(), count);
        };
    }

    // A progress bar only for long files, and only when someone watches the terminal.
    Progress progress(source.length > kProgressAfterSeconds * source.sampleRate && isatty(STDERR_FILENO));
    // The processor, the source, the block size, the output callback and a progress callback go
    // in; the output's metrics come back after the whole source has been processed.
    const auto metrics = sheerstone::cli::renderOffline(
        *processor, source, kBlockSamples, output,
        [&progress](juce::int64 done, juce::int64 total) { progress.update(done, total); });
    // finish runs before commit, so the file is complete before it replaces OUT.
    if (writer != nullptr) {
        writer->finish();
        out->commit();
        // Only a named file is recorded, since output sent to standard output has no file for
        // main's failure message to point at.
        if (!out->toStandardOutput()) completedOutput = outPath;
    }
    return metrics.toJson();
}

// --preset NAME|INDEX, taken out of the arguments; -1 when absent.
int takePreset(std::vector<std::string>& args) {
    int preset = -1;
    for (size_t i = 0; i < args.size();) {
        if (args[i] != "--preset") {
            ++i;
            continue;
        }
        // A --preset that is the last argument has no value to take.
        if (i + 1 >= args.size()) throw UsageError("--preset expects a preset name or number (0 to 14)");
        // A preset of 0 or more means one was already taken earlier in the scan.
        if (preset >= 0)
            throw UsageError("--preset is given twice (" +
                             sheerstone::cli::quotedValue(
                                 std::string(sheerstone::presets::kFactory[static_cast<size_t>(preset)].name)) +
                             " and " + sheerstone::cli::quotedValue(args[i + 1]) + ")");
        // find accepts a preset's name or its index and returns a negative value when neither
        // matches.
        preset = sheerstone::presets::find(args[i + 1]);
        if (preset < 0)
            throw UsageError("no factory preset '" + args[i + 1] + "'; the presets are " +
                             sheerstone::cli::presetNames() + " (sheerstone presets shows their settings)");
        // The pair is erased without advancing i, so the argument that moves into position i is
        // examined next.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    }
    return preset;
}

// The whole source in memory, so that the learn's renders never decode the file again.
juce::AudioBuffer<float> wholeSource(const Source& source) {
    // AudioBuffer sizes are ints. At 48000 Hz this limit is about 12.4 hours of audio.
    if (source.length > std::numeric_limits<int>::max()) throw UsageError("the input is too long to learn on");
    juce::AudioBuffer<float> audio;
    try {
        // A very large input can fail to allocate here, and that failure becomes a usage error
        // instead of an uncaught bad_alloc.
        audio.setSize(source.channels, static_cast<int>(source.length));
    } catch (const std::bad_alloc&) {
        throw UsageError("not enough memory to hold the input for learning");
    }
    // An empty source skips the read, and the empty buffer then reaches learnOnWholeFile.
    if (source.length > 0) source.read(audio, 0, static_cast<int>(source.length));
    return audio;
}

// Learn on the whole source: every trial renders it with the preset, the settings
// and the trial's DRIVE, exactly as `render` would.
sheerstone::cli::WholeFileLearn learnOnWholeSource(const Source& source, const Settings& settings, int preset) {
    // Bypassed, the output is the input at any DRIVE: nothing to learn, and no target to blame.
    if (parameterValue(makeProcessor(settings, preset)->state(), Id::bypass) >= 0.5f)
        throw UsageError("bypass is on, so DRIVE changes nothing to learn from; learn with bypass off");
    // The audio must stay alive until learnOnWholeFile returns, because every trial renders from
    // it.
    const juce::AudioBuffer<float> audio = wholeSource(source);
    // Each trial builds a new processor from the same preset and settings with only DRIVE
    // replaced. The lambda captures by reference, which holds because the call finishes before
    // this function returns. With `true`, each render is reported on stderr.
    return sheerstone::cli::learnOnWholeFile(
        audio, source.sampleRate, [&](double drive) { return makeProcessor(withDrive(settings, drive), preset); },
        kBlockSamples, true);
}

// Measures the unprocessed file block by block at its own rate, without a processor, so no
// settings take part.
std::string measure(const std::string& inPath) {
    auto reader = openReader(inPath);
    kalmor::limiter::Analyzer analyzer;
    if (!analyzer.prepare(reader->sampleRate()))
        throw UsageError("cannot measure at " + std::to_string(reader->sampleRate()) +
                         " Hz, outside the supported range (8000 to 768000 Hz)");
    juce::AudioBuffer<float> block(reader->channels(), kBlockSamples);
    std::vector<float> silence(kBlockSamples, 0.0f);
    for (juce::int64 done = 0; done < reader->frames();) {
        // The last block is shorter. For example, 10000 frames are read as 4096, 4096 and 1808.
        const int n = static_cast<int>(std::min<juce::int64>(kBlockSamples, reader->frames() - done));
        reader->read(block.getArrayOfWritePointers(), done, n);
        sheerstone::cli::measureFrames(analyzer, block, 0, n, silence);
        done += n;
    }
    return analyzer.finish().toJson();
}

std::string info(double rate, const Settings& settings, int preset) {
    // The processor is prepared at the requested rate, so the latency and tail reported are the
    // ones for that rate.
    auto processor = makeProcessor(settings, preset);
    processor->setRateAndBufferSizeDetails(rate, kBlockSamples);
    processor->prepareToPlay(rate, kBlockSamples);
    char text[512];
    std::snprintf(text, sizeof text,
                  "{\"name\":\"%s\",\"version\":\"%s\",\"engine_version\":\"%s\",\"sample_rate\":%.17g,"
                  "\"latency_samples\":%d,\"tail_seconds\":%.17g}",
                  processor->getName().toRawUTF8(), JucePlugin_VersionString, kalmor::limiter::versionString(), rate,
                  processor->getLatencySamples(), processor->getTailLengthSeconds());
    return text;
}

// A sample rate is a whole number of Hz, as every audio file states it.
double parseRate(const std::string& text) {
    // The quoted text is kept as a prefix shared by every message below.
    const std::string shown = "sample rate " + sheerstone::cli::quotedValue(text);
    // The length is checked before parsing, so an overlong string gets its own message.
    if (text.size() > sheerstone::cli::kMaxDecimalLength)
        throw UsageError(shown + " out of range (8000 to 768000 Hz), longer than the " +
                         std::to_string(sheerstone::cli::kMaxDecimalLength) + " characters a number may have");
    double rate = 0.0;
    if (!sheerstone::cli::parseDecimal(text, rate)) throw UsageError(shown + " is not a number");
    // Fractions are refused: "44100.5" is not a whole number.
    if (rate != std::floor(rate)) throw UsageError(shown + " is not a whole number of Hz");
    // The negated form also refuses a NaN, which fails both comparisons.
    if (!(rate >= 8000.0 && rate <= 768000.0)) throw UsageError(shown + " out of range (8000 to 768000 Hz)");
    return rate;
}

int run(const std::vector<std::string>& args) {
    // With no arguments, the demo is rendered at the default rate with default settings, no preset
    // and 24-bit output into the current directory.
    if (args.empty()) {
        const juce::AudioBuffer<float> demo = sheerstone::cli::demoProgramme(kDefaultRate);
        const Source source = bufferSource(demo, kDefaultRate);
        const std::string json = render(source, kDemoFileName, Settings{}, false);
        answer(json + "\n");
        std::fprintf(
            stderr, "sheerstone: rendered the demo programme to %s\n",
            juce::File::getCurrentWorkingDirectory().getChildFile(kDemoFileName).getFullPathName().toRawUTF8());
        return 0;
    }

    const std::string& command = args[0];
    if (command == "--version") {
        answer(std::string("sheerstone ") + JucePlugin_VersionString + " (engine " + kalmor::limiter::versionString() +
               ")\n");
        return 0;
    }
    if (command == "-h" || command == "--help" || command == "help") {
        // Only `help CMD` may carry a second argument, so `--help render` is refused.
        if (args.size() > 2 || (args.size() == 2 && command != "help"))
            throw UsageError("help takes one command at most");
        if (args.size() == 1) {
            answer(usage());
            return 0;
        }
        const CommandHelp* help = findCommand(args[1]);
        if (help == nullptr) throw UsageError("no command '" + args[1] + "' (" + commandNames() + ")");
        answer(commandHelp(*help));
        return 0;
    }
    const CommandHelp* help = findCommand(command);
    if (help == nullptr) throw UsageError("unknown command '" + command + "' (" + commandNames() + ")");

    // `--` ends the options: what follows are files, whatever their names.
    const auto end = std::find(args.begin() + 1, args.end(), "--");
    // Options are the arguments between the command and the first "--". Operands are the ones
    // after it, and there are none when no "--" is given.
    const std::vector<std::string> options(args.begin() + 1, end);
    const std::vector<std::string> operands(end == args.end() ? end : end + 1, args.end());
    // --help or -h anywhere among the options answers with the command's help before any setting
    // is parsed, so even invalid settings are ignored.
    if (std::find(options.begin(), options.end(), "--help") != options.end() ||
        std::find(options.begin(), options.end(), "-h") != options.end()) {
        answer(commandHelp(*help));
        return 0;
    }
    Settings settings;
    // --param and --engine pairs are taken into `settings`; the remaining arguments come back in
    // order.
    std::vector<std::string> rest = sheerstone::cli::takeSettings(options, 0, settings);

    // For `measure` and `presets`, a --preset stays in `rest`, and filesOf then refuses it as an
    // unknown option.
    const bool takesPreset = command == "render" || command == "learn" || command == "params" || command == "info" ||
                             command == "snapshot" || command == "album";
    const int preset = takesPreset ? takePreset(rest) : -1;
    // The command's own options are taken out of `rest`; what remains, and every operand,
    // are its files.
    const auto flag = [&rest](std::initializer_list<const char*> names) {
        // Every occurrence of each name is removed, so a repeated flag is accepted, and the lambda
        // returns whether any was found.
        bool given = false;
        for (const char* name : names)
            for (auto at = std::find(rest.begin(), rest.end(), name); at != rest.end();
                 at = std::find(rest.begin(), rest.end(), name)) {
                rest.erase(at);
                given = true;
            }
        return given;
    };
    // Anything left in `rest` that starts with '-' and is longer than one character is an unknown
    // option, while "-" alone stays a file. Operands after "--" are not checked, so a file named
    // "-x" can follow it.
    const auto filesOf = [&rest, &operands]() {
        for (const auto& a : rest)
            if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option '" + a + "'");
        std::vector<std::string> all = rest;
        all.insert(all.end(), operands.begin(), operands.end());
        return all;
    };
    if (command == "render") {
        // The order of the flag calls does not matter, because each removes only its own names.
        const bool floatOutput = flag({"--float"}), learnFirst = flag({"--learn"});
        sheerstone::cli::OutputPolicy policy;
        policy.force = flag({"--force"});
        policy.noClobber = flag({"-n", "--no-clobber"});
        const std::vector<std::string> files = filesOf();
        if (files.size() != 2) throw UsageError("render expects IN and OUT");
        auto reader = openReader(files[0]);
        // The source reads through `reader`, which lives until this branch returns.
        const Source source = fileSource(*reader);
        // Refuse OUT before a learn that may take a while, not after it.
        sheerstone::cli::OutputFile::check(files[1], source.identity, policy);
        // The format and size are checked with a throwaway processor before the learn. The result
        // is discarded, and render checks them again with its own processor.
        outputFormat(source, files[1], *makeProcessor(settings, preset), floatOutput);
        std::string learnSummary;
        if (learnFirst) {
            const auto learned = learnOnWholeSource(source, settings, preset);
            // DRIVE is printed with two decimals. "closest" means the search ended without meeting
            // the target. The count is the number of trial renders.
            std::fprintf(stderr, "sheerstone: Learn set DRIVE to %.2f dB (%s in %d renders)\n", learned.result.drive,
                         learned.result.met() ? "target met" : "closest",
                         static_cast<int>(learned.result.trials.size()));
            // From here on the settings carry the learned DRIVE, so the final render uses it.
            settings = withDrive(settings, learned.result.drive);
            learnSummary = sheerstone::cli::learnSummaryJson(learned);
        }
        // The JSON ends in '}'. When there is a learn summary, it goes in just before that brace
        // as a member named "learn".
        std::string json = render(source, files[1], settings, floatOutput, preset, policy);
        // The learn rides along as the last member of the metrics object.
        if (!learnSummary.empty()) json.insert(json.size() - 1, ",\"learn\":" + learnSummary);
        // Audio on standard output leaves the metrics to standard error.
        if (files[1] == "-")
            std::fprintf(stderr, "%s\n", json.c_str());
        else
            answer(json + "\n");
        return 0;
    }
    if (command == "album") {
        sheerstone::cli::AlbumRequest request;
        request.settings = settings;
        request.gapless = flag({"--gapless"});
        request.learn = flag({"--learn"});
        request.floatOutput = flag({"--float"});
        request.force = flag({"--force"});
        // hardware_concurrency may return 0, and taking the larger with 1 keeps at least one job.
        request.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        request.blockSamples = kBlockSamples;
        // The preset is captured by value, so the callback does not depend on run's locals.
        request.makeProcessor = [preset](const Settings& s) { return makeProcessor(s, preset); };
        // Works like takePreset: each --jobs or --format is removed together with its value, and i
        // is not advanced after an erase.
        for (size_t i = 0; i < rest.size();) {
            const std::string& a = rest[i];
            if (a != "--jobs" && a != "--format") {
                ++i;
                continue;
            }
            if (i + 1 >= rest.size())
                throw UsageError(a == "--jobs" ? "--jobs expects a number of tracks rendered at once"
                                               : "--format expects wav, flac, aiff or caf");
            // The value is copied because the erase below shifts `rest`; `a` refers into `rest`
            // and is used only before the erase.
            const std::string value = rest[i + 1];
            if (a == "--jobs") {
                double jobs = 0.0;
                // For example, "4" is accepted, while "0", "2.5" and "2000" are refused.
                if (!sheerstone::cli::parseDecimal(value, jobs) || jobs != std::floor(jobs) || jobs < 1.0 ||
                    jobs > 1024.0)
                    throw UsageError("--jobs expects a whole number from 1 to 1024, not " +
                                     sheerstone::cli::quotedValue(value));
                request.jobs = static_cast<int>(jobs);
            } else {
                if (value != "wav" && value != "flac" && value != "aiff" && value != "caf")
                    throw UsageError("--format expects wav, flac, aiff or caf, not " +
                                     sheerstone::cli::quotedValue(value));
                request.extension = value;
            }
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i),
                       rest.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        }
        const std::vector<std::string> files = filesOf();
        // The first file is OUTDIR and the rest are the tracks. This only checks that OUTDIR is
        // present.
        if (files.empty()) throw UsageError("album expects OUTDIR and one or more input files");
        request.outFolder = files[0];
        request.inputs.assign(files.begin() + 1, files.end());
        answer(sheerstone::cli::renderAlbum(request) + "\n");
        return 0;
    }
    if (command == "learn") {
        rest = filesOf();
        if (rest.size() > 1) throw UsageError("learn expects one file (none: the built-in demo)");
        std::unique_ptr<AudioFileReader> reader;
        juce::AudioBuffer<float> demo;
        Source source;
        // The demo buffer and the reader are declared before the source, in this scope, so that
        // whatever the source reads from lives as long as the learn.
        if (rest.empty()) {
            demo = sheerstone::cli::demoProgramme(kDefaultRate);
            source = bufferSource(demo, kDefaultRate);
        } else {
            reader = openReader(rest[0]);
            source = fileSource(*reader);
        }
        // The search's own render at the learned DRIVE already holds the output's metrics.
        answer(sheerstone::cli::learnJson(learnOnWholeSource(source, settings, preset)) + "\n");
        return 0;
    }
    if (command == "measure") {
        // Settings are refused because measuring involves no processor. A --preset stays in
        // `rest`, and filesOf refuses it.
        if (!settings.parameters.empty() || !settings.engineKeys.empty()) throw UsageError("measure takes no settings");
        const std::vector<std::string> files = filesOf();
        if (files.empty()) throw UsageError("measure expects one or more files");
        // Standard input can be read only once, so it may appear once.
        if (std::count(files.begin(), files.end(), "-") > 1) throw UsageError("standard input can be measured once");
        // Every file is measured, even after one that is refused; the refusal is told on
        // stderr and makes the exit code 2.
        int code = 0;
        // Each file has its own try, so one refused file does not stop the ones after it.
        for (const auto& file : files) {
            try {
                std::string json = measure(file);
                // The "file" member is added only when there are several files. It goes in before
                // the closing brace, with the name escaped as a JSON string.
                if (files.size() > 1)
                    json.insert(json.size() - 1,
                                ",\"file\":" + juce::JSON::toString(juce::var(juce::String(file))).toStdString());
                answer(json + "\n");
            } catch (const std::exception& e) {
                // Flushing first makes the earlier files' lines appear before the error when
                // stdout and stderr share a terminal.
                std::fflush(stdout);
                std::fprintf(stderr, "sheerstone: %s\n", e.what());
                code = 2;
            }
        }
        return code;
    }
    if (command == "params") {
        rest = filesOf();
        if (!rest.empty()) throw UsageError("unexpected argument '" + rest[0] + "'");
        answer(makeProcessor(settings, preset)->currentEngineSettings(0.0).toJson() + "\n");
        return 0;
    }
    if (command == "info") {
        // Operands are joined to `rest`, so arguments after "--" are refused like any other. Only
        // --rate pairs are accepted, and the last --rate wins.
        rest.insert(rest.end(), operands.begin(), operands.end());
        double rate = kDefaultRate;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] != "--rate") throw UsageError("unexpected argument '" + rest[i] + "'");
            if (i + 1 >= rest.size()) throw UsageError("--rate expects a sample rate in Hz");
            rate = parseRate(rest[++i]);
        }
        answer(info(rate, settings, preset) + "\n");
        return 0;
    }
    if (command == "presets") {
        // filesOf also refuses a --preset, since presets does not take one.
        if (!settings.parameters.empty() || !settings.engineKeys.empty() || !filesOf().empty())
            throw UsageError("presets takes no arguments");
        answer(sheerstone::cli::presetTable());
        return 0;
    }
    if (command == "snapshot") {
        sheerstone::cli::SnapshotRequest request;
        request.settings = settings;
        request.preset = preset;
        request.policy.noClobber = flag({"-n", "--no-clobber"});
        request.advancedOpen = flag({"--advanced"});
        std::vector<std::string> files;
        // Arguments other than --size and --seconds become candidate files. The option branches
        // consume their value through ++i.
        for (size_t i = 0; i < rest.size(); ++i) {
            const std::string& a = rest[i];
            if (a != "--size" && a != "--seconds") {
                files.push_back(a);
                continue;
            }
            if (i + 1 >= rest.size()) throw UsageError(a + " expects a value");
            const std::string& value = rest[++i];
            if (a == "--size") {
                request.width = sheerstone::cli::snapshotWidth(value);
            } else {
                double seconds = 0.0;
                // The seconds need not be whole; only 0 to 600 is required.
                if (!sheerstone::cli::parseDecimal(value, seconds) || seconds < 0.0 || seconds > 600.0)
                    throw UsageError("--seconds expects 0 to 600, not " + sheerstone::cli::quotedValue(value));
                request.seconds = seconds;
            }
        }
        // The leftovers go back into `rest`, so filesOf checks them for unknown options and
        // appends the operands.
        rest = files;
        files = filesOf();
        if (files.size() != 1) throw UsageError("snapshot expects one OUT.png");
        request.output = files[0];
        const auto [width, height] = sheerstone::cli::writeSnapshot(request);
        char text[128];
        // The text starts with a comma and closes the object. It is appended after the escaped
        // path, and %g prints 6 seconds as "6".
        std::snprintf(text, sizeof text, ",\"width\":%d,\"height\":%d,\"seconds\":%g}\n", width, height,
                      request.seconds);
        answer("{\"snapshot\":" + juce::JSON::toString(juce::var(juce::String(request.output))).toStdString() + text);
        return 0;
    }
    throw UsageError("unknown command '" + command + "' (" + commandNames() + ")");
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file, so that nothing takes the place of a closed one.
    sheerstone::cli::standard_streams::secure();
    sheerstone::cli::interruption::install();
    // The parameter state and the processor run timers, which need a message manager.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    try {
        // The return value of run is the exit code, unless the check below finds that standard
        // output was lost.
        const int code = run(std::vector<std::string>(argv + 1, argv + argc));
        // The JSON is the command's answer: lost on a full disk or a closed pipe, it is a
        // failure, not a success.
        errno = 0;
        // Standard output is checked only when something was meant to go there. A stream found
        // closed is a failure on its own.
        const bool closed = answered && sheerstone::cli::standard_streams::wasClosed(STDOUT_FILENO);
        // The flush surfaces buffered write errors, and ferror catches errors from earlier writes.
        if (closed || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            // errno is copied before anything else can change it. When it is 0, the message gives
            // no reason.
            const int error = errno;
            const std::string why = closed       ? ": it is closed"
                                    : error != 0 ? std::string(": ") + std::strerror(error)
                                                 : "";
            // When a render has committed OUT, the message says the file stands, so only the JSON
            // is lost.
            const std::string written =
                completedOutput.empty() ? "" : " ('" + completedOutput + "' is written and complete)";
            std::fprintf(stderr, "sheerstone: cannot write to standard output%s%s\n", why.c_str(), written.c_str());
            return 2;
        }
        return code;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "sheerstone: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sheerstone: %s\n", e.what());
        return 2;
    }
}
