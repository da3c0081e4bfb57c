/*
 * Turns a history of per-hop level and gain-reduction entries into a scrolling picture, one pixel
 * column at a time. Each plot column gathers hopsPerColumn hops into an Aggregate, and those
 * aggregates feed the column's ColumnInputs. renderBin paints a column into columnRing, a ring of
 * ringWidth slots by the plot's height. Each slot records the inputs it was painted from, so
 * markChangedColumns and renderChangedColumns repaint only columns whose inputs differ. layOut
 * must run with a positive scale before anything is drawn. Clearing history or changing the hop
 * length empties every slot's record.
 */
#include "ui/Scope.h"

#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace sheerstone::ui {

namespace {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};

Rgba opaque(juce::Colour c) { return {c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), 1.0f}; }

Rgba mix(Rgba from, Rgba to, float amount) {
    return {from.r + (to.r - from.r) * amount, from.g + (to.g - from.g) * amount, from.b + (to.b - from.b) * amount,
            1.0f};
}

// Derived colours are byte colours like the theme's, so they are rounded before use.
Rgba quantised(Rgba c) {
    auto q = [](float v) { return static_cast<float>(std::clamp(std::lround(v * 255.0f), 0L, 255L)) / 255.0f; };
    return {q(c.r), q(c.g), q(c.b), 1.0f};
}

void over(Rgba& dst, Rgba colour, float alpha) {
    if (!(alpha > 0.0f)) return;
    alpha = std::min(alpha, 1.0f);
    dst.r = dst.r * (1.0f - alpha) + colour.r * alpha;
    dst.g = dst.g * (1.0f - alpha) + colour.g * alpha;
    dst.b = dst.b * (1.0f - alpha) + colour.b * alpha;
    dst.a = dst.a * (1.0f - alpha) + alpha;
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Round to nearest (halves up, as lround does for these non-negative values) and clamp;
// a plain conversion instead of a library call, as it runs four times per pixel.
juce::uint8 toByte(float v) {
    const float scaled = v * 255.0f;
    if (!(scaled > 0.0f)) return 0;
    return scaled >= 255.0f ? juce::uint8{255} : static_cast<juce::uint8>(static_cast<int>(scaled + 0.5f));
}

struct StyleTint {
    juce::uint32 argb;
    float mix;
};

// CLEAR, PUNCH, DENSE.
constexpr StyleTint kStyleTints[] = {{0xFFA6DCFFu, 0.62f}, {0xFF22CCFFu, 0.6f}, {0xFF4A84FFu, 0.36f}};

}  // namespace

// Entry i holds heat at i * 15 / 255, so 0 maps to heat(0), 17 to heat(1) and 255 to heat(15).
Scope::Scope() {
    for (int i = 0; i < 256; ++i)
        heatLut[static_cast<size_t>(i)] = theme::heat(static_cast<float>(i) * 15.0f / 255.0f).withAlpha(1.0f).getARGB();
}

// newest counts hops from 0. Once more than kHistorySize hops have arrived, oldest moves up by one
// per append, so the valid span never exceeds kHistorySize hops.
void Scope::append(const HistoryEntry& e) noexcept {
    ++newest;
    entry(newest) = e;
    oldest = std::max(oldest, newest - (kHistorySize - 1));
}

// newest = -1 makes every aggregate invalid. historyDirty forces a full repaint, and kNoColumn
// stops any slot from matching a column.
void Scope::clearHistory() noexcept {
    history.fill(HistoryEntry{});
    newest = -1;
    oldest = 0;
    scrollPosition = 0.0;
    scrollBurstHops = 0.0;
    column = 0;
    hopCounter = 0;
    historyDirty = true;
    firstRenderedColumn = lastRenderedColumn = lastGlowColumn = -1;
    std::fill(slotColumn.begin(), slotColumn.end(), kNoColumn);
    std::fill(slotBlurWrites.begin(), slotBlurWrites.end(), std::array{kNoBlurWrite, kNoBlurWrite});
}

// Returns true only when the length changed and the history was cleared; the same length leaves
// everything untouched.
bool Scope::setHopLength(int hopSamples) noexcept {
    if (hopSamples == hopLength) return false;
    hopLength = hopSamples;
    clearHistory();
    return true;
}

