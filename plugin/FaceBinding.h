#pragma once
// The control surface's link to the processor: fills the face's model from what the
// processor publishes and carries out the face's actions on it.
#include "ui/FaceModel.h"

class SheerstoneAudioProcessor;

namespace sheerstone {

class FaceBinding : public ui::FaceActions {
public:
    explicit FaceBinding(::SheerstoneAudioProcessor& owner) : processor(owner) {}

    // Everything the model holds except the gain-reduction readouts, which come from the
    // display's history (the editor writes them).
    void fill(ui::FaceModel& model) const;

    void setListen(int mode) override;
    void loadPreset(int index) override;
    void stepPreset(int step) override;
    void selectSlot(int slot) override;
    void copyToOtherSlot() override;
    void toggleLearn() override;
    void resetMeter() override;
    void undo() override { undoKeepingListen(false); }
    void redo() override { undoKeepingListen(true); }

private:
    void undoKeepingListen(bool redo);

    ::SheerstoneAudioProcessor& processor;
};

}  // namespace sheerstone
