// Renders the glass look-and-feel's controls, the tooltip panel and the two shape painters
// at editor scales 1.0 and 1.6 into PNG files, for looking at:
//   kit_render_harness <output folder>
// The default sans-serif face is the embedded Archivo, as the editor sets it up.
#include "kit/GlassLookAndFeel.h"
#include "kit/GlassPainters.h"
#include "kit/Palette.h"
#include "kit/Tooltips.h"

#include <SheerstoneArt.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <iostream>

namespace {

// Looks the typeface up by its original file name among the embedded resources and builds it from
// those bytes. Returns null when no resource matches.
juce::Typeface::Ptr archivo() {
    for (int i = 0; i < SheerstoneArt::namedResourceListSize; ++i)
        if (std::strcmp(SheerstoneArt::originalFilenames[i], "ArchivoSheerstone-400.ttf") == 0) {
            int size = 0;
            const char* data = SheerstoneArt::getNamedResource(SheerstoneArt::namedResourceList[i], size);
            return juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
        }
    return nullptr;
}

// The saved state undoes setOrigin when the function returns, so each call places its component
// from the board's own coordinates.
void paintAt(juce::Graphics& g, juce::Component& c, int x, int y) {
    juce::Graphics::ScopedSaveState saved(g);
    g.setOrigin(x, y);
    c.paintEntireComponent(g, false);
}

// Holds every control that is rendered, each one a child of parent and drawn with the given
// look-and-feel. All bounds start at 0,0 because paintAt supplies the position.
struct Board {
    juce::Component parent;
    // hover and pressed are not painted through paintAt. render calls the look-and-feel with the
    // highlighted or down flag set directly, since those states otherwise come only from the
    // mouse.
    juce::TextButton plain{"OPTIONS"}, hover{"HOVER"}, toggled{"LIVE"}, pressed{"PRESSED"}, disabled{"DISABLED"};
    juce::ToggleButton toggle{"Codec margin"};
    juce::ComboBox combo;
    juce::Slider horizontal{juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight};
    juce::Slider vertical{juce::Slider::LinearVertical, juce::Slider::NoTextBox};
    juce::Slider atStart{juce::Slider::LinearHorizontal, juce::Slider::NoTextBox};
    juce::Slider knob{juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow};
    juce::Slider smallKnob{juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox};
    juce::Slider zeroKnob{juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox};

    explicit Board(juce::LookAndFeel& lnf) {
        for (juce::Component* c :
             std::initializer_list<juce::Component*>{&plain, &hover, &toggled, &pressed, &disabled, &toggle, &combo,
                                                     &horizontal, &vertical, &atStart, &knob, &smallKnob, &zeroKnob}) {
            parent.addAndMakeVisible(c);
            c->setLookAndFeel(&lnf);
        }
        toggled.setToggleState(true, juce::dontSendNotification);
        disabled.setEnabled(false);
        combo.addItem("MASTER", 1);
        combo.addItem("LIVE", 2);
        combo.setSelectedId(1, juce::dontSendNotification);
        // All sliders share the range 0 to 10 in steps of 0.1. atStart and zeroKnob sit at the
        // minimum, so their fills are empty.
        for (auto* s : {&horizontal, &vertical, &atStart, &knob, &smallKnob, &zeroKnob}) s->setRange(0.0, 10.0, 0.1);
        horizontal.setValue(6.5);
        vertical.setValue(3.0);
        atStart.setValue(0.0);
        knob.setValue(7.2);
        smallKnob.setValue(4.0);
        zeroKnob.setValue(0.0);
        knob.setTextValueSuffix(" dB");

        plain.setBounds(0, 0, 110, 30);
        hover.setBounds(0, 0, 110, 30);
        toggled.setBounds(0, 0, 110, 30);
        pressed.setBounds(0, 0, 110, 30);
        disabled.setBounds(0, 0, 110, 30);
        toggle.setBounds(0, 0, 160, 26);
        combo.setBounds(0, 0, 130, 28);
        horizontal.setBounds(0, 0, 260, 24);
        vertical.setBounds(0, 0, 24, 150);
        atStart.setBounds(0, 0, 200, 14);
        knob.setBounds(0, 0, 120, 140);
        smallKnob.setBounds(0, 0, 56, 56);
        zeroKnob.setBounds(0, 0, 90, 90);
    }

