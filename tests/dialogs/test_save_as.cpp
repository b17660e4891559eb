// Save As driven as a user: opened by the panel's button, fields typed, menus
// chosen, OK and Cancel clicked; the data folder then inspected.

#include <filesystem>
#include <fstream>
#include <thread>

#include "panel/PanelLayout.h"
#include "panel/PatchMenu.h"
#include "panel/QYXNotesArea.h"
#include "tests/dialogs/dialog_fixture.h"

namespace {

const std::string kReplaceQuestion = "Replace patch?";

}  // namespace

class SaveAs : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        plugin->LoadPatch(0, true);  // a library patch is playing
    }
    QYXSaveAsInternal* dialog() { return view()->getSaveAsDialog(); }
    void open()
    {
        const auto& b = panel_layout::kSaveAsButton.rect;
        clickPanelButton(b.x, b.y, b.width, b.height);
        ASSERT_EQ(man()->getPopupCtrl(), dialog());
    }
    std::string shownNotes() { return static_cast<QYXNotesArea*>(man()->getNotesArea())->shownNotes(); }
    // The host's saved state, as a host asks for it.
    std::string chunk()
    {
        void* data = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
        return data && size > 0 ? std::string(static_cast<const char*>(data), std::size_t(size)) : std::string();
    }
    QYXUKTMk7Category* currentCategory()
    {
        auto* lib = library();
        return lib->groups[std::size_t(lib->getCurrentGroup())]->categories[std::size_t(lib->getCurrentCategory())].get();
    }
};

TEST_F(SaveAs, RefusalsAlertKeepTheDialogOpenAndWriteNothing)
{
    struct Case {
        const char* what;
        std::string name;  // typed into the name field; "=" keeps the opened name
        bool lockPatch;
        bool answerReplace;
        std::string alert;
    };
    const Case cases[] = {
        {"blank name", "", false, false, "Please enter a name for the patch."},
        {"blanks only", "  \t ", false, false, "Please enter a name for the patch."},
        {"control character", "Bad\x01Name", false, false, "The patch name must not contain control characters."},
        {"line break", "Two\nLines", false, false, "The patch name must not contain control characters."},
        {"locked patch kept", "=", true, true, "locked"},
        {"replace declined", "=", false, false, kReplaceQuestion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QYXUKTMk7Patch* patch = library()->getCurrentPatch();
        ASSERT_NE(patch, nullptr);
        patch->locked = c.lockPatch ? 1 : 0;
        const auto before = folderFiles(dataFolder());
        open();
        if (c.name != "=")
            type(dialog()->nameEditor(), c.name);
        headless()->scriptAlertAnswer(c.answerReplace);
        newAlerts();
        click(dialog()->okButton());
        const auto alerts = newAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0].find(c.alert), std::string::npos) << alerts[0];
        EXPECT_EQ(man()->getPopupCtrl(), dialog());
        EXPECT_EQ(folderFiles(dataFolder()), before);
        click(dialog()->cancelButton());
        EXPECT_EQ(man()->getPopupCtrl(), nullptr);
        EXPECT_TRUE(newAlerts().empty());
        patch->locked = 0;
    }
}

TEST_F(SaveAs, UnchangedOkAsksThenRewritesTheOpenedPatchWithTheCurrentSound)
{
    QYXUKTMk7Patch* patch = library()->getCurrentPatch();
    const std::string path = patch->filePath();
    const std::size_t patches = currentCategory()->patches.size();
    plugin->setParameterDenormal(3, 0.123f);  // the sound differs from the file
    const std::string before = readWholeFile(path);
    open();
    screenshot("save-as");
    headless()->scriptAlertAnswer(true);
    newAlerts();
    click(dialog()->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{kReplaceQuestion});
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(currentCategory()->patches.size(), patches);
    const std::string after = readWholeFile(path);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, patch->createPatchText());
}

