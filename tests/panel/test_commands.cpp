// The preferences menu, the command buttons and the dialogs' results.

#include <cstring>
#include <fstream>
#include <sstream>

#include "CAUGui/CAUGuiButton.h"
#include "DSP/envelope.h"
#include "DSP/keyboard.h"
#include "dialogs/QYXPanelDialogs.h"
#include "instrument/engine_access.h"
#include "instrument/midi_map_list.h"
#include "panel/PanelLayout.h"
#include "panel/QYXAboutBox.h"
#include "panel/QYXPrefsMenu.h"
#include "patch_library/patch_library.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "tests/panel/panel_fixture.h"

namespace {

// A file that cannot be opened reads as an empty string, so tests that care whether it is there
// ask exists() as well.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

}  // namespace

class Commands : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        openEditor();
        redrawAll();
    }
    // Clicks the logo and picks the 1-based item of the preferences menu.
    void choosePreference(int item)
    {
        // The choice is scripted before the click because the menu is answered while the click is
        // being handled. Scripted choices count from 0, menu items from 1.
        headless()->scriptMenuChoice(item - 1);
        const panel_layout::Rect& r = panel_layout::kLogoButton.rect;
        headless()->clickAt(r.x + r.width / 2, r.y + r.height / 2);
    }
    // Does nothing when no popup is open or when the popup is not a QYXPanelDialog, since the cast
    // then gives null.
    void closeOpenDialog()
    {
        if (auto* d = dynamic_cast<QYXPanelDialog*>(man()->getPopupCtrl()))
            d->closeDialog();
    }
};

TEST_F(Commands, PreferencesMenuListsItsItemsAndTogglesTheTips)
{
    EXPECT_TRUE(view()->getTips());
    choosePreference(QYXPrefsMenu::kShowControlTips);
    const int slot = view()->getPrefsMenu()->getSlot();
    ASSERT_GE(slot, 0);
    const NativeMenu& menu = headless()->menu(slot);
    // Separators take up places in the list: the 0-based entries 1, 4, 6 and 8 are the items
    // numbered 2, 5, 7 and 9.
    ASSERT_EQ(menu.titles.size(), 10u);
    EXPECT_EQ(menu.titles[0], "About Sorvelin Mk7");
    EXPECT_EQ(menu.titles[7], "MIDI Beat Synchronization");
    EXPECT_TRUE(menu.separator[1] && menu.separator[4] && menu.separator[6] && menu.separator[8]);
    EXPECT_FALSE(view()->getTips());
    EXPECT_FALSE(man()->getTipState());
    // The next time the menu opens the item carries no check mark; the menu is reused.
    choosePreference(QYXPrefsMenu::kShowControlTips);
    EXPECT_EQ(view()->getPrefsMenu()->getSlot(), slot);
    EXPECT_TRUE(view()->getTips());
    EXPECT_TRUE(man()->getTipState());
    // A choice of -1 picks nothing, so the menu opens and its check mark can be read without
    // toggling the tips a third time.
    headless()->scriptMenuChoice(-1);
    headless()->clickAt(800, 390);
    EXPECT_TRUE(headless()->menu(slot).checked[QYXPrefsMenu::kShowControlTips - 1]);
}

