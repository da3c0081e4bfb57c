// Prints a hash of the engine's output for fixed inputs and settings. Builds with
// different compilers and optimisation levels must print the same lines.
//
// The input is made with integer arithmetic and plain double filters only, so that
// nothing outside the engine (no math library) can differ between builds.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "limiter/Engine.h"

using kalmor::limiter::Engine;
using kalmor::limiter::Params;

namespace {

struct Input {
    std::vector<float> left, right;
};

// Resonant-filtered noise with a pulsing envelope: bass, mids, transients and
// enough level to drive every stage of the chain.
Input makeInput(std::size_t n, std::uint64_t seed) {
    Input in{std::vector<float>(n), std::vector<float>(n)};
    std::uint64_t s = seed;
    double lowL = 0, lowR = 0, bandL = 0, bandR = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double a = static_cast<double>(static_cast<std::int32_t>(s >> 32)) / 2147483648.0;
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double b = static_cast<double>(static_cast<std::int32_t>(s >> 32)) / 2147483648.0;
        lowL += (a - lowL) * 0.01;
        lowR += (b - lowR) * 0.01;
        // A two-pole resonator near 60 Hz at 48 kHz gives a bass tone.
        const double y = 1.9985 * y1 - 0.99875 * y2 + 0.002 * a;
        y2 = y1;
        y1 = y;
        bandL = a - bandL * 0.5;
        bandR = b - bandR * 0.5;
        const double pulse = (i % 12000) < 600 ? 1.0 : 0.35;
        in.left[i] = static_cast<float>(pulse * (0.5 * bandL + 4.0 * lowL) + 8.0 * y);
        in.right[i] = static_cast<float>(pulse * (0.5 * bandR + 4.0 * lowR) + 8.0 * y);
    }
    return in;
}

std::uint64_t fnv1a(std::uint64_t h, const std::vector<float>& v) {
    for (float f : v) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        for (int k = 0; k < 4; ++k) {
            h ^= (bits >> (8 * k)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

std::uint64_t run(double rate, const Params& first, const Params& second) {
    Engine engine;
    engine.prepare(rate, first);
    Input in = makeInput(static_cast<std::size_t>(rate), 99);
    const std::size_t half = in.left.size() / 2;
    for (std::size_t at = 0; at < in.left.size(); at += 480) {
        if (at == half - half % 480) engine.setParams(second);
        const int n = static_cast<int>(std::min<std::size_t>(480, in.left.size() - at));
        engine.process(in.left.data() + at, in.right.data() + at, n, nullptr);
    }
    return fnv1a(fnv1a(1469598103934665603ull, in.left), in.right);
}

Params settings(bool live) {
    Params p;
    p.drive_db = 14.0;
    p.attack_ms = 0.3;
    p.attack_max_ms = live ? 1.0 : 10.0;
    p.clip = true;
    p.clip_gate = true;
    p.clip_split_hz = live ? 0.0 : 120.0;
    p.clip_res_lp_hz = 300.0;
    p.clip_res_dual = true;
    p.clip_gate_hold_ms = 25.0;
    p.clip_gate_tip_ms = 25.0;
    p.floor_depth = 1.0;
    p.floor_cap_db = 5.0;
    p.floor_cap_slope = -1.0;
    p.loud_steady_db = 12.0;
    p.hold_bass_key = 0.9;
    p.containment = true;
    p.codec_margin_auto = true;
    p.live = live;
    return p;
}

}  // namespace

int main() {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const bool live : {false, true}) {
            Params a = settings(live);
            Params b = a;
            b.attack_ms = 2.0;
            b.kernel_layers = 4;
            b.ceiling_db = -2.0;
            b.sub_lock = !live;
            std::printf("%s %6.0f %016" PRIx64 "\n", live ? "live  " : "master", rate, run(rate, a, b));
        }
    }
    return 0;
}