// Names are held in Mac Roman; the alerts take UTF-8. An accented name went
// into the alert as its Mac Roman bytes, which the desktop cannot show.
TEST_F(SaveAs, AlertsShowAnAccentedPatchNameAsItReads)
{
    QYXUKTMk7Patch* patch = library()->getCurrentPatch();
    ASSERT_NE(patch, nullptr);
    patch->patchName = "Caf\x8E";  // "Café"
    const std::string shown = "'Caf\xC3\xA9'";
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "replace");
        patch->locked = locked ? 1 : 0;
        open();
        headless()->scriptAlertAnswer(false);
        const std::size_t seen = headless()->alertsShown().size();
        click(dialog()->okButton());
        const auto& alerts = headless()->alertsShown();
        ASSERT_EQ(alerts.size(), seen + 1);
        const std::string& text = locked ? alerts.back().message : alerts.back().detail;
        EXPECT_NE(text.find(shown), std::string::npos) << text;
        click(dialog()->cancelButton());
    }
    patch->locked = 0;
}

TEST_F(SaveAs, ANewNameCreatesAPatchWithTheTypedFields)
{
    QYXUKTMk7Patch* opened = library()->getCurrentPatch();
    const std::string openedText = readWholeFile(opened->filePath());
    const std::size_t patches = currentCategory()->patches.size();
    open();
    type(dialog()->nameEditor(), "  Glass Harp  ");
    type(dialog()->authorEditor(), "Tester");
    type(dialog()->dateEditor(), "2026-12-14");
    type(dialog()->midiEditor(), " ");  // no number: saved without a program
    if (dialog()->notesBox()->getCtrlValue() != 0)
        click(dialog()->notesBox());
    click(dialog()->notesBox());  // ticked by a click: 2
    newAlerts();
    click(dialog()->okButton());
    EXPECT_TRUE(newAlerts().empty());
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    ASSERT_EQ(currentCategory()->patches.size(), patches + 1);
    QYXUKTMk7Patch* made = library()->getCurrentPatch();
    ASSERT_NE(made, opened);
    EXPECT_EQ(made->patchName, "Glass Harp");
    EXPECT_EQ(made->patchAuthor, "Tester");
    EXPECT_EQ(made->midiProgram, -1);
    EXPECT_EQ(made->showNotes, 2);
    EXPECT_EQ(readWholeFile(made->filePath()), made->createPatchText());
    EXPECT_NE(readWholeFile(currentCategory()->folder() + "/patchList").find("Glass Harp"), std::string::npos);
    EXPECT_EQ(readWholeFile(opened->filePath()), openedText);  // the old one untouched
    EXPECT_EQ(library()->loadedPatchKind, LOADED_CURRENT_PATCH);
}

TEST_F(SaveAs, AResetOrSessionSoundNeverOverwritesALibraryPatch)
{
    for (int source : {LOADED_RESET_PATCH, LOADED_SESSION_PATCH}) {
        SCOPED_TRACE(source);
        plugin->LoadPatch(0, true);
        if (source == LOADED_RESET_PATCH) {
            const auto& b = panel_layout::kResetButton.rect;
            clickPanelButton(b.x, b.y, b.width, b.height);
        } else {
            void* chunk = nullptr;
            const VstIntPtr size = dispatch(effGetChunk, 1, 0, &chunk);
            ASSERT_GT(size, 0);
            std::string copy(static_cast<char*>(chunk), std::size_t(size));
            dispatch(effSetChunk, 1, VstIntPtr(copy.size()), copy.data());
            library()->sessionPatch->patchAuthor = "Session Author";
        }
        ASSERT_EQ(library()->loadedPatchKind, source);
        QYXUKTMk7Patch* current = library()->getCurrentPatch();
        const std::string currentText = readWholeFile(current->filePath());
        const std::size_t patches = currentCategory()->patches.size();
        open();
        if (source == LOADED_RESET_PATCH)
            type(dialog()->nameEditor(), current->patchName);  // the library patch's own name
        type(dialog()->midiEditor(), "");  // the opened patch keeps its number
        newAlerts();
        click(dialog()->okButton());
        EXPECT_TRUE(newAlerts().empty());  // nothing to replace: a new patch
        EXPECT_EQ(man()->getPopupCtrl(), nullptr);
        EXPECT_EQ(readWholeFile(current->filePath()), currentText);
        ASSERT_EQ(currentCategory()->patches.size(), patches + 1);
        QYXUKTMk7Patch* made = currentCategory()->patches.back().get();
        EXPECT_EQ(readWholeFile(made->filePath()), made->createPatchText());
        if (source == LOADED_SESSION_PATCH) {  // the fields go to the patch written
            EXPECT_EQ(made->patchAuthor, "Session Author");
        }
    }
}