// A zero, negative, NaN or infinite scale leaves the scope unlaid: scale 0 and empty buffers,
// which renderBin and renderChangedColumns check before drawing.
void Scope::layOut(float pixelScale, int imageWidth, int imageHeight) {
    if (!(pixelScale > 0.0f) || !std::isfinite(pixelScale)) {
        scale = 0.0f;  // not laid out: nothing is drawn
        plot = fullArea = {};
        ringWidth = 0;
        columnRing.clear();
        slotInputs.clear();
        slotColumn.clear();
        needsRender.clear();
        glowRaw.clear();
        glowBlurred.clear();
        glowSlots.clear();
        slotBlurWrites.clear();
        return;
    }
    scale = pixelScale;
    // Converts design units to pixels: left and top are floored, right and bottom are ceiled, and
    // all four are clamped to the image. At scale 1.5, x from 28 to 788 becomes pixels 42 to 1182.
    // An image too small gives an empty rectangle rather than an inverted one.
    auto toPixels = [&](float x0, float y0, float x1, float y1) {
        const int left = std::max(0, static_cast<int>(std::floor(x0 * scale)));
        const int top = std::max(0, static_cast<int>(std::floor(y0 * scale)));
        const int right = std::min(std::max(imageWidth, 0), static_cast<int>(std::ceil(x1 * scale)));
        const int bottom = std::min(std::max(imageHeight, 0), static_cast<int>(std::ceil(y1 * scale)));
        return juce::Rectangle<int>::leftTopRightBottom(left, top, std::max(left, right), std::max(top, bottom));
    };
    plot = toPixels(28.0f, 36.0f, 788.0f, kPlotFloor);
    fullArea = toPixels(0.0f, 36.0f, 932.0f, kPlotFloor);

    // A zero-width plot uses 1 so that columnAtHop never divides by zero.
    hopsPerColumn = plot.getWidth() > 0 ? kHopsPerWindow / plot.getWidth() : 1.0;
    // The ring has more slots than the plot has columns, so the visible columns fall on distinct
    // slots under ringX.
    ringWidth = plot.getWidth() > 0 ? plot.getWidth() + static_cast<int>(std::ceil(24.0f * scale)) + 8 : 0;
    // The ring is row-major: row m of slot x is at m * ringWidth + x.
    columnRing.assign(static_cast<size_t>(ringWidth) * static_cast<size_t>(plot.getHeight()), 0u);
    slotInputs.assign(static_cast<size_t>(ringWidth), ColumnInputs{});
    slotColumn.assign(static_cast<size_t>(ringWidth), kNoColumn);
    slotBlurWrites.assign(static_cast<size_t>(ringWidth), {kNoBlurWrite, kNoBlurWrite});
    // The window needs heatRadius extra aggregates on each side, because a column's heat reads
    // that far.
    windowAggregates.assign(static_cast<size_t>(plot.getWidth() + 2 * heatRadius()), Aggregate{});
    needsRender.assign(static_cast<size_t>(plot.getWidth()), 0);
    scrollPosition = 0.0;
    scrollBurstHops = 0.0;
    groundDirty = true;
    historyDirty = true;
    if (drawnCeiling < -100.0f)  // never drawn against a ceiling yet
        drawnCeiling = ceiling;
    firstRenderedColumn = lastRenderedColumn = lastGlowColumn = -1;

    // The glow is computed on a coarser grid than the pixels (it is a blur anyway) and
    // reaches 201 units down: past the deepest band (208) by the blur's tail.
    glowSubColumns = std::max(1, static_cast<int>(std::lround(2.0f * scale)));
    glowRowStep = glowSubColumns;
    glowRowOffset = 41.0 * scale;
    glowRows = static_cast<int>(std::ceil(201.0 * scale / glowSubColumns)) + 2;
    const double sigma = 9.0 * scale / glowSubColumns;
    const int radius = static_cast<int>(std::ceil(3.0 * sigma));
    glowKernel.assign(static_cast<size_t>(2 * radius + 1), 0.0f);
    // The taps are divided by their sum so the weights add to 1, and the blur neither brightens
    // nor dims the glow overall.
    double sum = 0.0;
    for (int j = -radius; j <= radius; ++j) sum += std::exp(-(j * j) / (2.0 * sigma * sigma));
    for (int j = -radius; j <= radius; ++j)
        glowKernel[static_cast<size_t>(j + radius)] =
            static_cast<float>(std::exp(-(j * j) / (2.0 * sigma * sigma)) / sum);
    // Four floats (RGBA) for each glow row of each ring sub-column, laid out as (sub * glowRows +
    // row) * 4 + channel.
    const size_t glowFloats = static_cast<size_t>(kGlowRingSubColumns) * static_cast<size_t>(glowRows) * 4u;
    glowRaw.assign(glowFloats, 0.0f);
    glowBlurred.assign(glowFloats, 0.0f);
    glowSlots.assign(static_cast<size_t>(kGlowRingSubColumns), GlowSlot{});
    blurScratch.assign(static_cast<size_t>(glowRows) * 4u, 0.0f);
    // The band's upper edge sits at y = 40 in every column, so its half of the soft edge
    // is the same for all of them.
    glowTopTerm.resize(static_cast<size_t>(glowRows));
    for (int u = 0; u < glowRows; ++u)
        glowTopTerm[static_cast<size_t>(u)] = static_cast<float>(std::erfc((glowRowY(u) - 40.0) * kGlowEdge));
}

