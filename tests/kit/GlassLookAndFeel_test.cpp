/*
 * Checks the glass look-and-feel in four areas: its cache of cap sprite images, its accent
 * colours, the slider value font size, and drawing rules that are measured by rendering into ARGB
 * images. Each cache slot holds a size key and a lastUse stamp. A request is counted as a hit when
 * the returned image has the same pixel buffer as before, and as a re-render when the buffer
 * pointer changes. The drawing cases paint straight into an image through the look-and-feel, then
 * count pixels with inkedPixels or read single pixels. Sliders get the look-and-feel for the
 * length of a case and are detached before the case ends.
 */
#include "kit/GlassLookAndFeel.h"
#include "kit/GlassPainters.h"
#include "kit/KitTestSupport.h"
#include "kit/Palette.h"

#include <set>

using fathom7::glass::GlassLookAndFeel;

namespace {

// Counts the slots keyed to size. A result above 1 would mean one size occupies two slots.
int slotsHolding(const GlassLookAndFeel& lnf, int size) {
    int n = 0;
    for (const auto& slot : lnf.capSlots()) n += slot.size == size ? 1 : 0;
    return n;
}

// Returns the slot's address, so two calls can be compared to see whether the same slot was
// reused.
const GlassLookAndFeel::CapSprite* slotOf(const GlassLookAndFeel& lnf, int size) {
    for (const auto& slot : lnf.capSlots())
        if (slot.size == size) return &slot;
    return nullptr;
}

// Opaque-enough pixels of an image: what a drawing left behind.
int inkedPixels(const juce::Image& image, juce::Rectangle<int> area) {
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) n += image.getPixelAt(x, y).getAlpha() > 8 ? 1 : 0;
    return n;
}

}  // namespace

TEST(CapSprites, SmallSizesRenderAtEightButKeepTheirKey) {
    GlassLookAndFeel lnf;
    const auto& image = lnf.capSpriteFor(5, 1.0f);
    // 8 plus ceil(0.3 x 8) = 3 of shadow room on each side.
    EXPECT_EQ(image.getWidth(), 14);
    ASSERT_NE(slotOf(lnf, 5), nullptr);
    const auto firstUse = slotOf(lnf, 5)->lastUse;
    const auto* pixels = image.getPixelData();
    EXPECT_EQ(lnf.capSpriteFor(5, 1.0f).getPixelData(), pixels) << "a repeated request must hit";
    // A hit also refreshes lastUse. The eviction case depends on that.
    EXPECT_GT(slotOf(lnf, 5)->lastUse, firstUse);
}

TEST(CapSprites, ScaleOrAccentChangesRenderTheSameSlotAgain) {
    GlassLookAndFeel lnf;
    lnf.capSpriteFor(20, 1.0f);
    const auto* before = slotOf(lnf, 20);
    // At scale 2 the shadow room is ceil(0.3 × 20) = 6 per side, so the image is 2 × (20 + 12) =
    // 64 pixels wide. It is rendered into the existing slot for size 20.
    const auto& hiDpi = lnf.capSpriteFor(20, 2.0f);
    EXPECT_EQ(slotsHolding(lnf, 20), 1);
    EXPECT_EQ(slotOf(lnf, 20), before);
    EXPECT_EQ(hiDpi.getWidth(), 2 * (20 + 2 * 6));

    // A small accent change lands on the same quantised colour: no re-render.
    const auto* pixels = hiDpi.getPixelData();
    lnf.setAccent(juce::Colour(0xFFFF4B2Bu), lnf.getAccentLight());
    EXPECT_EQ(lnf.capSpriteFor(20, 2.0f).getPixelData(), pixels);
    // A clearly different accent quantises to another colour and forces a re-render, still inside
    // the one slot for size 20.
    lnf.setAccent(juce::Colour(0xFF2B8CFFu), lnf.getAccentLight());
    EXPECT_NE(lnf.capSpriteFor(20, 2.0f).getPixelData(), pixels);
    EXPECT_EQ(slotsHolding(lnf, 20), 1);
}

TEST(CapSprites, TwentyFifthSizeReplacesTheLeastRecentlyUsed) {
    GlassLookAndFeel lnf;
    // Fills the cache with 24 different sizes, 10 through 33. Each new size takes a slot.
    for (int size = 10; size < 10 + 24; ++size) lnf.capSpriteFor(size, 1.0f);
    lnf.capSpriteFor(10, 1.0f);  // 11 is now the oldest
    // A 25th size has to evict the slot with the oldest lastUse, which is 11 after 10 was just
    // refreshed.
    lnf.capSpriteFor(99, 1.0f);
    EXPECT_EQ(slotsHolding(lnf, 11), 0);
    EXPECT_EQ(slotsHolding(lnf, 10), 1);
    EXPECT_EQ(slotsHolding(lnf, 99), 1);
    std::set<int> sizes;
    for (const auto& slot : lnf.capSlots()) sizes.insert(slot.size);
    // After the eviction, every slot holds a different size.
    EXPECT_EQ(sizes.size(), GlassLookAndFeel::kCapSlots);
}