TEST_F(Commands, EachPreferenceOpensItsDialogFilledFromThePlugin)
{
    midi_map_collection* info = plugin->getMidiMapInfo();
    info->names = {"First", "Second"};
    info->currentMapIndex = 1;
    // Seventy characters, long enough to show a name cut short on its way into the Save dialog.
    info->currentName = std::string(70, 'n');

    choosePreference(QYXPrefsMenu::kLoadMidiMap);
    ASSERT_EQ(man()->getPopupCtrl(), view()->getLoadMidiMapDialog());
    // An open dialog is registered in two places, with the manager and as the top pane's popup
    // child. Both must agree, and both must be empty again after closing.
    EXPECT_EQ(man()->getTopPane()->getPopupChild(), view()->getLoadMidiMapDialog());
    EXPECT_EQ(view()->getLoadMidiMapDialog()->getInfo(), 1);
    EXPECT_EQ(view()->getLoadMidiMapDialog()->names().size(), 2u);
    closeOpenDialog();

    choosePreference(QYXPrefsMenu::kSaveMidiMap);
    ASSERT_EQ(man()->getPopupCtrl(), view()->getSaveMidiMapDialog());
    EXPECT_EQ(view()->getSaveMidiMapDialog()->text(), std::string(70, 'n'));  // the whole name
    closeOpenDialog();

    choosePreference(QYXPrefsMenu::kLoadMicrotuning);
    ASSERT_EQ(man()->getPopupCtrl(), view()->getTuningDialog());
    EXPECT_EQ(view()->getTuningDialog()->getInfo(), 0);
    closeOpenDialog();

    plugin->setParameterDenormal(83, 48);
    choosePreference(QYXPrefsMenu::kMidiBeatSync);
    ASSERT_EQ(man()->getPopupCtrl(), view()->getMIDIBeatDialog());
    // The starting values differ from the ones expected below, so a getInfo that left the pulse
    // counts unfilled would be noticed.
    int clockPulses = 0, clockSync = -1, lfoPulses = 0, lfoSync = -1;
    view()->getMIDIBeatDialog()->getInfo(&clockPulses, &clockSync, &lfoPulses, &lfoSync);
    EXPECT_EQ(clockPulses, 48);
    EXPECT_EQ(lfoPulses, 24);
    closeOpenDialog();

    choosePreference(QYXPrefsMenu::kAbout);
    ASSERT_EQ(man()->getPopupCtrl(), view()->getAboutBoxInternal());
    // The about box opens only while no dialog is open.
    prefsMenuSelected(view(), QYXPrefsMenu::kLoadMicrotuning);
    // The handler was called directly because a click would go to the open box. The choice must be
    // dropped, with the about box still the popup.
    EXPECT_EQ(man()->getPopupCtrl(), view()->getAboutBoxInternal());
    headless()->clickAt(400, 200);  // anywhere: the box closes
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(man()->getTopPane()->getPopupChild(), nullptr);
    // Separators and unknown items do nothing.
    for (int item : {0, 2, 5, 7, 9, 11, -1})
        prefsMenuSelected(view(), item);
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
}

TEST_F(Commands, DialogResultsCommandThePlugin)
{
    // MIDI beat: parameters 82 to 85 in engine units.
    auto* beat = view()->getMIDIBeatDialog();
    // The arguments are clock pulses, clock sync, LFO pulses, LFO sync. The parameters run the
    // other way within each pair: 82 and 84 take the sync flags, 83 and 85 the pulses, here 96 and
    // 12.
    beat->setInfo(96, 1, 12, 1);
    beat->accept();
    EXPECT_NEAR(plugin->parameterValue(82), 1.0f, 1e-6);
    EXPECT_NEAR(plugin->parameterValue(83), 96.0f, 1e-3);
    EXPECT_NEAR(plugin->parameterValue(84), 1.0f, 1e-6);
    EXPECT_NEAR(plugin->parameterValue(85), 12.0f, 1e-3);

    // Tuning: the view keeps the number of the file the dialog chose.
    std::string dump(408, '\0');
    // The remaining bytes stay 0, which is within the range an entry may hold, so the header and
    // the end byte are all that must be set.
    dump[0] = char(0xF0), dump[1] = 0x7E, dump[3] = 0x08, dump[4] = 0x01, dump[407] = char(0xF7);
    const std::string tunings = std::string(plugin->getPatchLibraryPath()) + "Tunings";
    std::filesystem::create_directories(tunings);
    std::ofstream(tunings + "/3.tun", std::ios::binary) << dump;
    // The dialog lists the folder's files, and the only one is 3.tun in row 0. Row and file number
    // differ on purpose: the view must end up with 3, not 0.
    view()->getTuningDialog()->processDialog(0);
    view()->getTuningDialog()->select(0);
    view()->getTuningDialog()->accept();
    EXPECT_EQ(view()->getTuning(), 3);
    std::filesystem::remove_all(tunings);
}

