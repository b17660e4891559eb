#pragma once

// The editor open headless with helpers that act as the user does: clicks at
// a control's place, typing into an editor's field, menu choices, scripted
// alert and file-panel answers; plus the data folder as a map of its files.

#include <map>
#include <string>

#include "dialogs/QYXPanelDialogs.h"
#include "panel/PanelLayout.h"
#include "panel/PatchMenu.h"
#include "patch_library/patch_library.h"
#include "tests/panel/panel_fixture.h"
#include "widgets/QYXStringMenu.h"
#include "widgets/QYXTextEditor.h"
#include "widgets/QYXTextList.h"

// Every file below folder (relative path -> bytes), the clipboard files left out.
std::map<std::string, std::string> folderFiles(const std::string& folder);
std::string readWholeFile(const std::string& path);

class DialogTest : public PanelTest {
protected:
    void SetUp() override;
    void TearDown() override;

    QYXUKTMk7PatchLibrary* library() { return plugin->getPatchLibrary(); }
    std::string dataFolder() { return plugin->getPatchLibraryPath(); }
    void click(CAUGuiCtrl* c, UInt32 modifiers = 0);
    void clickPanelButton(int x, int y, int w, int h);
    void type(QYXTextEditor* editor, const std::string& text);
    void choose(QYXStringMenu* menu, int index);
    void clickRow(QYXTextList* list, int row, UInt32 modifiers = 0);
    // A MIDI message through the host, rendered so the instrument takes it.
    void sendMidi(unsigned char status, unsigned char data1, unsigned char data2);
    // The patch plate (group, category or patch menu) at r, and its text as drawn now.
    PatchMenu* plateAt(const panel_layout::Rect& r);
    std::string plateText(const panel_layout::Rect& r);
    // Alerts shown since the last call (message texts).
    std::vector<std::string> newAlerts();
    // The whole panel drawn and written to <build>/dialog-screens/<name>.png.
    void screenshot(const std::string& name);

    std::size_t alertsSeen_ = 0;
    std::string ownDataDir_;
};