// True only once layOut has sized glowBlurred for the current glowRows; renderBin skips the glow
// otherwise.
bool Scope::hasGlow() const noexcept {
    return glowRows > 0 &&
           glowBlurred.size() == static_cast<size_t>(kGlowRingSubColumns) * static_cast<size_t>(glowRows) * 4u;
}

// With hopsPerColumn 2.5, column 3 starts at hop 7 and endHopOf gives 10, so the column covers
// hops 7 to 9.
long long Scope::firstHopOf(long long c) const noexcept {
    return static_cast<long long>(std::floor(static_cast<double>(c) * hopsPerColumn));
}

long long Scope::endHopOf(long long c) const noexcept {
    const long long first = firstHopOf(c);
    // Each column gets at least one hop. With hopsPerColumn 0.4, column 3 covers hop 1 alone, and
    // neighbouring columns share hops.
    long long end = std::max(static_cast<long long>(std::floor(static_cast<double>(c + 1) * hopsPerColumn)), first + 1);
    // While the column is live, it ends at the newest hop, so a partly filled column still counts
    // as valid.
    if (liveColumn && newest >= first) end = std::min(end, newest + 1);
    return end;
}

// Valid only when every hop of the column lies between oldest and newest.
bool Scope::columnValid(long long c) const noexcept { return firstHopOf(c) >= oldest && newest >= endHopOf(c) - 1; }

long long Scope::columnAtHop(double hopPosition) const noexcept {
    return static_cast<long long>(std::floor(hopPosition / hopsPerColumn));
}

long long Scope::lastCompleteColumn() const noexcept {
    const auto hops = static_cast<double>(newest);
    return liveColumn ? columnAtHop(hops) : columnAtHop(hops + 1.0) - 1 - heatRadius();
}

// Column `column` sits at the plot's last pixel and older columns lie to its left. With right edge
// 788 and column 500, column 495 is at x 782. columnAtPixelX is the inverse.
int Scope::pixelXOfColumn(long long c) const noexcept { return static_cast<int>(plot.getRight() - 1 - (column - c)); }

long long Scope::columnAtPixelX(int x) const noexcept { return column - (plot.getRight() - 1 - x); }

// Gives the pixel's centre in design units, or 0 when not laid out.
float Scope::designXOfColumn(long long c) const noexcept {
    return scale > 0.0f ? (static_cast<float>(pixelXOfColumn(c)) + 0.5f) / scale : 0.0f;
}

// drawnCeiling maps to kPlotTop, and each dB below it moves kUnitsPerDb further down.
float Scope::levelY(float levelDb) const noexcept { return (drawnCeiling - levelDb) * kUnitsPerDb + kPlotTop; }