TEST_F(SaveAs, CancelRestoresTheSelectionAndWritesNothing)
{
    ASSERT_GE(library()->groups.size(), 2u);
    const int group = library()->getCurrentGroup(), category = library()->getCurrentCategory();
    const int index = library()->getCurrentPatchIndex();
    const auto before = folderFiles(dataFolder());
    open();
    choose(dialog()->groupMenu(), group == 0 ? 1 : 0);
    EXPECT_NE(library()->getCurrentGroup(), group);
    EXPECT_EQ(dialog()->categoryMenu()->getItems(), library()->getCurrentCategoryNames());
    type(dialog()->nameEditor(), "Never Saved");
    click(dialog()->cancelButton());
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(library()->getCurrentGroup(), group);
    EXPECT_EQ(library()->getCurrentCategory(), category);
    EXPECT_EQ(library()->getCurrentPatchIndex(), index);
    EXPECT_EQ(folderFiles(dataFolder()), before);
    EXPECT_TRUE(newAlerts().empty());
}

// A program change while Save As is open loads E; Cancel put the selection
// back on C, the patch opened, so the panel's Save wrote E's sound over C.
TEST_F(SaveAs, CancelAfterAProgramChangeLeavesThePatchItLoadedSelected)
{
    auto* lib = library();
    ASSERT_EQ(lib->addEmptyGroup("Programs", "Five"), 1);
    lib->setCurrentGroup(int(lib->groups.size()) - 1);
    lib->setCurrentCategory(0);
    for (const char* n : {"A", "B", "C", "D", "E"})
        ASSERT_NE(lib->createEmptyPatch(n, "", "", "", 0, *n == 'E' ? 4 : -1), nullptr);
    lib->setCurrentPatchIndex(2);
    plugin->LoadPatch(0, true);  // C plays
    QYXUKTMk7Patch* c = lib->getCurrentPatch();
    const std::string bytesOfC = readWholeFile(c->diskFile);
    open();
    sendMidi(0xC0, 4, 0);
    float left[512] = {}, right[512] = {};
    float* outs[2] = {left, right};
    for (int i = 0; i < 100 && plugin->isPatchPending(); ++i)
        plugin->getAeffect()->processReplacing(plugin->getAeffect(), outs, outs, 512);
    ASSERT_EQ(plugin->getLoadedName(), "E");
    click(dialog()->cancelButton());
    ASSERT_EQ(man()->getPopupCtrl(), nullptr);
    ASSERT_NE(lib->getCurrentPatch(), nullptr);
    EXPECT_EQ(lib->getCurrentPatch()->patchName, "E");
    const auto& s = panel_layout::kSaveButton.rect;
    clickPanelButton(s.x, s.y, s.width, s.height);
    if (man()->getPopupCtrl() == dialog())
        click(dialog()->cancelButton());
    EXPECT_EQ(readWholeFile(c->diskFile), bytesOfC);
}

// Another instance renames the group Save As opened in, and the host then
// loads the patch from a thread of its own (a program or preset set). The
// load read the group anew under the open dialog: the opened patch was freed
// while Save As still pointed at it. However the dialog ends, the next load
// takes the other instance's change in.
TEST_F(SaveAs, AHostLoadWhileOpenLeavesTheOpenedPatchInTheLibrary)
{
    for (bool closeEditor : {false, true}) {
        SCOPED_TRACE(closeEditor ? "editor closed" : "Cancel");
        auto* lib = library();
        const std::size_t g = std::size_t(lib->getCurrentGroup());
        const std::string name = lib->groupNames[g];
        const std::string renamed = closeEditor ? "Renamed Again" : "Renamed Elsewhere";
        open();
        {
            QYXUKTMk7PatchLibrary other(dataFolder(), '/');
            other.groups[g]->name = other.groupNames[g] = renamed;
            other.setDirty(1);
            ASSERT_TRUE(other.syncLibrary());
        }
        const auto hostLoad = [this] { std::thread([this] { plugin->LoadPatch(0, true); }).join(); };
        hostLoad();
        EXPECT_TRUE(lib->holdsPatch(dialog()->getOpenedPatch()));
        EXPECT_EQ(lib->groupNames[g], name);
        if (closeEditor)
            this->closeEditor();
        else
            click(dialog()->cancelButton());
        hostLoad();
        EXPECT_EQ(lib->groupNames[g], renamed);
        if (closeEditor)
            openEditor();
    }
}

