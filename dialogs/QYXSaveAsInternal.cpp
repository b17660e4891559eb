/*
 * Fills a form from the patch now playing, lets the user choose or create a group and a category,
 * and saves the current sound there. processDialog notes the selection and the patch at opening;
 * the menus and the nested dialogs then move the library's own selection at once, so okPressed
 * saves to wherever it stands and cancelPressed has to put it back. okPressed either rewrites the
 * opened patch or creates a new one, then reads the file back to learn whether the save worked.
 * Steps on the selection take the library lock, while alerts and file writes are kept outside it.
 */
#include "dialogs/QYXSaveAsInternal.h"

#include <cctype>
#include <climits>
#include <algorithm>
#include <cstdio>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "patch_library/file_io.h"
#include "patch_library/folder_lock.h"
#include "patch_library/patch_library.h"
#include "platform/cocoa/CocoaBridge.h"
#include "platform/corefoundation/MacRoman.h"

namespace {

// The MIDI field as a program number 0..127; -1 for no number, overflow or
// a value outside 1..128.
int programFromField(const std::string& text)
{
    const char* p = text.c_str();
    // The cast is needed because isspace is undefined for negative values, which a plain char
    // gives for bytes above 127.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    // A sign counts only with a digit right after it: "+5" gives 4, "-5" is parsed and then fails
    // the range check, and "-" alone gives -1.
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return -1;
    long long v = 0;
    // Testing after each digit bounds v: it is at most INT_MAX before the next multiplication, so
    // it cannot pass 10 * INT_MAX + 9, which a long long holds however many digits are typed.
    // Parsing ends at the first character that is not a digit.
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > INT_MAX)
            return -1;
    }
    if (negative)
        v = -v;
    if (v < 1 || v > 128)
        return -1;
    // The field counts from 1 and the library from 0: "1" gives 0 and "128" gives 127.
    return int(v) - 1;
}

void alert(const std::string& message, const std::string& detail = std::string())
{
    getOKForMessage(message.c_str(), detail.c_str());
}

}  // namespace

QYXSaveAsInternal::QYXSaveAsInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                     CAUGuiCtrl* parent, QYXUKTMk7PatchLibrary* library,
                                     QYXSaveAsHandler* handler)
    : QYXPanelDialog(manager, rect, background, parent), parent_(parent), library_(library), handler_(handler)
{
    okImage_ = loadImage("ok.png", 2);
    CAUGuiGraphic* newGroupImage = loadImage("newgroup.png", 2);
    CAUGuiGraphic* newCatImage = loadImage("newcat.png", 2);
    cancelImage_ = loadImage("cancel.png", 2);
    CAUGuiGraphic* nestedBackground = loadImage("microselect.png");
    CAUGuiGraphic* checkbox = loadImage("checkbox.png", 2);

    // Both nested dialogs are made once and reused. They are attached with setPopupChild only
    // while open, so this object owns them and its destructor deletes them. Each gets this object
    // twice, as parent and as the handler its OK reports to.
    eRect renameRect(300, 54, 340, 210);
    renameDialog_ = new QYXRenameInternal(manager, &renameRect, nestedBackground, this, this);
    eRect newGroupRect(300, 34, 340, 210);
    newGroupDialog_ = new QYXNewGroupInternal(manager, &newGroupRect, nestedBackground, this, this);

    addCancelOk(51, 410, cancelCloseSaveAsWindow, 295, 410, okCloseSaveAsWindow);
    addLabel("Save your patch as:", 18, 122, 10, 250, 20);
    addLabel("Name:", 14, 24, 115, 66, 20);
    nameEditor_ = addEditor(this, 100, 115, 300, 20);
    addLabel("Author:", 14, 24, 145, 66, 20);
    authorEditor_ = addEditor(this, 100, 145, 300, 20);
    addLabel("Date:", 14, 24, 175, 66, 20);
    dateEditor_ = addEditor(this, 100, 175, 300, 20);
    addLabel("MIDI Patch Number:", 14, 24, 205, 130, 20);
    midiEditor_ = addEditor(this, 170, 205, 80, 20);
    // okPressed does not rely on this range: it parses the text again and refuses anything outside
    // 1 to 128.
    midiEditor_->setNumericRange(1, 1, 128);
    addLabel("Notes:", 14, 24, 230, 66, 20);
    notesEditor_ = addEditor(this, 34, 260, 366, 140);
    // No procedure is needed: okPressed reads the box's value when the patch is saved.
    notesBox_ = addButton(checkbox, 180, 230, 20, 22, kToggleButton, nullptr);
    addLabel("Display Notes on front panel", 14, 210, 230, 180, 20);
    newGroup_ = addButton(newGroupImage, 320, 40, 80, 24, kMomentaryButton, newGroupButton);
    newCategory_ = addButton(newCatImage, 320, 70, 80, 24, kMomentaryButton, newCatButton);
    addLabel("Group:", 14, 24, 40, 66, 20);
    eRect groupRect(100, 40, 200, 20);
    // The menus start empty, and refillMenus gives them their names each time processDialog runs
    // with a library.
    groupMenu_ = new QYXStringMenu(manager, &groupRect, {}, 0, this);
    addCtrl(groupMenu_);
    addLabel("Category:", 14, 24, 70, 66, 20);
    eRect categoryRect(100, 70, 200, 20);
    categoryMenu_ = new QYXStringMenu(manager, &categoryRect, {}, 0, this);
    addCtrl(categoryMenu_);
    shiftChildren(20, 40);
}

