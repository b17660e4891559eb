#pragma once

// Lists every tuning file "Tunings/<n>.tun" of the data folder, in number
// order, by the name stored in it and reports the chosen file's number. A file
// that is not a whole bulk tuning dump is listed as unusable and is never
// reported.

#include <string>
#include <vector>

#include "dialogs/QYXDialogHandlers.h"
#include "dialogs/QYXPanelDialog.h"
#include "widgets/QYXStringMenu.h"

class QYXTuningsInternal : public QYXPanelDialog, private QYXStringMenuHandler {
public:
    // F0 7E device 08 01 program, 16 name bytes, 128 x 3 bytes, checksum, F7.
    static constexpr std::size_t kBulkDumpSize = 408;
    // Larger files are not tuning files the instrument reads.
    static constexpr std::size_t kMaxFileSize = 65536;

    QYXTuningsInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background, CAUGuiCtrl* parent,
                       const char* dataFolder, QYXTuningsHandler* handler);
    int processDialog(int current);
    void menuSelected(QYXStringMenu* menu) override;
    // The chosen tuning file's number.
    void getInfo(int* number) const { *number = chosen_; }
    int getInfo() const { return chosen_; }
    // Menu positions: names, file numbers and usability of the files listed.
    const std::vector<std::string>& names() const { return names_; }
    const std::vector<int>& numbers() const { return numbers_; }
    bool isUsable(int position) const;
    QYXStringMenu* tuningMenu() const { return menu_; }
    void select(int position);
    void accept() { okCloseTuningsWindow(0, nullptr, this); }
    void closeDialog() override { cancelCloseTuningsWindow(0, nullptr, this); }

    static void okCloseTuningsWindow(unsigned int, CAUGuiButton*, void* dialog);
    static void cancelCloseTuningsWindow(unsigned int, CAUGuiButton*, void* dialog);

private:
    int positionOf(int number) const;

    std::string folder_;
    QYXTuningsHandler* handler_;
    std::vector<std::string> names_;
    std::vector<bool> usable_;
    std::vector<int> numbers_;
    QYXStringMenu* menu_ = nullptr;
    int chosen_ = 0;
};
