#pragma once
// Tooltips as small dark glass panels: a tip text with an optional bold heading laid out as a
// paragraph, placed towards the larger free part of its parent, and shown only when the
// user's shared settings allow tooltips.
#include "kit/SharedSettingsFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace fathom7::ui {

namespace detail {

// "Heading — text" draws the heading bold and bright when it is 1 to 47 characters long;
// anything else is body text only.
juce::TextLayout makeTooltipLayout(const juce::String& tip, float maxWidth);

}  // namespace detail

class GlassTooltipLookAndFeel : public juce::LookAndFeel_V4 {
public:
    juce::Rectangle<int> getTooltipBounds(const juce::String& tip, juce::Point<int> pointer,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& tip, int width, int height) override;
};

class GlassTooltipWindow : public juce::TooltipWindow {
public:
    GlassTooltipWindow(juce::Component* parent, int delayMs);
    ~GlassTooltipWindow() override;

private:
    GlassTooltipLookAndFeel lnf;
};

// The editor's tooltips: a window exists only when "showTooltips" allows it when the host
// is made; later changes of the setting apply to editors opened afterwards.
class TooltipHost {
public:
    TooltipHost(juce::Component& owner, int delayMs);
    ~TooltipHost();

    GlassTooltipWindow* getWindow() const noexcept { return window.get(); }

private:
    juce::Component* owner;
    int delayMs;
    juce::SharedResourcePointer<detail::SharedSettingsFile> settings;
    std::unique_ptr<GlassTooltipWindow> window;
};

}  // namespace fathom7::ui
