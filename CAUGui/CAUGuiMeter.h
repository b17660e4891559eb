#pragma once

// A display of one slot of the instrument's published values (output levels,
// render load, MIDI light), polled on every idle step.

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"

class CAUGuiMeter : public CAUGuiCtrl {
public:
    enum Mode { kPlain = 0, kLevel = 1, kLoad = 2 };
    static constexpr int kRenderFramesSlot = 3;

    // span becomes the maximum once the manager adds the meter (resolution 1).
    CAUGuiMeter(CAUGuiMan* man, unsigned int internalIndex, eRect* rect, CAUGuiResolution span,
                CAUGuiGraphic* meterImage, CAUGuiGraphic* meterBackground, int mode);
    ~CAUGuiMeter() override;

    void draw(CGContextRef context, unsigned int viewHeight) override;
    int mouseDown(Point* point, bool command, bool shift) override;
    int mouseTrack(Point* point, bool command, bool shift) override;
    int mouseUp(Point* point, bool command, bool shift) override;
    // Reads the slot, sets the value (never sent) and redraws every step.
    bool idle() override;

    // The shown fraction 0..1 for a slot value and the frame count (level and
    // load meters show 0 while no frame has been rendered).
    static float fractionFor(int mode, float slotValue, float renderFrames);

private:
    CAUGuiGraphic* meterImage_;
    CAUGuiGraphic* meterBackground_;
    unsigned int internalIndex_;
    int meterMode_;
};