// Zero, negative or NaN reduction stays at the top. Larger values follow a square-root curve,
// capped at kMaxReductionDb, so a quarter of the maximum reaches half the span.
float Scope::reductionDepth(float reductionDb) noexcept {
    if (!(reductionDb > 0.0f)) return kPlotTop;
    return kPlotTop + kReductionSpan * std::sqrt(std::min(reductionDb, kMaxReductionDb) / kMaxReductionDb);
}

// Style 0 and style 2 pick their own tints; any other value, including an out-of-range one, picks
// the middle tint.
juce::Colour Scope::styleTint(int style) noexcept {
    return juce::Colour(kStyleTints[style == 0 ? 0 : style == 2 ? 2 : 1].argb);
}

// The modulo is kept non-negative, so with ringWidth 800, column -1 maps to slot 799.
int Scope::ringX(long long c) const noexcept {
    if (ringWidth <= 0) return 0;
    return static_cast<int>(((c % ringWidth) + ringWidth) % ringWidth);
}

// At least 1 column: scale 1 gives 2, and scale 1.5 gives 3.
int Scope::heatRadius() const noexcept { return std::max(1, static_cast<int>(std::lround(2.0f * scale))); }

// Each field is the largest value over the column's hops; an invalid column keeps the Aggregate
// defaults.
Scope::Aggregate Scope::aggregate(long long c) const noexcept {
    Aggregate a;
    if (newest < 0 || !columnValid(c)) return a;
    a.valid = true;
    for (long long h = firstHopOf(c), end = endHopOf(c); h < end; ++h) {
        const auto& e = entry(h);
        // fmax drops a NaN field instead of letting it poison the whole column.
        a.peak = std::fmax(a.peak, e.peakHoldDb);
        a.rms = std::fmax(a.rms, e.rmsDb);
        a.reduction = std::fmax(a.reduction, e.reductionDb);
        a.slow = std::fmax(a.slow, e.slowReductionDb);
    }
    return a;
}

// aggregateOf lets markChangedColumns pass aggregates it has already gathered, while inputsOf
// computes them directly. Both come from aggregate(), so their results compare equal.
template <typename AggregateOf>
Scope::ColumnInputs Scope::inputsWith(long long c, AggregateOf&& aggregateOf) const noexcept {
    ColumnInputs in;
    const Aggregate own = aggregateOf(c);
    if (!own.valid) return in;
    in.valid = true;
    in.reduction = own.reduction;
    in.slowReduction = own.slow;

    // Edges below the floor are held at kPlotFloor.
    auto peakEdge = [&](const Aggregate& a) { return std::min(levelY(a.peak), kPlotFloor); };
    auto rmsEdge = [&](const Aggregate& a) { return std::min(levelY(a.rms), kPlotFloor); };
    auto depthEdge = [](const Aggregate& a) { return reductionDepth(a.reduction); };

    in.peakEdge = peakEdge(own);
    in.rmsEdge = rmsEdge(own);
    in.depth = depthEdge(own);

    const Aggregate before = aggregateOf(c - 1);
    const Aggregate after = aggregateOf(c + 1);
    // A line between two columns of different height is drawn up to the midpoint of the
    // step, so slopes join without gaps.
    auto lifted = [&](float ownEdge, auto edgeOf) {
        float edge = ownEdge;
        for (const Aggregate* n : {&before, &after})
            edge = std::min(edge, n->valid ? 0.5f * (ownEdge + edgeOf(*n)) : ownEdge);
        return edge;
    };
    in.liftedPeak = lifted(in.peakEdge, peakEdge);
    in.liftedRms = lifted(in.rmsEdge, rmsEdge);
    in.liftedDepth = lifted(in.depth, depthEdge);

    // Heat is the largest reduction among valid columns within heatRadius on either side, or 0 if
    // none of them is valid. The three aggregates already fetched are reused.
    float heatSource = 0.0f;
    const int k = heatRadius();
    for (long long j = c - k; j <= c + k; ++j) {
        const Aggregate a = (j == c) ? own : (j == c - 1) ? before : (j == c + 1) ? after : aggregateOf(j);
        if (a.valid) heatSource = std::max(heatSource, a.reduction);
    }
    in.heatSource = heatSource;
    return in;
}

