#include "ui/Face.h"

#include "parameters/ParameterTable.h"
#include "ui/Scope.h"
#include "ui/Theme.h"

#include <cmath>

namespace sheerstone::ui {

namespace {

constexpr const char* kEntryTooltip = "Click to type a value; Return sets it, Escape cancels.";

// Tooltips of the keys, in key order.
constexpr std::array<const char*, lay::kKeyCount> kKeyTooltips{{
    "CLEAR\nThe transparent style: the tips are clipped only well above the ceiling, the gain does the rest.",
    "PUNCH\nThe house style: transient tips clipped at the ceiling, the bass kept.",
    "DENSE\nThe loud style: more density from the fast stage for -6 and -5 LUFS masters, the bass kept.",
    "NORMAL\nHear the output.",
    "UNITY\nHear the output at the input's loudness, so the comparison is the sound, not the level (a slow loudness "
    "match, up to 24 dB). Monitoring only.",
    "DELTA\nHear what the limiter removes, at the input's level. Monitoring only.",
    "CODEC\nHear the output through a 256 kbps AAC round trip, as a streaming service would play it (adds monitoring "
    "delay; the printed output never goes through it).",
    "MASTER\nThe full limiter for mixing and mastering (25.8 ms of latency at 48 kHz); the default.",
    "LIVE\nThe low-latency limiter for tracking and live sets: under 10 ms (8.5 ms at 48 kHz), a 1 ms lookahead, no "
    "band-limit stage. The host is told the new latency.",
    "A\nRecall setting A (the other slot keeps what you leave).",
    "B\nRecall setting B; the first visit starts as a copy of A.",
    "COPY\nCopy these settings into the other slot.",
    "UNDO\nThe last change (Cmd-Z).",
    "REDO\nThe change you undid (Cmd-Shift-Z).",
    "OPTIONS\nThe window size, a fresh start for the loudness meter, reduced effects and the update check.",
    "BYPASS\nLit while Sheerstone is limiting. Off, you hear the input delayed by the same latency, so nothing shifts "
    "in time; the same switch as your host's bypass. The meters keep reading.",
    "PREVIOUS PRESET\nDRIVE stays where it is.",
    "NEXT PRESET\nDRIVE stays where it is.",
    "PRESET\nThe style, ceiling and timing for a loudness target; click for the list. A preset never moves DRIVE.",
    "ADVANCED\nAttack, curve, dither, contain, noise shaping, codec margin.",
    "TARGET\nWhat Learn aims DRIVE at, and the line on the display: integrated loudness (the default), the short-term "
    "maximum, or PLR (true peak minus integrated); click for the list.",
    "TARGET DOWN\n1 dB (Shift: 0.1).",
    "TARGET UP\n1 dB (Shift: 0.1).",
    "LEARN DRIVE\nPlay the loudest part: over a few 4 s windows Learn sets DRIVE once so the music meets the target "
    "(one undo step). Click again to stop.",
    "LOUDNESS\nOf the output (BS.1770): integrated, short term (3 s), momentary (0.4 s), range, and the true-peak "
    "hold. "
    "Click to start the measurement again.",
    "",
    "SMOOTH\nA soft clip knee: rounder tips, a touch less punch.",
    "CONVERTER\nThe hard knee the styles are tuned with (default).",
    "DITHER OFF\nThe output stays in floating point.",
    "24 BIT\nTPDF dither to 24 bits, after the limiter.",
    "16 BIT\nTPDF dither to 16 bits, after the limiter (noise shaping beside it).",
    "CONTAIN\nKeeps the output below ~20 kHz, so the limiting leaves nothing above the band that codecs and converters "
    "fold back; on by default.",
    "NOISE SHAPING\nWith 16-bit dither at 44.1 or 48 kHz, moves the dither's noise up where it is heard least.",
    "CODEC MARGIN\nWhile the music is louder than -14 LUFS, the peaks are held up to 1 dB under the ceiling, so the "
    "peaks a codec rebuilds land around your ceiling on AAC 256 and MP3 320. The scope shows the ceiling held. Off by "
    "default.",
    "BACK TO NORMAL\nHear the limited output again (the same as LISTEN: NORMAL).",
}};

juce::Rectangle<int> scaled(const lay::Box& b, float scale) {
    const int x = juce::roundToInt(b.x * scale);
    const int y = juce::roundToInt(b.y * scale);
    return {x, y, juce::roundToInt(b.w * scale), juce::roundToInt(b.h * scale)};
}

float roundToTenth(float v) { return std::round(v * 10.0f) / 10.0f; }

// Keys and knobs take no keyboard focus from a click (a key would show a focus ring, an
// open value entry would close); the window they sit in keeps it, or gets it when nothing
// in it has it, so its shortcuts (Escape, undo) work right after a click.
void focusTheWindowOf(juce::Component& c) {
    for (auto* p = c.getParentComponent(); p != nullptr; p = p->getParentComponent())
        if (p->getWantsKeyboardFocus()) {
            if (!p->hasKeyboardFocus(true)) p->grabKeyboardFocus();
            return;
        }
}

}  // namespace

Knob::Knob() {
    setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 80, 20);
    setRotaryParameters(1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    setMouseClickGrabsKeyboardFocus(false);
}

void Knob::mouseDown(const juce::MouseEvent& e) {
    focusTheWindowOf(*this);
    fathom7::ui::FeelSlider::mouseDown(e);
}

Key::Key(const juce::String& name) : juce::Button(name) {
    setButtonText(name);
    setTitle(name);
    setMouseClickGrabsKeyboardFocus(false);
}

void Key::mouseDown(const juce::MouseEvent& e) {
    focusTheWindowOf(*this);
    juce::Button::mouseDown(e);
}

void Face::Hit::mouseDown(const juce::MouseEvent&) {
    turning = false;
    if (knob == nullptr && onClick) onClick();
}

void Face::Hit::mouseDrag(const juce::MouseEvent& e) {
    if (knob == nullptr) return;
    if (!turning) {
        // A press is a click until it moves beyond the system's drag threshold.
        if (!e.mouseWasDraggedSinceMouseDown()) return;
        turning = true;
        const auto down = e.getEventRelativeTo(knob);
        knob->mouseDown(down.withNewPosition(down.mouseDownPosition));
    }
    knob->mouseDrag(e.getEventRelativeTo(knob));
}

void Face::Hit::mouseUp(const juce::MouseEvent& e) {
    if (knob == nullptr) return;
    if (turning) {
        turning = false;
        knob->mouseUp(e.getEventRelativeTo(knob));
    } else if (onClick) {
        onClick();
    }
}

void Face::Hit::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
    if (knob != nullptr)
        knob->mouseWheelMove(e.getEventRelativeTo(knob), wheel);
    else
        juce::Component::mouseWheelMove(e, wheel);
}