TEST_F(Commands, SavingAMidiMapNamesItAndWritesMapThenList)
{
    midi_map_collection* info = plugin->getMidiMapInfo();
    const std::string folder = plugin->getPatchLibraryPath();
    const std::size_t before = info->names.size();

    struct Case {
        std::string entered;
        bool accepted;
        std::string stored;
    };
    // The order matters, because the second "Live rig" finds the map the first case saved. Outer
    // blanks are trimmed, while empty names and names with control characters are refused.
    const Case cases[] = {
        {"  Live rig  ", true, "Live rig"},
        {"", false, ""},
        {"   \t ", false, ""},
        {"bad\x01name", false, ""},
        {"line\nbreak", false, ""},
        {"Studio", true, "Studio"},
        {"Live rig", true, "Live rig"},  // the same name overwrites its map
        {"live rig", true, "live rig"},  // case counts
    };
    for (const Case& c : cases) {
        auto* dialog = view()->getSaveMidiMapDialog();
        dialog->setText(c.entered);
        const std::size_t names = info->names.size();
        // Replacing a map of the same name is confirmed first; refusals are told.
        const bool replaces = std::find(info->names.begin(), info->names.end(), c.stored) != info->names.end();
        // An answer is scripted only when a question is expected, so none is left over for a later
        // alert.
        if (replaces)
            headless()->scriptAlertAnswer(true);
        const std::size_t alerts = headless()->alertsShown().size();
        dialog->accept();
        // One alert for a replacement (the question) or a refusal (the message), and none for a
        // new name.
        EXPECT_EQ(headless()->alertsShown().size(), alerts + (replaces || !c.accepted ? 1 : 0)) << c.entered;

        if (!c.accepted) {
            EXPECT_EQ(info->names.size(), names) << c.entered;
            continue;
        }
        // Searched again after accept(), which may have added the name. The position in the list
        // is also the number in the map's file name.
        const auto it = std::find(info->names.begin(), info->names.end(), c.stored);
        ASSERT_NE(it, info->names.end()) << c.entered;
        const int index = int(it - info->names.begin());
        EXPECT_EQ(info->currentMapIndex, index);
        // The map saved is the one in use: Save offers its name next time.
        EXPECT_EQ(info->currentName, c.stored);
        EXPECT_TRUE(exists(midiMapFilePath(folder, index))) << c.entered;
    }
    choosePreference(QYXPrefsMenu::kSaveMidiMap);
    ASSERT_EQ(man()->getPopupCtrl(), view()->getSaveMidiMapDialog());
    EXPECT_EQ(view()->getSaveMidiMapDialog()->text(), "live rig");
    closeOpenDialog();
    // The first map saved went in after the built-in map, kept as map 0.
    ASSERT_EQ(before, 0u);
    // Four names from five accepted saves: the repeated "Live rig" took its old place at index 1
    // instead of being added again.
    EXPECT_EQ(info->names, (std::vector<std::string>{"Default Map", "Live rig", "Studio", "live rig"}));
    // The list file names every map, one per line, and reads back the same.
    EXPECT_EQ(parseMidiMapNames(readFile(folder + "midiMapList")), info->names);
    EXPECT_FALSE(exists(folder + "midiMapList.tmp"));

    // A map file holds the controller map as it was when saved. Cancel at
    // "Replace MIDI map?" writes nothing; OK writes the map as it is now.
    const int live = int(std::find(info->names.begin(), info->names.end(), "Live rig") - info->names.begin());
    const std::string livePath = midiMapFilePath(folder, live);
    const std::string saved = readFile(livePath);
    EXPECT_EQ(saved, view()->getLink()->controllerMapText());
    const float ranges[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    const int curves[8] = {};
    // What this assignment does is unimportant as long as it alters the map's text. The ASSERT_NE
    // below makes sure it did, or Cancel and OK could not be told apart.
    view()->getLink()->mapController(7, 0, 25, 1, ranges, curves);
    const std::string changed = view()->getLink()->controllerMapText();
    ASSERT_NE(changed, saved);
    // At this point the current map is "live rig" at index 3 while "Live rig" is 1, so the index
    // shows whether the save went through.
    const int current = info->currentMapIndex;
    auto* dialog = view()->getSaveMidiMapDialog();
    // Cancel has to come first: once OK has rewritten the file, its old contents are gone and
    // Cancel could no longer be checked against them.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "OK" : "Cancel");
        dialog->setText("Live rig");
        headless()->scriptAlertAnswer(replace);
        const std::size_t alerts = headless()->alertsShown().size();
        dialog->accept();
        ASSERT_EQ(headless()->alertsShown().size(), alerts + 1);
        EXPECT_EQ(headless()->alertsShown().back().message, "Replace MIDI map?");
        EXPECT_TRUE(headless()->alertsShown().back().withCancel);
        EXPECT_EQ(readFile(livePath), replace ? changed : saved);
        EXPECT_EQ(info->currentMapIndex, replace ? live : current);
        EXPECT_EQ(parseMidiMapNames(readFile(folder + "midiMapList")), info->names);
    }
}

