#pragma once
// The editor's control surface: every knob, key, readout and caption, drawn by the program
// into the editor's surface. Child components exist for input, tooltips and accessibility
// only; what they look like is drawn here, item by item, and an item is drawn again only
// when the text that describes its appearance changes.
#include "kit/FeelSlider.h"
#include "parameters/ParameterTable.h"
#include "ui/FaceLayout.h"
#include "ui/FaceModel.h"
#include "ui/Surface.h"
#include "ui/Type.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace sheerstone::ui {

// A knob's input side: gestures, tooltip and accessibility. It paints nothing.
class Knob : public fathom7::ui::FeelSlider {
public:
    Knob();
    void paint(juce::Graphics&) override {}
    void mouseDown(const juce::MouseEvent&) override;
};

// A key's input side: hover, press, tooltip, accessibility and its click. It paints nothing.
class Key : public juce::Button {
public:
    explicit Key(const juce::String& name);
    void paintButton(juce::Graphics&, bool, bool) override {}
    void mouseDown(const juce::MouseEvent&) override;
};

class Face {
public:
    enum class KeyType { style = 0, select = 1, toggle = 2, action = 3 };

    // Where a draw callback draws: an image at a scale, with an optional clip in pixels.
    struct Cv {
        juce::Image& image;
        float scale = 1.0f;
        juce::Point<int> origin;
        juce::Rectangle<int> clip;  // empty: the whole image
        bool record = true;         // put() keeps what it draws in the text cache

        // A context that draws in design units, clipped to the Cv's clip.
        std::unique_ptr<juce::Graphics> g() const;
        // A fine fixed grain inside a rounded area, so flat fills do not look printed.
        void grainIn(juce::Rectangle<float> bounds, float radius, float amount) const;
        juce::Rectangle<int> clipOrImage() const;
    };

    struct Item {
        juce::Rectangle<float> box;
        std::function<juce::String()> text;
        std::function<void(Cv&)> draw;
        juce::String last;
        bool valid = false;
    };

    struct TextRec {
        juce::String text;
        float x = 0.0f, y = 0.0f;
    };

    // An invisible click target over a value: a click starts typing it. Over a knob's value
    // a press that moves turns the knob instead (the DRIVE value sits on the knob's face),
    // and the wheel turns it too.
    class Hit : public juce::Component, public juce::SettableTooltipClient {
    public:
        std::function<void()> onClick;
        Knob* knob = nullptr;  // the knob this value belongs to, if any
        void mouseDown(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override;
        void mouseUp(const juce::MouseEvent&) override;
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    private:
        bool turning = false;
    };

    struct KnobCtl {
        const lay::KnobSpec* spec = nullptr;
        juce::RangedAudioParameter* param = nullptr;
        Knob knob;
        bool dragging = false;
    };

    // The face sets the parameters of `state` itself, files its changes in `undo` and asks
    // `actions` for the rest; all three outlive it.
    Face(juce::AudioProcessorValueTreeState& state, juce::UndoManager& undo, FaceActions& actions);
    ~Face();

    // ---- the editor's side ----
    // Adds the child components to `parent` in their order, visible or hidden as they start.
    void addTo(juce::Component& parent);
    // Places every child at its box times the scale (rounded, ties to even) and keeps the scale.
    void place(float newScale);
    void drawStatic(Surface& surface);
    void update(Surface& surface, std::vector<juce::Rectangle<float>>& dirty);
    void overlay(Surface& surface, juce::Rectangle<int> scopeAreaPx);
    void invalidateAll();

    // ---- actions ----
    void setChoice(param::Id id, float value, const juce::String& undoName);
    void setAdvancedOpen(bool open);
    bool advancedOpen() const noexcept { return panelOpen; }
    void stepTarget(float step);
    void showTargetMenu();
    void showPresetMenu();
    // The two menus as they stand now (item ids are 1 + the kind or preset index).
    juce::PopupMenu targetMenu() const;
    juce::PopupMenu presetMenu() const;
    void chooseTargetKind(int kind);
    void startEntry(int index);
    void endEntry(bool commit);
    int entryIndex() const noexcept { return typing; }
    juce::String valueText(const KnobCtl& ctl) const;
    juce::String targetText() const;  // the target value as the surface prints it

    // ---- drawing pieces ----
    void put(Cv& cv, const juce::String& id, const type::Style& style, const juce::String& text, float x, float y,
             type::Align align, type::By by, juce::Colour colour);
    void drawKey(Cv& cv, const juce::String& id, const lay::Box& box, KeyType type, const juce::String& label,
                 const char* iconName, bool lit, juce::Colour accent, const Key* key,
                 const type::Style* labelStyle = nullptr);
    static void icon(juce::Graphics& g, const char* name, float cx, float cy, juce::Colour colour);
    static void slot(juce::Graphics& g, juce::Rectangle<float> r);
    void drawKnobLive(Cv& cv, KnobCtl& ctl, float cx, float cy, const lay::KnobGeo& geo);
    void knobBody(Cv& cv, float cx, float cy, const lay::KnobGeo& geo);

    // ---- what the surface shows, as read from the parameters and the model now ----
    juce::Colour styleAccent() const;
    int styleIndex() const;
    float targetLine() const;  // NaN without a line
    juce::Colour integratedColour(float integratedLufs, float line) const;

    // ---- state ----
    FaceModel model;  // written by the face's owner every frame, before update()
    std::function<void()> onOptions;
    bool updateNotice = false;  // a newer version is known: the OPTIONS key carries a dot
    bool panelChanged = false;
    bool scopeRecompose = false;
    float scale = 1.0f;

    std::array<KnobCtl, 6> knobs;
    std::array<std::unique_ptr<Key>, lay::kKeyCount> keys;
    std::array<std::unique_ptr<Hit>, 7> hits;
    juce::TextEditor entry;
    std::vector<Item> items;
    std::map<juce::String, TextRec> texts;
    long long itemDraws = 0;  // how many item draws update() ran: tests see what was redrawn

private:
    void buildItems();
    void addItem(juce::Rectangle<float> box, std::function<juce::String()> text, std::function<void(Cv&)> draw);
    void bindKnob(KnobCtl& ctl);
    void wireKeys();
    float raw(param::Id id) const;
    // A choice's index, or a toggle's 0 or 1, kept inside the parameter's range.
    int choice(param::Id id) const;
    int keyState(const Key& key, bool selected = false) const;
    juce::String panelKey() const;
    void repaintArea(Surface& surface, juce::Rectangle<int> area);
    void drawPanel(Cv& cv);
    void drawNoticeKey(Cv& cv);
    void drawKnobItem(Cv& cv, int index);
    void drawLogo(Cv& cv);
    static void showMenu(juce::PopupMenu menu, Key& key, std::function<void(int)> chosen);
    void recordInUndo();

    juce::AudioProcessorValueTreeState& state;
    juce::UndoManager& undoManager;
    FaceActions& actions;
    int typing = -1;
    bool panelOpen = false;
    juce::String panelLast;
    bool panelValid = false;
    bool deckStale = false;  // the panel opened or closed: its shadow below the display changes
    int noticeShown = 0;     // the notice key as last drawn: 0 hidden, else 16 + its key state
    juce::Image logo;
    float logoScale = 0.0f;
};

}  // namespace sheerstone::ui
