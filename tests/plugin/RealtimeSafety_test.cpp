// The audio thread's contract: after prepareToPlay, processBlock allocates nothing
// and takes no lock, whatever the block size, layout or settings. This program
// interposes the C allocator and the pthread mutex calls to count them.
#include "plugin/PluginProcessor.h"
#include "tests/plugin/JuceRuntime.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

std::atomic<bool> armed{false};
// Only the thread under test counts: the codec worker and the runtime's own threads
// may allocate and lock as they please.
pthread_t armedThread{};
std::atomic<long> allocations{0};
std::atomic<long> locks{0};

// dlsym may itself allocate while the real allocator is being looked up; those few
// early requests are served from this arena and never freed.
alignas(std::max_align_t) char bootstrap[8192];
std::size_t bootstrapUsed = 0;
bool inBootstrap(void* p) { return p >= bootstrap && p < bootstrap + sizeof bootstrap; }
void* bootstrapAllocate(std::size_t n) {
    n = (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (bootstrapUsed + n > sizeof bootstrap) return nullptr;
    void* p = bootstrap + bootstrapUsed;
    bootstrapUsed += n;
    return p;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using FreeFn = void (*)(void*);
using MemalignFn = int (*)(void**, std::size_t, std::size_t);
using AlignedFn = void* (*)(std::size_t, std::size_t);
using LockFn = int (*)(pthread_mutex_t*);

MallocFn realMalloc = nullptr;
CallocFn realCalloc = nullptr;
bool resolving = false;

void resolveAllocator() {
    if (realMalloc != nullptr || resolving) return;
    resolving = true;
    realCalloc = real<CallocFn>("calloc");
    realMalloc = real<MallocFn>("malloc");
    resolving = false;
}

void countAllocation() {
    if (armed.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), armedThread))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

void countLock() {
    if (armed.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), armedThread))
        locks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(std::size_t n) {
    resolveAllocator();
    if (realMalloc == nullptr) return bootstrapAllocate(n);
    countAllocation();
    return realMalloc(n);
}

void* calloc(std::size_t count, std::size_t n) {
    resolveAllocator();
    if (realCalloc == nullptr) {
        void* p = bootstrapAllocate(count * n);
        if (p != nullptr) std::memset(p, 0, count * n);
        return p;
    }
    countAllocation();
    return realCalloc(count, n);
}

void* realloc(void* p, std::size_t n) {
    static const auto next = real<ReallocFn>("realloc");
    countAllocation();
    if (inBootstrap(p)) {
        void* moved = malloc(n);
        if (moved != nullptr)
            std::memcpy(moved, p, std::min<std::size_t>(n, bootstrap + sizeof bootstrap - static_cast<char*>(p)));
        return moved;
    }
    return next(p, n);
}

void free(void* p) {
    static const auto next = real<FreeFn>("free");
    if (p == nullptr || inBootstrap(p)) return;
    next(p);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    static const auto next = real<MemalignFn>("posix_memalign");
    countAllocation();
    return next(out, alignment, n);
}

void* aligned_alloc(std::size_t alignment, std::size_t n) {
    static const auto next = real<AlignedFn>("aligned_alloc");
    countAllocation();
    return next(alignment, n);
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    static const auto next = real<LockFn>("pthread_mutex_lock");
    countLock();
    return next(m);
}

int pthread_mutex_trylock(pthread_mutex_t* m) {
    static const auto next = real<LockFn>("pthread_mutex_trylock");
    countLock();
    return next(m);
}

}  // extern "C"