std::unique_ptr<juce::AccessibilityHandler> Face::Hit::createAccessibilityHandler() {
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::button,
        juce::AccessibilityActions().addAction(juce::AccessibilityActionType::press, [this] {
            if (onClick) onClick();
        }));
}

Face::Face(juce::AudioProcessorValueTreeState& s, juce::UndoManager& u, FaceActions& a)
    : state(s), undoManager(u), actions(a) {
    for (int i = 0; i < lay::kKeyCount; ++i)
        keys[static_cast<size_t>(i)] = std::make_unique<Key>(lay::kKeys[static_cast<size_t>(i)].name);
    for (auto& hit : hits) hit = std::make_unique<Hit>();

    for (size_t i = 0; i < knobs.size(); ++i) {
        knobs[i].spec = &lay::kSpecs[i];
        knobs[i].param = state.getParameter(lay::kSpecs[i].id);
        bindKnob(knobs[i]);
    }
    wireKeys();

    for (int i = 0; i < static_cast<int>(hits.size()); ++i) {
        auto& hit = *hits[static_cast<size_t>(i)];
        hit.onClick = [this, i] { startEntry(i); };
        hit.setTitle(i == lay::kTargetHit ? juce::String("Target value")
                                          : juce::String(lay::kSpecs[static_cast<size_t>(i)].name) + " value");
        hit.setTooltip(kEntryTooltip);
        hit.setMouseCursor(juce::MouseCursor::IBeamCursor);
        if (i < static_cast<int>(knobs.size())) hit.knob = &knobs[static_cast<size_t>(i)].knob;
    }

    entry.setMultiLine(false);
    entry.setJustification(juce::Justification::centred);
    entry.setColour(juce::TextEditor::backgroundColourId, theme::slotBottom);
    entry.setColour(juce::TextEditor::textColourId, theme::textHi);
    entry.setColour(juce::TextEditor::highlightColourId, theme::ice.withAlpha(static_cast<juce::uint8>(0x4C)));
    entry.setColour(juce::TextEditor::outlineColourId, theme::line);
    entry.setColour(juce::TextEditor::focusedOutlineColourId, theme::ice.withAlpha(static_cast<juce::uint8>(0xB2)));
    entry.onReturnKey = [this] { endEntry(true); };
    entry.onFocusLost = [this] { endEntry(true); };
    entry.onEscapeKey = [this] { endEntry(false); };

    buildItems();
}