TEST_F(SaveAs, NewGroupAndCategoryAreMadeOrRefusedWithTheReason)
{
    open();
    auto* nested = dialog()->newGroupDialog();
    click(dialog()->newGroupButtonCtrl());
    ASSERT_EQ(dialog()->getPopupChild(), nested);
    screenshot("save-as-new-group");
    // Cancel of the nested dialog: nothing made, Save As still open.
    const std::size_t groups = library()->groups.size();
    type(nested->groupEditor(), "Unmade");
    click(nested->cancelButton());
    EXPECT_EQ(dialog()->getPopupChild(), nullptr);
    EXPECT_EQ(man()->getPopupCtrl(), dialog());
    EXPECT_EQ(library()->groups.size(), groups);

    // A name a group has already selects that group; nothing is made.
    ASSERT_GE(groups, 2u);
    const int other = library()->getCurrentGroup() == 0 ? 1 : 0;
    const std::string existing = library()->groupNames[std::size_t(other)];
    newAlerts();
    click(dialog()->newGroupButtonCtrl());
    type(nested->groupEditor(), existing);
    type(nested->categoryEditor(), "Cat");
    click(nested->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"The Group you have specified already exists."});
    EXPECT_EQ(dialog()->getPopupChild(), nullptr);
    EXPECT_EQ(library()->groups.size(), groups);
    EXPECT_EQ(library()->getCurrentGroup(), other);
    EXPECT_EQ(dialog()->groupMenu()->getSelected(), other);

    // A refused name closed the nested dialog (the names had to be typed
    // again), and one with characters the library's text cannot hold was
    // stored with '?' in their place.
    struct Case {
        std::string group, category, alert;
    };
    const Case cases[] = {
        {"", "Cat", "The Group name AND Category name must not be blank."},
        {"Group", "   ", "The Group name AND Category name must not be blank."},
        {"Tab\tGroup", "Cat", "Group and Category names must not contain control characters."},
        {"Snow \xE2\x98\x83", "Cat", "Group and Category names hold characters that cannot be stored."},
    };
    const int group = library()->getCurrentGroup();
    const auto files = folderFiles(dataFolder());
    click(dialog()->newGroupButtonCtrl());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        newAlerts();
        type(nested->groupEditor(), c.group);
        type(nested->categoryEditor(), c.category);
        click(nested->okButton());
        EXPECT_EQ(newAlerts(), std::vector<std::string>{c.alert});
        // Both dialogs stay open, the names as typed; nothing changed.
        EXPECT_EQ(man()->getPopupCtrl(), dialog());
        EXPECT_EQ(dialog()->getPopupChild(), nested);
        EXPECT_EQ(headless()->textField(nested->groupEditor()->getFieldSlot()).text, c.group);
        EXPECT_EQ(headless()->textField(nested->categoryEditor()->getFieldSlot()).text, c.category);
        EXPECT_EQ(library()->groups.size(), groups);
        EXPECT_EQ(library()->getCurrentGroup(), group);
        EXPECT_TRUE(folderFiles(dataFolder()) == files);
    }
    screenshot("save-as-new-group-refused");
    // Corrected in place, the group is made and the nested dialog closes.
    newAlerts();
    type(nested->groupEditor(), " Zeta Sounds ");
    type(nested->categoryEditor(), "Bells");
    click(nested->okButton());
    EXPECT_TRUE(newAlerts().empty());
    EXPECT_EQ(dialog()->getPopupChild(), nullptr);
    ASSERT_EQ(library()->groupNames.back(), "Zeta Sounds");
    EXPECT_EQ(library()->getCurrentGroup(), int(library()->groups.size()) - 1);
    EXPECT_EQ(dialog()->groupMenu()->getSelected(), library()->getCurrentGroup());
    EXPECT_NE(readWholeFile(dataFolder() + "groupList").find("Zeta Sounds"), std::string::npos);

    // New category: refusals keep it open with the name as typed, then a
    // patch is saved into the category made.
    click(dialog()->newCategoryButtonCtrl());
    ASSERT_EQ(dialog()->getPopupChild(), dialog()->newCategoryDialog());
    EXPECT_EQ(dialog()->newCategoryDialog()->prompt(), "Please Enter The New Category Name:");
    const struct {
        std::string typed, alert;
    } categoryCases[] = {
        {"  ", "The Category name must not be blank."},
        {"Snow \xE2\x98\x83", "The Category name holds characters that cannot be stored."},
    };
    const std::size_t categories = library()->getCurrentCategoryNames().size();
    for (const auto& c : categoryCases) {
        SCOPED_TRACE(c.typed);
        newAlerts();
        type(dialog()->newCategoryDialog()->nameEditor(), c.typed);
        click(dialog()->newCategoryDialog()->okButton());
        EXPECT_EQ(newAlerts(), std::vector<std::string>{c.alert});
        EXPECT_EQ(dialog()->getPopupChild(), dialog()->newCategoryDialog());
        EXPECT_EQ(headless()->textField(dialog()->newCategoryDialog()->nameEditor()->getFieldSlot()).text, c.typed);
        EXPECT_EQ(library()->getCurrentCategoryNames().size(), categories);
        EXPECT_EQ(library()->getCurrentCategory(), 0);
    }
    type(dialog()->newCategoryDialog()->nameEditor(), "Chimes");
    click(dialog()->newCategoryDialog()->okButton());
    EXPECT_EQ(library()->getCurrentCategoryNames().back(), "Chimes");
    EXPECT_EQ(dialog()->categoryMenu()->getSelected(), 1);
    type(dialog()->nameEditor(), "Tubular");
    click(dialog()->okButton());
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    QYXUKTMk7Patch* made = library()->getCurrentPatch();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->patchName, "Tubular");
    EXPECT_TRUE(std::filesystem::exists(made->filePath()));
}

