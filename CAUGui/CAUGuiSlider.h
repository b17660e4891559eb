#pragma once

// The panel's linear fader, bound to one parameter: a handle image on a
// track. Press and drag sets the value from the pointer's place along the
// fore bounds; Shift at the press gives fine adjustment (one step per two
// pixels of movement); Command-click returns the parameter to its default.
// While dragged, or as the hover tip, it draws the parameter's name and value.

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"

class CAUGuiSlider : public CAUGuiCtrl {
public:
    // orientation 0 vertical, anything else horizontal. A zero width or height
    // of rect (the caller's rectangle is updated) is taken from the background
    // image, else from the handle image.
    CAUGuiSlider(CAUGuiMan* man, CAAUParameter& param, eRect* rect, unsigned int orientation,
                 CAUGuiResolution resolution, CAUGuiGraphic* handleImage,
                 CAUGuiGraphic* backgroundImage);
    ~CAUGuiSlider() override;

    void draw(CGContextRef context, unsigned int viewHeight) override;
    int mouseDown(Point* point, bool command, bool shift) override;
    int mouseTrack(Point* point, bool command, bool shift) override;
    int mouseUp(Point* point, bool command, bool shift) override;
    void renderTip(CGContextRef context, unsigned int viewHeight, bool show) override;

    void setFlip(bool flip) { flipped_ = flip; }
    // The other slider of a coarse/fine pitch pair and its range switch (may be null).
    void SetSliderController(CAUGuiCtrl* partner, CAUGuiCtrl* rangeSwitch);
    // The second line of the tip; 0 when the metric has none.
    int getTipValueText(char* text, int size);
    bool isTracking() const { return tracking_; }

    // The fine-mode reference point shared by every slider (one pointer drags
    // one control at a time on the editor's thread).
    static int sldr_X;
    static int sldr_Y;

private:
    bool isVertical() const { return orientation_ == 0; }

    unsigned int orientation_;
    CAUGuiGraphic* handleImage_;
    CAUGuiGraphic* backgroundImage_;
    CAUGuiCtrl* partner_ = nullptr;
    CAUGuiCtrl* rangeSwitch_ = nullptr;
    bool tracking_ = false;
    bool fineMode_ = false;
    bool flipped_ = false;
};