QYXSaveAsInternal::~QYXSaveAsInternal()
{
    delete renameDialog_;
    delete newGroupDialog_;
}

int QYXSaveAsInternal::processDialog(QYXUKTMk7PatchLibrary* library)
{
    library_ = library;
    ++prepared_;
    invalidate(*getBounds());
    // Without a library the fields are left as they are; OK and Cancel then close the dialog and
    // change nothing.
    if (!library_)
        return 1;
    std::string name, author, date, notes, midi;
    int showNotes = 0;
    {
        // The texts are copied out under the lock and put into the editors after it, so the lock
        // is not held during widget work.
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        savedGroup_ = library_->getCurrentGroup();
        savedCategory_ = library_->getCurrentCategory();
        savedPatchIndex_ = library_->getCurrentPatchIndex();
        // The load count at opening. A different count at Cancel means that a patch was loaded
        // while the dialog was open.
        openedLoads_ = library_->patchLoads;
        // Only a sound that came from the library's current patch may later be written over it.
        // For any other kind the opened patch just supplies the texts shown, and OK creates a new
        // patch.
        openedIsLibraryPatch_ = library_->loadedPatchKind == LOADED_CURRENT_PATCH;
        openedPatch_ = library_->loadedPatchKind == LOADED_SESSION_PATCH ? library_->sessionPatch.get()
                                                                         : library_->getCurrentPatch();
        if (openedPatch_) {
            name = openedPatch_->patchName;
            author = openedPatch_->patchAuthor;
            date = openedPatch_->patchDate;
            notes = openedPatch_->patchNotes;
            showNotes = openedPatch_->showNotes;
            // A negative program means the patch has no number, and the field stays empty.
            // Otherwise the number is shown counting from 1: program 4 appears as "5".
            if (openedPatch_->midiProgram >= 0)
                midi = std::to_string(openedPatch_->midiProgram + 1);
        }
    }
    nameEditor_->setText(name.c_str());
    authorEditor_->setText(author.c_str());
    dateEditor_->setText(date.c_str());
    notesEditor_->setText(notes.c_str());
    // The baseline okPressed compares with to tell typed text from text that was already there.
    // The order name, author, date, notes must match its fields array.
    shownText_[0] = name;
    shownText_[1] = author;
    shownText_[2] = date;
    shownText_[3] = notes;
    // A number the field refuses (none should) leaves it empty, never stale.
    midiEditor_->setText("");
    midiEditor_->setText(midi.c_str());
    resetButtons();
    newGroup_->setCtrlValue(0);
    newCategory_->setCtrlValue(0);
    notesBox_->setCtrlValue(showNotes);
    refillMenus();
    return 1;
}

void QYXSaveAsInternal::refillMenus()
{
    // Both menus are read anew together because the category names belong to the current group.
    // Names and indices come from one locked section, so they fit each other.
    std::vector<std::string> groups, categories;
    int group = 0, category = 0;
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        groups = library_->getCurrentGroupNames();
        categories = library_->getCurrentCategoryNames();
        group = library_->getCurrentGroup();
        category = library_->getCurrentCategory();
    }
    groupMenu_->setItems(std::move(groups), group);
    categoryMenu_->setItems(std::move(categories), category);
}