    // Every child drops its reference to the look-and-feel before the components themselves are
    // destroyed.
    ~Board() {
        for (auto* c : parent.getChildren()) c->setLookAndFeel(nullptr);
    }
};

// Writes one PNG per scale. Everything is laid out in 620 × 420 logical units, and the graphics
// transform scales it up.
bool render(const juce::File& folder, float scale) {
    fathom7::glass::GlassLookAndFeel lnf;
    Board board(lnf);
    const int w = 620, h = 420;
    // At scale 1.6 the image is roundToInt(620 × 1.6) = 992 by roundToInt(420 × 1.6) = 672 pixels.
    juce::Image image(juce::Image::ARGB, juce::roundToInt(w * scale), juce::roundToInt(h * scale), true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    g.fillAll(fathom7::glass::field);

    // Row 1: button states.
    paintAt(g, board.plain, 10, 10);
    {
        juce::Graphics::ScopedSaveState saved(g);
        g.setOrigin(130, 10);
        lnf.drawButtonBackground(g, board.hover, {}, true, false);
        lnf.drawButtonText(g, board.hover, true, false);
    }
    paintAt(g, board.toggled, 250, 10);
    {
        juce::Graphics::ScopedSaveState saved(g);
        g.setOrigin(370, 10);
        lnf.drawButtonBackground(g, board.pressed, {}, false, true);
        lnf.drawButtonText(g, board.pressed, false, true);
    }
    paintAt(g, board.disabled, 490, 10);

    // Row 2: toggle, combo box, popup menu items.
    paintAt(g, board.toggle, 10, 52);
    paintAt(g, board.combo, 180, 52);
    {
        juce::Graphics::ScopedSaveState saved(g);
        g.setOrigin(330, 50);
        g.reduceClipRegion(0, 0, 180, 60);  // the menu background fills the whole clip
        lnf.drawPopupMenuBackground(g, 180, 60);
        // By the argument order of drawPopupMenuItem, the first item is highlighted and the second
        // is ticked.
        lnf.drawPopupMenuItem(g, {0, 4, 180, 26}, false, true, true, false, false, "Check for updates", {}, nullptr,
                              nullptr);
        lnf.drawPopupMenuItem(g, {0, 30, 180, 26}, false, true, false, true, false, "Reduced effects", {}, nullptr,
                              nullptr);
    }

    // Row 3: linear sliders and knobs.
    paintAt(g, board.horizontal, 10, 130);
    paintAt(g, board.atStart, 10, 170);
    paintAt(g, board.vertical, 290, 120);
    paintAt(g, board.knob, 330, 120);
    paintAt(g, board.smallKnob, 460, 130);
    paintAt(g, board.zeroKnob, 520, 130);

    // Row 4: painters and a tooltip.
    fathom7::glass::drawGlassChip(g, {10.0f, 290.0f, 120.0f, 30.0f}, 15.0f, false, false);
    fathom7::glass::drawGlassChip(g, {140.0f, 290.0f, 120.0f, 30.0f}, 15.0f, true, false);
    fathom7::glass::drawGlassChip(g, {270.0f, 290.0f, 120.0f, 30.0f}, 15.0f, false, true);
    fathom7::glass::drawWetPill(g, {10.0f, 340.0f, 120.0f, 30.0f}, lnf.getAccentBase(), lnf.getAccentLight(), 15.0f,
                                false);
    fathom7::glass::drawWetPill(g, {140.0f, 340.0f, 120.0f, 30.0f}, lnf.getAccentBase(), lnf.getAccentLight(), 15.0f,
                                true);
    {
        fathom7::ui::GlassTooltipLookAndFeel tipLnf;
        // The tip has a heading before the dash separator and a line break, so both heading
        // styling and multi-line layout show in the output.
        const juce::String tip = juce::String("Ceiling ") + juce::String::charToString(0x2014) +
                                 " the highest true peak the output may reach.\nDouble-click resets.";
        // Only the width and height of these bounds are used. The panel is drawn at 300,330 on the
        // board.
        const auto bounds = tipLnf.getTooltipBounds(tip, {0, 0}, {0, 0, 1040, 640});
        juce::Graphics::ScopedSaveState saved(g);
        g.setOrigin(300, 330);
        tipLnf.drawTooltip(g, tip, bounds.getWidth(), bounds.getHeight());
    }

    // juce::String(scale, 1) keeps one decimal place, so the file names end in @1.0x and @1.6x.
    const auto file = folder.getChildFile("kit-controls@" + juce::String(scale, 1) + "x.png");
    // FileOutputStream appends to a file that already exists, so any earlier output is deleted
    // first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    // ok is false if the file could not be opened or the PNG write failed. Either way the path is
    // printed with FAILED after it.
    const bool ok = out.openedOk() && png.writeImageToStream(image, out);
    std::cout << file.getFullPathName() << (ok ? "" : " FAILED") << "\n";
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means a usage error, kept apart from 1, which is a failed folder or render.
    if (argc != 2) {
        std::cerr << "usage: kit_render_harness <output folder>\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!folder.createDirectory()) return 1;

    // Making this the default look-and-feel with the embedded typeface means text drawn by
    // components or painters that do not set a look-and-feel of their own uses that face. It is
    // reset to null below, before defaultLnf is destroyed.
    fathom7::glass::GlassLookAndFeel defaultLnf;
    defaultLnf.setDefaultSansSerifTypeface(archivo());
    juce::LookAndFeel::setDefaultLookAndFeel(&defaultLnf);

    bool ok = true;
    // render is called before the && so a failure at 1.0 still lets 1.6 render. With ok first, the
    // second call would be skipped.
    for (const float scale : {1.0f, 1.6f}) ok = render(folder, scale) && ok;

    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    return ok ? 0 : 1;
}
