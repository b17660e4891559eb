#pragma once

// The preferences menu behind the logo, and the button procedures through
// which the panel's command buttons command the instrument and open dialogs.

#include "platform/cocoa/NativeHostView.h"

class CAUGuiMan;
class CAUGuiButton;
class Sorvelin_PanelView;

class QYXPrefsMenu : public NativeMenuTarget {
public:
    // 1-based item positions as prefsMenuSelected receives them (separators count).
    enum Item {
        kAbout = 1,
        kLoadMidiMap = 3,
        kSaveMidiMap = 4,
        kLoadMicrotuning = 6,
        kMidiBeatSync = 8,
        kShowControlTips = 10,
        kVoicePerChannel = 12,  // where the plug-in has the mode
    };
    static constexpr int kItemCount = 10;

    QYXPrefsMenu() = default;
    virtual ~QYXPrefsMenu() = default;

    // Builds the native menu on first use after each editor open, sets the
    // tips check mark and pops it up; the choice reaches prefsMenuSelected.
    void processMenu(CAUGuiMan* manager);
    // The native view reports the 0-based item.
    void itemSelected(int index) override;
    int getSlot() const { return slot_; }

private:
    int slot_ = -1;
    Sorvelin_PanelView* view_ = nullptr;
};

// Carries out the 1-based menu item; anything else does nothing.
void prefsMenuSelected(Sorvelin_PanelView* view, int index);

// Button procedures: data is the manager or the view, as installed.
void patchMgrButtonPress(unsigned int value, CAUGuiButton* button, void* manager);
void saveAsButtonPress(unsigned int value, CAUGuiButton* button, void* manager);
void saveButtonPress(unsigned int value, CAUGuiButton* button, void* manager);
void resetButtonPress(unsigned int value, CAUGuiButton* button, void* manager);
void lockButtonPress(unsigned int value, CAUGuiButton* button, void* manager);
void envStartButtonPress(unsigned int value, CAUGuiButton* button, void* view);
void portaButtonPress(unsigned int value, CAUGuiButton* button, void* view);
void prefsMenuPress(unsigned int value, CAUGuiButton* button, void* view);
void powerButtonPress(unsigned int value, CAUGuiButton* button, void* view);
void lightButtonPress(unsigned int value, CAUGuiButton* button, void* view);
