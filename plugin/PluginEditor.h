#pragma once
// The plug-in's window. It owns the drawing surface and what draws into it (the control
// surface and the scrolling display), pulls the processor's meter frames once per display
// frame, and blits one image in paint. Its child components only take input.
#include "kit/FrameWatchdog.h"
#include "kit/GlassLookAndFeel.h"
#include "kit/Tooltips.h"
#include "plugin/FaceBinding.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ScopeFeedReader.h"
#include "ui/Face.h"
#include "ui/Scope.h"
#include "ui/Surface.h"
#include "updates/Checker.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class SheerstoneAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::ChangeListener {
public:
    // Snaps any proposed width to the nearest of the five sizes.
    class SnapConstrainer : public juce::ComponentBoundsConstrainer {
    public:
        void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                         const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                         bool isStretchingBottom, bool isStretchingRight) override;
        static float scaleFor(int width) noexcept;
    };

    class LnF : public fathom7::glass::GlassLookAndFeel {
    public:
        void drawCornerResizer(juce::Graphics&, int, int, bool, bool) override {}
    };

    static constexpr float kScales[] = {0.75f, 1.0f, 1.25f, 1.5f, 1.6f};

    explicit SheerstoneAudioProcessorEditor(SheerstoneAudioProcessor&);
    ~SheerstoneAudioProcessorEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress&) override;

    // The frame clock: called by the vertical blank and by the watchdog.
    void frame(double nowSeconds);
    // Builds the options menu and shows it under the OPTIONS key.
    void buildMenu();
    // The options menu as it stands now. Each item carries its action, which does nothing
    // once the editor is gone.
    juce::PopupMenu createMenu();

    // Reduced effects: at most about 33 frames per second instead of 80.
    void setReducedEffects(bool reduced) { minFrameInterval = reduced ? 0.03 : 0.0125; }
    bool reducedEffects() const noexcept { return minFrameInterval > 0.02; }

    // For tests and the snapshot tool.
    sheerstone::ui::Face& controlSurface() noexcept { return face; }
    sheerstone::ui::Scope& display() noexcept { return *scope; }
    const sheerstone::ui::Surface& drawing() const noexcept { return surface; }
    long long framesDrawn() const noexcept { return frameCount; }
    // How many frames composed the display, and how many areas were asked to repaint.
    long long displayComposes() const noexcept { return composeCount; }
    long long repaintRequests() const noexcept { return repaintCount; }
    // Draws the composed image at `pixelScale` as paint would, without a window.
    void renderInto(juce::Graphics& g, float pixelScale);
    // Draws the whole picture anew at its present size, as a new size would.
    void redrawFromScratch() { layOutSurface(surface.width, surface.height); }
    const fathom7::ui::TooltipHost& tooltipHost() const noexcept { return tooltips; }

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void addUpdateNotice(juce::PopupMenu& menu);
    void layOutSurface(int imageWidth, int imageHeight);
    juce::Rectangle<int> scopeAreaInImage() const;
    void repaintDesign(juce::Rectangle<float> design);

    SheerstoneAudioProcessor& processor;
    SnapConstrainer snap;
    sheerstone::ui::Surface surface;
    std::unique_ptr<sheerstone::ui::Scope> scope;
    // The face reads the processor through the binding's model and acts on it through the binding.
    sheerstone::FaceBinding binding;
    sheerstone::ui::Face face;
    LnF lnf;
    fathom7::ui::TooltipHost tooltips;
    double minFrameInterval = 0.0125;
    double lastFrameTime = -1.0;
    fathom7::ui::FrameWatchdog watchdog;
    std::vector<sheerstone::MeterFrame> feedScratch;
    std::vector<juce::Rectangle<float>> dirty;
    double prevFrameTime = -1.0;
    int lastHop = 0;
    std::unique_ptr<juce::VBlankAttachment> vblank;

    // The update check, shared by every instance in the process.
    juce::SharedResourcePointer<kalmor::updates::Checker> updates;
    double lastUpdatePoll = -1.0;

    sheerstone::ScopeFeedReader reader;
    int drawnStyle = -1;
    long long frameCount = 0;
    long long composeCount = 0;
    long long repaintCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SheerstoneAudioProcessorEditor)
};
