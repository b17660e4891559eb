/*
 * Lets the user pick one of the numbered tuning files in a folder and reports its number. Each
 * processDialog call scans the folder again and rebuilds three parallel lists, so one menu
 * position indexes the name, usability and file number alike. Menu changes move chosen_ at once,
 * while OK checks the file's usability again before it closes and reports.
 */
#include "dialogs/QYXTuningsInternal.h"

#include <algorithm>
#include <filesystem>

#include "instrument/tunings.h"
#include "patch_library/file_io.h"
#include "platform/cocoa/CocoaBridge.h"

namespace {

// The number of a tuning file's name "<n>.tun" (n in decimal, no leading
// zeros, as the instrument writes them); -1 for any other name.
long tuningFileNumber(const std::string& name)
{
    // Nine digits keep the result at 999999999 or less, which fits the int it is later cast to.
    constexpr std::size_t kMaxDigits = 9;
    const std::size_t digits = name.size() >= 5 ? name.size() - 4 : 0;
    if (digits == 0 || digits > kMaxDigits || name.compare(digits, 4, ".tun") != 0)
        return -1;
    // The path is rebuilt from the number alone, so "007.tun" would be looked up as "7.tun", a
    // different file. A lone "0" is accepted.
    if (digits > 1 && name[0] == '0')
        return -1;
    long n = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        // For "12.tun" digits is 2, and n goes from 0 to 1 to 12.
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

}  // namespace

// The folder name is appended without a separator, so dataFolder must already end in one: "data/"
// gives "data/Tunings/". The menu starts empty and gets its items in processDialog.
QYXTuningsInternal::QYXTuningsInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                       CAUGuiCtrl* parent, const char* dataFolder, QYXTuningsHandler* handler)
    : QYXPanelDialog(manager, rect, background, parent),
      folder_(std::string(dataFolder ? dataFolder : "") + "Tunings/"),
      handler_(handler)
{
    okImage_ = loadImage("ok.png", 2);
    cancelImage_ = loadImage("cancel.png", 2);
    addLabel("Load Tuning Table:", 16, 100, 10, 250, 20);
    eRect menuRect(40, 50, 250, 20);
    menu_ = new QYXStringMenu(manager, &menuRect, {}, 0, this);
    addCtrl(menu_);
    addCancelOk(40, 110, cancelCloseTuningsWindow, 217, 110, okCloseTuningsWindow);
    shiftChildren(24, 38);
}

int QYXTuningsInternal::processDialog(int current)
{
    names_.clear();
    usable_.clear();
    numbers_.clear();
    // Every tuning file present, in number order: a missing number hides none after it.
    std::error_code ec;
    // The error code overloads do not report a missing folder by exception: the loop just does not
    // run and the menu stays empty. An error part way through ends the scan and keeps the numbers
    // found so far.
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const long n = tuningFileNumber(it->path().filename().string());
        if (n >= 0)
            numbers_.push_back(int(n));
    }
    // Directory order is unspecified, so sorting comes before the names and flags are appended in
    // the same order.
    std::sort(numbers_.begin(), numbers_.end());
    for (int n : numbers_) {
        // Only regular files, opened without blocking, of a size the instrument reads.
        std::string data;
        const bool read = readTextFile(folder_ + std::to_string(n) + ".tun", data, kMaxFileSize);
        // What the instrument would apply (a dump may end after its last entry
        // or its checksum): a damaged dump is listed, not chosen.
        const bool usable = read && isBulkTuningDump(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        std::string name;
        // The name bytes are indexed only after the dump check has passed, because a rejected or
        // unread file may be too short. A zero byte ends the name early.
        if (usable) {
            for (std::size_t i = 6; i <= 20 && data[i] != 0; ++i)
                name += data[i];
        } else {
            name = std::to_string(n) + ".tun (unusable)";
        }
        names_.push_back(name);
        usable_.push_back(usable);
    }
    // Kept even when no listed file has this number; positionOf then gives the menu -1.
    chosen_ = current;
    menu_->setItems(names_, positionOf(current));
    invalidate(*getBounds());
    return 1;
}

int QYXTuningsInternal::positionOf(int number) const
{
    const auto at = std::find(numbers_.begin(), numbers_.end(), number);
    return at == numbers_.end() ? -1 : int(at - numbers_.begin());
}

bool QYXTuningsInternal::isUsable(int position) const
{
    return position >= 0 && position < int(usable_.size()) && usable_[std::size_t(position)];
}

void QYXTuningsInternal::menuSelected(QYXStringMenu* menu)
{
    const int position = menu->getSelected();
    if (position >= 0 && position < int(numbers_.size()))
        chosen_ = numbers_[std::size_t(position)];
}

void QYXTuningsInternal::select(int position)
{
    menu_->setItems(names_, position);
    if (position >= 0 && position < int(numbers_.size()))
        chosen_ = numbers_[std::size_t(position)];
}

// An unusable file leaves the dialog open for another choice. With a menu position outside the
// list, chosen_ stays as it was and is still reported. Closing comes before the report here, so
// the handler runs after closeTopLevel and reads the number through getInfo.
void QYXTuningsInternal::okCloseTuningsWindow(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXTuningsInternal*>(data);
    const int position = self->menu_->getSelected();
    if (position >= 0 && position < int(self->numbers_.size())) {
        const int number = self->numbers_[std::size_t(position)];
        if (!self->usable_[std::size_t(position)]) {
            getOKForMessage("This tuning file cannot be used.",
                            (self->folder_ + std::to_string(number) +
                             ".tun is not a complete MIDI Tuning Standard bulk dump. Please choose another tuning.")
                                .c_str());
            return;
        }
        self->chosen_ = number;
    }
    self->closeTopLevel();
    if (self->handler_)
        self->handler_->tuningsDialogClosed(self);
}

void QYXTuningsInternal::cancelCloseTuningsWindow(unsigned int, CAUGuiButton*, void* data)
{
    static_cast<QYXTuningsInternal*>(data)->closeTopLevel();
}
