/*
 * Paints the scope's live layer onto the surface's work image, in design units scaled by `scale`
 * to pixels. drawOverlays adds the time-scale labels, target and codec-ceiling lines, loudness
 * trace, gain-reduction tags, and the bypass and listen notices over the plot. drawMeterStrip
 * paints the level, loudness and reduction meters at the right. Text is drawn through putText or
 * putCentredText, which also record each string and its position in `texts` under a key.
 * drawOverlays first erases every key it owns, so anything not drawn this time leaves no record
 * behind.
 */
#include "ui/Scope.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace sheerstone::ui {

namespace {

using type::Align;
using type::By;

// The listen notice's heading: larger than a label, tracked, not upper-cased.
constexpr type::Style kNoticeHead{600, 16.0f, 0.08f, false, 0};

// Added to a tag pill's vertical middle (its top plus half its 16-unit height) to set the text
// baseline.
constexpr float kTagTextBaseline = 3.839f;
// Caps how many tags visibleTags returns, and so how many "tag.gr.N.text" keys drawOverlays
// erases.
constexpr int kMaxTags = 4;
constexpr long long kTagNeighbourhood = 70;  // hops either side a tag's peak must top

juce::Colour withAlpha(juce::Colour c, int alpha) { return c.withAlpha(static_cast<juce::uint8>(alpha)); }

// Width of the inked extent, right minus left from measure, which the pills size themselves to.
float inkWidth(const type::Style& style, const juce::String& text) {
    const auto m = type::measure(style, text);
    return m.right - m.left;
}

// Maps 0..15 dB of reduction through a square root onto 0..span, so small reductions get more
// room: 3.75 dB gives sqrt(0.25) = half the span. Values below 0 give 0 and values above 15 give
// the full span.
float meterDepth(float db, float span) { return span * std::sqrt(std::clamp(db, 0.0f, 15.0f) / 15.0f); }

// A pill with a soft shadow under it, drawn into the image at the scope's scale.
void drawPill(juce::Image& image, float scale, juce::Rectangle<int> clip, juce::Rectangle<float> box, float corner,
              juce::Colour fill, juce::Colour shadow, float shadowRadius, juce::Point<float> shadowOffset) {
    juce::Path outline;
    outline.addRoundedRectangle(box, corner);
    // The shadow goes in first, so the fill below covers its inner part and only the soft edge
    // shows.
    Surface::shadow(image, scale, outline, shadow, shadowRadius, shadowOffset, clip);
    juce::Graphics g(image);
    g.reduceClipRegion(clip);
    // The outline is in design units; this transform scales it to pixels, as Surface::shadow does
    // with the same scale.
    g.addTransform(juce::AffineTransform::scale(scale));
    g.setColour(fill);
    g.fillPath(outline);
}

}  // namespace

// Centres on the ink extents rather than the advance width, and rounds the position to whole
// design units. The style is the role made legible at the current scale. The text and its position
// are stored under `key` in `texts`.
void Scope::putCentredText(juce::Image& target, const juce::String& key, const type::Style& role,
                           const juce::String& text, float centreX, float baseline, juce::Colour colour) {
    const auto style = type::legible(role, scale);
    const auto m = type::measure(style, text);
    const float x = std::round(centreX - 0.5f * (m.left + m.right));
    const float y = std::round(baseline);
    type::draw(target, scale, style, text, x, y, Align::left, colour, fullArea);
    texts[key] = {text, x, y};
}