TEST_F(Commands, LoadingAMidiMapMovesTheIndexOnlyWhenTheMapLoaded)
{
    midi_map_collection* info = plugin->getMidiMapInfo();
    ASSERT_TRUE(view()->SaveMidiMap("Kept"));
    const int kept = info->currentMapIndex;
    // The text of the map in use, taken before the bad loads, is what shows that a refused load
    // changed no assignment.
    const std::string inUse = view()->getLink()->controllerMapText();
    // A map whose file is gone and one edited into nonsense: each is refused
    // with an alert, and the map, its index and its name stay.
    info->names.push_back("Missing file");
    info->names.push_back("Damaged");
    // The nonsense is on the second line. A loader that applied each line as it read it would have
    // changed the map before failing, and the comparison with inUse would catch that.
    std::ofstream(midiMapFilePath(plugin->getPatchLibraryPath(), int(info->names.size()) - 1))
        << "4: 0, 74, 23, 1, 0.0, 127.0, 0, 0\n4: zero, 75\n";
    auto* dialog = view()->getLoadMidiMapDialog();
    for (const int index : {int(info->names.size()) - 2, int(info->names.size()) - 1}) {
        SCOPED_TRACE(info->names[std::size_t(index)]);
        const std::size_t alerts = headless()->alertsShown().size();
        dialog->select(index);
        dialog->accept();
        EXPECT_EQ(info->currentMapIndex, kept);
        EXPECT_EQ(info->currentName, "Kept");
        EXPECT_EQ(view()->getLink()->controllerMapText(), inUse);
        ASSERT_EQ(headless()->alertsShown().size(), alerts + 1);
        EXPECT_EQ(headless()->alertsShown().back().message, "The MIDI map could not be loaded.");
    }
    // An index past the end of the list, as a stale selection might give, must leave the current
    // map as it is.
    dialog->select(int(info->names.size()) + 5);  // out of range
    dialog->accept();
    EXPECT_EQ(info->currentMapIndex, kept);
    // Moved away by hand: the index already equals kept, so without this the successful load would
    // prove nothing.
    info->currentMapIndex = 0;
    dialog->select(kept);
    dialog->accept();
    EXPECT_EQ(info->currentMapIndex, kept);
    EXPECT_EQ(info->currentName, "Kept");
}

TEST_F(Commands, CommandButtonsOpenTheirDialogsAndCommandThePlugin)
{
    using namespace panel_layout;
    auto centre = [](const ButtonSpec& b) { return std::pair{b.rect.x + b.rect.width / 2, b.rect.y + b.rect.height / 2}; };

    auto [px, py] = centre(kPatchManagerButton);
    headless()->clickAt(px, py);
    EXPECT_EQ(man()->getPopupCtrl(), view()->getPatchManagerDialog());
    // While a dialog is open the panel's buttons get nothing.
    auto [sx, sy] = centre(kSaveAsButton);
    // Save As would open its own dialog if this click got through, so the popup still being the
    // patch manager shows that it was blocked.
    headless()->clickAt(sx, sy);
    EXPECT_EQ(man()->getPopupCtrl(), view()->getPatchManagerDialog());
    closeOpenDialog();

    headless()->clickAt(sx, sy);
    EXPECT_EQ(man()->getPopupCtrl(), view()->getSaveAsDialog());
    closeOpenDialog();

    // Reset loads the reset patch; Save then opens Save As instead of writing.
    auto [rx, ry] = centre(kResetButton);
    headless()->clickAt(rx, ry);
    EXPECT_EQ(plugin->getPatchLibrary()->loadedPatchKind, 1);
    // Save As was already opened once above, so its count is compared before and after. One more
    // means the dialog was filled afresh for this opening.
    const int prepared = view()->getSaveAsDialog()->timesPrepared();
    auto [vx, vy] = centre(kSaveButton);
    headless()->clickAt(vx, vy);
    EXPECT_EQ(man()->getPopupCtrl(), view()->getSaveAsDialog());
    EXPECT_EQ(view()->getSaveAsDialog()->timesPrepared(), prepared + 1);
    closeOpenDialog();

    // Lock toggles the current patch's lock flag.
    plugin->LoadPatch(0, true);
    QYXUKTMk7Patch* patch = plugin->getPatchLibrary()->getCurrentPatch();
    ASSERT_NE(patch, nullptr);
    const int wasLocked = patch->locked;
    auto [lx, ly] = centre(kLockButton);
    headless()->clickAt(lx, ly);
    // Only a change is expected, since the flag's starting value depends on the patch. The second
    // click brings it back, so the patch ends as it began.
    EXPECT_NE(patch->locked, wasLocked);
    headless()->clickAt(lx, ly);
    EXPECT_EQ(patch->locked, wasLocked);
}

