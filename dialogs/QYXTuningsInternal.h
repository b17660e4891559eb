#pragma once

// Lists the tuning files "Tunings/0.tun", "1.tun", ... of the data folder by
// the names stored in them and reports the chosen number. A file that is not
// a whole bulk tuning dump is listed as unusable and is never reported.

#include <string>
#include <vector>

#include "dialogs/QYXDialogHandlers.h"
#include "dialogs/QYXPanelDialog.h"
#include "widgets/QYXStringMenu.h"

class QYXTuningsInternal : public QYXPanelDialog, private QYXStringMenuHandler {
public:
    // F0 7E device 08 01 program, 16 name bytes, 128 x 3 bytes, checksum, F7.
    static constexpr std::size_t kBulkDumpSize = 408;

    QYXTuningsInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent,
                       const char* dataFolder, QYXTuningsHandler* handler);
    int processDialog(int current);
    void menuSelected(QYXStringMenu* menu) override;
    void getInfo(int* index) const { *index = chosen_; }
    int getInfo() const { return chosen_; }
    const std::vector<std::string>& names() const { return names_; }
    bool isUsable(int index) const;
    QYXStringMenu* tuningMenu() const { return menu_; }
    void select(int index);
    void accept() { okCloseTuningsWindow(0, nullptr, this); }
    void closeDialog() override { cancelCloseTuningsWindow(0, nullptr, this); }

    static void okCloseTuningsWindow(unsigned int, CAUGuiButton*, void* dialog);
    static void cancelCloseTuningsWindow(unsigned int, CAUGuiButton*, void* dialog);

private:
    std::string folder_;
    QYXTuningsHandler* handler_;
    std::vector<std::string> names_;
    std::vector<bool> usable_;
    QYXStringMenu* menu_ = nullptr;
    int chosen_ = 0;
};