Face::~Face() {
    // A focus change while the components go would commit an entry into a half-gone Face.
    entry.onFocusLost = nullptr;
    entry.onReturnKey = nullptr;
    entry.onEscapeKey = nullptr;
}

void Face::addTo(juce::Component& parent) {
    for (auto& ctl : knobs) parent.addAndMakeVisible(ctl.knob);
    for (auto& hit : hits) parent.addAndMakeVisible(*hit);
    parent.addChildComponent(entry);
    for (int i = 0; i < lay::key::notice; ++i) parent.addAndMakeVisible(*keys[static_cast<size_t>(i)]);
    parent.addChildComponent(*keys[lay::key::notice]);
    // The closing path runs once, so the panel's components start hidden.
    panelOpen = true;
    setAdvancedOpen(false);
    panelChanged = false;
}

void Face::place(float newScale) {
    scale = newScale;
    for (size_t i = 0; i < knobs.size(); ++i) knobs[i].knob.setBounds(scaled(lay::kKnobBoxes[i], scale));
    for (size_t i = 0; i < hits.size(); ++i) hits[i]->setBounds(scaled(lay::kHitBoxes[i], scale));
    for (size_t i = 0; i < keys.size(); ++i) keys[i]->setBounds(scaled(lay::kKeys[i].box, scale));
}

float Face::raw(param::Id id) const {
    const auto* value = state.getRawParameterValue(param::idOf(id));
    return value != nullptr ? value->load() : 0.0f;
}

int Face::choice(param::Id id) const {
    const auto& spec = param::spec(id);
    const int count = spec.kind == param::Kind::choice ? spec.choiceCount : 2;
    const float v = raw(id);
    return std::isfinite(v) ? std::clamp(static_cast<int>(std::lround(v)), 0, count - 1) : 0;
}

int Face::styleIndex() const {
    return state.getParameter(param::idOf(param::Id::style)) != nullptr ? choice(param::Id::style) : 0;
}

juce::Colour Face::styleAccent() const { return Scope::styleTint(styleIndex()); }

float Face::targetLine() const { return model.targetLine; }

juce::Colour Face::integratedColour(float integratedLufs, float line) const {
    if (!(integratedLufs > -1.0e8f) || !std::isfinite(line)) return theme::lufs;
    const float d = roundToTenth(integratedLufs) - line;
    const float t = std::clamp((std::abs(d) - 1.0f) / 3.0f, 0.0f, 1.0f);
    return theme::lufs.interpolatedWith(d <= 0.0f ? theme::slate : juce::Colours::white, t);
}

// ---- choices and keys ----

void Face::setChoice(param::Id id, float value, const juce::String& undoName) {
    auto* param = state.getParameter(param::idOf(id));
    if (param == nullptr) return;
    undoManager.beginNewTransaction(undoName);
    param->beginChangeGesture();
    param->setValueNotifyingHost(param->convertTo0to1(value));
    param->endChangeGesture();
    recordInUndo();
}

