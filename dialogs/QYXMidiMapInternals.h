#pragma once

#include "CAUGui/CAUGuiHooks.h"
#include "dialogs/QYXPanelDialog.h"

class QYXMidiMapInternals : public QYXPanelDialog, public CAUGuiMapEditorHook {
public:
    QYXMidiMapInternals(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, QYXInternalPopup* parentDialog,
                        CAUGuiCtrl* parentPane);
    int processSetupDialog(CAUGuiCtrl* ctrl, controller_map* map, CAUGuiCtrl* parent) override;
    int mouseUp(Point* point, bool cmd, bool shift) override;
    void closeDialog() override;
    int editedParameter() const { return parameterId_; }

private:
    CAUGuiCtrl* parentDialog_;
    int parameterId_ = -1;
};
