#include "dialogs/QYXMidiMapInternals.h"

#include "CAUGui/CAUGuiMan.h"

QYXMidiMapInternals::QYXMidiMapInternals(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                         QYXInternalPopup* parentDialog, CAUGuiCtrl* parentPane)
    : QYXPanelDialog(manager, rect, background, parentPane), parentDialog_(parentDialog)
{
}

int QYXMidiMapInternals::processSetupDialog(CAUGuiCtrl* ctrl, controller_map*, CAUGuiCtrl* parent)
{
    parentDialog_ = parent;
    parameterId_ = ctrl ? ctrl->getParameterID() : -1;
    return 1;
}

int QYXMidiMapInternals::mouseUp(Point*, bool, bool)
{
    closeDialog();
    return kCAUGuiHandled;
}

void QYXMidiMapInternals::closeDialog()
{
    getCAUGuiMan()->setMidiLearn(nullptr);
    if (parentDialog_) {
        parentDialog_->setPopupChild(nullptr);
        parentDialog_->invalidate(*getBounds());
    } else {
        closeTopLevel();
    }
}
