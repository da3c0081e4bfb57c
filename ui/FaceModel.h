#pragma once
// What the control surface shows besides its parameters, and what it asks its owner to
// do. The face reads the parameters themselves from the value-tree state; everything
// else (the meters, learn, presets, the listen mode in force, ...) it reads from a
// FaceModel that its owner fills once per frame, and its keys speak through FaceActions.
// So the face can be drawn and clicked against a model made up by hand.
#include <juce_core/juce_core.h>

#include <limits>
#include <string_view>
#include <vector>

namespace sheerstone::ui {

struct FaceModel {
    // The codec listen round trip's state, as its caption names it.
    enum class Codec { off, starting, running, late, unavailable };

    // One entry of the preset menu. The texts are static (they outlive every model).
    struct Preset {
        std::string_view name;
        std::string_view tag;
        float target = 0.0f;  // LUFS
    };

    // Learn: 0 idle, 1 learning, 2 done, 3 stopped; and the caption under its key.
    int learnState = 0;
    juce::String learnCaption;

    std::vector<Preset> presets;
    int presetIndex = 0;
    bool presetModified = false;

    int abSlot = 0;  // 0 A, 1 B

    // The listen mode the audio runs now (0 Normal, 1 Unity, 2 Delta, 3 Codec), which may
    // differ from the parameter for a moment, and what Unity and Codec report.
    int listenInForce = 0;
    float unityGainDb = 0.0f;
    Codec codec = Codec::off;
    int codecBitRate = 0;  // bits per second; 0 before the first run
    float codecDelayMs = 0.0f;

    double latencyMs = 0.0;
    bool hostBypassed = false;  // the host bypasses the whole plug-in

    // Loudness and peak readouts as the meters publish them: a value that is not finite or
    // lies at or below -1e8 means no value yet.
    float integratedLufs = -1.0e9f;
    float shortTermLufs = -1.0e9f;
    float momentaryLufs = -1.0e9f;
    float loudnessRangeLu = -1.0e9f;
    float trueMaxDb = -1.0e9f;
    // The ceiling the peaks are held at now, and how far codec margin lowers it (dB).
    float effectiveCeilingDb = -1.0f;
    float codecMarginNowDb = 0.0f;
    // Gain reduction: the largest in the display's window and the meter's now (dB).
    float visibleMaxReductionDb = 0.0f;
    float reductionMeterDb = 0.0f;

    // The loudness line the target draws (LUFS, or the PLR line under the ceiling); NaN
    // when the target is off.
    float targetLine = std::numeric_limits<float>::quiet_NaN();

    bool canUndo = false;
    bool canRedo = false;
};

// What the face's keys ask for beyond setting a parameter.
class FaceActions {
public:
    virtual ~FaceActions() = default;
    // Listening is monitoring: never an undo step.
    virtual void setListen(int mode) = 0;
    // Each preset load and each recall of a slot is one undo step.
    virtual void loadPreset(int index) = 0;
    virtual void stepPreset(int step) = 0;  // -1 previous, +1 next, wrapping around the list
    virtual void selectSlot(int slot) = 0;
    virtual void copyToOtherSlot() = 0;
    virtual void toggleLearn() = 0;
    virtual void resetMeter() = 0;
    // Undo and redo leave the listen mode as it is.
    virtual void undo() = 0;
    virtual void redo() = 0;
};

}  // namespace sheerstone::ui
