/*
 * Brings the scope's column ring and reduction glow up to date and composites them over the ground
 * each frame. compose draws the ground when groundDirty is set, then renderColumnsAndGlow asks
 * markChangedColumns which columns need a full render. It produces raw glow per sub-column from
 * each column's heat, blurs that glow across sub-columns with glowKernel, and re-renders only the
 * columns whose inputs, or whose sampled blurs, changed. Glow entries live in a ring of
 * kGlowRingSubColumns indexed by sub-column, and each entry remembers what it was made from so
 * that unchanged work is skipped. blitColumns then blends the ring over the base image into work.
 */
#include "ui/Scope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sheerstone::ui {

namespace {

// Rounds toward negative infinity, because the raw glow range can start below zero. floorDiv(-1,
// 2) = -((1 + 1) / 2) = -1 and floorDiv(-3, 2) = -2, where plain division would give 0 and -1. It
// expects b > 0.
long long floorDiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Maps any sub-column, negative ones included, to its ring entry: with n = 1024, sub-column -1
// lands in entry 1023 and sub-column 1025 in entry 1.
size_t glowSlot(long long subColumn) {
    const long long n = Scope::kGlowRingSubColumns;
    return static_cast<size_t>(((subColumn % n) + n) % n);
}

}  // namespace

// The heat is the largest reduction among the valid aggregates of columns c - k to c + k, and
// never below 0. For example, with k = 1 and reductions 2, 5 and one invalid column, the heat is
// 5. anyValid reports whether any neighbour had data, so a column with no data around it gets no
// glow at all rather than zero-heat glow.
float Scope::heatSourceOf(long long c, bool& anyValid) const noexcept {
    float heat = 0.0f;
    anyValid = false;
    const int k = heatRadius();
    for (long long j = c - k; j <= c + k; ++j) {
        const Aggregate a = aggregate(j);
        if (a.valid) {
            anyValid = true;
            heat = std::max(heat, a.reduction);
        }
    }
    return heat;
}

// Counts the image rows from the plot's top that the glow rows cover: the last row's bottom edge,
// rounded up, minus the plot's y, clamped to the plot height. Only these rows are re-rendered when
// just the glow changed.
int Scope::glowPixelRows() const noexcept {
    const int bottom = static_cast<int>(std::ceil(glowRowOffset + glowRows * glowRowStep));
    return std::clamp(bottom - plot.getY(), 0, plot.getHeight());
}

// The entry is left alone when it already holds this sub-column made from the same validity and
// bit-identical heat; memcmp is used so that a NaN heat still counts as unchanged.
void Scope::fillRawGlow(long long subColumn, float heatSourceDb, bool anyValid) {
    GlowSlot& slot = glowSlots[glowSlot(subColumn)];
    if (slot.rawSubColumn == subColumn && slot.rawAnyValid == anyValid &&
        std::memcmp(&slot.rawHeat, &heatSourceDb, sizeof(float)) == 0)
        return;
    slot.rawSubColumn = subColumn;
    slot.rawHeat = heatSourceDb;
    slot.rawAnyValid = anyValid;
    float* out = glowRaw.data() + glowSlot(subColumn) * static_cast<size_t>(glowRows) * 4u;
    // The entry is zeroed first, so that an empty neighbourhood, and the rows after the early
    // break, stay transparent.
    std::fill(out, out + static_cast<size_t>(glowRows) * 4u, 0.0f);
    if (!anyValid) return;
    // A NaN heat is drawn as the full 15 dB. Heat is mapped from 0 to 15 dB onto heatLut entries 0
    // to 255; for example, 7.5 dB gives lround(127.5) = 128.
    const float h = std::isnan(heatSourceDb) ? kMaxReductionDb : heatSourceDb;
    const int index = std::clamp(static_cast<int>(std::lround(h / kMaxReductionDb * 255.0f)), 0, 255);
    const juce::Colour colour(heatLut[static_cast<size_t>(index)]);
    const float red = colour.getFloatRed(), green = colour.getFloatGreen(), blue = colour.getFloatBlue();
    // The band reaches 6 units further than the drawn one: the glow spills past its edge.
    const double depth = 46.0 + kReductionSpan * std::sqrt(std::clamp(static_cast<double>(h), 0.0, 15.0) / 15.0);
    const double perSub = 0.5 / glowSubColumns;
    for (int u = 0; u < glowRows; ++u) {
        const double y = glowRowY(u);
        // erfc((y - depth) x kGlowEdge) is near 2 above the lower edge and near 0 below it;
        // subtracting the row's fixed top term leaves a band with Gaussian edges between y = 40
        // and depth.
        const auto a =
            static_cast<float>((std::erfc((y - depth) * kGlowEdge) - glowTopTerm[static_cast<size_t>(u)]) * perSub);
        // The loop stops only below the band, so every row above depth is still written.
        if (a < 0.00001f && y > depth) break;  // the tail below the band has faded out
        float* px = out + static_cast<size_t>(u) * 4u;
        px[0] = red * a;
        px[1] = green * a;
        px[2] = blue * a;
        px[3] = a;
    }
}