void QYXSaveAsInternal::menuSelected(QYXStringMenu* menu)
{
    if (!library_)
        return;
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        if (menu == groupMenu_)
            library_->setCurrentGroup(menu->getSelected());
        else if (menu == categoryMenu_)
            library_->setCurrentCategory(menu->getSelected());
    }
    // Called after the lock's scope has ended, as refillMenus takes the lock itself. Picking a
    // group changes the categories on offer, so the other menu must follow.
    refillMenus();
}

void QYXSaveAsInternal::newGroupButton(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXSaveAsInternal*>(data);
    // Attached first, then loaded with a blank name; the result arrives in newGroupDialogClosed.
    self->setPopupChild(self->newGroupDialog_);
    self->newGroupDialog_->processDialog("");
}

void QYXSaveAsInternal::newCatButton(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXSaveAsInternal*>(data);
    self->setPopupChild(self->renameDialog_);
    // Kind 1 makes the shared name prompt ask for a category. Its OK arrives in
    // renameDialogClosed, where the name is used to create a category, not to rename one.
    self->renameDialog_->processDialog("", 1);
}

void QYXSaveAsInternal::newGroupDialogClosed(QYXNewGroupInternal* dialog)
{
    if (!dialog || !library_)
        return;
    // Refused names stay in the open dialog, as typed, to be corrected.
    const auto refuse = [dialog](const std::string& message, const std::string& detail = std::string()) {
        alert(message, detail);
        dialog->refuseNames();
    };
    // The whole fields: a longer name is refused, never cut.
    const std::string group = trimmedName(dialog->groupEditor()->getText());
    const std::string category = trimmedName(dialog->categoryEditor()->getText());
    // Measured after trimming, so whatever trimmedName takes off does not count towards the limit.
    if (group.size() > std::size_t(kNameLength) || category.size() > std::size_t(kNameLength))
        return refuse("The Group name AND Category name must not be longer than " + std::to_string(kNameLength) +
                          " characters.",
                      "Nothing was created. Please choose shorter names.");
    if (group.empty() || category.empty()) {
        std::printf("The Group name AND Category name must not be blank.");
        return refuse("The Group name AND Category name must not be blank.");
    }
    if (!isStorableName(group) || !isStorableName(category))
        return refuse("Group and Category names must not contain control characters.");
    if (!dialog->groupEditor()->textIsExact() || !dialog->categoryEditor()->textIsExact())
        return refuse("Group and Category names hold characters that cannot be stored.",
                      "Nothing was created. Please use other characters.");
    // Written under the data folder's lock, never inside the render lock.
    const int result = library_->addEmptyGroup(group, category);
    {
        // The result is 1 for a group created, 2 for a name already in use and 0 for a failure.
        // After 1 the new group is the last in the list, hence size - 1, and its first category is
        // selected.
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        if (result == 1) {
            library_->setCurrentGroup(int(library_->groups.size()) - 1);
            library_->setCurrentCategory(0);
        }
    }
    // A duplicate name selects the group that has it: the menus show it.
    refillMenus();
    if (result == 2) {
        std::printf("The Group you have specified already exists.");
        alert("The Group you have specified already exists.", "It is now selected.");
    } else if (result == 0) {
        refuse("The new Group could not be created.", libraryWriteProblemText(library_->lastWriteStatus()));
    }
}

void QYXSaveAsInternal::renameDialogClosed(QYXRenameInternal* dialog)
{
    if (!dialog || !library_)
        return;
    // A refused name stays in the open dialog, as typed, to be corrected.
    const auto refuse = [dialog](const std::string& message, const std::string& detail = std::string()) {
        alert(message, detail);
        dialog->refuseName();
    };
    const std::string category = trimmedName(dialog->nameEditor()->getText());
    if (category.size() > std::size_t(kNameLength))
        return refuse("The Category name must not be longer than " + std::to_string(kNameLength) + " characters.",
                      "Nothing was created. Please choose a shorter name.");
    if (category.empty()) {
        std::printf("The Category name must not be blank.");
        return refuse("The Category name must not be blank.");
    }
    if (!isStorableName(category))
        return refuse("The Category name must not contain control characters.");
    if (!dialog->nameEditor()->textIsExact())
        return refuse("The Category name holds characters that cannot be stored.",
                      "Nothing was created. Please use other characters.");
    // The results are the same as for addEmptyGroup: 1 created, 2 already there, 0 failed.
    const int result = library_->addEmptyCategory(library_->getCurrentGroup(), category);
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        // The group is looked up again after the call instead of being kept across it, because
        // adding a category may read the library anew and free the old objects.
        QYXUKTMk7Group* group = nullptr;
        const int g = library_->getCurrentGroup();
        if (g >= 0 && g < int(library_->groups.size()))
            group = library_->groups[std::size_t(g)].get();
        if (group) {
            int index = -1;
            // Searching by name serves both outcomes, as an existing category can stand anywhere
            // in the list. The loop runs to the end, so the last match wins: with names A, B, A,
            // looking for A gives index 2.
            for (std::size_t i = 0; i < group->categoryNames.size(); ++i)
                if (group->categoryNames[i] == category)
                    index = int(i);
            if (result != 0 && index >= 0)
                library_->setCurrentCategory(index);
        }
    }
    refillMenus();
    if (result == 2) {
        std::printf("The Category you have specified already exists.");
        alert("The Category you have specified already exists.", "It is now selected.");
    } else if (result == 0) {
        // Only a failure refuses the name. After 1 or 2 the prompt finds no refusal and closes,
        // with the menus already showing the selected category.
        refuse("The new Category could not be created.", libraryWriteProblemText(library_->lastWriteStatus()));
    }
}