void Face::recordInUndo() {
    // The value-tree state copies parameter values into its tree (where the undo manager
    // records them) on a timer; taking a copy now files the change under the transaction
    // just named instead of whatever transaction is open when the timer runs.
    state.copyState();
}

void Face::wireKeys() {
    for (size_t i = 0; i < keys.size(); ++i) keys[i]->setTooltip(kKeyTooltips[i]);
    auto on = [this](int key, std::function<void()> action) {
        keys[static_cast<size_t>(key)]->onClick = std::move(action);
    };

    for (int i = 0; i < 3; ++i)
        on(lay::key::style0 + i, [this, i] { setChoice(param::Id::style, static_cast<float>(i), "Style"); });
    for (int i = 0; i < 4; ++i) on(lay::key::listen0 + i, [this, i] { actions.setListen(i); });
    on(lay::key::master, [this] { setChoice(param::Id::quality, 0.0f, "Quality"); });
    on(lay::key::live, [this] { setChoice(param::Id::quality, 1.0f, "Quality"); });
    on(lay::key::slotA, [this] { actions.selectSlot(0); });
    on(lay::key::slotB, [this] { actions.selectSlot(1); });
    on(lay::key::copy, [this] { actions.copyToOtherSlot(); });
    on(lay::key::undo, [this] { actions.undo(); });
    on(lay::key::redo, [this] { actions.redo(); });
    on(lay::key::options, [this] {
        if (onOptions) onOptions();
    });
    on(lay::key::bypass,
       [this] { setChoice(param::Id::bypass, raw(param::Id::bypass) > 0.5f ? 0.0f : 1.0f, "Bypass"); });
    on(lay::key::prev, [this] { actions.stepPreset(-1); });
    on(lay::key::next, [this] { actions.stepPreset(1); });
    on(lay::key::preset, [this] { showPresetMenu(); });
    on(lay::key::more, [this] { setAdvancedOpen(!panelOpen); });
    on(lay::key::targetKind, [this] { showTargetMenu(); });
    on(lay::key::targetDown,
       [this] { stepTarget(juce::ModifierKeys::getCurrentModifiers().isShiftDown() ? -0.1f : -1.0f); });
    on(lay::key::targetUp,
       [this] { stepTarget(juce::ModifierKeys::getCurrentModifiers().isShiftDown() ? 0.1f : 1.0f); });
    on(lay::key::learn, [this] { actions.toggleLearn(); });
    on(lay::key::loudness, [this] { actions.resetMeter(); });
    on(lay::key::panelClose, [this] { setAdvancedOpen(false); });
    on(lay::key::smooth, [this] { setChoice(param::Id::curve, 0.0f, "Curve"); });
    on(lay::key::converter, [this] { setChoice(param::Id::curve, 1.0f, "Curve"); });
    for (int i = 0; i < 3; ++i)
        on(lay::key::dither0 + i, [this, i] { setChoice(param::Id::dither, static_cast<float>(i), "Dither"); });
    on(lay::key::contain,
       [this] { setChoice(param::Id::contain, raw(param::Id::contain) > 0.5f ? 0.0f : 1.0f, "Contain"); });
    on(lay::key::shaping, [this] {
        setChoice(param::Id::noiseShaping, raw(param::Id::noiseShaping) > 0.5f ? 0.0f : 1.0f, "Noise shaping");
    });
    on(lay::key::codecMargin, [this] {
        setChoice(param::Id::codecMarginAuto, raw(param::Id::codecMarginAuto) > 0.5f ? 0.0f : 1.0f, "Codec margin");
    });
    on(lay::key::notice, [this] { actions.setListen(0); });
}

void Face::setAdvancedOpen(bool open) {
    if (open == panelOpen) return;
    if (!open && typing == lay::kAttackHit) endEntry(false);
    panelOpen = open;
    panelChanged = true;
    panelValid = false;
    deckStale = true;
    knobs[lay::kAttackKnob].knob.setVisible(open);
    hits[lay::kAttackHit]->setVisible(open);
    for (int k = lay::key::firstPanelKey; k <= lay::key::lastPanelKey; ++k)
        keys[static_cast<size_t>(k)]->setVisible(open);
}