TEST(GlassLookAndFeel, AccentColoursFollowSetAccent) {
    GlassLookAndFeel lnf;
    // This is the default accent, before any call to setAccent.
    EXPECT_EQ(lnf.findColour(juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xE6FF4A2Bu);
    lnf.setAccent(juce::Colour(0xFF2080F0u), juce::Colour(0xFF60A0FFu));
    EXPECT_EQ(lnf.findColour(juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xE62080F0u);
    EXPECT_EQ(lnf.findColour(juce::TextEditor::highlightColourId).getARGB(), 0x592080F0u);
    EXPECT_EQ(lnf.findColour(juce::CaretComponent::caretColourId).getARGB(), 0xFF2080F0u);
    // The window background stays the palette's field colour whatever the accent is.
    EXPECT_EQ(lnf.findColour(juce::ResizableWindow::backgroundColourId), fathom7::glass::field);
}

TEST(GlassLookAndFeel, SliderValueLabelsUseTheTightSizeOnRequest) {
    juce::Slider slider;
    EXPECT_FLOAT_EQ(GlassLookAndFeel::valueTypeFor(slider), 13.5f);
    slider.getProperties().set("f7TightValue", true);
    EXPECT_FLOAT_EQ(GlassLookAndFeel::valueTypeFor(slider), 10.5f);
    // A property value that is not true leaves the default size in place.
    slider.getProperties().set("f7TightValue", "no");
    EXPECT_FLOAT_EQ(GlassLookAndFeel::valueTypeFor(slider), 13.5f);
}

TEST(GlassLookAndFeel, LinearSliderAtItsStartDrawsNoFillButStillItsCap) {
    GlassLookAndFeel lnf;
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&lnf);
    slider.setBounds(0, 0, 120, 20);
    const auto draw = [&](float pos) {
        juce::Image image(juce::Image::ARGB, 120, 20, true);
        juce::Graphics g(image);
        // The minimum and maximum positions of 0 and 120 span the whole image width, so pos is a
        // pixel x within it.
        lnf.drawLinearSlider(g, 0, 0, 120, 20, pos, 0.0f, 120.0f, juce::Slider::LinearHorizontal, slider);
        return image;
    };
    // At 4.5 the fill is expected to be empty, while the cap and grip are still drawn.
    const auto atStart = draw(4.5f);
    const auto atMiddle = draw(60.0f);
    // The fill's glow reaches 2 px above the track: at the start none of it is there.
    const juce::Rectangle<int> glowStrip(20, 5, 20, 2);
    EXPECT_EQ(inkedPixels(atStart, glowStrip), 0);
    EXPECT_GT(inkedPixels(atMiddle, glowStrip), 0);
    // The cap body (16 px across, centred on the thumb) is opaque above the track.
    EXPECT_EQ(atStart.getPixelAt(6, 4).getAlpha(), 255) << "the cap is still drawn";
    EXPECT_GT(atStart.getPixelAt(4, 10).getBrightness(), 0.6f) << "so is the grip";
    // Clears the slider's reference to lnf before either object is destroyed.
    slider.setLookAndFeel(nullptr);
}

TEST(GlassLookAndFeel, ComponentInADisabledParentIsDrawnFaded) {
    GlassLookAndFeel lnf;
    juce::Component parent;
    juce::TextButton button("GO");
    parent.addAndMakeVisible(button);
    button.setBounds(0, 0, 60, 24);
    const auto draw = [&] {
        juce::Image image(juce::Image::ARGB, 60, 24, true);
        juce::Graphics g(image);
        lnf.drawButtonBackground(g, button, {}, false, false);
        return image.getPixelAt(30, 12).getAlpha();
    };
    const auto enabledAlpha = draw();
    // Only the parent is disabled. The button's own enabled flag is left untouched.
    parent.setEnabled(false);
    const auto disabledAlpha = draw();
    EXPECT_EQ(enabledAlpha, 255);
    // 0.38 × 255 ≈ 96.9, with ±2 allowed for rounding in blending.
    EXPECT_NEAR(disabledAlpha, 0.38 * 255, 2.0);
}

TEST(GlassLookAndFeel, SliderLabelBeingEditedDrawsNothing) {
    GlassLookAndFeel lnf;
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow);
    slider.setLookAndFeel(&lnf);
    slider.setBounds(0, 0, 100, 60);
    slider.setValue(3.0);
    juce::Label* label = nullptr;
    // Finds the slider's value label among its children. The last Label found is the one kept.
    for (auto* child : slider.getChildren())
        if (auto* l = dynamic_cast<juce::Label*>(child)) label = l;
    ASSERT_NE(label, nullptr);
    label->setSize(60, 20);
    const auto draw = [&] {
        juce::Image image(juce::Image::ARGB, 60, 20, true);
        juce::Graphics g(image);
        lnf.drawLabel(g, *label);
        return inkedPixels(image, image.getBounds());
    };
    EXPECT_GT(draw(), 0);
    label->setEditable(true);
    // While the editor is open, drawLabel is expected to leave the image fully empty.
    label->showEditor();
    EXPECT_EQ(draw(), 0);
    label->hideEditor(true);
    slider.setLookAndFeel(nullptr);
}
