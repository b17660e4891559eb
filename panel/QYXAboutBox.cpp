/*
 * Lays a fixed table of text lines over a popup's background picture, one text control per line,
 * and dismisses the popup on a mouse release or a key press. Both events go through closeBox(),
 * which detaches the popup before the parent is redrawn.
 */
#include "panel/QYXAboutBox.h"

#include "CAUGui/CAUGuiMan.h"
#include "widgets/QYXTextCtrl.h"

namespace {

struct AboutLine {
    int y;
    int size;
    const char* text;
};

// Each entry gives top edge, text size and text. Extra entries fail to compile; missing ones would
// hand setText() a null pointer.
const AboutLine kAboutLines[QYXAboutBox::kLineCount] = {
    {250, 12, "Sorvelin Mk7 semi-modular synthesizer"},
    {265, 11, "Version 1.6 for VST 2.4 hosts"},
    {280, 11, "Three oscillators, filter, two envelopes, ring modulator,"},
    {295, 11, "sample and hold, lag, voltage processors and reverb,"},
    {310, 11, "89 patch points on one front panel."},
    {325, 11, "Design and sound: the Sorvelin development team"},
    {340, 10, "Panel artwork drawn by the build from the panel layout."},
    {355, 10, "Patches: the factory library and its contributors."},
    {370, 10, "Thanks to everyone who tested early versions."},
    {385, 10, "Click anywhere to close this box."},
    {420, 10, "Copyright the Sorvelin authors. All rights reserved."},
};

}  // namespace

QYXAboutBox::QYXAboutBox(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent)
    : QYXInternalPopup(manager, rect, background, parent)
{
    for (int k = 0; k < kLineCount; ++k) {
        // Rows are 20 high but mostly 15 apart, so neighbours overlap: the first spans 250 to 270,
        // the second starts at 265.
        eRect r(100, kAboutLines[k].y, 400, 20);
        auto* label = new QYXTextCtrl(manager, &r);
        label->shrinkForeBounds(0, 0, 0, 0);
        label->setSize(kAboutLines[k].size);
        label->setText(kAboutLines[k].text);
        label->invalidate();
        addCtrl(label);
        lines_[k] = label;
    }
}

QYXAboutBox::~QYXAboutBox() = default;

void QYXAboutBox::closeBox()
{
    CAUGuiMan* man = getCAUGuiMan();
    if (CAUGuiCtrl* root = man->getTopPane())
        root->setPopupChild(nullptr);
    man->removePopupCtrl();
    // Only the area the box covered needs repainting.
    if (getParentCtrl())
        getParentCtrl()->invalidate(*getBounds());
}

int QYXAboutBox::mouseUp(Point*, bool, bool)
{
    closeBox();
    return kCAUGuiHandled;
}

int QYXAboutBox::keyDown(EventRef)
{
    closeBox();
    return kCAUGuiHandled;
}
