/*
 * Paints a background and the invalid children over it, and declines mouse events.
 */
#include "CAUGui/CAUGuiPane.h"

CAUGuiPane::CAUGuiPane(CAUGuiMan* man, eRect* rect, CAUGuiGraphic* background)
    : CAUGuiCtrl(man, rect), paneBackground_(background)
{
    setType(kCAUGuiPaneType);
    setTolerance(0);
}

void CAUGuiPane::draw(CGContextRef context, unsigned int viewHeight)
{
    if (paneBackground_ && paneBackground_->getImage()) {
        CGContextSetShouldAntialias(context, false);
        CGContextDrawImage(context, getBounds()->toCG(viewHeight), paneBackground_->getImage());
    }
    // Siblings are painted in list order, so a later one covers an earlier one where they overlap.
    // Each is validated only after its draw, which keeps it out of the next pass until invalidated
    // again.
    for (CAUGuiCtrl* c = getFirstChild(); c; c = c->getNextSibling()) {
        if (c->isInvalid()) {
            c->draw(context, viewHeight);
            c->validate();
        }
    }
}

int CAUGuiPane::mouseDown(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

int CAUGuiPane::mouseTrack(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

int CAUGuiPane::mouseUp(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}