// Finds up to kMaxTags local peaks of gain reduction among the hops shown in the window that ends
// at the current column.
std::vector<Scope::Tag> Scope::visibleTags() const {
    std::vector<Tag> tags;
    if (newest < 0 || scale <= 0.0f) return tags;
    // `e` is the hop just past the current column's end.
    const double e = static_cast<double>(column + 1) * hopsPerColumn;
    // The range starts kHopsPerWindow hops back, no earlier than the oldest stored hop, and both
    // ends are trimmed by two hops.
    const long long from = std::max(oldest, static_cast<long long>(std::floor(e - kHopsPerWindow))) + 2;
    const long long to = std::min(static_cast<long long>(std::floor(e)) - 1, newest) - 2;
    // The x reference is the newest hop while live; otherwise it is the last hop of the current
    // column.
    const double ref = liveColumn ? static_cast<double>(newest) : e - 1.0;

    std::array<Tag, kMaxTags> best{};
    int count = 0;
    for (long long j = from; j <= to; ++j) {
        const float r = entry(j).reductionDb;
        // A candidate needs at least 2 dB of reduction and must sit at least 1 dB above its slow
        // reduction. The negated comparisons also reject NaN.
        if (!(r >= 2.0f) || !(r >= entry(j).slowReductionDb + 1.0f)) continue;
        bool peak = true;
        // The neighbourhood is clamped to the stored hops, so peaks near either end are compared
        // only with what exists.
        const long long lo = std::max(oldest, j - kTagNeighbourhood);
        const long long hi = std::min(newest, j + kTagNeighbourhood);
        for (long long i = lo; i <= hi && peak; ++i) {
            const float other = entry(i).reductionDb;
            // The earliest of equal peaks wins.
            peak = !(other > r || (i < j && other == r));
        }
        if (!peak) continue;
        Tag tag;
        tag.hop = j;
        tag.reductionDb = r;
        // Hop distance from the reference maps linearly onto the 760-unit plot: j == ref lands at
        // 788 and ref - j == 937 lands at 28.
        tag.x = static_cast<float>(788.0 - (ref - static_cast<double>(j)) / 937.0 * 760.0);
        // Depth below the plot top at 40, truncated, then 5 units lower. For example, 3.75 dB puts
        // the tag half of kReductionSpan down, plus 5.
        tag.y = r < 0.0f ? 45.0f : std::trunc(40.0f + meterDepth(r, kReductionSpan)) + 5.0f;
        // Keep the largest, earlier first among equals.
        int at = count;
        while (at > 0 && best[static_cast<size_t>(at - 1)].reductionDb < r) --at;
        // Smaller than all four kept tags, so it is dropped. For example, with [6,5,4,3] held, a
        // new 5 stops at index 2 (after the earlier 5) and becomes [6,5,5,4], pushing out the 3.
        if (at >= kMaxTags) continue;
        for (int i = std::min(count, kMaxTags - 1); i > at; --i)
            best[static_cast<size_t>(i)] = best[static_cast<size_t>(i - 1)];
        best[static_cast<size_t>(at)] = tag;
        count = std::min(count + 1, kMaxTags);
    }
    // The result is ordered by reduction, largest first, not by position.
    tags.assign(best.begin(), best.begin() + count);
    return tags;
}