// Another instance renames the group list's first group while Save As is
// open here; New Group then catches up with it, which reads the library anew
// and frees the patch the dialog was opened on. OK, back in the opened patch's
// group and category with its name unchanged, read that freed patch.
TEST_F(SaveAs, ALibraryReadAnewByNewGroupNeverLeavesOkOnAFreedPatch)
{
    const int group = library()->getCurrentGroup(), category = library()->getCurrentCategory();
    const std::string path = library()->getCurrentPatch()->filePath();
    const std::string before = readWholeFile(path);
    plugin->setParameterDenormal(3, 0.123f);  // the sound differs from the file
    open();
    {
        QYXUKTMk7PatchLibrary other(dataFolder(), '/');
        other.groups[0]->name = other.groupNames[0] = "Renamed Elsewhere";
        other.setDirty(1);
        ASSERT_TRUE(other.syncLibrary());
    }
    auto* nested = dialog()->newGroupDialog();
    click(dialog()->newGroupButtonCtrl());
    type(nested->groupEditor(), "Zeta Sounds");
    type(nested->categoryEditor(), "Bells");
    click(nested->okButton());
    ASSERT_EQ(library()->groupNames.back(), "Zeta Sounds");
    choose(dialog()->groupMenu(), group);
    choose(dialog()->categoryMenu(), category);
    newAlerts();
    click(dialog()->okButton());
    // The opened patch is no longer known: nothing is replaced on a guess, and
    // its MIDI number, held by the patch read anew, is refused with the reason.
    EXPECT_EQ(readWholeFile(path), before);
    EXPECT_EQ(newAlerts().size(), 1u);
    EXPECT_EQ(man()->getPopupCtrl(), dialog());
}

TEST_F(SaveAs, AListFileThatCannotBeWrittenAlertsAndKeepsTheDialogOpen)
{
    const std::string list = currentCategory()->folder() + "/patchList";
    const std::string kept = readWholeFile(list);
    std::filesystem::remove(list);
    std::filesystem::create_directory(list);  // renaming over it fails, even as root
    const std::size_t patches = currentCategory()->patches.size();
    open();
    type(dialog()->nameEditor(), "Cannot Be Listed");
    type(dialog()->midiEditor(), "");
    newAlerts();
    click(dialog()->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"The patch could not be created."});
    EXPECT_EQ(man()->getPopupCtrl(), dialog());
    EXPECT_EQ(currentCategory()->patches.size(), patches);
    click(dialog()->cancelButton());
    std::filesystem::remove(list);
    std::ofstream(list, std::ios::binary) << kept;
}

