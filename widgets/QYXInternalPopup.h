#pragma once

// Base of every in-panel modal dialog. A dialog draws a background image over
// its rectangle, owns its controls as children, can be dragged by its
// background and can hold one nested dialog, which then takes all of its
// events. The manager routes the mouse to the one open dialog only.
//
// A dialog is not a child of any control: its owner (the editor view)
// creates, registers and deletes it; the dialog owns its children.

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"

class QYXInternalPopup : public CAUGuiCtrl {
public:
    // Part of the dialog that always stays on the panel while it is dragged.
    static constexpr int kMinimumOnPanel = 24;

    // parent: the root pane for a top-level dialog, the outer dialog for a
    // nested one; never null.
    QYXInternalPopup(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent);
    ~QYXInternalPopup() override;

    void draw(CGContextRef ctx, unsigned int height) override;
    // With a nested dialog open every event goes to it.
    int mouseDown(Point* point, bool cmd, bool shift) override;
    // Drags the dialog (and its controls) by the pointer's movement, keeping
    // at least kMinimumOnPanel pixels of it on the panel in each direction.
    int mouseTrack(Point* point, bool cmd, bool shift) override;
    int mouseUp(Point* point, bool cmd, bool shift) override;
    bool idle() override;
    using CAUGuiCtrl::invalidate;
    // Marks r in the dialog, its parent and its nested dialog, once each.
    void invalidate(eRect r) override;
    eRectList* getInvalidRectList() override;
    using CAUGuiCtrl::findCtrl;
    CAUGuiCtrl* findCtrl(Point* point) override;
    void setPopupChild(CAUGuiCtrl* child) override;
    CAUGuiCtrl* getPopupChild() override;
    void invalidateTip() override {}

    CAUGuiCtrl* getParentCtrl() const { return parentCtrl_; }
    CAUGuiGraphic* getBackground() const { return background_; }

private:
    eRect panelArea();

    CAUGuiCtrl* parentCtrl_;
    CAUGuiGraphic* background_;
    CAUGuiCtrl* nested_ = nullptr;
    Point last_{0, 0};
    bool invalidating_ = false;
};