bool QYXSaveAsInternal::okPressed()
{
    // True lets the caller close the dialog, as there is nothing to save to.
    if (!library_)
        return true;
    // Text as the dialog showed it is kept whole, however long; only what the
    // user typed is held to the limits.
    struct Field {
        QYXTextEditor* editor;
        const char* what;
        std::size_t limit;
        std::string text;
    } fields[] = {{nameEditor_, "name", kFieldLength, {}},
                  {authorEditor_, "author", kFieldLength, {}},
                  {dateEditor_, "date", kFieldLength, {}},
                  {notesEditor_, "notes", kNotesLength, {}}};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        Field& f = fields[i];
        f.text = f.editor->getText();
        // Example: an opened patch whose notes already exceed kNotesLength passes while they are
        // untouched, but changing one character makes the limit apply to the whole text.
        if (f.text != shownText_[i] && f.text.size() > f.limit) {
            alert(std::string("The patch ") + f.what + " is too long.",
                  "At most " + std::to_string(f.limit) + " characters can be saved; it has " +
                      std::to_string(f.text.size()) + ". Please shorten it.");
            return false;
        }
    }
    const std::string& typedName = fields[0].text;
    const std::string& author = fields[1].text;
    const std::string& date = fields[2].text;
    const std::string& notes = fields[3].text;
    const std::string midi = trimmedName(midiEditor_->getText());
    // Only the name and the number are trimmed; author, date and notes are saved as typed.
    const std::string name = trimmedName(typedName);
    if (name.empty()) {
        alert("Please enter a name for the patch.", "A patch name must not be blank.");
        return false;
    }
    if (!isStorableName(name)) {
        alert("The patch name must not contain control characters.", "Line breaks and tabs cannot be stored in a name.");
        return false;
    }
    const int showNotes = notesBox_->getCtrlValue();
    // An empty field saves the patch without a number; anything else must be one.
    const int program = midi.empty() ? -1 : programFromField(midi);
    // An empty field gives -1 without a complaint, while "0", "200" or "abc" also give -1 but are
    // refused here. The test on midi is what tells the two apart.
    if (!midi.empty() && program < 0) {
        alert("The MIDI Patch Number must be a number from 1 to 128.",
              macRomanToUtf8("\"" + midi + "\" is not. Leave the field empty to save the patch without a number."));
        return false;
    }

    CAUGuiPluginLink* link = getCAUGuiMan()->getPluginLink();
    // Decide under the lock; ask the user without it (alerts are modal).
    bool overwrite = false;
    bool locked = false;
    std::string groupName, categoryName;
    QYXUKTMk7Patch* holder = nullptr;
    {
        // Overwriting needs all of these: the sound came from the library's current patch, the
        // selection is back on the group and category of the opening, the patch is still in that
        // category, and the trimmed name is unchanged. If one fails, as when "Bass" becomes "Bass
        // 2", a new patch is created.
        CAUGuiLibraryLock lock(link);
        const int g = library_->getCurrentGroup();
        const int c = library_->getCurrentCategory();
        // openedPatch_ is read only once it is found in the tree: a catch-up
        // with another instance's changes (New Group, New Category) may have
        // read the library anew and freed it.
        overwrite = openedIsLibraryPatch_ && openedPatch_ && g == savedGroup_ && c == savedCategory_;
        if (overwrite) {
            // The opened patch must still be in the chosen category.
            QYXUKTMk7Category* category = nullptr;
            if (g >= 0 && g < int(library_->groups.size())) {
                QYXUKTMk7Group* group = library_->groups[std::size_t(g)].get();
                groupName = group->name;
                if (c >= 0 && c < int(group->categories.size())) {
                    category = group->categories[std::size_t(c)].get();
                    categoryName = category->name;
                }
            }
            bool found = false;
            if (category)
                for (auto& p : category->patches)
                    found = found || p.get() == openedPatch_;
            // The order of the && matters: openedPatch_ is dereferenced only once found is true,
            // and on the next line only when overwrite is, which implies it.
            overwrite = found && openedPatch_->patchName == name;
            locked = overwrite && openedPatch_->locked != 0;
        }
        if (program >= 0)
            holder = library_->getMidiPatch(program);
    }
    // A patch being overwritten may keep its own number. If it holds number 5, saving it with 5
    // passes, while a new patch asking for 5 is refused.
    if (holder && holder != (overwrite ? openedPatch_ : nullptr)) {
        // Alerts show UTF-8; patch, group and category names are Mac Roman.
        alert(macRomanToUtf8("Patch '" + holder->patchName + "' already occupies MIDI Patch Number " +
                             std::to_string(program + 1) + "."),
              "Choose another number, or leave the field empty to save the patch without a number.");
        return false;
    }
    if (overwrite && locked) {
        alert(macRomanToUtf8("Patch '" + name + "' is locked and cannot be replaced."),
              "Unlock it first, or save the sound under another name.");
        return false;
    }
    const std::string replaceDetail = macRomanToUtf8("The patch '" + name + "' in " + groupName + " / " + categoryName +
                                                     " will be replaced by the current sound.");
    // Asked last, after the refusals above, so the user does not confirm a save that is then
    // turned down. Nothing in the tree has been changed yet, so declining simply returns to the
    // open dialog.
    if (overwrite && !getOKCancelForMessage("Replace patch?", replaceDetail.c_str()))
        return false;

    QYXUKTMk7Patch* target = nullptr;
    {
        // The fields change in memory before the file is written, and the dirty mark stands until
        // the file has been checked. The patch is also made current here, because writePatch below
        // is not told which patch to write.
        CAUGuiLibraryLock lock(link);
        if (overwrite) {
            target = openedPatch_;
            target->patchName = name;
            target->patchAuthor = author;
            target->patchDate = date;
            target->patchNotes = notes;
            target->midiProgram = program;
            target->showNotes = showNotes;
            target->setDirty(1);
            library_->setCurrentPatch(target);
        }
    }
    {
        // A new patch takes the next free position on disk and is filled
        // before another instance may write: the data folder's lock is held
        // from its creation to its file (never inside the render lock).
        LibraryFolderLock hold(library_->path);
        if (!overwrite)
            target = library_->createEmptyPatch(name, author, date, notes, showNotes, program);
        if (target && link)
            link->writePatch();
    }
    // Reported only after the folder lock's scope has ended, so that a modal alert does not keep
    // other instances waiting for the data folder.
    if (!target) {
        alert("The patch could not be created.", libraryWriteProblemText(library_->lastWriteStatus()));
        return false;
    }
    getCAUGuiMan()->invalidateMenu(0);
    getCAUGuiMan()->invalidateMenu(1);
    getCAUGuiMan()->invalidateMenu(2);

    // The file must hold the patch as it now stands.
    std::string written;
    // Success is judged by the file and not by a result of writePatch: a file that is missing, cut
    // short or still holding the old text fails the comparison.
    const bool saved = readTextFile(target->filePath(), written) && written == target->createPatchText();
    QYXUKTMk7Category* listToRewrite = nullptr;
    {
        CAUGuiLibraryLock lock(link);
        const int g = library_->getCurrentGroup();
        if (!saved && !overwrite) {
            // A new patch without its file would be listed with nothing behind
            // it: take it out again (kept alive: nothing may still point at it).
            listToRewrite = removeFromCurrentCategory(target);
        }
        // Rebuilt whether or not the save worked: the patch may have a new number, or may just
        // have left the list, and the old index could still lead to it.
        if (g >= 0 && g < int(library_->groups.size()))
            library_->groups[std::size_t(g)]->buildMidiPatchIndex();
        if (saved) {
            // Reached only with a checked file. A failed overwrite skips this and stays in the
            // tree with its new fields, so OK can be pressed again.
            target->setDirty(0);
            // The sound now is this library patch: Save writes it in place.
            library_->loadedPatchKind = LOADED_CURRENT_PATCH;
        }
    }
    // The pointer serves only as a sign that a patch was taken out of its list. The library is
    // then written again to match, outside the library lock.
    if (listToRewrite)
        library_->syncLibrary();
    if (!saved) {
        // The target can still be read here even when it was taken out of the tree, because
        // discarded_ now owns it.
        alert("The patch file could not be written.", target->filePath());
        refillMenus();
        return false;
    }
    return true;
}