void Face::stepTarget(float step) {
    if (choice(param::Id::targetKind) == 0) setChoice(param::Id::targetKind, 1.0f, "Target");
    const auto& spec = param::spec(param::Id::targetValue);
    const float next = std::clamp(roundToTenth(roundToTenth(raw(param::Id::targetValue)) + step), spec.start, spec.end);
    setChoice(param::Id::targetValue, next, "Target");
}

void Face::chooseTargetKind(int kind) {
    setChoice(param::Id::targetKind, static_cast<float>(kind), "Target");
    const float v = roundToTenth(raw(param::Id::targetValue));
    if (kind == 3 && v < 0.0f)
        setChoice(param::Id::targetValue, 9.0f, "Target");
    else if ((kind == 1 || kind == 2) && v > -3.0f)
        setChoice(param::Id::targetValue, kind == 1 ? -8.0f : -6.0f, "Target");
}

juce::PopupMenu Face::targetMenu() const {
    juce::PopupMenu menu;
    const int kind = choice(param::Id::targetKind);
    const char* names[] = {"Off", "Integrated loudness (LUFS)", "Short-term maximum (LUFS)",
                           "PLR (true peak minus integrated, dB)"};
    for (int i = 0; i < 4; ++i) menu.addItem(i + 1, names[i], true, i == kind);
    return menu;
}

juce::PopupMenu Face::presetMenu() const {
    juce::PopupMenu menu;
    const int current = model.presetIndex;
    for (int i = 0; i < static_cast<int>(model.presets.size()); ++i) {
        const auto& p = model.presets[static_cast<size_t>(i)];
        menu.addItem(i + 1,
                     theme::minusOnNumbers(juce::String(std::string(p.name))) + "    " +
                         juce::String(std::string(p.tag)) + " " + theme::fmt(p.target, 0),
                     true, i == current);
    }
    return menu;
}

void Face::showMenu(juce::PopupMenu menu, Key& key, std::function<void(int)> chosen) {
    // A menu takes its look from the key it hangs on (the editor's look-and-feel), closes
    // when the key goes, and its choice reaches the Face only while the key still exists.
    menu.setLookAndFeel(&key.getLookAndFeel());
    juce::Component::SafePointer<Key> target(&key);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&key), [target, chosen](int r) {
        if (r > 0 && target != nullptr) chosen(r);
    });
}

void Face::showTargetMenu() {
    showMenu(targetMenu(), *keys[lay::key::targetKind], [this](int r) { chooseTargetKind(r - 1); });
}

void Face::showPresetMenu() {
    showMenu(presetMenu(), *keys[lay::key::preset], [this](int r) { actions.loadPreset(r - 1); });
}

// ---- knobs and typed values ----

void Face::bindKnob(KnobCtl& ctl) {
    auto& knob = ctl.knob;
    if (ctl.param != nullptr) {
        const auto& range = ctl.param->getNormalisableRange();
        knob.setNormalisableRange({range.start, range.end, range.interval, range.skew, false});
    }
    knob.stepMode = 1;
    knob.fineDragFactor = 0.1;
    knob.snapTolerance = 0.15;
    const auto* spec = param::find(ctl.spec->id);
    jassert(spec != nullptr);
    if (spec != nullptr) {
        knob.coarseStep = spec->feel.coarseStep;
        knob.fineStep = spec->feel.fineStep;
        knob.snapStep = spec->feel.snapStep;
        knob.detentValue = 0.0;
        knob.detentRange = spec->feel.detentRange;
        knob.setDoubleClickReturnValue(true, spec->defaultValue);
    }
    knob.setName(ctl.spec->name);
    knob.setTitle(ctl.spec->name);
    knob.setTooltip(ctl.spec->tooltip);
    knob.textFromValueFunction = [this, &ctl](double) { return valueText(ctl); };
    if (ctl.param != nullptr)
        knob.setValue(ctl.param->convertFrom0to1(ctl.param->getValue()), juce::dontSendNotification);

    // A value being typed is finished (taken as typed) before any gesture turns a knob.
    knob.beforeGesture = [this] {
        if (typing >= 0) endEntry(true);
    };
    knob.onDragStart = [this, &ctl] {
        if (ctl.param == nullptr) return;
        undoManager.beginNewTransaction(ctl.spec->name);
        ctl.param->beginChangeGesture();
        ctl.dragging = true;
    };
    knob.onValueChange = [this, &ctl] {
        if (ctl.param == nullptr) return;
        const float normalised = ctl.param->convertTo0to1(static_cast<float>(ctl.knob.getValue()));
        if (!ctl.dragging) ctl.param->beginChangeGesture();
        ctl.param->setValueNotifyingHost(normalised);
        if (!ctl.dragging) {
            ctl.param->endChangeGesture();
            recordInUndo();
        }
    };
    knob.onDragEnd = [this, &ctl] {
        if (ctl.dragging && ctl.param != nullptr) {
            ctl.param->endChangeGesture();
            recordInUndo();
        }
        ctl.dragging = false;
    };
}