TEST_F(SaveAs, WhatLiesUnlistedAtTheNewPositionIsKeptAsideNotWrittenOver)
{
    QYXUKTMk7Category* category = currentCategory();
    const std::size_t patches = category->patches.size();
    const std::string unlisted = category->folder() + "/" + std::to_string(patches) + ".qyx";
    std::filesystem::create_directory(unlisted);
    std::ofstream(unlisted + "/inside", std::ios::binary) << "kept";
    open();
    type(dialog()->nameEditor(), "Takes The Position");
    type(dialog()->midiEditor(), "");
    newAlerts();
    click(dialog()->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{});
    EXPECT_EQ(category->patches.size(), patches + 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(unlisted));
    std::ifstream kept(unlisted + ".unlisted/inside", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "kept");
}

TEST_F(SaveAs, AMidiNumberThatCannotBeUsedIsRefusedWithTheReason)
{
    QYXUKTMk7Patch* holder = library()->getMidiPatch(0);
    ASSERT_NE(holder, nullptr);
    int freeSlot = 1;
    while (library()->getMidiPatch(freeSlot))
        ++freeSlot;
    const std::string outOfRange = "The MIDI Patch Number must be a number from 1 to 128.";
    struct Case {
        std::string typed;
        std::string alert;  // empty: saved with `program`
        int program;
    };
    const Case cases[] = {
        {"1", "Patch '" + holder->patchName + "' already occupies MIDI Patch Number 1.", 0},
        {"0", outOfRange, 0},
        {"129", outOfRange, 0},
        {"abc", outOfRange, 0},
        {"99999999999", outOfRange, 0},
        {"", "", -1},
        {std::to_string(freeSlot + 1), "", freeSlot},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto before = folderFiles(dataFolder());
        open();
        type(dialog()->nameEditor(), "Numbered " + std::to_string(n++));
        type(dialog()->midiEditor(), c.typed);
        newAlerts();
        click(dialog()->okButton());
        if (c.alert.empty()) {
            EXPECT_TRUE(newAlerts().empty());
            ASSERT_EQ(man()->getPopupCtrl(), nullptr);
            EXPECT_EQ(library()->getCurrentPatch()->midiProgram, c.program);
        } else {
            EXPECT_EQ(newAlerts(), std::vector<std::string>{c.alert});
            EXPECT_EQ(man()->getPopupCtrl(), dialog());  // open, for another number
            EXPECT_EQ(folderFiles(dataFolder()), before);
            click(dialog()->cancelButton());
        }
        EXPECT_EQ(library()->getMidiPatch(0), holder);
    }
}

// The refusal quotes the typed number in UTF-8, as the alerts take it (the
// field's text is Mac Roman).
TEST_F(SaveAs, ARefusedMidiNumberIsQuotedAsTyped)
{
    open();
    type(dialog()->nameEditor(), "Accented number");
    type(dialog()->midiEditor(), "&\xC3\xA9");  // "&é": 12 on a French keyboard without Shift
    newAlerts();
    click(dialog()->okButton());
    ASSERT_EQ(newAlerts(), std::vector<std::string>{"The MIDI Patch Number must be a number from 1 to 128."});
    EXPECT_EQ(headless()->alertsShown().back().detail,
              "\"&\xC3\xA9\" is not. Leave the field empty to save the patch without a number.");
    click(dialog()->cancelButton());
}

