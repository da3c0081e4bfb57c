/*
 * Renders a list of audio files as an album into one output folder and returns a JSON report of
 * the drive, album and per-track metrics. Album::run checks every input and output first,
 * optionally loads the whole album into memory to learn one DRIVE for all of it, creates the
 * folder, then renders either each track through its own processor on a small thread pool
 * (runTasks) or all tracks as one joined stream through a single processor cut back into per-track
 * files. Album loudness comes from pooling every track's gating blocks, while peaks come from the
 * loudest track. Outputs are staged while rendering and placed together only once every track has
 * succeeded; on any failure they and the folders made for them are removed. AlbumProgress gathers
 * frame counts from render threads and draws one percentage line on stderr from the calling
 * thread.
 */
#include "cli/Album.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "cli/AudioFileReader.h"
#include "cli/AudioFileWriter.h"
#include "cli/OfflineRender.h"
#include "cli/OutputFile.h"
#include "cli/WholeFileLearn.h"
#include "limiter/Loudness.h"
#include "plugin/PluginProcessor.h"

namespace sheerstone::cli {

namespace {

using kalmor::limiter::Loudness;
using kalmor::limiter::Metrics;

// Sentinel put into an album loudness metric whose computed value is not finite, so the report
// never carries an infinity or NaN.
constexpr double kMissing = -1e300;
// Threshold for recognising the sentinel: any value above it is a real measurement, so a test need
// not match kMissing exactly.
constexpr double kMissingBelow = -1e299;
// Frames read from a file at a time when an album is loaded for a learn.
constexpr int kLoadFrames = 1 << 16;

std::string named(const std::string& path) { return "'" + path + "'"; }

// Serialises through JUCE's JSON writer, so the result carries its own quotes and escapes any
// quote or backslash in a path.
std::string jsonString(const std::string& text) {
    return juce::JSON::toString(juce::var(juce::String(text))).toStdString();
}

// A metrics object's members without its braces, to be extended.
std::string fieldsOf(const Metrics& m) {
    const std::string json = m.toJson();
    // toJson yields a whole object such as {"a":1}; dropping its first and last characters leaves
    // "a":1, so report can append more members inside braces of its own.
    return json.substr(1, json.size() - 2);
}

std::string baseOf(const std::string& path) {
    // "music/one.wav" gives "one.wav"; a path with no slash is returned whole.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An album opens all its tracks at once; a catalogue may pass the usual 1024 descriptors.
void raiseOpenFileLimit() {
    rlimit limit{};
    // Raises only the soft limit and only up to the hard one; a failing setrlimit is ignored, and
    // an open that then runs out of descriptors reports its own error.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The album's metrics from its tracks': their gating blocks pooled, so that the album's
// integrated loudness and range are those of all its 400 ms blocks gated together; its
// peaks are the loudest track's.
Metrics albumMetrics(const std::vector<Metrics>& tracks, const std::vector<Loudness::Blocks>& blocks) {
    std::vector<const Loudness::Blocks*> parts;
    for (const auto& b : blocks) parts.push_back(&b);
    // One pooled set of blocks from all tracks, so gating is applied across the album rather than
    // averaging per-track results.
    const Loudness::Blocks pooled = Loudness::pool(parts.data(), static_cast<int>(parts.size()));
    const auto orMissing = [](double v) { return std::isfinite(v) ? v : kMissing; };
    Metrics album;
    album.integratedLufs = orMissing(Loudness::integratedLufsOf(pooled.integrated));
    album.maxShortTermLufs = orMissing(Loudness::lufsOfPower(pooled.maxShortTermPower));
    album.maxMomentaryLufs = orMissing(Loudness::lufsOfPower(pooled.maxMomentaryPower));
    const double range = Loudness::loudnessRangeLuOf(pooled.range);
    // An unmeasurable range is reported as 0 LU, not as the missing sentinel.
    album.lraLu = std::isfinite(range) ? range : 0.0;
    // Peaks start from Metrics' own defaults and take the highest of each kind over all tracks.
    for (const auto& t : tracks) {
        album.samplePeakDb = std::max(album.samplePeakDb, t.samplePeakDb);
        album.truePeakDb = std::max(album.truePeakDb, t.truePeakDb);
        album.truePeakAnnex2Db = std::max(album.truePeakAnnex2Db, t.truePeakAnnex2Db);
        album.foldDownTruePeakDb = std::max(album.foldDownTruePeakDb, t.foldDownTruePeakDb);
    }
    // PLR is true peak minus integrated loudness, e.g. -1.0 dBTP and -9.0 LUFS give 8.0 dB; if
    // either is the sentinel it is 0.
    album.plrDb = album.truePeakDb > kMissingBelow && album.integratedLufs > kMissingBelow
                      ? album.truePeakDb - album.integratedLufs
                      : 0.0;
    return album;
}

using Task = std::function<void()>;

// Runs tasks 0 .. count-1, at most `threads` at once, started in the order of their
// index. Each task is made on the calling thread, which builds the processors (JUCE
// objects are made and destroyed on the message thread), runs on a thread of its own,
// and is destroyed on the calling thread again; `waiting` runs on the calling thread
// whenever it waits (the progress line). After a failure no further task starts; once
// the running ones have ended, the failure of the lowest index is thrown.
void runTasks(int count, int threads, const std::function<Task(int)>& make, const std::function<void()>& waiting) {
    // One per task: its thread, the callable it runs, and what the worker reports back under the
    // lock.
    struct Slot {
        std::thread thread;
        Task task;
        bool done = false;
        std::exception_ptr error;
    };
    // Sized once and never resized, so the references workers take into it stay valid for the
    // whole call.
    std::vector<Slot> slots(static_cast<size_t>(count));
    std::mutex lock;
    std::condition_variable changed;
    // next is the index to start, running counts threads not yet joined, finished is raised by
    // workers and reaped by this thread; finished > reaped means a thread is ready to join.
    int next = 0, running = 0, finished = 0, reaped = 0;
    bool failed = false;
    for (;;) {
        // done is read under the lock because the worker writes it; the join happens outside, and
        // clearing task afterwards destroys the callable, and any processor it holds, on this
        // thread.
        for (auto& slot : slots) {
            bool done = false;
            {
                const std::lock_guard<std::mutex> held(lock);
                done = slot.done && slot.thread.joinable();
            }
            if (!done) continue;
            slot.thread.join();
            slot.task = nullptr;
            --running;
            ++reaped;
        }
        bool stop = false;
        {
            const std::lock_guard<std::mutex> held(lock);
            stop = failed;
        }
        // At most one task starts per pass, and the loop goes back to reaping before starting
        // another, so no more than `threads` are ever unjoined.
        if (!stop && next < count && running < threads) {
            const int k = next++;
            Slot& slot = slots[static_cast<size_t>(k)];
            try {
                slot.task = make(k);
                // Captures locals by reference; they outlive the thread because the loop only ends
                // when running is 0, i.e. every started thread has been joined.
                slot.thread = std::thread([&, k] {
                    Slot& mine = slots[static_cast<size_t>(k)];
                    std::exception_ptr error;
                    try {
                        mine.task();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    // The lock is taken only after the task has ended, so a slow task never blocks
                    // the caller's reaping or the other workers.
                    const std::lock_guard<std::mutex> held(lock);
                    mine.error = error;
                    mine.done = true;
                    failed = failed || error != nullptr;
                    ++finished;
                    changed.notify_all();
                });
                ++running;
            } catch (...) {
                slot.task = nullptr;
                const std::lock_guard<std::mutex> held(lock);
                slot.error = std::current_exception();
                failed = true;
            }
            continue;
        }
        // Reached only when nothing more may start (all started, or a failure stopped new ones)
        // and every thread has been joined.
        if (running == 0) break;
        {
            std::unique_lock<std::mutex> held(lock);
            // Wakes on a finished task or after 100 ms at most, so waiting() redraws progress
            // regularly even while no task ends.
            changed.wait_for(held, std::chrono::milliseconds(100), [&] { return finished > reaped; });
        }
        if (waiting) waiting();
    }
    // Slots are scanned by index, so if tasks 2 and 5 both failed, task 2's exception is the one
    // thrown.
    for (auto& slot : slots)
        if (slot.error) std::rethrow_exception(slot.error);
}

// The progress line on a terminal: the track being rendered and the share of the album
// done. Renders report from their threads; the line is drawn on the calling thread.
class AlbumProgress {
public:
    // done holds one atomic frame count per track so render threads can report without a lock;
    // total is the album's length in frames.
    AlbumProgress(const std::vector<juce::int64>& lengths, bool shown)
        : lengths(lengths), done(lengths.size()), shown(shown) {
        for (const auto l : lengths) total += l;
    }

    // Called before each render pass (every learn trial and the final render), since each starts
    // from zero frames done.
    void start(const std::string& what) {
        label = what;
        for (auto& d : done) d.store(0);
        latest.store(0);
        lastShown = -1;
    }

    // Each track's callback clamps its count to the track's length and only ever raises latest,
    // via the compare-exchange loop, to the highest track index that has reported.
    RenderProgress of(int track) {
        return [this, track](juce::int64 frames, juce::int64) {
            done[static_cast<size_t>(track)].store(std::min(frames, lengths[static_cast<size_t>(track)]));
            for (int seen = latest.load(); seen < track && !latest.compare_exchange_weak(seen, track);) {
            }
        };
    }

    // For one stream through all tracks: `frames` of the joined album.
    void joined(juce::int64 frames) {
        juce::int64 begin = 0;
        for (size_t k = 0; k < lengths.size(); ++k) {
            done[k].store(std::clamp<juce::int64>(frames - begin, 0, lengths[k]));
            if (frames >= begin) latest.store(static_cast<int>(k));
            begin += lengths[k];
        }
        draw();
    }

    void draw() {
        if (!shown) return;
        juce::int64 sum = 0;
        for (const auto& d : done) sum += d.load();
        // An empty album counts as 100 %, which also keeps the division clear of zero.
        const int percent = total > 0 ? static_cast<int>(100 * sum / total) : 100;
        const int track = latest.load();
        // Percent and track packed into one key, e.g. 42 % on track index 3 gives 4200003, so the
        // line is only redrawn when either changes.
        if (percent * 100000 + track == lastShown) return;
        lastShown = percent * 100000 + track;
        std::fprintf(stderr, "\rsheerstone: %s: track %d of %zu, %3d %%   ", label.c_str(), track + 1, lengths.size(),
                     percent);
        std::fflush(stderr);
        drawn = true;
    }

    // Wipes the line, so that what follows starts on a clean one.
    void clear() {
        if (!drawn) return;
        // Overwrites the line with 72 spaces and returns the cursor; resetting lastShown makes the
        // next draw print even if nothing changed.
        std::fprintf(stderr, "\r%*s\r", 72, "");
        std::fflush(stderr);
        drawn = false;
        lastShown = -1;
    }

private:
    std::vector<juce::int64> lengths;
    std::vector<std::atomic<juce::int64>> done;
    std::atomic<int> latest{0};
    juce::int64 total = 0;
    std::string label;
    bool shown;
    bool drawn = false;
    long long lastShown = -1;
};

// One input file and everything derived from it; audio is filled only when a learn loads separate
// tracks, and out holds the staged output until placeAll.
struct Track {
    std::string input;   // as given
    std::string output;  // OUTDIR/NAME.EXT
    std::unique_ptr<AudioFileReader> reader;
    juce::AudioBuffer<float> audio;  // the whole track, for a learn
    juce::int64 length = 0;
    Metrics metrics;
    Loudness::Blocks blocks;
    std::unique_ptr<OutputFile> out;
};

// Holds the request by reference, so the request must outlive the Album; settings is a copy that a
// learn rewrites with its DRIVE.
class Album {
public:
    explicit Album(const AlbumRequest& request) : request(request), settings(request.settings) {}

    // openTracks must come first, since checkOutputs needs the readers' identities, rates and
    // lengths; a learn happens before any folder or file exists.
    std::string run() {
        openTracks();
        checkOutputs();
        std::vector<juce::int64> lengths;
        for (const auto& t : tracks) lengths.push_back(t.length);
        progress = std::make_unique<AlbumProgress>(lengths, isatty(STDERR_FILENO) != 0);
        // Written as is into the report's learn member when no learn was asked for.
        std::string learnSummary = "null";
        if (request.learn) {
            load();
            const auto learned = learnDrive();
            // The learned drive replaces the given one, so the final render and the report's
            // drive_db both use it.
            settings = withDrive(settings, learned.result.drive);
            learnSummary = learnSummaryJson(learned);
        }
        // Only folder creation and rendering make anything on disk, so only they need the cleanup
        // below; earlier failures leave nothing behind.
        try {
            createFolder();
            Metrics album = request.gapless ? renderGapless() : renderApart();
            progress->clear();
            std::vector<OutputFile*> outs;
            for (auto& t : tracks) outs.push_back(t.out.get());
            // All outputs are put in place together only after every track has rendered, so a
            // failed album never leaves a partial set of files.
            OutputFile::placeAll(outs);
            return report(album, learnSummary);
        } catch (...) {
            progress->clear();
            for (auto& t : tracks) t.out.reset();  // their hidden files go first, then the folders made for them
            // Newest first, so the deepest folder made goes before its parent; rmdir's result is
            // ignored, so a folder holding other files stays.
            for (auto at = createdFolders.rbegin(); at != createdFolders.rend(); ++at) rmdir(at->c_str());
            throw;
        }
    }

private:
    // Every input readable, named once, and for a gapless album all alike.
    void openTracks() {
        if (request.inputs.empty()) throw UsageError("album expects OUTDIR and one or more input files");
        for (size_t i = 0; i < request.inputs.size(); ++i) {
            const std::string& input = request.inputs[i];
            // An album reads its inputs by file, and a track may be read once to load and again to
            // render.
            if (input == "-") throw UsageError("standard input cannot be a track of an album; save it to a file first");
            // Compares each name with the earlier ones only, so each repeated name is reported
            // once.
            if (std::find(request.inputs.begin(), request.inputs.begin() + static_cast<std::ptrdiff_t>(i), input) !=
                request.inputs.begin() + static_cast<std::ptrdiff_t>(i))
                throw UsageError(named(input) + " is named twice");
        }
        // Before any reader opens, since every track keeps its file open until the album is done.
        raiseOpenFileLimit();
        for (const auto& input : request.inputs) {
            Track t;
            t.input = input;
            t.reader = std::make_unique<AudioFileReader>(input);
            t.length = t.reader->frames();
            for (const auto& other : tracks) {
                const auto& a = other.reader->identity();
                const auto& b = t.reader->identity();
                // Catches one file under two names, e.g. "a.wav" and "./a.wav" or a link, when
                // both identities are known.
                if (a.known && b.known && a.device == b.device && a.inode == b.inode)
                    throw UsageError(named(other.input) + " and " + named(input) + " are the same file, named twice");
            }
            tracks.push_back(std::move(t));
        }
        // tracks is not empty here, as an empty input list was rejected above.
        const auto& first = *tracks.front().reader;
        if (request.gapless)
            for (const auto& t : tracks)
                if (t.reader->sampleRate() != first.sampleRate() || t.reader->channels() != first.channels())
                    throw UsageError("--gapless joins tracks of one sample rate and channel count: " + named(t.input) +
                                     " has " + layoutOf(*t.reader) + ", " + named(tracks.front().input) + " " +
                                     layoutOf(first));
    }

    // E.g. "44100 Hz and 2 channels" or "48000 Hz and 1 channel".
    static std::string layoutOf(const AudioFileReader& r) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f Hz and %d channel%s", r.sampleRate(), r.channels(),
                      r.channels() == 1 ? "" : "s");
        return text;
    }

    // OUTDIR a folder (or not there yet), one output per input, none of them an input,
    // an existing one only with --force, and the settings and format sound.
    void checkOutputs() {
        const std::string& folder = request.outFolder;
        if (folder.empty()) throw UsageError("OUTDIR is an empty name");
        struct stat s {};
        // errno is consulted only when stat failed; ENOENT means the folder is missing and
        // createFolder will make it.
        folderExists = stat(folder.c_str(), &s) == 0;
        if (folderExists && !S_ISDIR(s.st_mode)) throw UsageError(named(folder) + " is not a folder");
        if (!folderExists && errno != ENOENT)
            throw UsageError("cannot use " + named(folder) + ": " + std::strerror(errno));

        // "out" and "out/" both give the prefix "out/".
        const std::string prefix = folder.back() == '/' ? folder : folder + "/";
        for (auto& t : tracks) {
            std::string name = baseOf(t.input);
            const auto dot = name.find_last_of('.');
            // Cut at the last dot unless it begins the name: "song.live.wav" becomes "song.live",
            // ".hidden" stays whole.
            if (dot != std::string::npos && dot > 0) name.resize(dot);
            t.output = prefix + name + "." + request.extension;
            for (const auto& other : tracks) {
                // Compares only with the tracks before this one, so each clashing pair is reported
                // once.
                if (&other == &t) break;
                if (other.output == t.output)
                    throw UsageError(named(other.input) + " and " + named(t.input) + " would both be written to " +
                                     named(t.output));
            }
            // In a folder not yet made no output can already exist.
            if (!folderExists) continue;
            struct stat out {};
            // lstat, so a link at the output path counts as existing even if it points nowhere.
            if (lstat(t.output.c_str(), &out) != 0) continue;
            OutputFile::check(t.output, FileIdentity{}, OutputPolicy{true, false});
            // stat follows links, so an output that is, or links to, one of the inputs is refused
            // even with --force.
            if (stat(t.output.c_str(), &out) == 0)
                for (const auto& input : tracks) {
                    const auto& id = input.reader->identity();
                    if (id.known && id.device == out.st_dev && id.inode == out.st_ino)
                        throw UsageError(named(t.output) + " is the input " + named(input.input) +
                                         "; the album would replace its source");
                }
            if (!request.force) throw UsageError(named(t.output) + " exists; add --force to replace it");
        }

        if (request.floatOutput && request.extension == "flac")
            throw UsageError("FLAC holds no 32-bit float samples; --float needs --format wav, aiff or caf");

        // The settings once, as every track's processor takes them.
        const auto probe = request.makeProcessor(settings);
        auto& state = probe->state();
        const int dither = juce::roundToInt(parameterValue(state, param::Id::dither));
        if (request.learn && parameterValue(state, param::Id::bypass) >= 0.5f)
            throw UsageError("bypass is on, so DRIVE changes nothing to learn from; learn with bypass off");
        // One format for all tracks, chosen from the first output's extension, which every output
        // shares: 32-bit float with --float, else 16 bits when dither is 2 or more, otherwise 24.
        format = AudioFileWriter::formatFor(tracks.front().output, request.floatOutput ? 32 : dither >= 2 ? 16 : 24);
        for (const auto& t : tracks)
            AudioFileWriter::checkSize(t.output, format, t.reader->sampleRate(), t.reader->channels(), t.length);
        if (juce::roundToInt(parameterValue(state, param::Id::listen)) != 0)
            std::fputs("sheerstone: listen modes are for monitoring; the render is Normal\n", stderr);
        if (request.floatOutput && dither > 0)
            std::fprintf(stderr,
                         "sheerstone: --float with %d-bit dither writes the dithered %d-bit values as 32-bit "
                         "float, as the plug-in hands them to a host\n",
                         dither >= 2 ? 16 : 24, dither >= 2 ? 16 : 24);
    }

    // Every track in memory, so that a learn's renders never decode the files again; a
    // gapless album as one joined buffer.
    void load() {
        juce::int64 total = 0;
        for (const auto& t : tracks) total += t.length;
        // The largest single buffer needed: the whole album when gapless, else the longest track;
        // JUCE buffers count samples in int.
        const juce::int64 most =
            request.gapless ? total : std::max_element(tracks.begin(), tracks.end(), [](auto& a, auto& b) {
                                          return a.length < b.length;
                                      })->length;
        if (most > std::numeric_limits<int>::max()) throw UsageError("the album is too long to learn on");
        try {
            if (request.gapless) joined.setSize(tracks.front().reader->channels(), static_cast<int>(total));
            juce::int64 at = 0;
            for (auto& t : tracks) {
                auto& into = request.gapless ? joined : t.audio;
                if (!request.gapless) into.setSize(t.reader->channels(), static_cast<int>(t.length));
                // A track's frames go at its offset in the joined buffer, or at 0 in its own
                // buffer.
                const int base = request.gapless ? static_cast<int>(at) : 0;
                std::vector<float*> channels(static_cast<size_t>(into.getNumChannels()));
                // Read in chunks of kLoadFrames: a track of 150000 frames is read as 65536, 65536
                // and 18928.
                for (juce::int64 done = 0; done < t.length; done += kLoadFrames) {
                    const int n = static_cast<int>(std::min<juce::int64>(kLoadFrames, t.length - done));
                    for (int ch = 0; ch < into.getNumChannels(); ++ch)
                        channels[static_cast<size_t>(ch)] = into.getWritePointer(ch, base + static_cast<int>(done));
                    t.reader->read(channels.data(), done, n);
                }
                at += t.length;
            }
        } catch (const std::bad_alloc&) {
            throw UsageError("not enough memory to hold the album for learning");
        }
        // From here on sourceOf and renderGapless read from memory, not from the files.
        loaded = true;
    }

    // Learn on the whole album: every trial renders all of it at one DRIVE and judges the
    // album's loudness.
    WholeFileLearn learnDrive() {
        juce::int64 total = 0;
        for (const auto& t : tracks) total += t.length;
        if (total == 0) throw UsageError("nothing to learn from: the album is empty");
        // A fresh processor per call, so no trial inherits state from an earlier one.
        const ProcessorAt processorAt = [this](double drive) {
            return request.makeProcessor(withDrive(settings, drive));
        };
        Metrics input;
        // Metrics of the unprocessed album, measured the same way the trials are judged: as one
        // stream, or as pooled tracks.
        if (request.gapless) {
            input = inputMetrics(joined, rate(0));
        } else {
            std::vector<Metrics> each(tracks.size());
            std::vector<Loudness::Blocks> blocks(tracks.size());
            for (size_t k = 0; k < tracks.size(); ++k)
                each[k] = inputMetrics(tracks[k].audio, rate(static_cast<int>(k)), &blocks[k]);
            input = albumMetrics(each, blocks);
        }
        int trial = 0;
        const auto renderAt = [&](double drive) {
            // Resets progress per trial and labels it with its number.
            progress->start("learn render " + std::to_string(++trial));
            Metrics album;
            if (request.gapless) {
                const auto processor = processorAt(drive);
                album = renderOffline(*processor, OfflineSource::of(joined, rate(0)), request.blockSamples, {},
                                      [this](juce::int64 done, juce::int64) { progress->joined(done); });
            } else {
                std::vector<Metrics> each(tracks.size());
                std::vector<Loudness::Blocks> blocks(tracks.size());
                runTasks(
                    static_cast<int>(tracks.size()), request.jobs,
                    [&](int k) -> Task {
                        std::shared_ptr<SheerstoneAudioProcessor> processor = processorAt(drive);
                        return [&, k, processor] {
                            // Each task writes only its own elements of each and blocks, so no
                            // lock is needed between tracks.
                            each[static_cast<size_t>(k)] = renderOffline(
                                *processor, OfflineSource::of(tracks[static_cast<size_t>(k)].audio, rate(k)),
                                request.blockSamples, {}, progress->of(k), &blocks[static_cast<size_t>(k)]);
                        };
                    },
                    [this] { progress->draw(); });
                album = albumMetrics(each, blocks);
            }
            progress->clear();
            return album;
        };
        LearnReport told;
        // Renders are reported only when stderr is a terminal.
        told.renders = isatty(STDERR_FILENO) != 0;
        told.subject = "the album";
        return learnWith(processorAt, input, renderAt, told);
    }

    double rate(int track) const { return tracks[static_cast<size_t>(track)].reader->sampleRate(); }

    // OUTDIR and any folder above it that is missing; taken away again should the album fail.
    void createFolder() {
        if (folderExists) return;
        const std::string& folder = request.outFolder;
        // The search starts at index 1 so a leading '/' is not taken as an empty prefix; "a/b/c"
        // makes "a", "a/b", then "a/b/c" when find returns npos.
        for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
            const std::string part = folder.substr(0, at);
            // Skips prefixes ending in '/', as from "a//b" or a trailing slash.
            if (!part.empty() && part.back() != '/') {
                // A prefix that already exists is accepted; only folders made here are recorded
                // for removal.
                if (mkdir(part.c_str(), 0777) == 0)
                    createdFolders.push_back(part);
                else if (errno != EEXIST)
                    throw UsageError("cannot create " + named(part) + ": " + std::strerror(errno));
            }
            if (at == std::string::npos) break;
        }
    }

    OfflineSource sourceOf(int k) {
        Track& t = tracks[static_cast<size_t>(k)];
        // After a load the render reads the track from memory.
        if (loaded) return OfflineSource::of(t.audio, rate(k));
        OfflineSource s;
        s.sampleRate = rate(k);
        s.channels = t.reader->channels();
        s.length = t.length;
        // Reads on demand from the open file; t stays valid because tracks is not resized after
        // openTracks.
        s.read = [&t](juce::AudioBuffer<float>& into, juce::int64 start, int count) {
            t.reader->read(into.getArrayOfWritePointers(), start, count);
        };
        return s;
    }

    void openOutput(Track& t) {
        t.out = std::make_unique<OutputFile>(t.output, t.reader->identity(), OutputPolicy{request.force, false});
    }

    // Independent tracks, each through a processor of its own, as many at once as --jobs.
    Metrics renderApart() {
        progress->start("album");
        runTasks(
            static_cast<int>(tracks.size()), request.jobs,
            [&](int k) -> Task {
                Track& t = tracks[static_cast<size_t>(k)];
                // Processor, staged output and writer are made on the calling thread in make; the
                // task only renders, and owns processor and writer by shared_ptr.
                std::shared_ptr<SheerstoneAudioProcessor> processor = request.makeProcessor(settings);
                openOutput(t);
                auto writer = std::make_shared<AudioFileWriter>(t.out->descriptor(), format, rate(k),
                                                                t.reader->channels(), t.length, t.out->writeFailure());
                return [this, k, processor, writer, source = sourceOf(k)] {
                    Track& mine = tracks[static_cast<size_t>(k)];
                    std::vector<const float*> channels(static_cast<size_t>(source.channels));
                    const OutputBlock output = [&](const juce::AudioBuffer<float>& block, int start, int count) {
                        for (int ch = 0; ch < source.channels; ++ch)
                            channels[static_cast<size_t>(ch)] = block.getReadPointer(ch, start);
                        writer->write(channels.data(), count);
                    };
                    // Each task stores its result in its own track, which is read only after
                    // runTasks has joined every thread.
                    mine.metrics =
                        renderOffline(*processor, source, request.blockSamples, output, progress->of(k), &mine.blocks);
                    // The writer finishes before the output is staged.
                    writer->finish();
                    mine.out->stage();
                };
            },
            [this] { progress->draw(); });
        // Gathered after every task has ended; the blocks are moved, as they are needed only for
        // pooling.
        std::vector<Metrics> each;
        std::vector<Loudness::Blocks> blocks;
        for (auto& t : tracks) {
            each.push_back(t.metrics);
            blocks.push_back(std::move(t.blocks));
        }
        return albumMetrics(each, blocks);
    }

    // The tracks as one stream through one processor, cut back at their boundaries: only
    // the last track's end is an end of the input. The album is measured as that stream.
    Metrics renderGapless() {
        progress->start("album");
        const int count = static_cast<int>(tracks.size());
        const int channelCount = tracks.front().reader->channels();
        std::vector<juce::int64> ends;
        juce::int64 total = 0;
        // ends holds cumulative track ends: lengths 100, 0 and 50 give 100, 100 and 150.
        for (const auto& t : tracks) ends.push_back(total += t.length);

        OfflineSource source;
        if (loaded) {
            source = OfflineSource::of(joined, rate(0));
        } else {
            source.sampleRate = rate(0);
            source.channels = channelCount;
            source.length = total;
            source.read = [&](juce::AudioBuffer<float>& into, juce::int64 start, int frames) {
                std::vector<float*> channels(static_cast<size_t>(channelCount));
                for (int done = 0; done < frames;) {
                    const juce::int64 at = start + done;
                    // The first track whose end exceeds at, which skips empty tracks: with ends
                    // 100, 100, 150, at 100 gives track 2, beginning at 100.
                    const auto k = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), at) - ends.begin());
                    const juce::int64 begin = ends[k] - tracks[k].length;
                    // A read never crosses a track's end; the rest of the request continues in the
                    // next track.
                    const int n = static_cast<int>(std::min<juce::int64>(frames - done, ends[k] - at));
                    for (int ch = 0; ch < channelCount; ++ch)
                        channels[static_cast<size_t>(ch)] = into.getWritePointer(ch, done);
                    tracks[k].reader->read(channels.data(), at - begin, n);
                    done += n;
                }
            };
        }

