#pragma once
// Deterministic test programmes: synthetic material that stresses a limiter the
// way real masters do (dense transients, strong bass, sweeps, bursts, squares and
// already-clipped full-scale audio).

#include <cstdint>
#include <string>
#include <vector>

namespace sheerstone::test {

struct Stereo {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

enum class Material { Music, Sweep, NoiseBursts, Squares, Clipped, HighTones };

const char* materialName(Material m);
std::vector<Material> allMaterials();

// Roughly full-scale material of the given length; the same arguments always give the same samples.
Stereo makeProgramme(Material m, double sampleRate, double seconds, std::uint32_t seed = 1);

// A stereo sine at the given peak level in dBFS.
Stereo makeSine(double sampleRate, double seconds, double hz, double peakDb, double phase = 0.0);

// Small deterministic generator independent of the standard library's distributions.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
    double uniform();  // [-1, 1)
private:
    std::uint64_t state_;
};

}  // namespace sheerstone::test
