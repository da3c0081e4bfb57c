#pragma once
// The scrolling display's memory and its column cache. Each display hop of the feed becomes
// one history entry; the plot is a ring of one-pixel-wide columns, each rendered once from
// the hops it covers and rendered again only when those hops or the hops of the columns
// around it change, so the cost per frame does not grow with the five-second window.
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace sheerstone::ui {

// One display hop as the frame clock stores it. Decibel fields sit at -200 for "nothing".
struct HistoryEntry {
    float peakDb = -200.0f;
    float peakLeftDb = -200.0f;
    float peakRightDb = -200.0f;
    float meanSquare = 0.0f;
    float meanSquareLeft = 0.0f;
    float meanSquareRight = 0.0f;
    float reductionDb = 0.0f;
    float slowReductionDb = 0.0f;
    float shortTermLufs = -200.0f;
    float momentaryLufs = -200.0f;
    float truePeakDb = -200.0f;
    float peakHoldDb = -200.0f;   // max peakDb of this entry and its neighbours, set when the next one arrives
    float rmsDb = -200.0f;        // over the last 9 entries
};

class Scope {
public:
    static constexpr int kHistorySize = 4096;
    // The editor's design space: every y below is in these units, `scale` pixels each.
    static constexpr float kDesignWidth = 1040.0f;
    static constexpr float kDesignHeight = 640.0f;
    static constexpr float kPlotTop = 40.0f;        // where the ceiling and zero reduction sit
    static constexpr float kPlotFloor = 532.0f;
    static constexpr float kUnitsPerDb = 27.0f;
    static constexpr float kReductionSpan = 168.0f; // 15 dB of reduction reach this far down
    static constexpr float kMaxReductionDb = 15.0f;
    static constexpr double kHopsPerWindow = 937.5; // five seconds at the nominal 187.5 hops/s

    Scope();

    // ---- history (written by the editor's frame clock) ----
    HistoryEntry& entry (long long absoluteIndex) noexcept { return history[ringIndex (absoluteIndex)]; }
    const HistoryEntry& entry (long long absoluteIndex) const noexcept { return history[ringIndex (absoluteIndex)]; }
    // Stores the next entry as the newest and drops the one it overwrites from the valid range.
    void append (const HistoryEntry& e) noexcept;
    // Every entry back to its initial value, the range empty, every column to be rendered again.
    void clearHistory() noexcept;
    // A new hop length (a new sample rate) makes the stored hops meaningless on the new time
    // axis, so the history is cleared. Returns true when it was.
    bool setHopLength (int hopSamples) noexcept;

    // ---- layout: the plot and full scope rectangles for an image of the editor at `scale` ----
    void layOut (float pixelScale, int imageWidth, int imageHeight);

    // ---- mappings ----
    long long firstHopOf (long long c) const noexcept;
    long long endHopOf (long long c) const noexcept;     // one past the last hop
    bool columnValid (long long c) const noexcept;
    long long columnAtHop (double hopPosition) const noexcept;
    // Image x of a column's pixels while `column` is the newest, at the plot's right edge.
    int pixelXOfColumn (long long c) const noexcept;
    long long columnAtPixelX (int x) const noexcept;
    float designXOfColumn (long long c) const noexcept;   // the middle of its pixel
    float levelY (float levelDb) const noexcept;          // against drawnCeiling
    static float reductionDepth (float reductionDb) noexcept;
    int ringX (long long c) const noexcept;

    // ---- column rendering ----
    void renderBin (long long column, int rows);
    // Renders every column of the visible window ending at `newestColumn` that is not in the
    // ring yet, whose inputs changed since it was rendered, or all of them under historyDirty.
    // Returns how many columns were rendered.
    int renderChangedColumns (long long newestColumn);
    juce::uint32 ringPixel (long long c, int row) const noexcept;

    // ---- state ----
    std::array<HistoryEntry, kHistorySize> history {};
    long long newest = -1;
    long long oldest = 0;
    int drawnStyle = 1;   // 0 CLEAR, 1 PUNCH, 2 DENSE

    // Values the frame clock compares to decide what to redraw.
    float effectiveCeiling = -1.0f;
    float ceiling = -1.0f;
    float targetLine = -8.0f;   // NaN: no target line
    float integratedLufs = -200.0f;
    float truePeakMax = -200.0f;
    int listenMode = 0;         // 0 Normal, 1 Unity, 2 Delta, 3 Codec
    bool reducedEffects = false;
    bool codecMarginShown = false;
    bool bypassed = false;

    float drawnCeiling = -1.0f;
    bool groundDirty = true;
    bool historyDirty = true;
    bool liveColumn = false;

    double scrollPosition = 0.0;
    double scrollSmoothA = 2.0;
    double scrollSmoothB = 1.0;
    int hopCounter = 0;
    long long column = 0;
    float scale = 0.0f;
    double hopsPerColumn = 1.0;
    int hopLength = 0;   // samples per hop the history was recorded at; 0 = not known yet

    juce::Rectangle<int> plot;        // image pixels
    juce::Rectangle<int> fullArea;    // image pixels

    // Rendered columns, premultiplied ARGB, row-major: ringWidth x plot height.
    int ringWidth = 0;
    std::vector<juce::uint32> columnRing;

    // The reduction glow is produced and blurred by compose; layOut sets its geometry and
    // renderBin samples the blurred ring when it exists. Sub-column i of the display is ring
    // entry i mod kGlowRingSubColumns; each entry holds glowRows premultiplied RGBA rows, the
    // row u centred at image y (u + 0.5) x glowRowStep + glowRowOffset.
    static constexpr int kGlowRingSubColumns = 1024;
    int glowSubColumns = 2;
    int glowRows = 14;
    double glowRowStep = 2.0;
    double glowRowOffset = 0.0;
    std::vector<float> glowKernel;
    std::vector<float> glowRaw;       // kGlowRingSubColumns x glowRows x 4, or empty
    std::vector<float> glowBlurred;   // the same, blurred across sub-columns

    std::array<juce::uint32, 256> heatLut {};

    long long firstRenderedColumn = -1;
    long long lastRenderedColumn = -1;
    long long lastGlowColumn = -1;

    float meterLevel = -200.0f;
    float meterRms = -200.0f;
    float meterLoudness = -200.0f;

    struct TextRec {
        juce::String text;
        juce::Rectangle<float> bounds;
    };
    std::map<juce::String, TextRec> texts;

    // Number of renderBin calls so far: lets tests and benchmarks see how much was redrawn.
    long long renderCount = 0;

private:
    // What a column's pixels depend on besides the layout, style and ceiling (which set
    // historyDirty). Two equal inputs render identical pixels.
    struct ColumnInputs {
        bool valid = false;
        float peakEdge = 0, rmsEdge = 0, depth = 0;
        float liftedPeak = 0, liftedRms = 0, liftedDepth = 0;
        float reduction = 0, slowReduction = 0, heatSource = 0;
        bool operator== (const ColumnInputs&) const = default;
    };
    struct Aggregate {
        bool valid = false;
        float peak = -200.0f, rms = -200.0f, reduction = 0.0f, slow = 0.0f;
    };

    static size_t ringIndex (long long i) noexcept { return static_cast<size_t> (((i % kHistorySize) + kHistorySize) % kHistorySize); }
    Aggregate aggregate (long long c) const noexcept;
    ColumnInputs inputsOf (long long c) const noexcept;
    template <typename AggregateOf>
    ColumnInputs inputsWith (long long c, AggregateOf&& aggregateOf) const noexcept;
    int heatRadius() const noexcept;
    bool hasGlow() const noexcept;

    std::vector<ColumnInputs> slotInputs;
    static constexpr long long kNoColumn = std::numeric_limits<long long>::min();
    std::vector<long long> slotColumn;   // the column each ring slot holds
    std::vector<Aggregate> windowAggregates;
};

}  // namespace sheerstone::ui