TEST_F(SaveAs, TextIsNeverShortenedAndTypedTextBeyondTheLimitIsRefused)
{
    // Opened and OK'd unchanged: notes and author far beyond the typing limits are written whole.
    QYXUKTMk7Patch* patch = library()->getCurrentPatch();
    std::string notes;
    for (int i = 0; notes.size() < 2030; ++i)
        notes += "line " + std::to_string(i) + " of the notes. ";
    notes.resize(2030);
    const std::string author(1500, 'a');
    patch->patchNotes = notes;
    patch->patchAuthor = author;
    open();
    headless()->scriptAlertAnswer(true);  // replace
    click(dialog()->okButton());
    ASSERT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(patch->patchNotes, notes);
    QYXUKTMk7Patch reread("check", "", "", '/', "", "", "");
    reread.readPatch(readWholeFile(patch->filePath()));
    EXPECT_EQ(reread.patchNotes, notes);
    EXPECT_EQ(reread.patchAuthor, author);

    // Typed beyond the limit: refused with the reason, nothing written, the dialog open.
    const auto before = folderFiles(dataFolder());
    open();
    type(dialog()->nameEditor(), std::string(1001, 'n'));
    newAlerts();
    click(dialog()->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"The patch name is too long."});
    EXPECT_EQ(man()->getPopupCtrl(), dialog());
    type(dialog()->nameEditor(), "Short");
    type(dialog()->notesEditor(), notes + "!");  // an edit of the long notes is within the notes' limit
    type(dialog()->midiEditor(), "");
    click(dialog()->okButton());
    EXPECT_TRUE(newAlerts().empty());
    ASSERT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(library()->getCurrentPatch()->patchNotes, notes + "!");
    (void)before;

    // New group and category names over 100 characters are refused, not cut.
    open();
    const std::size_t groups = library()->groups.size();
    click(dialog()->newGroupButtonCtrl());
    type(dialog()->newGroupDialog()->groupEditor(), std::string(101, 'g'));
    type(dialog()->newGroupDialog()->categoryEditor(), "Cat");
    click(dialog()->newGroupDialog()->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{
                               "The Group name AND Category name must not be longer than 100 characters."});
    EXPECT_EQ(library()->groups.size(), groups);
    click(dialog()->newGroupDialog()->cancelButton());
    const std::size_t categories = library()->getCurrentCategoryNames().size();
    click(dialog()->newCategoryButtonCtrl());
    type(dialog()->newCategoryDialog()->nameEditor(), std::string(101, 'c'));
    click(dialog()->newCategoryDialog()->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"The Category name must not be longer than 100 characters."});
    EXPECT_EQ(library()->getCurrentCategoryNames().size(), categories);
    click(dialog()->newCategoryDialog()->cancelButton());
    // Also where a short read of the field would have seen only a short name.
    const std::string padded = "P" + std::string(120, ' ') + "x";
    click(dialog()->newGroupButtonCtrl());
    type(dialog()->newGroupDialog()->groupEditor(), padded);
    type(dialog()->newGroupDialog()->categoryEditor(), "Cat");
    click(dialog()->newGroupDialog()->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{
                               "The Group name AND Category name must not be longer than 100 characters."});
    EXPECT_EQ(library()->groups.size(), groups);
    click(dialog()->newGroupDialog()->cancelButton());
    click(dialog()->newCategoryButtonCtrl());
    type(dialog()->newCategoryDialog()->nameEditor(), padded);
    click(dialog()->newCategoryDialog()->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"The Category name must not be longer than 100 characters."});
    EXPECT_EQ(library()->getCurrentCategoryNames().size(), categories);
    click(dialog()->newCategoryDialog()->cancelButton());
    // Exactly 100 is a name.
    click(dialog()->newCategoryButtonCtrl());
    type(dialog()->newCategoryDialog()->nameEditor(), std::string(100, 'c'));
    click(dialog()->newCategoryDialog()->okButton());
    EXPECT_TRUE(newAlerts().empty());
    EXPECT_EQ(library()->getCurrentCategoryNames().back(), std::string(100, 'c'));
    click(dialog()->cancelButton());
}

