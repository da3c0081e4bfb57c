// Draws every type role at every editor scale into a Surface and writes one PNG per
// scale, for looking at: light text on the display's dark ground, the same text dark on
// a light key, a shadowed pill and the heat ramp. Also the scope's column ring fed with a
// synthetic stream (a pumping level, reduction bursts up to past 15 dB, a silent gap)
// and laid over the display colour, at two scales.
//   ui_render_harness <output folder>
#include "ui/Scope.h"
#include "ui/Surface.h"
#include "ui/Theme.h"
#include "ui/Type.h"

#include <SheerstoneArt.h>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

namespace {

using namespace sheerstone::ui;

// Draws the type roles and the scope for visual inspection. render lays each kSamples row out
// three times: the role's name in monoNote, its text in bright ink on the dark ground, and the
// same text centred by advance over the light panel. Below the rows it draws a shadowed pill, a 0
// to 15 dB heat ramp with its scale and the embedded mark image. feedSyntheticStream builds a
// HistoryEntry stream; renderScopeColumns feeds it to a Scope, renders the ring columns and blends
// them over theme::display. main prints face metrics, then writes one PNG per scale through these
// paths.
struct Sample {
    const char* role;
    const type::Style& style;
    const char* text;  // UTF-8
};

// One row per entry, drawn top to bottom in this order; the 14 entries set the image height in
// render, and each text is UTF-8 bytes turned into a juce::String before drawing.
const Sample kSamples[] = {
    {"scale", type::role::scale,
     "\xE2\x88\x92"
     "24  \xE2\x88\x92"
     "18  \xE2\x88\x92"
     "12  \xE2\x88\x92"
     "6  0"},
    {"label", type::role::label, "DRIVE  CEILING  RELEASE"},
    {"tag", type::role::tag, "MASTER \xC2\xB7 LIVE \xC2\xB7 CLEAR"},
    {"value", type::role::value,
     "\xE2\x88\x92"
     "0.3 dBTP   4.5 dB   Hamburg"},
    {"monoTarget", type::role::monoTarget,
     "\xE2\x88\x92"
     "14.0 LUFS"},
    {"drive", type::role::drive, "+12.5 dB"},
    {"product", type::role::product, "SHEERSTONE"},
    {"productDim", type::role::productDim, "LIMITER"},
    {"monoLabel", type::role::monoLabel, "INTEGRATED  SHORT-TERM  LRA"},
    {"caption", type::role::caption,
     "Learn \xC2\xB7 listening for 10 s \xE2\x80\x94 play the loudest part\xE2\x80\xA6"},
    {"monoBig", type::role::monoBig,
     "\xE2\x88\x92"
     "14.2"},
    {"monoNote", type::role::monoNote,
     "TP \xE2\x88\x92"
     "1.0 dBTP"},
    {"monoRow", type::role::monoRow, "LRA 6.4 LU   PLR 9.8 dB"},
    {"monoMid", type::role::monoMid,
     "\xE2\x88\x92"
     "9.7 LUFS-S"},
};

// Layout in design units, multiplied by the scale only when pixels are placed; the light panel
// covers x from kLightLeft to kWidth.
constexpr float kWidth = 1040.0f;
constexpr float kRow = 34.0f;
constexpr float kTop = 20.0f;
constexpr float kLightLeft = 640.0f;

// Rounds each edge on its own rather than the width, so adjoining design rectangles tile without
// gaps or overlap. At scale 1.6 a one-unit strip at x 160 covers pixels 256 to 258 (2 wide) and
// the next one, at 161, covers 258 to 259 (1 wide).
juce::Rectangle<int> pixels(juce::Rectangle<float> design, float scale) {
    return {juce::roundToInt(design.getX() * scale), juce::roundToInt(design.getY() * scale),
            juce::roundToInt(design.getRight() * scale) - juce::roundToInt(design.getX() * scale),
            juce::roundToInt(design.getBottom() * scale) - juce::roundToInt(design.getY() * scale)};
}

Surface render(float scale) {
    // With 14 rows this is 20 + 476 + 80 = 576 units, e.g. 1560 by 864 pixels at scale 1.5; the
    // last 80 units hold the pill, ramp and mark.
    const float designHeight = kTop + kRow * static_cast<float>(std::size(kSamples)) + 80.0f;
    Surface s(juce::roundToInt(kWidth * scale), juce::roundToInt(designHeight * scale), scale);

    {
        juce::Graphics g(s.base);
        g.fillAll(theme::display);
        g.setColour(theme::veilGrey);
        // The light panel stops 80 units above the bottom, so the pill, ramp and mark sit on the
        // dark ground.
        g.fillRect(pixels({kLightLeft, 0.0f, kWidth - kLightLeft, designHeight - 80.0f}, scale));
    }
    s.restore({0, 0, s.width, s.height});

    float y = kTop;
    for (const auto& sample : kSamples) {
        const auto text = juce::String::fromUTF8(sample.text);
        // Baseline 22 units into each 34-unit row.
        const float baseline = y + 22.0f;
        const auto name =
            type::place(type::role::monoNote, sample.role, 16.0f, baseline, type::Align::left, type::By::ink);
        type::draw(s.work, scale, type::role::monoNote, sample.role, name.x, name.y, type::Align::left, theme::textDim,
                   {});
        const auto pen = type::place(sample.style, text, 110.0f, baseline, type::Align::left, type::By::ink);
        type::draw(s.work, scale, sample.style, text, pen.x, pen.y, type::Align::left, theme::textHi, {});
        // Centred on the light panel's middle, x 840; place turns the centring into a pen
        // position, so draw is given left alignment, as in every other draw here.
        const auto centred = type::place(sample.style, text, (kLightLeft + kWidth) / 2.0f, baseline,
                                         type::Align::centre, type::By::advance);
        type::draw(s.work, scale, sample.style, text, centred.x, centred.y, type::Align::left, theme::textOnLight, {});
        y += kRow;
    }

    // A key with a drop shadow, its label centred, and the heat ramp beneath.
    const float rampTop = y + 30.0f;
    juce::Path pill;
    // Radius 11 is half the 22-unit height, so the ends are full semicircles; the pill starts 4
    // units below the last row.
    pill.addRoundedRectangle(16.0f, y + 4.0f, 120.0f, 22.0f, 11.0f);
    Surface::shadow(s.work, scale, pill, theme::shadowInk.withAlpha(0.8f), 6.0f, {0.0f, 2.0f}, {});
    {
        juce::Graphics g(s.work);
        g.setColour(theme::chipHi);
        // The pill is built in design units and scaled only here, so it lines up with the shadow
        // drawn from the same path.
        g.fillPath(pill, juce::AffineTransform::scale(scale));
    }
    // x 76 is the pill's middle (16 + 120 / 2), and y + 19 is its text baseline.
    const auto key = type::place(type::role::tag, "CODEC", 76.0f, y + 19.0f, type::Align::centre, type::By::ink);
    type::draw(s.work, scale, type::role::tag, "CODEC", key.x, key.y, type::Align::left, theme::textHi, {});
    // 600 one-unit strips from x 160 to 760. Strip i shows i * 15 / 599 dB, so the first shows 0
    // dB, the last shows 15 dB, and strip 120 shows about 3.0 dB.
    for (int i = 0; i < 600; ++i) {
        const float db = static_cast<float>(i) * 15.0f / 599.0f;
        juce::Graphics g(s.work);
        g.setColour(theme::heat(db));
        g.fillRect(pixels({160.0f + static_cast<float>(i), rampTop - 26.0f, 1.0f, 22.0f}, scale));
    }
    for (int db = 0; db <= 15; db += 3) {
        const auto text = theme::fmt(static_cast<float>(-db), 0);
        // Each label sits over the strip of its own dB. For 6 dB that is x 160 + 6 * 599 / 15 =
        // 399.6. fmt gives the negative value, here 0 to -15 in steps of 3.
        const auto pen = type::place(type::role::scale, text, 160.0f + static_cast<float>(db) * 599.0f / 15.0f,
                                     rampTop + 10.0f, type::Align::centre, type::By::advance);
        type::draw(s.work, scale, type::role::scale, text, pen.x, pen.y, type::Align::left, theme::textMid, {});
    }
    // The maker's mark from the embedded table, the image nearest above the scale.
    const char* logo = scale <= 1.0f ? "kalmorlogo1x_png" : scale <= 2.0f ? "kalmorlogo2x_png" : "kalmorlogo3x_png";
    int size = 0;
    const char* bytes = SheerstoneArt::getNamedResource(logo, size);
    const auto mark = juce::ImageFileFormat::loadFrom(bytes, static_cast<size_t>(size));
    {
        juce::Graphics g(s.work);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // A 101 by 24 design box: the size of the first image, which the second and third multiply
        // by 2 and 3. High-quality resampling because most scales shrink or stretch it.
        g.drawImage(mark, pixels({800.0f, rampTop - 26.0f, 101.0f, 24.0f}, scale).toFloat());
    }
    return s;
}

// The stream a frame clock would store: peak hold over neighbours and a nine-hop RMS.
void feedSyntheticStream(Scope& scope, int hops) {
    std::vector<float> meanSquares;
    for (int i = 0; i < hops; ++i) {
        const double t = i / 187.5;
        const bool silent = t > 3.2 && t < 3.6;
        const double beat = std::fmod(t, 0.5) / 0.5;
        const double peak = silent ? 0.0 : (0.25 + 0.7 * std::exp(-6.0 * beat)) * (0.8 + 0.2 * std::sin(i * 0.37));
        HistoryEntry e;
        // Silence maps to -200 dB rather than log10 of zero, matching the floor used for the
        // missing neighbour further down.
        e.peakDb = peak > 1e-10 ? static_cast<float>(20.0 * std::log10(peak)) : -200.0f;
        e.meanSquare = static_cast<float>(0.3 * peak * peak);
        const double burst = std::fmod(t, 1.25) < 0.6 ? 18.0 * std::fmod(t, 1.25) / 0.6 : 2.0;
        e.reductionDb = silent ? 0.0f : static_cast<float>(burst * (0.6 + 0.4 * std::exp(-6.0 * beat)));
        e.slowReductionDb = std::min(e.reductionDb, 1.5f);
        meanSquares.push_back(e.meanSquare);
        double sum = 0.0;
        // The RMS averages the last nine mean squares, or fewer at the start (one at hop 0). The
        // 1e-20 floor keeps log10 finite.
        const size_t from = meanSquares.size() > 9 ? meanSquares.size() - 9 : 0;
        for (size_t k = from; k < meanSquares.size(); ++k) sum += meanSquares[k];
        e.rmsDb = static_cast<float>(10.0 *
                                     std::log10(std::max(sum / static_cast<double>(meanSquares.size() - from), 1e-20)));
        e.peakHoldDb = e.peakDb;
        scope.append(e);
        // Once the next hop is known, the previous entry's hold becomes the largest peak of itself
        // and both neighbours; the newest entry holds only its own peak until then.
        if (scope.newest >= 1) {
            auto& previous = scope.entry(scope.newest - 1);
            const float before = scope.newest >= 2 ? scope.entry(scope.newest - 2).peakDb : -200.0f;
            previous.peakHoldDb = std::max({previous.peakDb, before, e.peakDb});
        }
    }
}

juce::Image renderScopeColumns(float scale) {
    auto scope = std::make_unique<Scope>();
    // The display's full design size, 1040 by 640, rounded to pixels at this scale.
    scope->layOut(scale, static_cast<int>(std::lround(1040.0f * scale)), static_cast<int>(std::lround(640.0f * scale)));
    scope->setHopLength(256);
    feedSyntheticStream(*scope, 1100);
    // The window ends three columns before the column the next hop would fall in.
    scope->column = scope->columnAtHop(static_cast<double>(scope->newest + 1)) - 3;
    scope->renderChangedColumns(scope->column);
    juce::Image image(juce::Image::ARGB, scope->plot.getWidth(), scope->plot.getHeight(), true);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    const auto ground = theme::display;
    for (int x = 0; x < scope->plot.getWidth(); ++x) {
        // Each plot pixel column shows whichever ring column columnAtPixelX maps its x to.
        const long long c = scope->columnAtPixelX(scope->plot.getX() + x);
        for (int y = 0; y < scope->plot.getHeight(); ++y) {
            const juce::uint32 src = scope->ringPixel(c, y);
            // The ring pixel is blended as premultiplied ARGB: out = src + dst * (255 - alpha) /
            // 255, rounded and clamped at 255. With alpha 0x80, src red 0x40 and ground red 100:
            // keep 127, 100 * 127 + 127 = 12827, divided by 255 gives 50, so red is 64 + 50 = 114.
            const juce::uint32 keep = 255u - (src >> 24);
            auto channel = [&](int shift, juce::uint8 dst) {
                return std::min(255u, ((src >> shift) & 0xFFu) + (dst * keep + 127u) / 255u);
            };
            pixels.setPixelColour(
                x, y,
                juce::Colour(static_cast<juce::uint8>(channel(16, ground.getRed())),
                             static_cast<juce::uint8>(channel(8, ground.getGreen())),
                             static_cast<juce::uint8>(channel(0, ground.getBlue())), static_cast<juce::uint8>(255)));
        }
    }
    std::cout << "scope columns at " << scale << ": " << scope->renderCount << " columns rendered\n";
    return image;
}

// The file is deleted first because a JUCE FileOutputStream writes from the end of an existing
// file. The result is false if the stream cannot open or the encoder fails.
bool writePng(const juce::Image& image, const juce::File& file) {
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}

}  // namespace

