// The control surface's item table: every piece that changes while the editor is open
// (readouts, keys, knobs, captions), each with its box, the text that says what it shows
// and how it draws.
#include "ui/Face.h"
#include "ui/FacePaint.h"
#include "ui/Scope.h"
#include "ui/Theme.h"

#include <cmath>

namespace sheerstone::ui {

namespace {

using paint::alpha;
using paint::rect;
using type::Align;
using type::By;

// The target kind's own small style.
constexpr type::Style kSelector{400, 9.0f, 0.0f, false, 0};

// Sentinel for a missing reading: readout maps NaN and infinities to it, and the checks `v >
// kNoValue` treat it, and any finite value at or below it, as no value.
constexpr float kNoValue = -1.0e8f;
// The dash shown wherever a reading is missing, such as a non-positive range or an absent loudness
// value.
const juce::String kDash = juce::String::charToString(static_cast<juce::juce_wchar>(0x2013));

// Example: readout(NaN) gives -1e8, and valueOrDash(-1e8, 1) then yields the dash. A finite
// reading such as -23.4 passes through unchanged.
float readout(float v) { return std::isfinite(v) ? v : kNoValue; }

// The test is strictly greater, so exactly kNoValue gives the dash. Otherwise the value goes
// through theme::fmt with the given number of decimals.
juce::String valueOrDash(float v, int decimals) { return v > kNoValue ? theme::fmt(v, decimals) : kDash; }

// A key's item: the key and all its drawing reaches.
juce::Rectangle<float> keyItem(const lay::Box& key) { return rect(lay::keyReach(key)); }

}  // namespace

// index selects the control in knobs and is not range-checked here; buildItems passes 0..4. Index
// 0 is the large drive knob with its glow and in-knob value, and 1..4 are small knobs laid out in
// a row.
void Face::drawKnobItem(Cv& cv, int index) {
    auto& ctl = knobs[static_cast<size_t>(index)];
    const juce::Colour accent = styleAccent();
    const juce::String id(ctl.spec->id);
    if (index == 0) {
        // The glow is centred on the drive knob and reaches radius r.
        const float x = lay::DRIVE_X, y = lay::KNOB_Y, r = lay::DRIVE_GLOW_R;
        drawKnobLive(cv, ctl, x, y, lay::DRIVE_KNOB);
        {
            // The braces end the handle from cv.g() after the glow fill, before put draws the
            // value and unit.
            auto g = cv.g();
            // A radial gradient (last argument true) runs from the tinted accent at the centre to
            // fully transparent at radius r. The added stop holds the inner part of that span at
            // the centre's alpha before it fades.
            juce::ColourGradient glow(alpha(accent, 0x29), x, y, alpha(accent, 0), x + r, y, true);
            glow.addColour(0.10526316, alpha(accent, 0x29));
            g->setGradientFill(glow);
            g->fillEllipse(x - r, y - r, 2.0f * r, 2.0f * r);
        }
        // While typing is 0 the drive knob is being typed into, so its value and unit are left off
        // and only the knob and glow show.
        if (typing != 0) {
            put(cv, "drive.value", type::role::drive, valueText(ctl), x, lay::DRIVE_VALUE_INK, Align::centre, By::ink,
                accent.interpolatedWith(juce::Colours::white, 0.35f));
            put(cv, "drive.unit", type::role::label, "dB", x, lay::DRIVE_UNIT_INK, Align::centre, By::ink,
                alpha(accent, 0xD9));
        }
        return;
    }
    // Small knobs sit KNOB_PITCH apart from SMALL_KNOB_X. For example, index 3 is centred at
    // SMALL_KNOB_X + 2 * KNOB_PITCH; buildItems uses the same formula for the item boxes.
    const float cx = lay::SMALL_KNOB_X + lay::KNOB_PITCH * static_cast<float>(index - 1);
    drawKnobLive(cv, ctl, cx, lay::KNOB_Y, lay::SMALL_KNOB);
    // A press or a drag switches the label to a bubble and brightens the value text.
    const bool active = ctl.knob.isMouseButtonDown() || ctl.dragging;
    if (active) {
        juce::String text = valueText(ctl);
        // The release knob also shows its denormalised value as a whole percent. For example, a
        // converted 42.6 is rounded by lround to 43 and appended as "  43 %".
        if (id == param::idOf(param::Id::release) && ctl.param != nullptr)
            text += "  " +
                    juce::String(static_cast<int>(std::lround(ctl.param->convertFrom0to1(ctl.param->getValue())))) +
                    " %";
        const auto m = type::measure(type::role::caption, text);
        // The width is the measured advance rounded to a whole pixel plus the bubble's padding.
        const float w = std::floor(m.advance + 0.5f) + lay::BUBBLE_PAD;
        {
            auto g = cv.g();
            g->setColour(theme::ice);
            // The left edge is rounded to a whole pixel with the bubble centred on cx. The corner
            // radius is half the smaller of width and height, which gives pill ends.
            g->fillRoundedRectangle(std::floor(cx - w / 2.0f + 0.5f), lay::BUBBLE_TOP, w, lay::BUBBLE_H,
                                    std::min(w / 2.0f, lay::BUBBLE_H / 2.0f));
        }
        put(cv, id + ".bubble.text", type::role::caption, text, cx, lay::BUBBLE_INK, Align::centre, By::ink,
            theme::textOnLight);
    } else {
        put(cv, id + ".label", type::role::label, ctl.spec->label, cx, lay::KNOB_LABEL_INK, Align::centre, By::ink,
            theme::textDim);
    }
    // The value is hidden while this knob is the one being typed into. Otherwise it is drawn,
    // brighter while active.
    if (typing != index)
        put(cv, id + ".value", type::role::value, valueText(ctl), cx, lay::KNOB_VALUE_INK, Align::centre, By::ink,
            active ? theme::textHi : theme::textMid);
}

// ---- the items ----

void Face::addItem(juce::Rectangle<float> box, std::function<juce::String()> text, std::function<void(Cv&)> draw) {
    // Items are appended in call order, so the order of addItem calls in buildItems fixes the item
    // numbers given in its comments. The last two fields start empty and false.
    items.push_back({box, std::move(text), std::move(draw), {}, false});
}

// Each item pairs a box with a text function and a draw function. In most items the text function
// joins every value its drawing reads, such as style index, key state or typing, so any change
// that alters the picture also alters that string.
void Face::buildItems() {
    // k dereferences the keys entry at the given index, so every index used below needs a non-null
    // entry.
    auto k = [this](int key) -> Key& { return *keys[static_cast<size_t>(key)]; };
    auto str = [](float v, int decimals) { return juce::String(v, decimals); };
    // One lighter loudness colour shared by rows 2..4.
    const auto lufsRow = theme::lufs.interpolatedWith(juce::Colours::white, 0.45f);

    // 0, 1: integrated loudness and its distance from the target line.
    auto integratedKey = [this, str] { return str(readout(model.integratedLufs), 1) + "|" + str(targetLine(), 1); };
    addItem(rect(lay::INTEGRATED.box), integratedKey, [this](Cv& cv) {
        const float value = readout(model.integratedLufs);
        put(cv, "num.integrated.value", type::role::monoBig, valueOrDash(value, 1), lay::INTEGRATED.x,
            lay::INTEGRATED.y, Align::left, By::ink, integratedColour(value, targetLine()));
    });
    addItem(rect(lay::INTEGRATED_DELTA.box), integratedKey, [this](Cv& cv) {
        const float value = readout(model.integratedLufs);
        const float line = targetLine();
        // Nothing is drawn without a reading or when the target line is non-finite, a case the
        // preset tag shows as OFF.
        if (!(value > kNoValue) || !std::isfinite(line)) return;
        // The value is rounded to one decimal first, so the delta agrees with the shown figure.
        // For example, -15.26 rounds to -15.3; against a line of -14 that gives d = -1.3, shown as
        // "1.3 under".
        const float d = std::round(value * 10.0f) / 10.0f - line;
        // Any |d| below 0.05 reads as on target. For example, -14.04 rounds to -14.0 against -14
        // and gives d = 0.
        const juce::String text = std::abs(d) < 0.05f ? juce::String("on target")
                                                      : theme::fmt(std::abs(d), 1) + (d < 0.0f ? " under" : " over");
        put(cv, "num.integrated.delta", type::role::monoNote, text, lay::INTEGRATED_DELTA.x, lay::INTEGRATED_DELTA.y,
            Align::right, By::ink, theme::textMid);
    });
    // 2..4: short-term, momentary, range.
    for (int row = 0; row < 3; ++row) {
        // Row 0 is short-term, 1 is momentary and 2 is the loudness range, each passed through
        // readout.
        auto value = [this, row] {
            return row == 0   ? readout(model.shortTermLufs)
                   : row == 1 ? readout(model.momentaryLufs)
                              : readout(model.loudnessRangeLu);
        };
        auto text = [row, value] {
            // The range row clamps a negative value to zero and adds " LU". For example, -0.2
            // shows as "0.0 LU", while a missing range shows the dash.
            if (row == 2) return value() > kNoValue ? juce::String(std::max(value(), 0.0f), 1) + " LU" : kDash;
            return valueOrDash(value(), 1);
        };
        // Row boxes stack ROW_PITCH apart from ROW_BOX_TOP; each baseline comes from ROW_VAL_B.
        const juce::Rectangle<float> box(lay::ROW_BOX_X, lay::ROW_BOX_TOP + lay::ROW_PITCH * static_cast<float>(row),
                                         lay::ROW_BOX_W, lay::ROW_BOX_H);
        // The draw calls the same text function as the key, so the drawn string and the key always
        // agree.
        addItem(box, text, [this, row, text, lufsRow](Cv& cv) {
            put(cv, "num.row" + juce::String(row) + ".value", type::role::monoRow, text(), lay::READOUT_X,
                lay::ROW_VAL_B[static_cast<size_t>(row)], Align::left, By::ink, lufsRow);
        });
    }
    // 5, 6: true-peak hold.
    addItem(
        rect(lay::TRUE_PEAK.box),
        [this] { return valueOrDash(readout(model.trueMaxDb), 1) + juce::String(styleIndex()); },
        [this](Cv& cv) {
            // The key also carries styleIndex because this colour comes from styleAccent, so a
            // style change alone changes the key.
            put(cv, "num.tp.value", type::role::monoMid, valueOrDash(readout(model.trueMaxDb), 1), lay::TRUE_PEAK.x,
                lay::TRUE_PEAK.y, Align::left, By::ink, styleAccent().interpolatedWith(juce::Colours::white, 0.15f));
        });
    // The key is constant because the note's text never changes.
    addItem(
        rect(lay::TRUE_PEAK_NOTE.box), [] { return juce::String("max hold"); },
        [this](Cv& cv) {
            put(cv, "num.tp.note", type::role::monoNote, "max hold", lay::TRUE_PEAK_NOTE.x, lay::TRUE_PEAK_NOTE.y,
                Align::right, By::ink, theme::textMid);
        });
    // 7, 8: gain reduction in the window and now.
    addItem(
        rect(lay::REDUCTION.box), [this] { return theme::fmt(-model.visibleMaxReductionDb, 1); },
        [this](Cv& cv) {
            // The reduction is stored as a positive amount and shown negated. The colour uses
            // max(5, r), so any reduction under 5, such as 2, takes the colour of 5.
            const float r = model.visibleMaxReductionDb;
            put(cv, "num.gr.value", type::role::monoMid, theme::fmt(-r, 1), lay::REDUCTION.x, lay::REDUCTION.y,
                Align::left, By::ink, theme::heat(std::max(5.0f, r)).interpolatedWith(juce::Colours::white, 0.1f));
        });
    addItem(
        rect(lay::REDUCTION_NOTE.box), [this] { return theme::fmt(-model.reductionMeterDb, 1); },
        [this](Cv& cv) {
            // The key holds only the number, because the "now " prefix and the colour are fixed.
            put(cv, "num.gr.note", type::role::monoNote, "now " + theme::fmt(-model.reductionMeterDb, 1),
                lay::REDUCTION_NOTE.x, lay::REDUCTION_NOTE.y, Align::right, By::ink, theme::textMid);
        });
    // 9: the target kind selector.
    addItem(
        keyItem(lay::TARGET_SLOT),
        [this, k] {
            // Key state and chosen kind are the two things this drawing depends on besides scale.
            return juce::String(keyState(k(lay::key::targetKind))) + juce::String(choice(param::Id::targetKind));
        },
        [this, k](Cv& cv) {
            {
                auto g = cv.g();
                slot(*g, rect(lay::TARGET_SLOT));
                // A faint white wash over the slot while the key is hovered or pressed.
                if (k(lay::key::targetKind).isOver() || k(lay::key::targetKind).isDown()) {
                    g->setColour(alpha(juce::Colours::white, 0x0A));
                    g->fillRoundedRectangle(rect(lay::TARGET_SLOT), 4.0f);
                }
                icon(*g, "down", lay::TARGET_ARROW_X, lay::TARGET_KIND_CENTRE, theme::textMid);
            }
            // The chosen index goes straight into kTargetKinds, so it must lie within that table.
            const juce::String text = lay::kTargetKinds[static_cast<size_t>(choice(param::Id::targetKind))];
            type::Style style = type::legible(kSelector, cv.scale);
            // The longest label is tightened to end before the arrow.
            while (lay::TARGET_KIND_X + type::measure(style, text).advance > lay::TARGET_KIND_END &&
                   style.tracking > -0.1f)
                style.tracking -= 0.01f;
            // The baseline is derived from the slot centre and the style size, then rounded to a
            // whole pixel.
            put(cv, "target.mode.text", style, text, lay::TARGET_KIND_X,
                std::round(lay::TARGET_KIND_CENTRE + 0.5f * 0.686f * style.size), Align::left, By::advance,
                theme::textHi);
        });
    // 10..12: target down, value, up.
    addItem(
        keyItem(lay::TGT_MINUS), [this, k] { return juce::String(keyState(k(lay::key::targetDown))); },
        [this, k](Cv& cv) {
            // Action keys here pass no caption, only an icon name, and are never lit.
            drawKey(cv, "target.minus", lay::TGT_MINUS, KeyType::action, {}, "minus", false, theme::ice,
                    &k(lay::key::targetDown));
        });
    addItem(
        rect(lay::slotReach(lay::TARGET_VALUE_SLOT)),
        [this, str] {
            // The key includes typing because the value text disappears while typing equals
            // kTargetHit.
            return str(raw(param::Id::targetValue), 2) + "|" + juce::String(choice(param::Id::targetKind)) + "|" +
                   juce::String(typing);
        },
        [this](Cv& cv) {
            {
                auto g = cv.g();
                slot(*g, rect(lay::TARGET_VALUE_SLOT));
            }
            // The slot is still drawn while typing, so only the text makes way for the entry.
            if (typing == lay::kTargetHit) return;
            // Kind 0 shows a dim "off" in place of targetText.
            const bool off = choice(param::Id::targetKind) == 0;
            put(cv, "target.value.text", type::role::monoTarget, off ? juce::String("off") : targetText(),
                lay::TARGET_VALUE_X, lay::TARGET_VALUE_INK, Align::centre, By::ink, off ? theme::textDim : theme::lufs);
        });
    addItem(
        keyItem(lay::TGT_PLUS), [this, k] { return juce::String(keyState(k(lay::key::targetUp))); },
        [this, k](Cv& cv) {
            drawKey(cv, "target.plus", lay::TGT_PLUS, KeyType::action, {}, "plus", false, theme::ice,
                    &k(lay::key::targetUp));
        });
    // 13, 14: learn and its caption.
    addItem(
        keyItem(lay::LEARN),
        [this, k] { return juce::String(keyState(k(lay::key::learn))) + juce::String(model.learnState); },
        [this, k](Cv& cv) {
            // The learn key is lit only while learnState is 1 and uses the monoLabel role for its
            // caption.
            drawKey(cv, "target.learn", lay::LEARN, KeyType::action, "LEARN DRIVE", nullptr, model.learnState == 1,
                    theme::ice, &k(lay::key::learn), &type::role::monoLabel);
        });
    addItem(
        rect(lay::LEARN_CAPTION.box), [this] { return juce::String(model.learnState) + model.learnCaption; },
        [this](Cv& cv) {
            const int learn = model.learnState;
            // learnState 0 gives dim text, 3 gives the heat colour at 4, and any other value gives
            // mid text.
            const juce::Colour colour = learn == 0 ? theme::textDim : learn == 3 ? theme::heat(4.0f) : theme::textMid;
            put(cv, "num.target.caption", type::role::caption, model.learnCaption, lay::LEARN_CAPTION.x,
                lay::LEARN_CAPTION.y, Align::left, By::ink, colour);
        });
    // 15..17: preset strip with its arrows.
    addItem(
        keyItem(lay::PREV), [this, k] { return juce::String(keyState(k(lay::key::prev))); },
        [this, k](Cv& cv) {
            drawKey(cv, "hdr.prev", lay::PREV, KeyType::action, {}, "left", false, theme::ice, &k(lay::key::prev));
        });
    addItem(
        rect(lay::slotReach(lay::PRESET_SLOT)),
        [this, k, str] {
            // The key covers preset index, the modified mark, the target line, the ceiling and the
            // key state, all of which the drawing below reads.
            return juce::String(model.presetIndex) + (model.presetModified ? "*" : "") + "|" + str(targetLine(), 1) +
                   "|" + str(raw(param::Id::ceiling), 2) + "|" + juce::String(keyState(k(lay::key::preset)));
        },
        [this, k](Cv& cv) {
            {
                auto g = cv.g();
                slot(*g, rect(lay::PRESET_SLOT));
                if (k(lay::key::preset).isOver() || k(lay::key::preset).isDown()) {
                    g->setColour(alpha(juce::Colours::white, 0x0A));
                    g->fillRoundedRectangle(rect(lay::PRESET_SLOT), 4.0f);
                }
            }
            // An empty list falls back to a default Preset. Otherwise the index is clamped into
            // range; for example, index 7 with five presets shows preset 4, and -1 shows preset 0.
            const auto preset = model.presets.empty()
                                    ? FaceModel::Preset{}
                                    : model.presets[static_cast<size_t>(std::clamp(
                                          model.presetIndex, 0, static_cast<int>(model.presets.size()) - 1))];
            const juce::String name =
                theme::minusOnNumbers(juce::String(std::string(preset.name))) + (model.presetModified ? " *" : "");
            put(cv, "hdr.preset.name", type::role::value, name, lay::PRESET_NAME_X, lay::PRESET_NAME_BASE, Align::left,
                By::ink, theme::textHi);
            const float line = targetLine();
            // The tag is the upper-cased preset tag, then the target line with no decimals, or OFF
            // when that line is non-finite, then " / " and the ceiling with one decimal.
            const juce::String tag = juce::String(std::string(preset.tag)).toUpperCase() + " " +
                                     (std::isfinite(line) ? theme::fmt(line, 0) : juce::String("OFF")) + " / " +
                                     theme::fmt(raw(param::Id::ceiling), 1);
            put(cv, "hdr.preset.tag", type::role::label, tag, lay::PRESET_TAG_RIGHT, lay::PRESET_TAG_BASE, Align::right,
                By::ink, theme::textDim);
        });
    addItem(
        keyItem(lay::NEXT), [this, k] { return juce::String(keyState(k(lay::key::next))); },
        [this, k](Cv& cv) {
            drawKey(cv, "hdr.next", lay::NEXT, KeyType::action, {}, "right", false, theme::ice, &k(lay::key::next));
        });
    // 18..24: the header keys.
    for (int slotIndex = 0; slotIndex < 2; ++slotIndex) {
        // Two select keys, A and B; each is lit while model.abSlot equals its slot index, which
        // the key string also carries.
        const int key = slotIndex == 0 ? lay::key::slotA : lay::key::slotB;
        addItem(
            keyItem(slotIndex == 0 ? lay::KEY_A : lay::KEY_B),
            [this, k, key, slotIndex] { return juce::String(keyState(k(key), model.abSlot == slotIndex)); },
            [this, k, key, slotIndex](Cv& cv) {
                drawKey(cv, slotIndex == 0 ? "hdr.a" : "hdr.b", slotIndex == 0 ? lay::KEY_A : lay::KEY_B,
                        KeyType::select, slotIndex == 0 ? "A" : "B", nullptr, model.abSlot == slotIndex, theme::ice,
                        &k(key));
            });
    }
    // Groups each header key's index, id, icon and box, so one loop builds the four action keys.
    struct HeaderKey {
        int key;
        const char* id;
        const char* iconName;
        lay::Box box;
    };
    for (const HeaderKey& h : {HeaderKey{lay::key::copy, "hdr.copy", "copy", lay::COPY},
                               HeaderKey{lay::key::undo, "hdr.undo", "undo", lay::UNDO},
                               HeaderKey{lay::key::redo, "hdr.redo", "redo", lay::REDO},
                               HeaderKey{lay::key::options, "hdr.options", "dots", lay::OPTIONS}}) {
        // Only the options key can carry the update mark.
        const bool options = h.key == lay::key::options;
        addItem(
            keyItem(h.box),
            [this, k, h, options] { return juce::String(keyState(k(h.key))) + (options && updateNotice ? "u" : ""); },
            [this, k, h, options](Cv& cv) {
                drawKey(cv, h.id, h.box, KeyType::action, {}, h.iconName, false, theme::ice, &k(h.key));
                // Its key gains "u" when updateNotice is set, so the mark appearing or going away
                // changes the key.
                if (options && updateNotice) {
                    // A quiet mark that the options menu has news.
                    auto g = cv.g();
                    g->setColour(theme::ice);
                    // A 4x4 dot placed 3 px in from the key's top and right edges, since x + w - 7
                    // leaves 3 px after the dot.
                    g->fillEllipse(h.box.x + h.box.w - 7.0f, h.box.y + 3.0f, 4.0f, 4.0f);
                }
            });
    }
    // Limiting holds when the bypass parameter is at or below 0.5 and the host has not bypassed.
    // The power key is lit then, and the key string marks it L or -.
    auto limiting = [this] { return raw(param::Id::bypass) <= 0.5f && !model.hostBypassed; };
    addItem(
        keyItem(lay::BYPASS),
        [this, k, limiting] {
            return juce::String(keyState(k(lay::key::bypass))) + (limiting() ? "L" : "-") + juce::String(styleIndex());
        },
        [this, k, limiting](Cv& cv) {
            drawKey(cv, "hdr.bypass", lay::BYPASS, KeyType::toggle, {}, "power", limiting(), styleAccent(),
                    &k(lay::key::bypass));
        });
    // 25..27: styles.
    for (int i = 0; i < 3; ++i) {
        // Each style key's box comes from kKeys at style0 + i, and its tint from Scope::styleTint.
        const lay::Box keyBox = lay::kKeys[static_cast<size_t>(lay::key::style0 + i)].box;
        addItem(
            keyItem(keyBox), [this, k, i] { return juce::String(keyState(k(i), styleIndex() == i)); },
            [this, k, i, keyBox](Cv& cv) {
                drawKey(cv, lay::kStyleIds[static_cast<size_t>(i)], keyBox, KeyType::style,
                        lay::kStyleNames[static_cast<size_t>(i)], nullptr, styleIndex() == i, Scope::styleTint(i),
                        &k(i));
            });
    }
    // 28..32: the knobs.
    for (int i = 0; i < 5; ++i) {
        const float reach = lay::KNOB_REACH;
        // Same centre formula as drawKnobItem. The drive item is a square of side 2 * reach around
        // the knob, while the small knobs share a fixed top and height.
        const float cx = i == 0 ? lay::DRIVE_X : lay::SMALL_KNOB_X + lay::KNOB_PITCH * static_cast<float>(i - 1);
        const juce::Rectangle<float> box =
            i == 0 ? juce::Rectangle<float>(cx - reach, lay::KNOB_Y - reach, 2.0f * reach, 2.0f * reach)
                   : juce::Rectangle<float>(cx - reach, lay::SMALL_KNOB_ITEM_TOP, 2.0f * reach, lay::SMALL_KNOB_ITEM_H);
        addItem(
            box,
            [this, i] {
                // The key covers value text, pressed or dragging, style, and whether this knob is
                // being typed into; these are the inputs drawKnobItem reads.
                const auto& ctl = knobs[static_cast<size_t>(i)];
                return valueText(ctl) + "|" +
                       juce::String(static_cast<int>(ctl.dragging || ctl.knob.isMouseButtonDown())) + "|" +
                       juce::String(styleIndex()) + "|" + juce::String(static_cast<int>(typing == i));
            },
            [this, i](Cv& cv) { drawKnobItem(cv, i); });
    }
    // 33..36: listen keys.
    for (int i = 0; i < 4; ++i) {
        // Listen keys take their boxes from kKeys at listen0 + i and are lit while the listen
        // choice equals i.
        const lay::Box keyBox = lay::kKeys[static_cast<size_t>(lay::key::listen0 + i)].box;
        addItem(
            keyItem(keyBox),
            [this, k, i] { return juce::String(keyState(k(lay::key::listen0 + i), choice(param::Id::listen) == i)); },
            [this, k, i, keyBox](Cv& cv) {
                drawKey(cv, "listen." + juce::String(lay::kListenNames[static_cast<size_t>(i)]).toLowerCase(), keyBox,
                        KeyType::select, lay::kListenNames[static_cast<size_t>(i)], nullptr,
                        choice(param::Id::listen) == i, theme::ice, &k(lay::key::listen0 + i));
            });
    }
    // 37: what the listen mode in force is doing.
    auto listenCaption = [this]() -> std::pair<juce::String, juce::Colour> {
        switch (model.listenInForce) {
            case 1: {
                const float gain = model.unityGainDb;
                juce::String amount = juce::String(std::abs(gain), 1);
                // No sign is shown when the amount formats as "0.0", so a tiny negative gain never
                // shows as minus zero. For example, +2.0 shows "matched +2.0 dB", and -3.0 shows
                // theme::minus followed by 3.0.
                const juce::String sign = amount == "0.0" ? juce::String()
                                          : gain > 0.0f   ? juce::String("+")
                                                          : theme::minus;
                return {"matched " + sign + amount + " dB", theme::textMid};
            }
            case 2: return {"hearing what the limiter removes", theme::textMid};
            case 3: {
                const auto status = model.codec;
                // Both failure states read "silent" in the heat colour at 4.
                if (status == FaceModel::Codec::late) return {"codec late: silent", theme::heat(4.0f)};
                if (status == FaceModel::Codec::unavailable) return {"codec unavailable: silent", theme::heat(4.0f)};
                const int bits = model.codecBitRate;
                // A middle dot: a plain char literal would be read as Latin-1 and drawn as two letters.
                const juce::String dot = juce::String::fromUTF8(" \xC2\xB7 ");
                // A bit rate under 1000 is shown as 256; otherwise it is divided down, so 192000
                // shows as 192.
                juce::String text = "AAC " + juce::String(bits < 1000 ? 256 : bits / 1000) + dot;
                // Once running, the delay is rounded to whole milliseconds and signed with "+".
                // Any other state, apart from late and unavailable, reads "starting".
                text += status == FaceModel::Codec::running
                            ? "+" + juce::String(static_cast<int>(std::lround(model.codecDelayMs))) + " ms"
                            : juce::String("starting");
                return {text, theme::textMid};
            }
            default: return {"monitoring only", theme::textDim};
        }
    };
    // The key is the caption text alone, because the colour follows from the same state that picks
    // the text.
    addItem(
        rect(lay::LISTEN_CAPTION.box), [listenCaption] { return listenCaption().first; },
        [this, listenCaption](Cv& cv) {
            const auto [text, colour] = listenCaption();
            put(cv, "strip.listen.caption", type::role::caption, text, lay::LISTEN_CAPTION.x, lay::LISTEN_CAPTION.y,
                Align::left, By::ink, colour);
        });
    // 38, 39: quality.
    for (int q = 0; q < 2; ++q) {
        // Quality choice 0 is MASTER and 1 is LIVE; each key is lit while the quality choice
        // matches.
        const int key = q == 0 ? lay::key::master : lay::key::live;
        addItem(
            keyItem(q == 0 ? lay::MASTER : lay::LIVE),
            [this, k, key, q] { return juce::String(keyState(k(key), choice(param::Id::quality) == q)); },
            [this, k, key, q](Cv& cv) {
                drawKey(cv, q == 0 ? "quality.master" : "quality.live", q == 0 ? lay::MASTER : lay::LIVE,
                        KeyType::select, q == 0 ? "MASTER" : "LIVE", nullptr, choice(param::Id::quality) == q,
                        theme::ice, &k(key));
            });
    }
    // 40: latency.
    auto latencyText = [this] { return juce::String(model.latencyMs, 1) + " ms"; };
    addItem(rect(lay::LATENCY.box), latencyText, [this, latencyText](Cv& cv) {
        // The value starts past the measured width of the caption "latency" plus LATENCY_GAP; only
        // the value is drawn here.
        const float x = lay::LATENCY.x + type::measure(type::role::caption, "latency").advance + lay::LATENCY_GAP;
        put(cv, "strip.latency.value", type::role::caption, latencyText(), x, lay::LATENCY.y, Align::left, By::ink,
            theme::textHi);
    });
    // 41: the advanced panel's key.
    addItem(
        keyItem(lay::MORE), [this, k] { return juce::String(keyState(k(lay::key::more))) + (panelOpen ? "o" : "c"); },
        [this, k](Cv& cv) {
            // The ADVANCED toggle is lit while panelOpen, which the key string marks as o or c.
            drawKey(cv, "more.advanced", lay::MORE, KeyType::toggle, "ADVANCED", nullptr, panelOpen, theme::ice,
                    &k(lay::key::more));
        });
}

}  // namespace sheerstone::ui