namespace {

struct Counts {
    long allocations, locks;
};

template <typename F>
Counts counted(F&& body) {
    allocations = 0;
    locks = 0;
    armedThread = pthread_self();
    armed = true;
    body();
    armed = false;
    return {allocations.load(), locks.load()};
}

void setParam(SheerstoneAudioProcessor& p, const char* id, float value) {
    auto* param = p.state().getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

struct Case {
    const char* name;
    int channels;  // buffer channels: 2, or 1 for a mono-only bus layout
    bool monoIn;
    float dither;
    float noiseShaping;
    float quality;
    float listen = 0.0f;    // 1 Unity, 2 Delta, 3 Codec
    bool learning = false;  // Learn measuring its windows
    bool editor = false;    // frames flowing to a reader
};

class RealtimeSafety : public ::testing::TestWithParam<Case> {};

TEST_P(RealtimeSafety, ProcessBlockNeitherAllocatesNorLocksAtAnyBlockSize) {
    const Case c = GetParam();
    SheerstoneAudioProcessor p;
    if (c.monoIn) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::mono());
        layout.outputBuses.add(c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        ASSERT_TRUE(p.setBusesLayout(layout));
    }
    setParam(p, "quality", c.quality);
    setParam(p, "dither", c.dither);
    setParam(p, "noise_shaping", c.noiseShaping);
    setParam(p, "drive", 12.0f);
    p.setRateAndBufferSizeDetails(48000.0, 512);
    p.prepareToPlay(48000.0, 512);
    setParam(p, "listen", c.listen);
    if (c.learning) p.toggleLearn();
    if (c.editor) p.attachScopeReader();

    const int sizes[] = {1, 17, 100, 512, 4096, 10000};
    std::vector<std::vector<float>> storage(static_cast<size_t>(c.channels), std::vector<float>(10000));
    std::vector<float*> pointers;
    for (auto& s : storage) pointers.push_back(s.data());
    juce::MidiBuffer midi;
    int phase = 0;

    auto* drive = p.state().getRawParameterValue("drive");
    auto* bypass = p.state().getRawParameterValue("bypass");
    // An attack change makes the engine's second core part from the first (a copy of its
    // state, then a crossfade): that copy must reuse the storage prepared for it.
    auto* attack = p.state().getRawParameterValue("attack");
    const Counts counts = counted([&] {
        for (int round = 0; round < 3; ++round)
            for (const int n : sizes) {
                for (auto& s : storage)
                    for (int i = 0; i < n; ++i, ++phase) s[static_cast<size_t>(i)] = 1.5f * std::sin(0.01f * phase);
                juce::AudioBuffer<float> buffer(pointers.data(), c.channels, n);
                // Automation between blocks, as a host delivers it: raw values only.
                drive->store(round == 1 ? 18.0f : 6.0f);
                attack->store(round == 1 ? 6.0f : 0.5f);
                bypass->store(round == 2 && n >= 512 ? 1.0f : 0.0f);
                // A host's reset, which the next block carries out.
                if (n == 4096) p.reset();
                if (n == 100)
                    p.processBlockBypassed(buffer, midi);
                else
                    p.processBlock(buffer, midi);
            }
    });
    EXPECT_EQ(counts.allocations, 0) << c.name;
    EXPECT_EQ(counts.locks, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, RealtimeSafety,
                         ::testing::Values(Case{"StereoMaster", 2, false, 0, 0, 0},
                                           Case{"StereoLive", 2, false, 0, 0, 1},
                                           Case{"Dither16Shaped", 2, false, 2, 1, 0},
                                           Case{"Dither24", 2, false, 1, 0, 0}, Case{"MonoToStereo", 2, true, 0, 0, 0},
                                           Case{"MonoOnly", 1, true, 2, 1, 0},
                                           Case{"UnityLearningWithEditor", 2, false, 0, 0, 0, 1.0f, true, true},
                                           Case{"DeltaWithEditor", 2, false, 1, 0, 0, 2.0f, false, true},
                                           Case{"CodecWithEditor", 2, false, 0, 0, 0, 3.0f, false, true},
                                           Case{"CodecMonoOnly", 1, true, 0, 0, 0, 3.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counters must see what they are meant to see, or a zero proves nothing.
TEST(RealtimeSafetyProbe, CountersSeeAllocationsAndLocks) {
    const Counts counts = counted([] {
        std::vector<int>* v = new std::vector<int>(1000);
        delete v;
        juce::CriticalSection section;
        const juce::ScopedLock lock(section);
    });
    EXPECT_GE(counts.allocations, 1);
    EXPECT_GE(counts.locks, 1);
}

}  // namespace
