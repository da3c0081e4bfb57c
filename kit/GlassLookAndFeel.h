#pragma once
// The kit's look-and-feel for stock JUCE widgets: glass chips for buttons and combo boxes,
// a wet accent pill for toggled buttons, and sliders whose thumbs and knob caps come from
// a small cache of pre-rendered cap sprites, so a frame never re-renders an unchanged cap.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

namespace fathom7::glass {

class GlassLookAndFeel : public juce::LookAndFeel_V4 {
public:
    struct CapSprite {
        int size = 0;  // requested diameter in logical pixels; 0 = empty slot
        juce::Colour colour;
        juce::Image image;
        float scale = 0.0f;
        std::uint64_t lastUse = 0;
    };

    static constexpr std::size_t kCapSlots = 24;

    GlassLookAndFeel();

    void setAccent(juce::Colour base, juce::Colour light);

    // The size popup menus are drawn at, relative to their design size: an editor that is
    // laid out larger or smaller sets its own scale so its menus grow and shrink with it.
    void setMenuScale(float scale) noexcept;
    float getMenuScale() const noexcept { return menuScale; }

    // Value-label font height of a slider: tight sliders set the component property
    // "f7TightValue".
    static float valueTypeFor(const juce::Component& c);

    // The cap image for `size` at `scale`; valid until that slot is re-rendered.
    const juce::Image& capSpriteFor(int size, float scale);

    const std::array<CapSprite, kCapSlots>& capSlots() const noexcept { return capSprites; }
    juce::Colour getAccentBase() const noexcept { return accentBase; }
    juce::Colour getAccentLight() const noexcept { return accentLight; }

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    int getPopupMenuBorderSize() override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;

private:
    void applyAccentColours();
    void drawCap(juce::Graphics&, int size, juce::Point<float> centre);

    juce::Colour accentBase{0xFFFF4A2Bu};
    juce::Colour accentLight{0xFFFF7861u};
    float menuScale = 1.0f;
    std::array<CapSprite, kCapSlots> capSprites{};
    std::uint64_t capClock = 0;
};

}  // namespace fathom7::glass
