// A JACK client of the standalone app's end-to-end test: it writes a test programme,
// plays it into the app's input ports while recording the app's output ports, and
// compares a recording with the offline render of the same programme.
//
//   jack_test_client programme OUT.wav SECONDS
//   jack_test_client play APP PROGRAMME.wav RECORD.wav TAIL_SECONDS   (APP "-": no app, the
//                    test's clients alone, for the server's load and xruns without the app)
//   jack_test_client compare RECORD.wav REFERENCE.wav LATENCY
//
// Playing and recording are two clients, so the graph runs player -> app -> recorder
// in one cycle with no feedback loop, and the app's output for an input frame arrives
// in the same cycle. Both take their position from the cycle's frame time, so the
// recording starts exactly at the frame where the programme's first sample entered
// the app: RECORD.wav sample k is the app's output at that frame + k.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;

struct Stereo {
    std::vector<float> left, right;
    std::size_t frames() const { return left.size(); }
};

// 32-bit float WAV: the plain IEEE float format, or the extensible one with a float
// sub-format, as the renderer writes it.
bool readWav(const std::string& path, Stereo& out, int& rate) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    const auto u16 = [&](std::size_t at) {
        return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
    };
    const auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    int channels = 0, bits = 0;
    bool isFloat = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::size_t size = u32(at + 4), body = at + 8;
        if (body + size > bytes.size()) return false;
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
            const auto tag = u16(body);
            channels = u16(body + 2);
            rate = static_cast<int>(u32(body + 4));
            bits = u16(body + 14);
            isFloat = tag == 3 || (tag == 0xfffe && size >= 26 && u16(body + 24) == 3);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            if (!isFloat || bits != 32 || channels < 1 || channels > 2) return false;
            const std::size_t frames = size / (4u * static_cast<std::size_t>(channels));
            out.left.resize(frames);
            out.right.resize(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                std::memcpy(&out.left[i], &bytes[body + 4 * i * channels], 4);
                std::memcpy(&out.right[i], &bytes[body + 4 * (i * channels + channels - 1)], 4);
            }
            return true;
        }
        at = body + size + (size & 1);
    }
    return false;
}

bool writeWav(const std::string& path, const Stereo& audio, int rate) {
    std::ofstream out(path, std::ios::binary);
    const auto put16 = [&](std::uint16_t v) { out.put(char(v & 0xff)).put(char(v >> 8)); };
    const auto put32 = [&](std::uint32_t v) { put16(std::uint16_t(v & 0xffff)), put16(std::uint16_t(v >> 16)); };
    const auto dataBytes = static_cast<std::uint32_t>(audio.frames() * 8);
    out.write("RIFF", 4), put32(36 + dataBytes), out.write("WAVEfmt ", 8);
    put32(16), put16(3), put16(2), put32(static_cast<std::uint32_t>(rate)), put32(static_cast<std::uint32_t>(rate) * 8),
        put16(8), put16(32);
    out.write("data", 4), put32(dataBytes);
    for (std::size_t i = 0; i < audio.frames(); ++i) {
        out.write(reinterpret_cast<const char*>(&audio.left[i]), 4);
        out.write(reinterpret_cast<const char*>(&audio.right[i]), 4);
    }
    return static_cast<bool>(out);
}