// The blurred range spans sub-columns fromColumn x s - 1 to (toColumn + 1) x s, and the raw range
// widens it by the blur radius on each side. For example, with s = 2, columns 10 to 11 and radius
// 3, the blur covers 19 to 24 and the raw glow covers 16 to 27, which belongs to columns 8 to 13.
void Scope::produceGlow(long long fromColumn, long long toColumn) {
    if (!hasGlow() || toColumn < fromColumn) return;
    const int s = glowSubColumns;
    const int radius = glowBlurRadius();
    // renderBin reads the two sub-columns around each pixel column's centre.
    const long long blurFrom = fromColumn * s - 1;
    const long long blurTo = (toColumn + 1) * s;
    const long long rawFrom = blurFrom - radius;
    const long long rawTo = blurTo + radius;

    // Each column's heat is computed once and shared by its s sub-columns, clipped to the raw
    // range.
    for (long long c = floorDiv(rawFrom, s); c <= floorDiv(rawTo, s); ++c) {
        bool anyValid = false;
        const float heatSource = heatSourceOf(c, anyValid);
        for (long long j = std::max(c * s, rawFrom); j <= std::min(c * s + s - 1, rawTo); ++j)
            fillRawGlow(j, heatSource, anyValid);
    }

    const size_t rowFloats = static_cast<size_t>(glowRows) * 4u;
    float* sum = blurScratch.data();
    // Each blurred entry is a kernel-weighted sum of the raw entries j - radius to j + radius,
    // read through the ring. All of them must lie within one ring span, which is why
    // renderColumnsAndGlow sweeps in pieces.
    for (long long j = blurFrom; j <= blurTo; ++j) {
        std::fill(sum, sum + rowFloats, 0.0f);
        for (int t = -radius; t <= radius; ++t) {
            const float w = glowKernel[static_cast<size_t>(t + radius)];
            const float* in = glowRaw.data() + glowSlot(j + t) * rowFloats;
            for (size_t i = 0; i < rowFloats; ++i) sum[i] += in[i] * w;
        }
        // Only a blur that came out different makes the columns sampling it render again.
        GlowSlot& slot = glowSlots[glowSlot(j)];
        float* out = glowBlurred.data() + glowSlot(j) * rowFloats;
        // A fresh blurWrite number is issued only when the entry held another sub-column or its
        // floats differ, so that columns sampling an unchanged blur keep their pixels.
        if (slot.blurredSubColumn != j || std::memcmp(out, sum, rowFloats * sizeof(float)) != 0) {
            std::copy(sum, sum + rowFloats, out);
            slot.blurredSubColumn = j;
            slot.blurWrite = ++blurWrites;
        }
    }
}

