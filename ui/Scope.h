#pragma once
// The scrolling display's memory and its column cache. Each display hop of the feed becomes
// one history entry; the plot is a ring of one-pixel-wide columns, each rendered once from
// the hops it covers and rendered again only when those hops or the hops of the columns
// around it change, so the cost per frame does not grow with the five-second window.
#include "ui/Surface.h"
#include "ui/TypeText.h"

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
    float peakHoldDb = -200.0f;  // max peakDb of this entry and its neighbours, set when the next one arrives
    float rmsDb = -200.0f;       // over the last 9 entries
};

class Scope {
public:
    static constexpr int kHistorySize = 4096;
    // The editor's design space: every y below is in these units, `scale` pixels each.
    static constexpr float kDesignWidth = 1040.0f;
    static constexpr float kDesignHeight = 640.0f;
    static constexpr float kPlotTop = 40.0f;  // where the ceiling and zero reduction sit
    static constexpr float kPlotFloor = 532.0f;
    static constexpr float kUnitsPerDb = 27.0f;
    static constexpr float kReductionSpan = 168.0f;  // 15 dB of reduction reach this far down
    static constexpr float kMaxReductionDb = 15.0f;
    static constexpr double kHopsPerWindow = 937.5;  // five seconds at the nominal 187.5 hops/s

    Scope();

    // ---- history (written by the editor's frame clock) ----
    HistoryEntry& entry(long long absoluteIndex) noexcept { return history[ringIndex(absoluteIndex)]; }
    const HistoryEntry& entry(long long absoluteIndex) const noexcept { return history[ringIndex(absoluteIndex)]; }
    // Stores the next entry as the newest and drops the one it overwrites from the valid range.
    void append(const HistoryEntry& e) noexcept;
    // Every entry back to its initial value, the range empty, every column to be rendered again.
    void clearHistory() noexcept;
    // A new hop length (a new sample rate) makes the stored hops meaningless on the new time
    // axis, so the history is cleared. Returns true when it was.
    bool setHopLength(int hopSamples) noexcept;

    // ---- layout: the plot and full scope rectangles for an image of the editor at `scale` ----
    void layOut(float pixelScale, int imageWidth, int imageHeight);

    // ---- mappings ----
    long long firstHopOf(long long c) const noexcept;
    long long endHopOf(long long c) const noexcept;  // one past the last hop
    bool columnValid(long long c) const noexcept;
    long long columnAtHop(double hopPosition) const noexcept;
    // The newest column the display may show: the last columns wait until the columns their
    // heat window reads exist (a live column shows the hops it has so far).
    long long lastCompleteColumn() const noexcept;
    // Image x of a column's pixels while `column` is the newest, at the plot's right edge.
    int pixelXOfColumn(long long c) const noexcept;
    long long columnAtPixelX(int x) const noexcept;
    float designXOfColumn(long long c) const noexcept;  // the middle of its pixel
    float levelY(float levelDb) const noexcept;         // against drawnCeiling
    static float reductionDepth(float reductionDb) noexcept;
    // The colour of the level traces and meters for a style (0 CLEAR, 1 PUNCH, 2 DENSE).
    static juce::Colour styleTint(int style) noexcept;
    int ringX(long long c) const noexcept;

    // ---- column rendering ----
    void renderBin(long long column, int rows);
    // Renders every column of the visible window ending at `newestColumn` that is not in the
    // ring yet, whose inputs changed since it was rendered, or all of them under historyDirty.
    // Returns how many columns were rendered.
    int renderChangedColumns(long long newestColumn);
    juce::uint32 ringPixel(long long c, int row) const noexcept;

    // ---- drawing into a surface ----
    // Everything of the display that does not move with the audio, into `base`.
    void drawGround(Surface& surface);
    // Brings the columns and their glow up to date, blits them over the ground into `work`
    // and draws the overlays and the meter strip on top.
    void compose(Surface& surface);
    void drawOverlays(Surface& surface);

    // A gain-reduction peak worth labelling: its hop, where its tag points and its depth.
    struct Tag {
        long long hop = 0;
        float x = 0.0f, y = 0.0f;
        float reductionDb = 0.0f;
    };
    // The reduction peaks of the visible window that get a tag, largest first, at most four.
    std::vector<Tag> visibleTags() const;

    // ---- state ----
    std::array<HistoryEntry, kHistorySize> history{};
    long long newest = -1;
    long long oldest = 0;
    int drawnStyle = 1;  // 0 CLEAR, 1 PUNCH, 2 DENSE

    // Values the frame clock compares to decide what to redraw.
    float effectiveCeiling = -1.0f;
    float ceiling = -1.0f;
    float targetLine = -8.0f;  // NaN: no target line
    float integratedLufs = -200.0f;
    float truePeakMax = -200.0f;
    int listenMode = 0;  // 0 Normal, 1 Unity, 2 Delta, 3 Codec
    bool reducedEffects = false;
    bool codecMarginShown = false;
    bool bypassed = false;

    float drawnCeiling = -1.0f;
    bool groundDirty = true;
    bool historyDirty = true;
    bool liveColumn = false;

    // The window's position in hops and the largest recent burst of hops per frame, which
    // the frame clock keeps the window behind so that bursts do not make it jump.
    double scrollPosition = 0.0;
    double scrollBurstHops = 0.0;
    int hopCounter = 0;
    long long column = 0;
    float scale = 0.0f;
    double hopsPerColumn = 1.0;
    int hopLength = 0;  // samples per hop the history was recorded at; 0 = not known yet

    juce::Rectangle<int> plot;      // image pixels
    juce::Rectangle<int> fullArea;  // image pixels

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
    std::vector<float> glowRaw;      // kGlowRingSubColumns x glowRows x 4, or empty
    std::vector<float> glowBlurred;  // the same, blurred across sub-columns