// Drums, bass and chords with a quiet intro, a loud body with hard transients past
// full scale, and a break, so that the limiter both rests and works hard; the same
// samples on every run.
Stereo programme(double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    Stereo p{std::vector<float>(frames), std::vector<float>(frames)};
    std::uint32_t noise = 0x9e3779b9u;
    double hatState = 0.0;
    constexpr double kTwoPi = 6.283185307179586;
    const double chord[] = {220.0, 277.18, 329.63, 440.0};
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double beat = std::fmod(t, 0.5);  // 120 beats a minute
        const double eighth = std::fmod(t, 0.25);
        const bool backbeat = std::fmod(t, 1.0) >= 0.5;
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        const double kick = 1.1 * std::exp(-beat * 18.0) *
                            std::sin(kTwoPi * (45.0 * beat + 75.0 / 30.0 * (1.0 - std::exp(-beat * 30.0))));
        const double hatNoise = white - hatState;
        hatState = white;
        const double hat = 0.25 * std::exp(-eighth * 60.0) * hatNoise;
        const double snare =
            backbeat ? 0.6 * std::exp(-beat * 25.0) * (0.7 * white + 0.5 * std::sin(kTwoPi * 185.0 * t)) : 0.0;
        double bass = 0.0;
        for (int h = 1; h <= 6; ++h) bass += std::sin(kTwoPi * 55.0 * h * t) / h;
        bass *= 0.22 * (0.6 + 0.4 * std::exp(-beat * 6.0));
        double padL = 0.0, padR = 0.0;
        for (int n = 0; n < 4; ++n) {
            padL += std::sin(kTwoPi * chord[n] * 1.002 * t + n);
            padR += std::sin(kTwoPi * chord[n] * 0.998 * t + 2 * n);
        }
        // Quiet intro (2 s), the loud body, a break of chords alone at 12 s to 14 s.
        const double level = t < 2.0 ? 0.25 : 1.0;
        const bool inBreak = t >= 12.0 && t < 14.0;
        const double drums = inBreak ? 0.0 : kick + snare;
        p.left[i] = static_cast<float>(level * (drums + 0.8 * hat + bass + 0.09 * padL));
        p.right[i] = static_cast<float>(level * (drums + 1.2 * hat + bass + 0.09 * padR));
    }
    return p;
}

struct Session {
    const Stereo* input = nullptr;
    Stereo recording;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* outPorts[2] = {};
    jack_port_t* inPorts[2] = {};
    std::atomic<bool> armed{false}, recorderStarted{false}, playerStarted{false}, serverGone{false};
    std::atomic<jack_nframes_t> recordStart{0}, playStart{0};
    std::atomic<std::size_t> recorded{0};
    std::size_t played = 0;
    std::atomic<int> xruns{0};
};

int playProcess(jack_nframes_t n, void* arg) {
    auto& s = *static_cast<Session*>(arg);
    auto* left = static_cast<float*>(jack_port_get_buffer(s.outPorts[0], n));
    auto* right = static_cast<float*>(jack_port_get_buffer(s.outPorts[1], n));
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    // The recorder runs after the app in the same cycle: once it has started, every
    // frame from here on is recorded.
    if (!s.playerStarted.load() && s.recorderStarted.load()) {
        s.playStart = jack_last_frame_time(s.player);
        s.playerStarted = true;
    }
    if (!s.playerStarted.load()) return 0;
    if (s.played < s.input->frames()) {
        const std::size_t count = std::min<std::size_t>(n, s.input->frames() - s.played);
        std::copy_n(s.input->left.begin() + static_cast<std::ptrdiff_t>(s.played), count, left);
        std::copy_n(s.input->right.begin() + static_cast<std::ptrdiff_t>(s.played), count, right);
    }
    s.played += n;
    return 0;
}

int recordProcess(jack_nframes_t n, void* arg) {
    auto& s = *static_cast<Session*>(arg);
    if (!s.recorderStarted.load()) {
        if (!s.armed.load()) return 0;
        s.recordStart = jack_last_frame_time(s.recorder);
        s.recorderStarted = true;
    }
    const auto* left = static_cast<const float*>(jack_port_get_buffer(s.inPorts[0], n));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(s.inPorts[1], n));
    const std::size_t at = s.recorded.load();
    const std::size_t count = std::min<std::size_t>(n, s.recording.frames() - at);
    std::copy_n(left, count, s.recording.left.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n(right, count, s.recording.right.begin() + static_cast<std::ptrdiff_t>(at));
    s.recorded = at + count;
    return 0;
}

int onXrun(void* arg) {
    ++static_cast<Session*>(arg)->xruns;
    return 0;
}

