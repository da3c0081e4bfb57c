// Wall time of `sheerstone album` over four tracks with --jobs 1 and --jobs 2, and the
// speed-up, with the load average beside it: the machine is shared, so a figure taken
// while others build says little. Checks that both renders wrote the same files.
//
//   cli_AlbumJobs_bench [SECONDS_PER_TRACK=30] [ROUNDS=3] [--learn]
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Passed to posix_spawn so that the command line tool runs with the same environment as the
// benchmark.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;
constexpr int kTracks = 4;

// Music-like test material: noise through a slowly moving low-pass, a kick every half
// second and a level that changes from track to track.
void writeTrack(const fs::path& path, double seconds, unsigned seed, float level) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    // Frames are written in chunks of up to 4096 stereo frames, the last one shorter: 30 s at 48
    // kHz is 1440000 frames, which is 351 full chunks and one of 2304.
    const long frames = static_cast<long>(seconds * kRate);
    std::vector<float> block(2 * 4096);
    unsigned state = seed * 2654435761u + 1u;
    double lowL = 0.0, lowR = 0.0;
    for (long done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<long>(4096, frames - done));
        for (int i = 0; i < n; ++i) {
            const long t = done + i;
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of the state, scaled to [-1, 1): state >> 8 runs from 0 to 16777215,
            // and dividing by 8388608 gives [0, 2) before the minus one.
            const double a = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
            state = state * 1664525u + 1013904223u;
            const double b = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
            // The low-pass coefficient swings between 0.01 and 0.09 over a ten-second cycle, which
            // moves the noise's brightness.
            const double k = 0.05 + 0.04 * std::sin(2.0 * M_PI * 0.1 * t / kRate);
            lowL += k * (a - lowL);
            lowR += k * (b - lowR);
            // Time since the last half-second boundary, so the kick, a 55 Hz sine decaying at
            // e^-30 per second, starts again every 0.5 s.
            const double phase = std::fmod(static_cast<double>(t) / kRate, 0.5);
            const double kick = std::exp(-phase * 30.0) * std::sin(2.0 * M_PI * 55.0 * phase);
            block[2 * i] = static_cast<float>(level * (3.0 * lowL + 0.6 * kick));
            block[2 * i + 1] = static_cast<float>(level * (3.0 * lowR + 0.6 * kick));
        }
        sf_writef_float(file, block.data(), n);
        done += n;
    }
    sf_close(file);
}

// Starts the command line tool with the given arguments, its stdout sent to /dev/null, and waits
// for it. Returns the wall time from just before the spawn to after the exit, and ends the whole
// program if the spawn fails or the tool exits abnormally or with a nonzero code.
double run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string program = SHEERSTONE_CLI;
    argv.push_back(program.data());
    // posix_spawn needs mutable char pointers, so the arguments are copied, and the copies live
    // until the spawn has returned.
    std::vector<std::string> copies = arguments;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "sheerstone album failed\n");
        std::exit(1);
    }
    return seconds;
}

// Returns the 1, 5 and 15 minute figures from /proc/loadavg; if the file cannot be read, each
// figure is an empty string.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The whole file as a string for a byte-for-byte comparison; a file that cannot be opened gives an
// empty string.
std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 30.0;
    int rounds = 3;
    bool learn = false;
    std::vector<std::string> numbers;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--learn") {
            learn = true;
        } else if (argument.rfind("--benchmark_", 0) == 0) {
            // The test command runs every benchmark briefly, with Google Benchmark's options.
            seconds = 5.0;
            rounds = 1;
        } else {
            numbers.push_back(argument);
        }
    }
    // The first plain argument sets the seconds per track and the second the rounds, which is
    // raised to at least 1.
    if (numbers.size() > 0) seconds = std::atof(numbers[0].c_str());
    if (numbers.size() > 1) rounds = std::max(1, std::atoi(numbers[1].c_str()));

    // The process id in the name keeps simultaneous runs out of each other's folders.
    const fs::path folder = fs::temp_directory_path() / ("sheerstone-album-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::vector<std::string> tracks;
    for (int k = 0; k < kTracks; ++k) {
        tracks.push_back((folder / ("track" + std::to_string(k + 1) + ".wav")).string());
        // The levels rise across the album: tracks 1 to 4 get 0.15, 0.25, 0.35 and 0.45.
        writeTrack(tracks.back(), seconds, static_cast<unsigned>(k + 1), 0.15f + 0.1f * static_cast<float>(k));
    }
    std::printf("album of %d tracks of %.0f s (48 kHz stereo)%s, best of %d rounds, %u cores\n", kTracks, seconds,
                learn ? " with --learn" : "", rounds,
                std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))));
    std::printf("load average before: %s\n", loadAverage().c_str());
    // Starts far above any real time, so the first round's time replaces it.
    double best[2] = {1e300, 1e300};
    // Each round runs --jobs 1 and then --jobs 2, so both counts meet much the same load on the
    // machine.
    for (int round = 0; round < rounds; ++round)
        for (const int jobs : {1, 2}) {
            // Each job count writes into its own folder, jobs1 or jobs2, and --force lets later
            // rounds overwrite it.
            std::vector<std::string> arguments = {"album", (folder / ("jobs" + std::to_string(jobs))).string()};
            arguments.insert(arguments.end(), tracks.begin(), tracks.end());
            for (const char* a : {"--force", "--jobs"}) arguments.push_back(a);
            arguments.push_back(std::to_string(jobs));
            if (learn) arguments.push_back("--learn");
            const double wall = run(arguments);
            best[jobs - 1] = std::min(best[jobs - 1], wall);
            std::printf("  round %d, --jobs %d: %.3f s\n", round + 1, jobs, wall);
        }
    std::printf("load average after: %s\n", loadAverage().c_str());
    // The speed-up is the best --jobs 1 time over the best --jobs 2 time: 8.0 s and 4.4 s give
    // 1.82x.
    std::printf("--jobs 1: %.3f s\n--jobs 2: %.3f s\nspeed-up: %.2fx\n", best[0], best[1], best[0] / best[1]);
    bool same = true;
    // Each track's output in jobs1 must match the one in jobs2 exactly, or the program exits with
    // 1.
    for (int k = 1; k <= kTracks; ++k) {
        const std::string name = "track" + std::to_string(k) + ".wav";
        same = same && bytesOf(folder / "jobs1" / name) == bytesOf(folder / "jobs2" / name);
    }
    std::printf("outputs identical: %s\n", same ? "yes" : "NO");
    fs::remove_all(folder);
    return same ? 0 : 1;
}