void Scope::drawOverlays(Surface& surface) {
    // All four possible tag keys are cleared, even when fewer tags were drawn last time.
    for (int i = 0; i < kMaxTags; ++i) texts.erase("tag.gr." + juce::String(i) + ".text");
    for (const char* key : {"tag.codec.text", "notice.head", "notice.sub", "pill.bypassed.text"}) texts.erase(key);
    // The early return comes after the erasures, so an unusable scale or image still clears the
    // old records.
    if (scale <= 0.0f || !surface.work.isValid()) return;
    auto& work = surface.work;
    const juce::AffineTransform toPixels = juce::AffineTransform::scale(scale);
    // The plot's backing rectangle, darkened behind the bypass and listen notices.
    const juce::Rectangle<float> plotBacking(28.0f, 36.0f, 760.0f, 496.0f);

    // The time scale sits inside the plot, where a loud passage's level fill would cover it
    // if it were part of the ground: it is drawn over the columns, as the level scale is
    // seen beside them.
    for (int n = 1; n <= 4; ++n)
        putText(work, "scale.time." + juce::String(n), type::role::scale, juce::String(n) + " s",
                640.0f - 152.0f * static_cast<float>(n - 1), 524.0f, Align::left, By::ink, theme::textMid);

    {
        juce::Graphics g(work);
        g.reduceClipRegion(fullArea);
        g.addTransform(toPixels);

        // A NaN or infinite target hides the line. Dashes are 5 units on and 4 off, and the last
        // dash is cut at 788.
        if (std::isfinite(targetLine)) {
            const float y = std::round(levelY(targetLine));
            g.setColour(withAlpha(theme::lufs, 0xF2));
            for (float x = 28.0f; x < 788.0f; x += 9.0f) g.fillRect(x, y, std::min(5.0f, 788.0f - x), 1.0f);
        }

        if (newest >= 0) {
            juce::Path trace;
            bool open = false;
            // Samples the plot about once per design unit: at scale 2, every second pixel.
            const int step = std::max(1, static_cast<int>(std::lround(scale)));
            for (int px = 0; px < plot.getWidth(); px += step) {
                const long long c = columnAtPixelX(plot.getX() + px);
                // Each column takes the loudest short-term value among its hops; fmax skips NaN
                // entries.
                float loudness = -200.0f;
                if (columnValid(c))
                    for (long long h = firstHopOf(c), end = endHopOf(c); h < end; ++h)
                        loudness = std::fmax(loudness, entry(h).shortTermLufs);
                // A missing or very quiet column ends the current subpath, so gaps are left open
                // rather than bridged.
                if (!(loudness >= -120.0f)) {
                    open = false;
                    continue;
                }
                // Converts the pixel centre back to design units for the scaled Graphics.
                const float x = (static_cast<float>(px + plot.getX()) + 0.5f) / scale;
                const float y = levelY(loudness);
                if (open)
                    trace.lineTo(x, y);
                else
                    trace.startNewSubPath(x, y);
                open = true;
            }
            if (!trace.isEmpty()) {
                // A wide dark stroke goes under the thin coloured one so the trace stays readable
                // over the level fill.
                const juce::PathStrokeType under(4.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
                const juce::PathStrokeType over(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
                g.setColour(withAlpha(theme::seamInk, 0x8C));
                g.strokePath(trace, under);
                g.setColour(theme::lufs);
                g.strokePath(trace, over);
            }
        }

        // Dotted at the effective ceiling, 2 units on and 3 off, with the last dot ending at 785.
        if (codecMarginShown) {
            const float y = std::round(levelY(effectiveCeiling));
            g.setColour(withAlpha(theme::ice, 0xE6));
            for (float x = 28.0f; x <= 783.0f; x += 5.0f) g.fillRect(x, y, 2.0f, 1.0f);
        }

        // Drawn on every call after the lines and trace, so it lies over them.
        g.setColour(withAlpha(theme::ice, 0xE6));
        g.fillRect(28.0f, 40.0f, 760.0f, 1.0f);
    }

    const auto tags = visibleTags();
    for (size_t i = 0; i < tags.size(); ++i) {
        const Tag& tag = tags[i];
        const juce::String text = theme::fmt(-tag.reductionDb, 1);
        // Rounded ink width plus 6 units of padding on each side.
        const float w = std::floor(inkWidth(type::role::tag, text) + 0.5f) + 12.0f;
        // Centred on the peak but kept between 30 and 4 units inside 788. The max keeps the upper
        // bound from falling below the lower one for very wide pills. For example, w = 40 and x =
        // 780 gives 744.
        const float left = std::round(std::clamp(tag.x - 0.5f * w, 30.0f, std::max(30.0f, 788.0f - w - 4.0f)));
        drawPill(work, scale, fullArea, {left, tag.y, w, 16.0f}, 8.0f,
                 theme::heat(tag.reductionDb).interpolatedWith(juce::Colours::white, 0.12f),
                 withAlpha(theme::shadowInk, 0x80), 6.0f, {0.0f, 2.0f});
        putCentredText(work, "tag.gr." + juce::String(static_cast<int>(i)) + ".text", type::role::tag, text,
                       left + 0.5f * w, std::round(tag.y + 8.0f + kTagTextBaseline), juce::Colour(0xFF200A06u));
    }

    // The pill hangs 6 units below the dotted ceiling with its right edge at 780. It is clipped to
    // the plot's pixels rather than the whole area.
    if (codecMarginShown) {
        const juce::String text = "CODEC " + theme::fmt(effectiveCeiling, 1) + " dBTP";
        const float w = std::floor(inkWidth(type::role::label, text) + 0.5f) + 16.0f;
        const float top = std::round(levelY(effectiveCeiling)) + 6.0f;
        const auto plotPixels = plot.getIntersection(fullArea);
        {
            juce::Graphics g(work);
            g.reduceClipRegion(plotPixels);
            g.addTransform(toPixels);
            g.setColour(theme::ice);
            g.fillRoundedRectangle(780.0f - w, top, w, 16.0f, 8.0f);
        }
        putCentredText(work, "tag.codec.text", type::role::label, text, 780.0f - 0.5f * w,
                       std::round(top + 8.0f + 3.43f), theme::textOnLight);
    }

    // Darkens the plot before a pill is drawn, so the pill itself stays undimmed. Bypass and a
    // listen notice together darken it twice.
    auto dimPlot = [&] {
        juce::Graphics g(work);
        g.reduceClipRegion(fullArea);
        g.addTransform(toPixels);
        g.setColour(withAlpha(theme::ink0, 0x99));
        g.fillRect(plotBacking);
    };

    if (bypassed) {
        dimPlot();
        const juce::String text = "BYPASSED";
        const float w = std::floor(inkWidth(type::role::label, text) + 0.5f) + 24.0f;
        drawPill(work, scale, fullArea, {std::round(408.0f - 0.5f * w), 274.0f, w, 20.0f}, 10.0f, theme::ice,
                 withAlpha(theme::shadowInk, 0x99), 12.0f, {0.0f, 4.0f});
        putCentredText(work, "pill.bypassed.text", type::role::label, text, 408.0f, 287.0f, theme::textOnLight);
    }

    // Mode 2 shows the delta notice and mode 3 the codec notice; any other mode draws none.
    if (listenMode == 2 || listenMode == 3) {
        const bool delta = listenMode == 2;
        dimPlot();
        drawPill(work, scale, fullArea, {176.0f, 223.0f, 464.0f, 123.0f}, 8.0f, withAlpha(theme::bar, 0xF7),
                 withAlpha(theme::shadowInk, 0xB2), 24.0f, {0.0f, 10.0f});
        {
            juce::Graphics g(work);
            g.reduceClipRegion(fullArea);
            g.addTransform(toPixels);
            g.setColour(juce::Colour(0xFF353B46u));
            // Half-unit offsets centre the 1-unit stroke on pixel rows and columns just inside the
            // pill's 176..640 by 223..346 box.
            g.drawRoundedRectangle(176.5f, 223.5f, 463.0f, 122.0f, 7.5f, 1.0f);
            g.setColour(juce::Colour(0x0FFFFFFFu));
            // A faint highlight along the inside of the top edge.
            g.fillRect(184.0f, 224.0f, 448.0f, 1.0f);
        }
        putCentredText(work, "notice.head", kNoticeHead, delta ? "LISTENING TO DELTA" : "LISTENING TO CODEC", 408.0f,
                       257.0f, theme::textHi);
        putCentredText(work, "notice.sub", type::role::value,
                       delta ? "Only what the limiter removes. Your master is not playing."
                             : "Your master through AAC 256, as streaming plays it, a moment late.",
                       408.0f, 281.0f, theme::textMid);
    }
}

// Paints the left and right channel bars at 817 and 829, the loudness column at 845 and the
// reduction bar at 896, all between y 40 and 510.
void Scope::drawMeterStrip(Surface& surface) {
    if (scale <= 0.0f || !surface.work.isValid()) return;
    juce::Graphics g(surface.work);
    g.reduceClipRegion(fullArea);
    g.addTransform(juce::AffineTransform::scale(scale));

    // NaN and anything below -32 dB count as -32. drawnCeiling maps to y 40, with kUnitsPerDb per
    // dB below it, clamped to 40..510.
    auto meterY = [&](float db) {
        const float v = std::isnan(db) ? -32.0f : std::max(db, -32.0f);
        return std::clamp(std::round((drawnCeiling - v) * kUnitsPerDb + 40.0f), 40.0f, 510.0f);
    };
    // Dark 1-unit rules every 4 units over a fill make the bar look segmented.
    auto segments = [&](float x, float width) {
        g.setColour(withAlpha(theme::seamInk, 0x8C));
        for (float y = 43.0f; y <= 507.0f; y += 4.0f) g.fillRect(x, y, width, 1.0f);
    };
    const juce::Colour tint = styleTint(drawnStyle).withAlpha(1.0f);

    // A translucent peak fill, then the brighter RMS gradient over it, then the segments, then the
    // held true-peak mark.
    auto channel = [&](float x, float levelDb, float rmsDb) {
        const float peakTop = meterY(levelDb);
        g.setColour(withAlpha(tint, 0x4C));
        g.fillRect(x, peakTop, 10.0f, 510.0f - peakTop);
        juce::ColourGradient body(tint.interpolatedWith(juce::Colours::white, 0.2f), 0.0f, 40.0f, withAlpha(tint, 0x40),
                                  0.0f, 510.0f, false);
        body.addColour(0.5, withAlpha(tint, 0xB2));
        const float rmsTop = meterY(rmsDb);
        g.setGradientFill(body);
        g.fillRect(x, rmsTop, 10.0f, 510.0f - rmsTop);
        segments(x, 10.0f);
        if (truePeakMax > -100.0f) {
            g.setColour(theme::ice);
            // The 2-unit mark is clamped to 508 so it stays inside the 510 bottom.
            g.fillRect(x, std::clamp(std::round(levelY(truePeakMax)), 40.0f, 508.0f), 10.0f, 2.0f);
        }
    };
    channel(817.0f, meterLeftDb, meterRmsLeftDb);
    channel(829.0f, meterRightDb, meterRmsRightDb);

    // The short-term bar is drawn only above -100 LUFS; its segments are drawn either way.
    if (meterShortTermLufs > -100.0f) {
        juce::ColourGradient body(theme::lufs.interpolatedWith(juce::Colours::white, 0.2f), 0.0f, 40.0f,
                                  withAlpha(theme::lufs, 0x2E), 0.0f, 510.0f, false);
        body.addColour(0.35, theme::lufs);
        const float top = meterY(meterShortTermLufs);
        g.setGradientFill(body);
        g.fillRect(845.0f, top, 26.0f, 510.0f - top);
    }
    segments(845.0f, 26.0f);
    if (meterMomentaryLufs > -100.0f) {
        g.setColour(juce::Colour(0xFFFFE6F7u));
        g.fillRect(845.0f, meterY(meterMomentaryLufs), 26.0f, 2.0f);
    }
    // A dark 4-unit band behind the 2-unit white line keeps the integrated mark visible over any
    // fill.
    if (integratedLufs > -100.0f) {
        const float y = meterY(integratedLufs);
        g.setColour(theme::ink0);
        g.fillRect(845.0f, y - 1.0f, 26.0f, 4.0f);
        g.setColour(juce::Colours::white);
        g.fillRect(845.0f, y, 26.0f, 2.0f);
    }
    if (std::isfinite(targetLine)) {
        const float y = std::round(levelY(targetLine));
        g.setColour(theme::lufs);
        // Dashes are 2 units on and 2 off across the whole strip.
        for (float x = 814.0f; x < 870.0f; x += 4.0f) g.fillRect(x, y, 2.0f, 1.0f);
    }

    // Uses the same square-root depth as the tags, over the bar's 470 units.
    const float barHeight = std::round(meterDepth(reductionMeterDb, 470.0f));
    if (barHeight > 0.0f) {
        g.saveState();
        // Clipping to the bar's height shows only the top of a full-height gradient, so each depth
        // keeps its colour instead of the gradient being stretched.
        g.reduceClipRegion(896, 40, 32, static_cast<int>(barHeight));
        const auto heat = theme::heatGradient(40.0f, 510.0f);
        g.setGradientFill(heat);
        g.fillRect(896.0f, 40.0f, 32.0f, 470.0f);
        g.restoreState();
    }
    segments(896.0f, 32.0f);
    if (reductionHoldDb > 0.05f) {
        g.setColour(theme::heat(reductionHoldDb).interpolatedWith(juce::Colours::white, 0.3f));
        // The 3-unit hold mark is centred on its depth and reaches 2 units past each side of the
        // bar.
        g.fillRect(894.0f, std::round(40.0f + meterDepth(reductionHoldDb, 470.0f)) - 1.0f, 36.0f, 3.0f);
    }
    g.setColour(withAlpha(theme::seamInk, 0xE6));
    // Fixed ticks on both edges of the reduction bar.
    for (const float y : {161.0f, 212.0f, 250.0f, 283.0f, 337.0f, 404.0f, 460.0f}) {
        g.fillRect(896.0f, y, 5.0f, 1.0f);
        g.fillRect(923.0f, y, 5.0f, 1.0f);
    }
}

}  // namespace sheerstone::ui
