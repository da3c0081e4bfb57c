#include "ui/TypeFaces.h"

#include "ui/Juce7Compat.h"

#include <SheerstoneArt.h>

#include <cstring>

namespace sheerstone::ui::type {

namespace {

// The cap heights per em of the embedded faces, from their font tables.
constexpr float kSansCapPerEm = 0.686f;
constexpr float kMonoCapPerEm = 0.698f;
// Archivo's ratio, for a face whose "H" has no outline.
constexpr float kFallbackCapRatio = 0.63f;

const char* fileNameOf(int faceIndex) {
    if (faceIndex == 2) return "IBMPlexMono-Regular.ttf";
    if (faceIndex == 1) return "ArchivoSheerstone-600.ttf";
    return "ArchivoSheerstone-400.ttf";
}

}  // namespace

JUCE_IMPLEMENT_SINGLETON(Cache)

Cache::Cache() : fontSource(embeddedFile) {}

Cache::~Cache() { clearSingletonInstance(); }

void Cache::clear() {
    faces.clear();
    capFactors.clear();
    masks.clear();
}

juce::MemoryBlock embeddedFile(const char* fileName) {
    if (fileName == nullptr) return {};
    for (int i = 0; i < SheerstoneArt::namedResourceListSize; ++i) {
        if (std::strcmp(SheerstoneArt::originalFilenames[i], fileName) != 0) continue;
        int size = 0;
        const char* data = SheerstoneArt::getNamedResource(SheerstoneArt::namedResourceList[i], size);
        if (data == nullptr || size <= 0) return {};
        return juce::MemoryBlock(data, static_cast<size_t>(size));
    }
    return {};
}

juce::Typeface::Ptr faceOf(int faceIndex) {
    auto& cache = *Cache::getInstance();
    auto& entry = cache.faces[faceIndex];
    if (entry != nullptr) return entry;

    const auto bytes = cache.fontSource ? cache.fontSource(fileNameOf(faceIndex)) : juce::MemoryBlock();
    entry = compat::typefaceFromMemory(bytes.getData(), bytes.getSize());
    return entry;
}

juce::Font rawFont(int faceIndex, float height) { return compat::fontOf(faceOf(faceIndex), height); }

float heightPerEm(const Style& style) {
    const int face = faceIndex(style);
    auto& cache = *Cache::getInstance();
    if (const auto known = cache.capFactors.find(face); known != cache.capFactors.end()) return known->second;

    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText(rawFont(face, 100.0f), "H", 0.0f, 0.0f, 1.0e10f, false);
    juce::Path outline;
    glyphs.createPath(outline);
    const auto bounds = outline.getBounds();
    const float capRatio = bounds.isEmpty() ? kFallbackCapRatio : -bounds.getY() / 100.0f;

    const float k = style.family == 1 ? kMonoCapPerEm : kSansCapPerEm;
    const float factor = k / (capRatio > 0.0f ? capRatio : kFallbackCapRatio);
    cache.capFactors[face] = factor;
    return factor;
}

juce::Font fontFor(const Style& style, float scale) {
    return rawFont(faceIndex(style), heightPerEm(style) * scale * style.size);
}

JUCE_IMPLEMENT_SINGLETON(ArchivoDefault)

ArchivoDefault::ArchivoDefault() {
    if (auto archivo = faceOf(0)) setDefaultSansSerifTypeface(archivo);
}

ArchivoDefault::~ArchivoDefault() {
    // Nothing may keep referring to a look-and-feel that is going away.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    clearSingletonInstance();
}

void ArchivoDefault::install() {
    if (getInstanceWithoutCreating() != nullptr) return;
    // The desktop must outlive this object (objects deleted at shutdown go in reverse order
    // of creation), or the destructor's reset would bring a new desktop into being.
    juce::Desktop::getInstance();
    juce::LookAndFeel::setDefaultLookAndFeel(getInstance());
}

}  // namespace sheerstone::ui::type
