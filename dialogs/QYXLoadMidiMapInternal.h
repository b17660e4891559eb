#pragma once

// Lets the user pick the controller map to load from the list of map names;
// reports the chosen index.

#include <string>
#include <vector>

#include "dialogs/QYXDialogHandlers.h"
#include "dialogs/QYXPanelDialog.h"
#include "widgets/QYXStringMenu.h"

class QYXLoadMidiMapInternal : public QYXPanelDialog, private QYXStringMenuHandler {
public:
    QYXLoadMidiMapInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent,
                           QYXLoadMidiMapHandler* handler);
    int processLoadDialog(int current, std::vector<std::string> names);
    void menuSelected(QYXStringMenu* menu) override;
    void getInfo(int* index) const { *index = chosen_; }
    int getInfo() const { return chosen_; }
    const std::vector<std::string>& names() const { return names_; }
    QYXStringMenu* mapMenu() const { return menu_; }
    // Puts index in the menu as if chosen there.
    void select(int index);
    void accept() { okCloseLoadMidiMapWindow(0, nullptr, this); }
    void closeDialog() override { cancelCloseLoadMidiMapWindow(0, nullptr, this); }

    static void okCloseLoadMidiMapWindow(unsigned int, CAUGuiButton*, void* dialog);
    static void cancelCloseLoadMidiMapWindow(unsigned int, CAUGuiButton*, void* dialog);

private:
    QYXLoadMidiMapHandler* handler_;
    std::vector<std::string> names_;
    QYXStringMenu* menu_ = nullptr;
    int chosen_ = 0;
};