Scope::ColumnInputs Scope::inputsOf(long long c) const noexcept {
    return inputsWith(c, [this](long long j) { return aggregate(j); });
}

// rows > 0 paints only that many top rows; 0 or a negative value paints the whole column.
void Scope::renderBin(long long c, int rows) {
    if (scale <= 0.0f || ringWidth <= 0 || plot.getHeight() <= 0) return;
    ++renderCount;
    const int x = ringX(c);
    const int height = plot.getHeight();
    const int n = rows > 0 ? std::min(height, rows) : height;
    const ColumnInputs in = inputsOf(c);
    // A partial render (the glow rows only) leaves the rest of the column as it was, so it
    // must not vouch for the whole column being up to date.
    if (n == height) {
        slotInputs[static_cast<size_t>(x)] = in;
        slotColumn[static_cast<size_t>(x)] = c;
    }

    // Records the blur writes of the two glow sub-columns this render samples.
    slotBlurWrites[static_cast<size_t>(x)] = blurWritesOf(c);

    juce::uint32* pixel = columnRing.data() + x;
    // An invalid column is painted fully transparent over the rows asked for.
    if (!in.valid) {
        for (int m = 0; m < n; ++m) pixel[static_cast<size_t>(m) * static_cast<size_t>(ringWidth)] = 0u;
        return;
    }

    const StyleTint tint = kStyleTints[std::clamp(drawnStyle, 0, 2)];
    const Rgba T = opaque(juce::Colour(tint.argb));
    const float v = tint.mix;
    // Colours derived from the tint are quantised like theme colours, then blended per pixel.
    const Rgba fill = quantised(mix(T, opaque(theme::veilGrey), v));
    const Rgba rmsFar = quantised(mix(T, opaque(theme::slate), v));
    const Rgba rmsNear = quantised(mix(T, opaque(theme::slate), 0.5f));
    const Rgba peakLine = quantised(mix(T, opaque(theme::ink0), 0.1f));
    const Rgba heatK = opaque(theme::heat(in.heatSource));
    const Rgba heatK0 = quantised(mix(heatK, opaque(theme::ink0), 0.12f));
    const Rgba ink = opaque(theme::ink0);
    const Rgba edgeWarm{255.0f / 255.0f, 244.0f / 255.0f, 224.0f / 255.0f, 1.0f};

    // rmsRange is the distance from -8 dB down to the floor. When it is zero or negative, w below
    // jumps from 0 to 1 at -8 dB.
    const float minus8 = levelY(-8.0f);
    const float rmsRange = kPlotFloor - minus8;
    // The slow part uses the smaller of the two reductions, so it never reaches below the band.
    const float slowDepth = reductionDepth(std::min(in.reduction, in.slowReduction));
    constexpr float inf = std::numeric_limits<float>::infinity();

    // The pixel column's centre on the glow's sub-column grid.
    const bool glow = hasGlow();
    const double subPos = (static_cast<double>(c) + 0.5) * glowSubColumns - 0.5;
    const long long subFloor = glowSubColumnOf(c);
    const float subFrac = static_cast<float>(subPos - std::floor(subPos));

    // coverage is the share of this pixel row that lies inside [a, b]. At scale 2, a row from 50
    // to 50.5 against a band from 50.25 gives 0.5.
    for (int m = 0; m < n; ++m) {
        const float y0 = static_cast<float>(m + plot.getY()) / scale;
        const float y1 = static_cast<float>(m + 1 + plot.getY()) / scale;
        const float ym = 0.5f * (y0 + y1);
        auto coverage = [&](float a, float b) { return clamp01((std::min(b, y1) - std::max(a, y0)) * scale); };

        Rgba px;
        // 1. Level fill, fading towards the floor.
        {
            // Strength falls from 0.5 at the top to 0.28 at the middle and 0.12 at the floor.
            const float u = clamp01((ym - kPlotTop) / (kPlotFloor - kPlotTop));
            const float strength = u < 0.5f ? 0.5f - 0.44f * u : 0.28f - 0.32f * (u - 0.5f);
            over(px, fill, coverage(in.peakEdge, inf) * strength);
        }
        // 2. RMS fill: lighter just below -8 dB, where a loud master sits.
        {
            // At w 0 the colour is rmsNear at strength 0.52. At w 0.5 it is rmsFar at 0.3, and at
            // w 1 the strength falls to 0.14.
            float w = rmsRange > 0.0f ? clamp01((ym - minus8) / rmsRange) : (ym >= minus8 ? 1.0f : 0.0f);
            Rgba colour = rmsFar;
            float strength = 0.3f - 0.32f * (w - 0.5f);
            if (w < 0.5f) {
                colour = mix(rmsNear, rmsFar, 2.0f * w);
                strength = 0.52f - 0.44f * w;
            }
            over(px, colour, coverage(in.rmsEdge, inf) * strength);
        }
        // 3, 4. Peak and RMS lines at the lifted edges.
        over(px, peakLine, coverage(in.liftedPeak - 0.75f, in.liftedPeak + 0.75f));
        over(px, T, coverage(in.liftedRms - 0.5f, in.liftedRms + 0.5f) * 0.42f);
        // 5. Glow, sampled between the two nearest sub-columns and rows, at half strength.
        if (glow && y1 > 41.0f) {
            const float weight = coverage(41.0f, inf);
            const double rowPos = (static_cast<double>(m + plot.getY()) + 0.5 - glowRowOffset) / glowRowStep - 0.5;
            const double rowFloor = std::floor(rowPos);
            const float rowFrac = static_cast<float>(rowPos - rowFloor);
            const int u0 = static_cast<int>(rowFloor);
            float g[4] = {};
            for (int du = 0; du < 2; ++du) {
                const int u = u0 + du;
                if (u < 0 || u >= glowRows) continue;  // beyond the computed rows the glow has faded to nothing
                const float wu = du == 0 ? 1.0f - rowFrac : rowFrac;
                for (int dj = 0; dj < 2; ++dj) {
                    const float wj = (dj == 0 ? 1.0f - subFrac : subFrac) * wu;
                    const long long sub = subFloor + dj;
                    // Wraps the sub-column into the glow ring using the (sub * glowRows + row) * 4
                    // layout.
                    const size_t at = (static_cast<size_t>(((sub % kGlowRingSubColumns) + kGlowRingSubColumns) %
                                                           kGlowRingSubColumns) *
                                           static_cast<size_t>(glowRows) +
                                       static_cast<size_t>(u)) *
                                      4u;
                    for (int ch = 0; ch < 4; ++ch) g[ch] += glowBlurred[at + static_cast<size_t>(ch)] * wj;
                }
            }
            const float a = clamp01(0.5f * g[3] * weight);
            px.r = px.r * (1.0f - a) + 0.5f * g[0] * weight;
            px.g = px.g * (1.0f - a) + 0.5f * g[1] * weight;
            px.b = px.b * (1.0f - a) + 0.5f * g[2] * weight;
            px.a = px.a * (1.0f - a) + a;
        }
        // 6. Reduction band, darker towards the top, and its slow floor part.
        if (in.depth > y0 && y1 > kPlotTop) {
            const float t = in.depth > kPlotTop ? clamp01((ym - kPlotTop) / (in.depth - kPlotTop)) : 1.0f;
            over(px, mix(heatK0, heatK, t), coverage(kPlotTop, std::min(in.depth, y1)));
            over(px, ink, coverage(kPlotTop, slowDepth) * 0.14f);
        }
        // 7. Reduction edge, its heat following depth rather than the column's own value.
        {
            // The edge is 1.25 units thick. Its heat is 15 d², so halfway down the span it is
            // heat(3.75).
            const float a = coverage(in.liftedDepth - 0.625f, in.liftedDepth + 0.625f);
            if (a > 0.0f) {
                const float d = clamp01((ym - kPlotTop) / kReductionSpan);
                over(px, mix(opaque(theme::heat(15.0f * d * d)), edgeWarm, 0.35f), a);
            }
        }
        // Packed as ARGB bytes, alpha highest.
        pixel[static_cast<size_t>(m) * static_cast<size_t>(ringWidth)] =
            (static_cast<juce::uint32>(toByte(px.a)) << 24) | (static_cast<juce::uint32>(toByte(px.r)) << 16) |
            (static_cast<juce::uint32>(toByte(px.g)) << 8) | static_cast<juce::uint32>(toByte(px.b));
    }
}