QYXUKTMk7Category* QYXSaveAsInternal::removeFromCurrentCategory(QYXUKTMk7Patch* patch)
{
    // The caller holds the library lock. Only the current category is searched; when the patch is
    // not there, nothing is changed and null is returned.
    const int g = library_->getCurrentGroup();
    if (g < 0 || g >= int(library_->groups.size()))
        return nullptr;
    QYXUKTMk7Group* group = library_->groups[std::size_t(g)].get();
    const int c = group->currentCategory;
    if (c < 0 || c >= int(group->categories.size()))
        return nullptr;
    QYXUKTMk7Category* category = group->categories[std::size_t(c)].get();
    for (std::size_t i = 0; i < category->patches.size(); ++i) {
        if (category->patches[i].get() != patch)
            continue;
        // Moved out before the erase: the slot then holds a null pointer, so erasing it removes
        // the entry without destroying the patch.
        discarded_.push_back(std::move(category->patches[i]));
        category->patches.erase(category->patches.begin() + long(i));
        // patchNames runs parallel to patches, except that a category without patches holds the
        // single entry kNoPatchName. The erase is therefore guarded, and the placeholder is put
        // back when the last patch goes.
        if (i < category->patchNames.size())
            category->patchNames.erase(category->patchNames.begin() + long(i));
        if (category->patches.empty())
            category->patchNames = {kNoPatchName};
        // Keeps the index inside the shorter list: with three patches and the last one current,
        // removing it gives min(2, 1) = 1. For an emptied list min gives -1, and max raises it to
        // 0.
        category->currentPatch = std::max(0, std::min(category->currentPatch, int(category->patches.size()) - 1));
        return category;
    }
    return nullptr;
}