juce::String Face::valueText(const KnobCtl& ctl) const {
    if (ctl.param == nullptr) return {};
    const auto* spec = param::find(ctl.spec->id);
    if (spec == nullptr) return {};
    return juce::String::fromUTF8(param::toText(*spec, ctl.param->convertFrom0to1(ctl.param->getValue())).c_str());
}

juce::String Face::targetText() const {
    return juce::String::fromUTF8(
        param::toText(param::spec(param::Id::targetValue), raw(param::Id::targetValue)).c_str());
}

void Face::startEntry(int index) {
    if (typing >= 0) endEntry(true);
    if (index < 0 || index > lay::kTargetHit) return;
    typing = index;
    // The entry lies over the value it replaces, in that value's type.
    const lay::Box box = lay::kHitBoxes[static_cast<size_t>(index)];
    const type::Style* style = index == 0                 ? &type::role::drive
                               : index == lay::kTargetHit ? &type::role::monoTarget
                                                          : &type::role::value;
    entry.setBounds(juce::roundToInt(box.x * scale) - 1, juce::roundToInt(box.y * scale) - 1,
                    std::max(0, juce::roundToInt(box.w * scale) + 2), std::max(0, juce::roundToInt(box.h * scale) + 2));
    auto font = type::fontFor(*style, scale);
    font.setExtraKerningFactor(style->tracking);
    entry.applyFontToAllText(font);
    entry.setFont(font);

    juce::String text;
    if (index == lay::kTargetHit)
        text = targetText();
    else
        text = valueText(knobs[static_cast<size_t>(index)]).upToFirstOccurrenceOf(" ", false, false);
    text = text.replace(theme::minus, "-");
    entry.setText(text, juce::dontSendNotification);
    entry.setVisible(true);
    entry.toFront(false);
    if (entry.isShowing()) entry.grabKeyboardFocus();
    entry.selectAll();
}

void Face::endEntry(bool commit) {
    if (typing < 0) return;
    const int index = typing;
    typing = -1;
    const std::string typed = entry.getText().toStdString();
    entry.setVisible(false);
    if (!commit) return;

    if (index == lay::kTargetHit) {
        const auto v = param::fromText(param::spec(param::Id::targetValue), typed);
        if (!v) return;
        setChoice(param::Id::targetValue, *v, "Target");
        if (choice(param::Id::targetKind) == 0) setChoice(param::Id::targetKind, 1.0f, "Target");
        return;
    }
    auto& ctl = knobs[static_cast<size_t>(index)];
    const auto* spec = param::find(ctl.spec->id);
    if (ctl.param == nullptr || spec == nullptr) return;
    const auto value = param::fromText(*spec, typed);
    if (!value) return;
    undoManager.beginNewTransaction(ctl.spec->name);
    ctl.param->beginChangeGesture();
    ctl.param->setValueNotifyingHost(ctl.param->convertTo0to1(*value));
    ctl.param->endChangeGesture();
    recordInUndo();
}

}  // namespace sheerstone::ui