// The floor of the column centre on the sub-column grid: with glowSubColumns 2, column 3 gives
// floor(6.5) = 6.
long long Scope::glowSubColumnOf(long long c) const noexcept {
    return static_cast<long long>(std::floor((static_cast<double>(c) + 0.5) * glowSubColumns - 0.5));
}

// These are the blur writes of sub-columns sub and sub + 1, the two that renderBin samples; both
// are kNoBlurWrite before the glow is laid out.
std::array<unsigned long long, 2> Scope::blurWritesOf(long long c) const noexcept {
    if (glowSlots.empty()) return {kNoBlurWrite, kNoBlurWrite};
    const long long n = kGlowRingSubColumns;
    const long long sub = glowSubColumnOf(c);
    return {glowSlots[static_cast<size_t>(((sub % n) + n) % n)].blurWrite,
            glowSlots[static_cast<size_t>((((sub + 1) % n) + n) % n)].blurWrite};
}

// Marks the plot's window of columns, first to newestColumn, in needsRender. It returns the
// earliest marked column, or newestColumn + 1 when nothing changed. A dirty history marks every
// column and returns first.
long long Scope::markChangedColumns(long long newestColumn) {
    const int width = plot.getWidth();
    const long long first = newestColumn - width + 1;
    long long earliest = newestColumn + 1;
    std::fill(needsRender.begin(), needsRender.end(), static_cast<unsigned char>(historyDirty));
    if (historyDirty) return first;
    // Each column's inputs read its neighbours' aggregates, so the window's aggregates are
    // gathered once rather than once per reader.
    const long long reach = heatRadius();
    const long long base = first - reach;
    const size_t needed = static_cast<size_t>(width + 2 * reach);
    // Falls back to computing each column's aggregates directly if windowAggregates is too small
    // for this window.
    const bool gathered = windowAggregates.size() >= needed;
    if (gathered)
        for (size_t i = 0; i < needed; ++i) windowAggregates[i] = aggregate(base + static_cast<long long>(i));
    for (long long c = first; c <= newestColumn; ++c) {
        const int x = ringX(c);
        const ColumnInputs now =
            gathered ? inputsWith(c, [&](long long j) { return windowAggregates[static_cast<size_t>(j - base)]; })
                     : inputsOf(c);
        // A slot needs painting if it holds another column or was painted from different inputs.
        if (slotColumn[static_cast<size_t>(x)] != c || !(slotInputs[static_cast<size_t>(x)] == now)) {
            needsRender[static_cast<size_t>(c - first)] = 1;
            earliest = std::min(earliest, c);
        }
    }
    return earliest;
}

// Paints every marked column in full and returns how many were painted. The history is then
// considered up to date for the window first to newestColumn.
int Scope::renderChangedColumns(long long newestColumn) {
    if (scale <= 0.0f || ringWidth <= 0) return 0;
    const long long first = newestColumn - plot.getWidth() + 1;
    markChangedColumns(newestColumn);
    int rendered = 0;
    for (long long c = first; c <= newestColumn; ++c)
        if (needsRender[static_cast<size_t>(c - first)] != 0) {
            renderBin(c, 0);
            ++rendered;
        }
    historyDirty = false;
    firstRenderedColumn = first;
    lastRenderedColumn = newestColumn;
    return rendered;
}

// Returns 0 outside the plot's rows or before layout. Otherwise it reads whatever the column's
// slot holds.
juce::uint32 Scope::ringPixel(long long c, int row) const noexcept {
    if (ringWidth <= 0 || row < 0 || row >= plot.getHeight()) return 0u;
    return columnRing[static_cast<size_t>(row) * static_cast<size_t>(ringWidth) + static_cast<size_t>(ringX(c))];
}

}  // namespace sheerstone::ui