int main(int argc, char** argv) {
    // Exits with 2 on bad usage and 1 when the folder or any PNG cannot be written.
    if (argc != 2) {
        std::cerr << "usage: ui_render_harness <output folder>\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is taken from the current working directory.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!folder.createDirectory()) {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    // The faces as loaded: JUCE height per em and the cap height that gives, per em.
    const type::Style faces[] = {type::role::value, type::role::tag, type::role::monoRow};
    for (const auto& style : faces) {
        auto big = style;
        big.size = 100.0f;
        const auto typeface = type::faceOf(type::faceIndex(style));
        std::cout << (typeface != nullptr ? (typeface->getName() + " " + typeface->getStyle())
                                          : juce::String("(missing)"))
                  << ": height per em " << type::heightPerEm(style) << ", cap per em "
                  << type::measure(big, "H").ascent / 100.0f << "\n";
    }
    for (float scale : {0.75f, 1.0f, 1.25f, 1.5f, 1.6f}) {
        const auto surface = render(scale);
        const auto file = folder.getChildFile("type-roles@" + juce::String(scale, 2) + ".png");
        // The same delete before opening as in writePng, so a rerun replaces the file instead of
        // extending it.
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat png;
        if (!out.openedOk() || !png.writeImageToStream(surface.work, out)) {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << file.getFullPathName() << " " << surface.width << "x" << surface.height << "\n";
    }
    for (float scale : {1.0f, 1.6f}) {
        const auto file = folder.getChildFile("scope-columns@" + juce::String(scale, 2) + ".png");
        if (!writePng(renderScopeColumns(scale), file)) {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << file.getFullPathName() << "\n";
    }
    return 0;
}