    std::array<juce::uint32, 256> heatLut{};

    long long firstRenderedColumn = -1;
    long long lastRenderedColumn = -1;
    long long lastGlowColumn = -1;

    // The meter strip, written by the frame clock (dB, LUFS).
    float meterLeftDb = -200.0f;
    float meterRightDb = -200.0f;
    float meterRmsLeftDb = -200.0f;
    float meterRmsRightDb = -200.0f;
    float reductionMeterDb = 0.0f;
    float reductionHoldDb = 0.0f;
    float meterShortTermLufs = -200.0f;
    float meterMomentaryLufs = -200.0f;

    // Every text the ground and the overlays drew, with its pen position in whole design
    // units: what is on screen can be checked without reading pixels.
    struct TextRec {
        juce::String text;
        float x = 0.0f, y = 0.0f;
    };
    std::map<juce::String, TextRec> texts;

    // Number of renderBin and drawGround calls so far: lets tests and benchmarks see how much
    // was redrawn.
    long long renderCount = 0;
    long long groundDrawCount = 0;

private:
    // What a column's pixels depend on besides the layout, style and ceiling (which set
    // historyDirty). Two equal inputs render identical pixels.
    struct ColumnInputs {
        bool valid = false;
        float peakEdge = 0, rmsEdge = 0, depth = 0;
        float liftedPeak = 0, liftedRms = 0, liftedDepth = 0;
        float reduction = 0, slowReduction = 0, heatSource = 0;
        bool operator==(const ColumnInputs&) const = default;
    };
    struct Aggregate {
        bool valid = false;
        float peak = -200.0f, rms = -200.0f, reduction = 0.0f, slow = 0.0f;
    };

    static size_t ringIndex(long long i) noexcept {
        return static_cast<size_t>(((i % kHistorySize) + kHistorySize) % kHistorySize);
    }
    Aggregate aggregate(long long c) const noexcept;
    ColumnInputs inputsOf(long long c) const noexcept;
    template <typename AggregateOf>
    ColumnInputs inputsWith(long long c, AggregateOf&& aggregateOf) const noexcept;
    int heatRadius() const noexcept;
    bool hasGlow() const noexcept;
    // Raw glow of the columns [fromColumn, toColumn] and their blur, for every sub-column
    // renderBin samples in that range. The range must fit the glow ring.
    void produceGlow(long long fromColumn, long long toColumn);
    void fillRawGlow(long long subColumn, float heatSourceDb, bool anyValid);
    float heatSourceOf(long long c, bool& anyValid) const noexcept;
    // 1 / (sqrt 2 x 9 units): erfc of a distance times this is a Gaussian edge of sigma 9.
    static constexpr double kGlowEdge = 0.07856742;
    double glowRowY(int u) const noexcept { return ((u + 0.5) * glowRowStep + glowRowOffset) / scale; }
    int glowBlurRadius() const noexcept { return static_cast<int>(glowKernel.size() / 2); }
    int glowPixelRows() const noexcept;
    // The visible window's columns and glow: a sweep over all of them under historyDirty,
    // else the new columns and the top rows of the older ones whose glow the new hops reach.
    void renderColumnsAndGlow();
    void blitColumns(Surface& surface);
    void drawMeterStrip(Surface& surface);
    void putText(juce::Image& target, const juce::String& key, const type::Style& style, const juce::String& text,
                 float x, float y, type::Align align, type::By by, juce::Colour colour);
    void putCentredText(juce::Image& target, const juce::String& key, const type::Style& style,
                        const juce::String& text, float centreX, float baseline, juce::Colour colour);
    void drawValueTab(juce::Image& target, const juce::String& key, float centreY, const juce::String& text,
                      juce::Colour fill, juce::Colour ink);

    std::vector<ColumnInputs> slotInputs;
    static constexpr long long kNoColumn = std::numeric_limits<long long>::min();
    std::vector<long long> slotColumn;  // the column each ring slot holds
    // Per visible column (oldest first): must it be rendered whole this compose?
    std::vector<unsigned char> needsRender;
    // Marks the columns of the window ending at newestColumn that are not in the ring or
    // whose inputs changed; returns the first such column, or newestColumn + 1.
    long long markChangedColumns(long long newestColumn);
    std::vector<Aggregate> windowAggregates;
    std::vector<float> glowTopTerm;  // per glow row: the band's fixed upper edge at y = 40
    // Per glow ring entry: which sub-column its raw glow was made for and from what heat, and
    // which one its blur holds and since when (a number no other write of any entry had).
    // Equal inputs give equal floats, so work whose inputs are unchanged is skipped.
    struct GlowSlot {
        long long rawSubColumn = kNoColumn;
        float rawHeat = 0.0f;
        bool rawAnyValid = false;
        long long blurredSubColumn = kNoColumn;
        unsigned long long blurWrite = 0;
    };
    std::vector<GlowSlot> glowSlots;
    std::vector<float> blurScratch;
    unsigned long long blurWrites = 0;
    // Per column ring slot: the blur writes of the two glow entries its pixels were rendered
    // from. While both still hold, rendering its glow rows again would give the same pixels.
    static constexpr unsigned long long kNoBlurWrite = std::numeric_limits<unsigned long long>::max();
    std::vector<std::array<unsigned long long, 2>> slotBlurWrites;
    // The sub-column left of a pixel column's centre: renderBin samples it and the next one.
    long long glowSubColumnOf(long long c) const noexcept;
    std::array<unsigned long long, 2> blurWritesOf(long long c) const noexcept;
};

}  // namespace sheerstone::ui