TEST_F(Commands, SaveWritesAnUnlockedPatchAndRefusesALockedOne)
{
    plugin->LoadPatch(0, true);
    QYXUKTMk7Patch* patch = plugin->getPatchLibrary()->getCurrentPatch();
    ASSERT_NE(patch, nullptr);
    const std::string file = patch->filePath();
    plugin->LockPatch();
    // With the patch locked and its file deleted, any write by the refused save would show as the
    // file coming back.
    std::filesystem::remove(file);
    const std::size_t alerts = headless()->alertsShown().size();
    saveButtonPress(0, nullptr, man());
    ASSERT_EQ(headless()->alertsShown().size(), alerts + 1);
    EXPECT_EQ(headless()->alertsShown().back().message,
              "This patch is currently locked.  It must be unlocked in order to save it.");
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    plugin->UnlockPatch();  // writes the flag
    // A file that cannot be written (a folder in its place, as a read-only data folder would refuse it): told.
    std::filesystem::remove(file);
    // A folder at that path makes writing fail whoever runs the test, whereas a read-only
    // permission would not stop root.
    std::filesystem::create_directory(file);
    saveButtonPress(0, nullptr, man());
    ASSERT_EQ(headless()->alertsShown().size(), alerts + 2);
    EXPECT_EQ(headless()->alertsShown().back().message, "The patch could not be saved.");
    // The folder is empty, so remove() deletes it and the path is free for the save that must now
    // succeed without another alert.
    std::filesystem::remove(file);
    saveButtonPress(0, nullptr, man());
    EXPECT_EQ(headless()->alertsShown().size(), alerts + 2);
    EXPECT_TRUE(exists(file));
}

TEST_F(Commands, EnvelopeAndPortamentoButtonsHoldWhilePressed)
{
    using namespace panel_layout;
    envelope* adsr = voice_adsr(plugin->voiceGraph(0));
    const panel_layout::Rect& e = kEnvelopeButton.rect;
    headless()->pressAt(e.x + 6, e.y + 5);
    EXPECT_EQ(adsr->state(), ENV_GATE_ON);
    headless()->releaseAt(e.x + 6, e.y + 5);
    // Only leaving the gate-on state is checked. Which state follows the release is up to the
    // envelope.
    EXPECT_NE(adsr->state(), ENV_GATE_ON);

    // Reads voice 0's lower keyboard afresh at every call, so each check sees the state after the
    // latest press or release.
    auto portaOn = [&] { return get_porta_on_off(voice_kbd_lower(plugin->voiceGraph(0))) != 0; };
    const panel_layout::Rect& p = kPortamentoButton.rect;
    // Portamento must start off, or finding it on during the press would say nothing about the
    // button.
    ASSERT_FALSE(portaOn());
    headless()->pressAt(p.x + 6, p.y + 5);
    EXPECT_TRUE(portaOn());
    headless()->releaseAt(p.x + 6, p.y + 5);
    EXPECT_FALSE(portaOn());
}