TEST_F(SaveAs, TheSessionNamesThePatchJustSavedAndReopensShowingIt)
{
    using namespace panel_layout;
    open();
    type(dialog()->nameEditor(), "Inst One");
    type(dialog()->midiEditor(), "30");
    type(dialog()->notesEditor(), "Notes of Inst One");
    click(dialog()->okButton());
    ASSERT_EQ(man()->getPopupCtrl(), nullptr);
    idle();
    EXPECT_EQ(plateText(kPatchMenuRect), "30: Inst One");
    EXPECT_EQ(shownNotes(), "Notes of Inst One");
    const std::string state = chunk();
    for (const char* line : {"4 : PatchName = Inst One\n", "15 : 29\n", "7 : PatchNotes = Notes of Inst One"})
        EXPECT_NE(state.find(line), std::string::npos) << line << " in\n" << state;

    // The session reopened: a new instance takes the state, then its editor opens.
    closeEditor();
    plugin.reset();
    plugin = std::make_unique<Sorvelin_VSTEdit>(panelTestHost);
    dispatch(effSetChunk, 0, VstIntPtr(state.size()), const_cast<char*>(state.data()));
    openEditor();
    redrawAll();
    idle();
    EXPECT_EQ(plateText(kGroupMenuRect), "Saved Session");
    EXPECT_EQ(plateText(kPatchMenuRect), "Inst One");
    EXPECT_EQ(shownNotes(), "Notes of Inst One");
    // Saved again, the state names the same patch (not the library's
    // selection, which is another patch here).
    ASSERT_NE(library()->getCurrentPatch()->patchName, "Inst One");
    EXPECT_TRUE(chunk() == state) << "saved again, the state changed";

    // Restored while the editor is open, another state shows at once.
    std::string other = state;
    const std::size_t name = other.find("PatchName = Inst One");
    ASSERT_NE(name, std::string::npos);
    other.replace(name, 20, "PatchName = Inst Two");
    dispatch(effSetChunk, 0, VstIntPtr(other.size()), other.data());
    idle();
    EXPECT_EQ(plateText(kPatchMenuRect), "Inst Two");
}

// The host shows the program name it read last: once the sound is saved
// under a new name, the next idle tells it, and the name it then reads (as
// UTF-8) is the one saved.
TEST_F(SaveAs, TheHostIsToldTheNameTheSoundWasSavedUnder)
{
    const char* const names[] = {"Inst Three", "Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e"};
    for (const char* typed : names) {
        SCOPED_TRACE(typed);
        plugin->LoadPatch(0, true);  // the library patch selected, another name
        idle();
        open();
        type(dialog()->nameEditor(), typed);
        type(dialog()->midiEditor(), " ");  // no number: it is the opened patch's
        newAlerts();
        click(dialog()->okButton());
        EXPECT_TRUE(newAlerts().empty());
        ASSERT_EQ(man()->getPopupCtrl(), nullptr);
        const int before = hostRecord().displayUpdates;
        idle();
        EXPECT_EQ(hostRecord().displayUpdates, before + 1);
        char name[kVstMaxProgNameLen] = {};
        dispatch(effGetProgramName, 0, 0, name);
        EXPECT_STREQ(name, typed);
        idle();
        EXPECT_EQ(hostRecord().displayUpdates, before + 1) << "told once";
    }
}

// Replacing the opened patch with another MIDI number (or none) must move its
// menu label with it: a label that kept the old number offered a program that
// now reaches nothing, in the panel's menu and the host's program names.
TEST_F(SaveAs, ReplacingAPatchWithAnotherNumberRelabelsIt)
{
    using namespace panel_layout;
    QYXUKTMk7Patch* patch = library()->getCurrentPatch();
    ASSERT_NE(patch, nullptr);
    const int position = library()->getCurrentPatchIndex();
    const std::string name = patch->patchName;
    int freeSlot = 0;
    while (library()->getMidiPatch(freeSlot))
        ++freeSlot;
    struct Case {
        std::string typed;
        int program;
        std::string label;
    };
    const Case cases[] = {
        {"", -1, name},
        {std::to_string(freeSlot + 1), freeSlot, std::to_string(freeSlot + 1) + ": " + name},
        {"", -1, name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        const int before = patch->midiProgram;
        open();
        type(dialog()->midiEditor(), c.typed);
        headless()->scriptAlertAnswer(true);
        newAlerts();
        click(dialog()->okButton());
        EXPECT_EQ(newAlerts(), std::vector<std::string>{kReplaceQuestion});
        ASSERT_EQ(man()->getPopupCtrl(), nullptr);
        ASSERT_EQ(library()->getCurrentPatch(), patch);
        EXPECT_EQ(patch->midiProgram, c.program);
        EXPECT_EQ(currentCategory()->patchNames[std::size_t(position)], c.label);
        idle();
        EXPECT_EQ(plateText(kPatchMenuRect), c.label);
        if (before >= 0 && before != c.program) {
            EXPECT_EQ(library()->getMidiPatch(before), nullptr);
        }
    }
}
