#include "ui/Surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sheerstone::ui {

namespace {

// A pixel's four channels times keep/255, each rounded to nearest, two channels per
// multiply. Premultiplied "over" adds this (the ground showing through) to the top pixel;
// as a premultiplied pixel's channels never exceed its alpha, no channel carries into the next.
inline juce::uint32 scaledPixel(juce::uint32 pixel, juce::uint32 keep) noexcept {
    juce::uint32 redBlue = (pixel & 0x00FF00FFu) * keep + 0x00800080u;
    juce::uint32 alphaGreen = ((pixel >> 8) & 0x00FF00FFu) * keep + 0x00800080u;
    redBlue = ((redBlue + ((redBlue >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    return redBlue | alphaGreen;
}

#if defined(__SSE2__)
// The same for two pixels widened to eight 16-bit channels, each with its pixel's keep:
// a channel times keep plus 128 stays below 65536, so every lane holds the exact sum.
inline __m128i scaledChannels(__m128i channels, __m128i keep) noexcept {
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(channels, keep), _mm_set1_epi16(0x80));
    return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
}
#endif

juce::Image softwareArgb(int w, int h) {
    if (w <= 0 || h <= 0) return {};
    return juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

// One box pass over a line of n values spaced `stride` apart. Outside the line counts as 0
// and the sum is always divided by the full width, so edges fade rather than renormalise.
void boxPass(float* line, int n, int stride, int b, std::vector<float>& scratch) {
    scratch.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) scratch[static_cast<size_t>(i)] = line[i * stride];

    const float norm = 1.0f / static_cast<float>(2 * b + 1);
    double sum = 0.0;
    for (int i = 0; i <= std::min(b, n - 1); ++i) sum += scratch[static_cast<size_t>(i)];
    for (int i = 0; i < n; ++i) {
        line[i * stride] = static_cast<float>(sum) * norm;
        const int enter = i + b + 1;
        const int leave = i - b;
        if (enter < n) sum += scratch[static_cast<size_t>(enter)];
        if (leave >= 0) sum -= scratch[static_cast<size_t>(leave)];
    }
}

// The same pass down every column of a w x h block at once: each column's sum sees the same
// values in the same order as a pass over that column alone, and a row's columns sit side by side.
void boxPassDown(float* block, int w, int h, int b, std::vector<float>& copy, std::vector<double>& sums) {
    const auto width = static_cast<size_t>(w);
    copy.assign(block, block + width * static_cast<size_t>(h));
    sums.assign(width, 0.0);
    const float norm = 1.0f / static_cast<float>(2 * b + 1);
    for (int i = 0; i <= std::min(b, h - 1); ++i) {
        const float* in = copy.data() + static_cast<size_t>(i) * width;
        for (size_t x = 0; x < width; ++x) sums[x] += in[x];
    }
    for (int i = 0; i < h; ++i) {
        float* out = block + static_cast<size_t>(i) * width;
        for (size_t x = 0; x < width; ++x) out[x] = static_cast<float>(sums[x]) * norm;
        if (i + b + 1 < h) {
            const float* in = copy.data() + static_cast<size_t>(i + b + 1) * width;
            for (size_t x = 0; x < width; ++x) sums[x] += in[x];
        }
        if (i - b >= 0) {
            const float* in = copy.data() + static_cast<size_t>(i - b) * width;
            for (size_t x = 0; x < width; ++x) sums[x] -= in[x];
        }
    }
}

}  // namespace

Surface::Surface(int widthPixels, int heightPixels, float pixelScale)
    : scale(pixelScale),
      width(std::max(0, widthPixels)),
      height(std::max(0, heightPixels)),
      base(softwareArgb(width, height)),
      work(softwareArgb(width, height)) {}

void Surface::restore(juce::Rectangle<int> r) {
    const auto area = r.getIntersection({0, 0, width, height});
    if (area.isEmpty() || !base.isValid() || !work.isValid()) return;

    const juce::Image::BitmapData from(base, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                       juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to(work, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                               juce::Image::BitmapData::writeOnly);
    const auto rowBytes = static_cast<size_t>(area.getWidth()) * 4;
    for (int y = 0; y < area.getHeight(); ++y) std::memcpy(to.getLinePointer(y), from.getLinePointer(y), rowBytes);
}

void Surface::over(juce::uint32* out, const juce::uint32* top, const juce::uint32* ground, int n) noexcept {
    int i = 0;
#if defined(__SSE2__)
    // Four pixels at a time; the final sum stays a 32-bit add per pixel, as below.
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi32(255);
    for (; i + 4 <= n; i += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ground + i));
        const __m128i keep32 = _mm_sub_epi32(full, _mm_srli_epi32(t, 24));
        const __m128i keepPairs = _mm_or_si128(keep32, _mm_slli_epi32(keep32, 16));
        const __m128i low = scaledChannels(_mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi32(keepPairs, keepPairs));
        const __m128i high = scaledChannels(_mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi32(keepPairs, keepPairs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi32(t, _mm_packus_epi16(low, high)));
    }
#endif
    for (; i < n; ++i) out[i] = top[i] + scaledPixel(ground[i], 255u - (top[i] >> 24));
}

void Surface::shadow(juce::Image& image, float pixelScale, const juce::Path& path, juce::Colour colour, float radius,
                     juce::Point<float> offset, juce::Rectangle<int> clip) {
    if (!image.isValid() || image.getFormat() != juce::Image::ARGB || path.isEmpty() || !(pixelScale > 0.0f) ||
        !std::isfinite(pixelScale) || !std::isfinite(radius))
        return;

    const float sigma = std::clamp(radius * 0.5f * pixelScale, 0.0f, 2000.0f);
    const int pad = static_cast<int>(std::ceil(3.0f * sigma));
    const int margin = pad + 2;

    const auto box = path.getBounds().translated(offset.x, offset.y) * pixelScale;
    // A shadow is a few hundred pixels at most; anything beyond the limits is a caller's
    // fault and is refused before its mask is allocated or its bounds overflow an int.
    constexpr float kMaxCoordinate = 1.0e6f;
    constexpr long long kMaxMaskPixels = 1LL << 26;
    if (!(std::abs(box.getX()) < kMaxCoordinate) || !(std::abs(box.getRight()) < kMaxCoordinate) ||
        !(std::abs(box.getY()) < kMaxCoordinate) || !(std::abs(box.getBottom()) < kMaxCoordinate) || pad > 4096)
        return;
    const int ox = static_cast<int>(std::floor(box.getX())) - margin;
    const int oy = static_cast<int>(std::floor(box.getY())) - margin;
    const int w = static_cast<int>(std::ceil(box.getRight()) - std::floor(box.getX())) + 2 * margin;
    const int h = static_cast<int>(std::ceil(box.getBottom()) - std::floor(box.getY())) + 2 * margin;
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > kMaxMaskPixels) return;

    auto target = juce::Rectangle<int>(ox, oy, w, h).getIntersection(image.getBounds());
    if (!clip.isEmpty()) target = target.getIntersection(clip);
    if (target.isEmpty()) return;

    juce::Image mask(juce::Image::SingleChannel, w, h, true, juce::SoftwareImageType());
    {
        juce::Graphics g(mask);
        g.setColour(juce::Colours::white);
        g.fillPath(path, juce::AffineTransform::scale(pixelScale)
                             .translated(offset.x * pixelScale - static_cast<float>(ox),
                                         offset.y * pixelScale - static_cast<float>(oy)));
    }

    std::vector<float> a(static_cast<size_t>(w) * static_cast<size_t>(h));
    {
        const juce::Image::BitmapData bits(mask, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                a[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                    static_cast<float>(*bits.getPixelPointer(x, y)) / 255.0f;
    }

    if (sigma > 0.3f) {
        // Three box passes approximate a Gaussian of this sigma.
        const int b = std::max(1, static_cast<int>(std::floor(std::sqrt(4.0f * sigma * sigma + 1.0f) / 2.0f)));
        std::vector<float> scratch;
        for (int y = 0; y < h; ++y)
            for (int pass = 0; pass < 3; ++pass)
                boxPass(a.data() + static_cast<size_t>(y) * static_cast<size_t>(w), w, 1, b, scratch);
        std::vector<double> sums;
        for (int pass = 0; pass < 3; ++pass) boxPassDown(a.data(), w, h, b, scratch, sums);
    }

    const float colourAlpha = static_cast<float>(colour.getAlpha()) / 255.0f;
    const float src[3] = {static_cast<float>(colour.getRed()), static_cast<float>(colour.getGreen()),
                          static_cast<float>(colour.getBlue())};
    auto blend = [](float s, int d, float alpha) {
        const int v = static_cast<int>((s - static_cast<float>(d)) * alpha + static_cast<float>(d) + 0.5f);
        return static_cast<juce::uint8>(std::clamp(v, 0, 255));
    };

    juce::Image::BitmapData out(image, target.getX(), target.getY(), target.getWidth(), target.getHeight(),
                                juce::Image::BitmapData::readWrite);
    for (int y = 0; y < target.getHeight(); ++y) {
        const int my = target.getY() + y - oy;
        for (int x = 0; x < target.getWidth(); ++x) {
            const int mx = target.getX() + x - ox;
            const float alpha =
                a[static_cast<size_t>(my) * static_cast<size_t>(w) + static_cast<size_t>(mx)] * colourAlpha;
            if (alpha < 0.001f) continue;
            auto* p = reinterpret_cast<juce::PixelARGB*>(out.getPixelPointer(x, y));
            const int dstAlpha = p->getAlpha();
            const auto newAlpha =
                static_cast<juce::uint8>(std::max(dstAlpha, std::clamp(static_cast<int>(alpha * 255.0f), 0, 255)));
            p->setARGB(newAlpha, blend(src[0], p->getRed(), alpha), blend(src[1], p->getGreen(), alpha),
                       blend(src[2], p->getBlue(), alpha));
        }
    }
}

}  // namespace sheerstone::ui
