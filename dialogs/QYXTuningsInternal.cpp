#include "dialogs/QYXTuningsInternal.h"

#include "patch_library/file_io.h"
#include "platform/cocoa/CocoaBridge.h"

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
    for (int n = 0;; ++n) {
        const std::string path = folder_ + std::to_string(n) + ".tun";
        std::string data;
        if (!readTextFile(path, data, 1 << 20))
            break;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
        const bool usable = data.size() >= kBulkDumpSize && byte(0) == 0xF0 && byte(1) == 0x7E && byte(3) == 0x08 &&
                            byte(4) == 0x01;
        std::string name;
        if (usable) {
            for (std::size_t i = 6; i <= 20 && data[i] != 0; ++i)
                name += data[i];
        } else {
            name = std::to_string(n) + ".tun (unusable)";
        }
        names_.push_back(name);
        usable_.push_back(usable);
    }
    chosen_ = current;
    menu_->setItems(names_, current);
    invalidate(*getBounds());
    return 1;
}

bool QYXTuningsInternal::isUsable(int index) const
{
    return index >= 0 && index < int(usable_.size()) && usable_[std::size_t(index)];
}

void QYXTuningsInternal::menuSelected(QYXStringMenu* menu)
{
    chosen_ = menu->getSelected();
}

void QYXTuningsInternal::select(int index)
{
    menu_->setItems(names_, index);
    chosen_ = index;
}

void QYXTuningsInternal::okCloseTuningsWindow(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXTuningsInternal*>(data);
    self->chosen_ = self->menu_->getSelected();
    const int chosen = self->chosen_;
    if (chosen >= 0 && chosen < int(self->usable_.size()) && !self->usable_[std::size_t(chosen)]) {
        getOKForMessage("This tuning file cannot be used.",
                        (self->folder_ + std::to_string(chosen) +
                         ".tun is not a complete MIDI Tuning Standard bulk dump. Please choose another tuning.")
                            .c_str());
        return;
    }
    self->closeTopLevel();
    if (self->handler_)
        self->handler_->tuningsDialogClosed(self);
}

void QYXTuningsInternal::cancelCloseTuningsWindow(unsigned int, CAUGuiButton*, void* data)
{
    static_cast<QYXTuningsInternal*>(data)->closeTopLevel();
}