void QYXSaveAsInternal::cancelPressed()
{
    if (!library_)
        return;
    CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
    // Restored from the outside in, as a category index has meaning only within its group and a
    // patch index only within its category. Only the selection goes back: groups and categories
    // created from this dialog stay in the library.
    library_->setCurrentGroup(savedGroup_);
    library_->setCurrentCategory(savedCategory_);
    if (savedPatchIndex_ >= 0)
        library_->setCurrentPatchIndex(savedPatchIndex_);
    // A library patch loaded meanwhile (a MIDI program change) is the sound
    // now: the selection stays on it, or Save asks for a place when it is no
    // longer in the tree (found by identity only, never read before).
    if (library_->patchLoads != openedLoads_ && library_->loadedPatchKind == LOADED_CURRENT_PATCH) {
        // This follows the restore above so that it has the last word: the patch now sounding wins
        // over the selection saved at opening.
        const QYXUKTMk7Patch* loaded = library_->loadedPatch;
        if (library_->holdsPatch(loaded))
            library_->setCurrentPatch(loaded);
        else
            library_->loadedPatchKind = LOADED_NO_LIBRARY_PATCH;
    }
}

void QYXSaveAsInternal::okCloseSaveAsWindow(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXSaveAsInternal*>(data);
    if (!self->okPressed())
        return;  // refused or failed: the user was told, the dialog stays
    // The dialog is still used after closeTopLevel, so closing must not destroy it. The redraw
    // then covers the whole top pane, if there is one.
    self->closeTopLevel();
    CAUGuiMan* man = self->getCAUGuiMan();
    if (CAUGuiCtrl* root = man->getTopPane())
        man->invalidate(*root->getBounds());
}

void QYXSaveAsInternal::cancelCloseSaveAsWindow(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXSaveAsInternal*>(data);
    // The selection is put back before the dialog closes, so the redraw that follows already shows
    // the restored state.
    self->cancelPressed();
    self->closeTopLevel();
    CAUGuiMan* man = self->getCAUGuiMan();
    if (CAUGuiCtrl* root = man->getTopPane())
        man->invalidate(*root->getBounds());
    self->getCAUGuiMan()->invalidateMenu(0);
}