void onShutdown(void* arg) { static_cast<Session*>(arg)->serverGone = true; }

std::vector<std::string> portsOf(jack_client_t* client, const std::string& app, unsigned long flags) {
    std::vector<std::string> names;
    const std::string pattern = "^" + app + ":";
    if (const char** ports = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags)) {
        for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
        jack_free(ports);
    }
    return names;
}

int play(const std::string& app, const std::string& programmePath, const std::string& recordPath, double tailSeconds) {
    Stereo input;
    int rate = 0;
    if (!readWav(programmePath, input, rate)) {
        std::fprintf(stderr, "cannot read %s as a 32-bit float WAV\n", programmePath.c_str());
        return 2;
    }
    Session s;
    s.input = &input;
    jack_status_t status{};
    s.player = jack_client_open("sheerstone-test-play", JackNoStartServer, &status);
    s.recorder = jack_client_open("sheerstone-test-record", JackNoStartServer, &status);
    if (s.player == nullptr || s.recorder == nullptr) {
        std::fprintf(stderr, "no JACK server answers\n");
        return 2;
    }
    if (static_cast<int>(jack_get_sample_rate(s.player)) != rate) {
        std::fprintf(stderr, "the server runs at %u Hz, the programme is at %d Hz\n", jack_get_sample_rate(s.player),
                     rate);
        return 2;
    }
    const auto tail = static_cast<std::size_t>(tailSeconds * rate);
    // Room for the frames recorded before the programme starts: a cycle or two.
    s.recording.left.resize(input.frames() + tail + 8 * jack_get_buffer_size(s.player));
    s.recording.right.resize(s.recording.left.size());
    const char* names[2][2] = {{"out_left", "out_right"}, {"in_left", "in_right"}};
    for (int c = 0; c < 2; ++c) {
        s.outPorts[c] = jack_port_register(s.player, names[0][c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        s.inPorts[c] = jack_port_register(s.recorder, names[1][c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback(s.player, playProcess, &s);
    jack_set_process_callback(s.recorder, recordProcess, &s);
    jack_set_xrun_callback(s.player, onXrun, &s);
    jack_on_shutdown(s.player, onShutdown, &s);
    jack_on_shutdown(s.recorder, onShutdown, &s);
    if (jack_activate(s.player) != 0 || jack_activate(s.recorder) != 0) {
        std::fprintf(stderr, "cannot activate the test clients\n");
        return 2;
    }
    const auto appIns = portsOf(s.player, app, JackPortIsInput);
    const auto appOuts = portsOf(s.player, app, JackPortIsOutput);
    if (app != "-" && (appIns.size() < 2 || appOuts.size() < 2)) {
        std::fprintf(stderr, "the client \"%s\" has %zu input and %zu output ports, not two of each\n", app.c_str(),
                     appIns.size(), appOuts.size());
        return 2;
    }
    for (int c = 0; c < 2 && app != "-"; ++c) {
        // Ours first, then the others away: the app's ports never go unconnected, so the
        // app never restarts its audio for a change of active channels.
        jack_connect(s.player, jack_port_name(s.outPorts[c]), appIns[static_cast<std::size_t>(c)].c_str());
        jack_connect(s.recorder, appOuts[static_cast<std::size_t>(c)].c_str(), jack_port_name(s.inPorts[c]));
        const auto* appIn = jack_port_by_name(s.player, appIns[static_cast<std::size_t>(c)].c_str());
        if (const char** sources = jack_port_get_all_connections(s.player, appIn)) {
            for (const char** p = sources; *p != nullptr; ++p)
                if (std::strcmp(*p, jack_port_name(s.outPorts[c])) != 0)
                    jack_disconnect(s.player, *p, appIns[static_cast<std::size_t>(c)].c_str());
            jack_free(sources);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    s.xruns = 0;
    s.armed = true;

    std::vector<double> loads;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(1000.0 * (input.frames() + tail) / rate) + 15000);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (s.serverGone.load()) {
            std::fprintf(stderr, "the JACK server went away during the run\n");
            return 1;
        }
        if (s.playerStarted.load()) {
            loads.push_back(jack_cpu_load(s.player));
            const std::size_t lead = s.playStart.load() - s.recordStart.load();
            if (s.recorded.load() >= lead + input.frames() + tail) break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the recording did not complete in time\n");
            return 1;
        }
    }
    jack_deactivate(s.player);
    jack_deactivate(s.recorder);
    const std::size_t lead = s.playStart.load() - s.recordStart.load();
    Stereo aligned;
    aligned.left.assign(s.recording.left.begin() + static_cast<std::ptrdiff_t>(lead),
                        s.recording.left.begin() + static_cast<std::ptrdiff_t>(lead + input.frames() + tail));
    aligned.right.assign(s.recording.right.begin() + static_cast<std::ptrdiff_t>(lead),
                         s.recording.right.begin() + static_cast<std::ptrdiff_t>(lead + input.frames() + tail));
    std::printf("played %zu frames from frame %u, recording from frame %u; period %u frames at %d Hz\n", input.frames(),
                s.playStart.load(), s.recordStart.load(), jack_get_buffer_size(s.player), rate);
    std::printf("xruns: %d\n", s.xruns.load());
    // The server's figure is the graph's time per cycle as a share of the period,
    // smoothed; a cycle that overran makes it jump towards 50 % or more for a moment,
    // so the median says what the graph takes and the maximum shows such moments.
    std::sort(loads.begin(), loads.end());
    std::printf("DSP load: median %.1f %%, max %.1f %%\n", loads.empty() ? 0.0 : loads[loads.size() / 2],
                loads.empty() ? 0.0 : loads.back());
    jack_client_close(s.player);
    jack_client_close(s.recorder);
    return writeWav(recordPath, aligned, rate) ? 0 : 2;
}

// RECORD[k + latency] against REFERENCE[k] over the whole reference. The recording's
// first `latency` frames are left out: they hold the pre-echo of the programme's start
// through the linear-phase filters, which the render drops with the latency.
int compare(const std::string& recordPath, const std::string& referencePath, std::size_t latency) {
    Stereo record, reference;
    int rate = 0;
    if (!readWav(recordPath, record, rate) || !readWav(referencePath, reference, rate)) {
        std::fprintf(stderr, "cannot read the recording or the reference as 32-bit float WAV\n");
        return 2;
    }
    if (record.frames() < reference.frames() + latency) {
        std::fprintf(stderr, "the recording is shorter than the reference and the latency\n");
        return 2;
    }
    std::size_t differing = 0, first = 0;
    double largest = 0.0;
    for (std::size_t k = 0; k < reference.frames(); ++k) {
        for (int c = 0; c < 2; ++c) {
            const float got = (c == 0 ? record.left : record.right)[k + latency];
            const float want = (c == 0 ? reference.left : reference.right)[k];
            if (got != want) {
                if (differing++ == 0) first = k;
                largest = std::max(largest, std::abs(static_cast<double>(got) - want));
            }
        }
    }
    std::printf("compared %zu frames: %zu samples differ", reference.frames(), differing);
    if (differing > 0) std::printf(", the first at frame %zu, by %.3g at most", first, largest);
    std::printf("\n");
    return differing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "programme")
        return writeWav(args[1], programme(std::stod(args[2])), kRate) ? 0 : 2;
    if (args.size() == 5 && args[0] == "play") return play(args[1], args[2], args[3], std::stod(args[4]));
    if (args.size() == 4 && args[0] == "compare") return compare(args[1], args[2], std::stoul(args[3]));
    std::fprintf(stderr,
                 "usage: jack_test_client programme OUT.wav SECONDS\n"
                 "       jack_test_client play APP PROGRAMME.wav RECORD.wav TAIL_SECONDS\n"
                 "       jack_test_client compare RECORD.wav REFERENCE.wav LATENCY\n");
    return 2;
}