void Scope::renderColumnsAndGlow() {
    const int width = plot.getWidth();
    if (width <= 0) return;
    const long long first = column - width + 1;
    const bool everything = historyDirty;
    const long long earliestChanged = markChangedColumns(column);

    // New columns change the blurred glow of the older columns within the blur's reach.
    long long newFrom = (lastGlowColumn < first || lastGlowColumn > column) ? first : lastGlowColumn + 1;
    // A live column still gains hops, so the columns whose heat reads it are glowed again too.
    if (liveColumn) newFrom = std::min(newFrom, column - heatRadius());
    // reach is how far back a change can alter the glow: the blur radius in columns plus 2, plus
    // the heat radius.
    const long long reach = hasGlow() ? (glowBlurRadius() + 1) / glowSubColumns + 2 + heatRadius() : 0;
    const long long from = everything ? first : std::max(first, std::min(earliestChanged, newFrom) - reach);
    const int glowRowsInPixels = glowPixelRows();

    // The glow ring holds 1024 sub-columns: long ranges are swept in pieces that fit.
    const long long piece =
        hasGlow()
            ? std::max(1LL, (kGlowRingSubColumns - 2LL * glowBlurRadius() - 4LL * glowSubColumns) / glowSubColumns)
            : static_cast<long long>(width);
    // A column's glow rows are rendered again only when a blur it samples was written since.
    auto blurChanged = [this](long long c) { return slotBlurWrites[static_cast<size_t>(ringX(c))] != blurWritesOf(c); };
    // With s = 2 and blur radius 10, each piece holds (1024 - 20 - 8) / 2 = 498 columns, so its
    // raw and blurred sub-columns fit the ring together.
    for (long long pieceFrom = from; pieceFrom <= column; pieceFrom += piece) {
        const long long pieceTo = std::min(column, pieceFrom + piece - 1);
        produceGlow(pieceFrom, pieceTo);
        // A marked column is rendered in full; otherwise, when it lies within reach of the new
        // hops and a blur it samples was rewritten, only its glow rows are rendered.
        for (long long c = pieceFrom; c <= pieceTo; ++c) {
            if (needsRender[static_cast<size_t>(c - first)] != 0)
                renderBin(c, 0);
            else if (c < newFrom + reach && glowRowsInPixels > 0 && blurChanged(c))
                renderBin(c, glowRowsInPixels);
        }
    }
    // The state is reset only after the sweep, so the next call starts its glow after this call's
    // newest column.
    historyDirty = false;
    liveColumn = false;
    firstRenderedColumn = first;
    lastRenderedColumn = column;
    lastGlowColumn = column;
}

// The strips of the full area to the left and right of the plot go to surface.restore; only the
// plot is blended from the ring.
void Scope::blitColumns(Surface& surface) {
    surface.restore({fullArea.getX(), fullArea.getY(), plot.getX() - fullArea.getX(), fullArea.getHeight()});
    surface.restore({plot.getRight(), fullArea.getY(), fullArea.getRight() - plot.getRight(), fullArea.getHeight()});

    // The area is clipped to both images, so the line pointers below stay inside them.
    const auto area = plot.getIntersection(surface.work.getBounds()).getIntersection(surface.base.getBounds());
    if (area.isEmpty()) return;
    const juce::Image::BitmapData from(surface.base, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                       juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to(surface.work, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                               juce::Image::BitmapData::writeOnly);
    const int rows = std::min(area.getHeight(), plot.getBottom() - area.getY());
    // Plot pixels left of the oldest rendered column show the bare ground.
    const int firstColumnX =
        lastRenderedColumn < 0 ? area.getRight() : std::max(area.getX(), pixelXOfColumn(firstRenderedColumn));
    for (int row = 0; row < rows; ++row) {
        const auto* dst = reinterpret_cast<const juce::uint32*>(from.getLinePointer(row));
        auto* out = reinterpret_cast<juce::uint32*>(to.getLinePointer(row));
        const int ringRow = area.getY() + row - plot.getY();
        const juce::uint32* ringLine =
            columnRing.data() + static_cast<size_t>(ringRow) * static_cast<size_t>(ringWidth);
        for (int x = area.getX(); x < firstColumnX; ++x) out[x - area.getX()] = dst[x - area.getX()];
        // The visible columns are one or two runs of the ring (it wraps around).
        int x = firstColumnX;
        // The ring slot starts at the column under firstColumnX, and each run ends at the ring's
        // end before wrapping to slot 0. For example, with ringWidth 760, slot 700 and 760 pixels,
        // the runs are 60 and then 700.
        int slot = ringX(columnAtPixelX(firstColumnX));
        while (x < area.getRight()) {
            const int run = std::min(area.getRight() - x, ringWidth - slot);
            // Surface::over combines each run of ring pixels with the ground pixels beneath it,
            // writing the result into work.
            Surface::over(out + (x - area.getX()), ringLine + slot, dst + (x - area.getX()), run);
            x += run;
            slot = 0;
        }
    }
}

// The order matters: the ground comes first so the blit reads a current base, and the overlays and
// meter strip come last so they sit on top. Nothing happens before layOut has given a scale and a
// ring, or while either image is invalid.
void Scope::compose(Surface& surface) {
    if (scale <= 0.0f || columnRing.empty() || !surface.work.isValid() || !surface.base.isValid()) return;
    if (groundDirty) drawGround(surface);
    renderColumnsAndGlow();
    blitColumns(surface);
    drawOverlays(surface);
    drawMeterStrip(surface);
}

}  // namespace sheerstone::ui