        // The output is handed on in order; each track's share goes to its own file and meter.
        int current = 0, open = -1;
        juce::int64 position = 0;
        std::unique_ptr<AudioFileWriter> writer;
        std::unique_ptr<kalmor::limiter::Analyzer> meter;
        const std::vector<float> silence(static_cast<size_t>(request.blockSamples), 0.0f);
        std::vector<const float*> channels(static_cast<size_t>(channelCount));
        // Each track gets its own file, writer and freshly prepared meter, so per-track metrics
        // count only that track's frames.
        const auto begin = [&](int k) {
            Track& t = tracks[static_cast<size_t>(k)];
            openOutput(t);
            writer = std::make_unique<AudioFileWriter>(t.out->descriptor(), format, rate(0), channelCount, t.length,
                                                       t.out->writeFailure());
            meter = std::make_unique<kalmor::limiter::Analyzer>();
            meter->prepare(rate(0));
            open = k;
        };
        // Completes every track that ends by `upTo`, the empty ones too.
        const auto reach = [&](juce::int64 upTo) {
            // Tracks with end at or before upTo are complete; one never begun, like an empty
            // track, is opened first so it still gets a file and metrics. With ends 100, 100, 150
            // and upTo 100, tracks 0 and 1 both close and current becomes 2.
            while (current < count && ends[static_cast<size_t>(current)] <= upTo) {
                if (open != current) begin(current);
                writer->finish();
                writer.reset();
                tracks[static_cast<size_t>(current)].metrics = meter->finish();
                meter.reset();
                tracks[static_cast<size_t>(current)].out->stage();
                ++current;
            }
        };
        const OutputBlock output = [&](const juce::AudioBuffer<float>& block, int start, int frames) {
            while (frames > 0) {
                // Done first so a block starting exactly on a boundary goes to the next track.
                reach(position);
                if (open != current) begin(current);
                // At position 90 with 30 frames and track 0 ending at 100, 10 frames go to track
                // 0, then reach(100) closes it and 20 go to track 1.
                const int n =
                    static_cast<int>(std::min<juce::int64>(frames, ends[static_cast<size_t>(current)] - position));
                for (int ch = 0; ch < channelCount; ++ch)
                    channels[static_cast<size_t>(ch)] = block.getReadPointer(ch, start);
                writer->write(channels.data(), n);
                measureFrames(*meter, block, start, n, silence);
                position += n;
                start += n;
                frames -= n;
            }
            reach(position);
        };
        // One processor for the whole stream; the album metrics are what renderOffline measures of
        // that stream.
        const auto processor = request.makeProcessor(settings);
        const Metrics album = renderOffline(*processor, source, request.blockSamples, output,
                                            [this](juce::int64 done, juce::int64) { progress->joined(done); });
        // Completes whatever no output block reached, e.g. every track when all are empty and no
        // block was ever produced.
        reach(total);
        return album;
    }

    std::string report(const Metrics& album, const std::string& learnSummary) {
        // Built again only to read the drive in effect, learned or given.
        const auto processor = request.makeProcessor(settings);
        const double drive = parameterValue(processor->state(), param::Id::drive);
        size_t loudest = 0, quietest = 0;
        // Ties keep the earlier track; with one track it is both loudest and quietest, and a track
        // whose loudness is the sentinel is always quietest.
        for (size_t k = 1; k < tracks.size(); ++k) {
            if (tracks[k].metrics.integratedLufs > tracks[loudest].metrics.integratedLufs) loudest = k;
            if (tracks[k].metrics.integratedLufs < tracks[quietest].metrics.integratedLufs) quietest = k;
        }
        char head[128];
        // jobs is reported as 1 for a gapless album, since one processor renders it.
        std::snprintf(head, sizeof head, "{\"drive_db\":%.2f,\"gapless\":%s,\"jobs\":%d,\"learn\":", drive,
                      request.gapless ? "true" : "false", request.gapless ? 1 : request.jobs);
        std::string json = head + learnSummary + ",\"album\":{" + fieldsOf(album) +
                           ",\"loudest_track\":" + jsonString(tracks[loudest].input) +
                           ",\"quietest_track\":" + jsonString(tracks[quietest].input) + "},\"tracks\":[";
        for (size_t k = 0; k < tracks.size(); ++k)
            json += std::string(k == 0 ? "" : ",") + "{\"file\":" + jsonString(tracks[k].input) +
                    ",\"output\":" + jsonString(tracks[k].output) + ",\"length\":" + std::to_string(tracks[k].length) +
                    "," + fieldsOf(tracks[k].metrics) + "}";
        return json + "]}";
    }

    // A reference to the caller's request; see renderAlbum for its lifetime.
    const AlbumRequest& request;
    Settings settings;
    std::vector<Track> tracks;
    juce::AudioBuffer<float> joined;  // a gapless album in memory, for a learn
    bool loaded = false;
    bool folderExists = false;
    std::vector<std::string> createdFolders;
    int format = 0;
    std::unique_ptr<AlbumProgress> progress;
};

}  // namespace

// The request outlives the temporary Album, which lasts only for this call.
std::string renderAlbum(const AlbumRequest& request) { return Album(request).run(); }

}  // namespace sheerstone::cli
