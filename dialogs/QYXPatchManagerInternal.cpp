#include "dialogs/QYXPatchManagerInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "patch_library/clipboard.h"
#include "patch_library/file_io.h"
#include "patch_library/patch_library.h"
#include "platform/cocoa/CocoaBridge.h"
#include "platform/corefoundation/MacRoman.h"

namespace {

template <typename Item>
void moveEntry(std::vector<std::unique_ptr<Item>>& items, std::vector<std::string>& names, int from, int to)
{
    auto item = std::move(items[std::size_t(from)]);
    items.erase(items.begin() + from);
    items.insert(items.begin() + to, std::move(item));
    if (from < int(names.size())) {
        std::string name = std::move(names[std::size_t(from)]);
        names.erase(names.begin() + from);
        names.insert(names.begin() + std::min<std::size_t>(std::size_t(to), names.size()), std::move(name));
    }
}

template <typename Item>
std::unique_ptr<Item> takeEntry(std::vector<std::unique_ptr<Item>>& items, std::vector<std::string>& names, int at)
{
    auto item = std::move(items[std::size_t(at)]);
    items.erase(items.begin() + at);
    if (at < int(names.size()))
        names.erase(names.begin() + at);
    return item;
}

void alert(const std::string& message, const std::string& detail = std::string())
{
    getOKForMessage(message.c_str(), detail.c_str());
}

// Whether path lies inside folder (both made absolute, links resolved where they exist).
bool isInside(const std::string& path, const std::string& folder)
{
    std::error_code ec;
    const auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    const auto f = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (f.empty())
        return false;
    auto fi = f.begin(), pi = p.begin();
    for (; fi != f.end(); ++fi, ++pi) {
        if (fi->empty())
            continue;  // the trailing separator
        if (pi == p.end() || *pi != *fi)
            return false;
    }
    return true;
}

// An item's own name (a list label may carry more).
std::string& nameOf(QYXUKTMk7Group& group) { return group.name; }
std::string& nameOf(QYXUKTMk7Category& category) { return category.name; }
std::string& nameOf(QYXUKTMk7Patch& patch) { return patch.patchName; }

// The locked patches below (or at) the rows of a level: their number and the first one's name.
struct LockedPatches {
    int count = 0;
    std::string firstName;
    void add(const QYXUKTMk7Patch& patch)
    {
        if (!patch.locked)
            return;
        if (count++ == 0)
            firstName = patch.patchName;
    }
    void add(const QYXUKTMk7Category& category)
    {
        for (const auto& p : category.patches)
            add(*p);
    }
    void add(const QYXUKTMk7Group& group)
    {
        for (const auto& c : group.categories)
            add(*c);
    }
    // The sentence a question about these patches ends with; empty when none is locked.
    std::string sentence() const
    {
        if (count == 0)
            return {};
        if (count == 1)
            return " Patch '" + firstName + "' is locked.";
        return " " + std::to_string(count) + " of the patches are locked.";
    }
};

// The patch read from `file`; none for a patch never written.
const QYXUKTMk7Patch* patchWithFile(const QYXUKTMk7PatchLibrary& library, const std::string& file)
{
    if (file.empty())
        return nullptr;
    for (const auto& g : library.groups)
        for (const auto& c : g->categories)
            for (const auto& p : c->patches)
                if (p->diskFile == file)
                    return p.get();
    return nullptr;
}

}  // namespace

QYXPatchManagerInternal::QYXPatchManagerInternal(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                                                 CAUGuiCtrl* parent)
    : QYXPanelDialog(manager, rect, background, parent)
{
    setPopupChild(nullptr);
    const char* names[] = {"ok.png",    "cancel.png", "import.png", "export.png", "up.png",     "down.png",
                           "cut.png",   "copy.png",   "paste.png",  "rename.png", "delete.png", "select.png"};
    CAUGuiGraphic* images[12];
    for (int i = 0; i < 12; ++i)
        images[i] = loadImage(names[i], 2);
    CAUGuiGraphic* nestedBackground = loadImage("microselect.png");
    eRect renameRect(300, 54, 340, 210);
    renameDialog_ = new QYXRenameInternal(manager, &renameRect, nestedBackground, this, this);

    const struct {
        Button which;
        int image;
        int x, y;
        CAUGuiButtonProc procedure;
    } buttons[] = {
        {kCancel, 1, 60, 360, cancelClosePatchWindow}, {kOk, 0, 500, 360, okClosePatchWindow},
        {kImport, 2, 15, 54, importProc},              {kExport, 3, 15, 83, exportProc},
        {kUp, 4, 15, 204, upProc},                     {kDown, 5, 15, 228, downProc},
        {kCut, 6, 15, 117, cutProc},                   {kCopy, 7, 15, 144, copyProc},
        {kPaste, 8, 15, 170, pasteProc},               {kRename, 9, 15, 262, renameProc},
        {kDelete, 10, 15, 296, deleteProc},            {kSelect, 11, 412, 360, selectProc},
    };
    for (const auto& b : buttons) {
        CAUGuiButton* button = addButton(images[b.image], b.x, b.y, 80, 24, kMomentaryButton, b.procedure);
        button->shrinkForeBounds(0, 0, 0, 0);
        button->setCtrlMaximum(1);
        button->setCtrlMinimum(0);
        button->setCtrlValue(0);
        buttons_[b.which] = button;
    }
    ok_ = buttons_[kOk];
    cancel_ = buttons_[kCancel];
    const char* titles[] = {"Groups:", "Categories:", "Patches:"};
    for (int i = 0; i < 3; ++i) {
        const int x = 105 + 174 * i;
        addLabel(titles[i], 14, x, 30, 100, 20);
        eRect listRect(x, 54, 160, 267);
        lists_[i] = new QYXTextList(manager, &listRect);
        lists_[i]->setOwnerControl(this);
        addCtrl(lists_[i]);
        eRect sliderRect(x + 160, 54, 14, 267);
        sliders_[i] = new QYXListSlider(manager, &sliderRect, lists_[i]);
        addCtrl(sliders_[i]);
    }
    shiftChildren(28, 35);
}

QYXPatchManagerInternal::~QYXPatchManagerInternal()
{
    delete renameDialog_;
}

int QYXPatchManagerInternal::processDialog(QYXUKTMk7PatchLibrary* library)
{
    library_ = library;
    for (CAUGuiButton* b : buttons_)
        b->setCtrlValue(0);
    if (library_)
        readClipboardType(*library_, clipboardType_);
    buttons_[kPaste]->setEnabled(clipboardType_ >= 0);
    if (library_) {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        savedGroup_ = library_->getCurrentGroup();
        savedCategory_ = library_->getCurrentCategory();
        savedPatchIndex_ = library_->getCurrentPatchIndex();
        savedPatch_ = library_->getCurrentPatch();
        savedPatchFile_ = savedPatch_ ? savedPatch_->diskFile : std::string();
        savedPatchHash_ = savedPatch_ ? savedPatch_->diskHash : 0;
        seenPatchLoads_ = library_->patchLoads;
    }
    renamedPatches_.clear();
    refillLists(true, true, true);
    // A patch far down a long category must be seen selected, not scrolled off.
    for (QYXTextList* list : lists_) {
        const std::vector<int>& selected = list->storedSelection();
        if (!selected.empty())
            list->scrollToRow(selected.front());
    }
    invalidate(*getBounds());
    return 1;
}

void QYXPatchManagerInternal::refillLists(bool groups, bool categories, bool patches)
{
    if (!library_)
        return;
    std::vector<std::string> names[kLevels];
    int current[kLevels] = {-1, -1, -1};
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        for (dump_level level : {DUMP_LEVEL_GROUPS, DUMP_LEVEL_CATEGORIES, DUMP_LEVEL_PATCHES})
            names[level] = listNames(level);
        current[DUMP_LEVEL_GROUPS] = library_->getCurrentGroup();
        current[DUMP_LEVEL_CATEGORIES] = library_->getCurrentCategory();
        current[DUMP_LEVEL_PATCHES] = library_->getCurrentPatch() ? library_->getCurrentPatchIndex() : -1;
    }
    const bool which[kLevels] = {groups, categories, patches};
    for (int i = 0; i < kLevels; ++i) {
        if (!which[i])
            continue;
        lists_[i]->setListItems(std::move(names[i]));
        lists_[i]->setSelectedItem(current[i]);
        sliders_[i]->invalidate();
    }
}

void QYXPatchManagerInternal::listClickUpdate(QYXTextList* list, std::vector<int> selection)
{
    const int n = int(selection.size());
    buttons_[kRename]->setEnabled(n == 1);
    CAUGuiPluginLink* link = getCAUGuiMan()->getPluginLink();
    // Another instance on the data folder may have copied since.
    if (library_)
        readClipboardType(*library_, clipboardType_);
    // A dump of the clicked list's level, or of a level above it, pastes;
    // one of the level below pastes into a single selected item.
    const auto pasteFits = [&](dump_level clicked) {
        return clipboardType_ >= DUMP_LEVEL_GROUPS && clipboardType_ <= clicked + (n == 1 ? 1 : 0);
    };
    const auto at = std::find(std::begin(lists_), std::end(lists_), list);
    if (at == std::end(lists_))
        return;
    const dump_level clicked = dump_level(at - std::begin(lists_));
    buttons_[kSelect]->setEnabled(clicked == DUMP_LEVEL_PATCHES && n == 1);
    if (clicked == DUMP_LEVEL_GROUPS)
        for (Button b : {kExport, kCut, kCopy, kUp, kDown, kDelete})
            buttons_[b]->setEnabled(n >= 1);
    if (clicked == DUMP_LEVEL_PATCHES) {
        if (n == 1 && library_) {
            CAUGuiLibraryLock lock(link);
            setCurrentRow(clicked, selection[0]);
        }
        return;
    }
    buttons_[kPaste]->setEnabled(pasteFits(clicked));
    // The next list shows the children of a single selected item; the lists
    // below it are emptied.
    const dump_level next = dump_level(clicked + 1);
    std::vector<std::string> children;
    if (n == 1 && library_) {
        CAUGuiLibraryLock lock(link);
        setCurrentRow(clicked, selection[0]);
        children = listNames(next);
    }
    for (int below = next; below < kLevels; ++below) {
        lists_[below]->setListItems(below == next ? std::move(children) : std::vector<std::string>());
        lists_[below]->setSelectedItem(-1);
        sliders_[below]->invalidate();
    }
}

// ------------------------------------------------------------ closing

void QYXPatchManagerInternal::closeAndRedraw()
{
    CAUGuiMan* man = getCAUGuiMan();
    man->removePopupCtrl();
    if (CAUGuiCtrl* parent = getParentCtrl())
        man->invalidate(*parent->getBounds());
}

void QYXPatchManagerInternal::releaseRemovedItems()
{
    // Under the render lock only the results are stored: building every
    // group's index there held the audio thread up for the whole library.
    if (library_)
        library_->rebuildMidiIndexes();
    removedPatches_.clear();
    removedCategories_.clear();
    removedGroups_.clear();
}

bool QYXPatchManagerInternal::syncAndReport()
{
    if (!library_)
        return true;
    // All or nothing, under the data folder's lock, after what other
    // instances wrote in the meantime.
    if (library_->syncLibrary()) {
        for (const std::string& id : pastedCutIds_)
            settleClipboardCut(*library_, id);
        pastedCutIds_.clear();
        cutId_.clear();
        releaseRemovedItems();
        nameSoundAfterRenamedPatch();
        return true;
    }
    const LibraryWriteStatus status = library_->lastWriteStatus();
    if (status == LibraryWriteStatus::WriteFailed) {
        alert("The patch library could not be written.",
              "Nothing on disk was changed, and your changes are still here. Make room on the disk (or "
              "make the data folder writable) and press OK again to write them, or Cancel to discard them.");
        return false;
    }
    alert(status == LibraryWriteStatus::ChangedElsewhere
              ? "Another instance changed the patch library while you edited it."
              : "The patch library cannot be read completely.",
          status == LibraryWriteStatus::ChangedElsewhere
              ? "It changed the same groups, categories or patches as your edits, so your edits were not "
                "written. The library has been read again from disk; please make your changes again."
              : "A list file of the library cannot be read, so nothing was written over it. The library has "
                "been read again from disk.");
    // Nothing was written: a cut made here is back in the library, and a
    // paste of another's cut never landed, so its mark must stay.
    settleClipboardCut(*library_, cutId_);
    cutId_.clear();
    pastedCutIds_.clear();
    library_->reloadLibrary();
    forgetPlayingPatchUnlessSelected();
    releaseRemovedItems();
    return true;
}

void QYXPatchManagerInternal::nameSoundAfterRenamedPatch()
{
    bool renamed = false;
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        renamed = library_->loadedPatchKind == LOADED_CURRENT_PATCH && library_->loadedPatch &&
                  std::find(renamedPatches_.begin(), renamedPatches_.end(), library_->loadedPatch) !=
                      renamedPatches_.end();
    }
    renamedPatches_.clear();
    // The instrument checks again under its own lock that the patch is in
    // the library and still the one playing.
    if (renamed)
        if (CAUGuiPluginLink* link = getCAUGuiMan()->getPluginLink())
            link->loadedPatchRenamed();
}

void QYXPatchManagerInternal::forgetPlayingPatchUnlessSelected()
{
    CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
    if (library_->loadedPatchKind != LOADED_CURRENT_PATCH)
        return;
    // Another instance may have moved other patches into the place the
    // selection names: the sound playing must not be written over them.
    const QYXUKTMk7Patch* current = library_->getCurrentPatch();
    if (!current || current->diskFile.empty() || current->diskFile != savedPatchFile_ ||
        current->diskHash != savedPatchHash_)
        library_->loadedPatchKind = LOADED_NO_LIBRARY_PATCH;
}

void QYXPatchManagerInternal::followPatchLoadedMeanwhile()
{
    if (library_->patchLoads == seenPatchLoads_)
        return;
    seenPatchLoads_ = library_->patchLoads;
    // A reset or session sound keeps the selection where it was.
    if (library_->loadedPatchKind != LOADED_CURRENT_PATCH || !library_->loadedPatch)
        return;
    // Read only once found in the tree or among the removed items kept alive:
    // a write that failed may have taken in another instance's changes and
    // freed it. Not found, it is no library patch Save may write over.
    const QYXUKTMk7Patch* loaded = library_->loadedPatch;
    bool alive = library_->holdsPatch(loaded);
    const auto look = [&](const auto& patches) {
        for (const auto& p : patches)
            alive = alive || p.get() == loaded;
    };
    const auto lookCategories = [&](const auto& categories) {
        for (const auto& c : categories)
            look(c->patches);
    };
    for (const auto& g : removedGroups_)
        lookCategories(g->categories);
    lookCategories(removedCategories_);
    look(removedPatches_);
    savedPatch_ = loaded;
    savedPatchFile_ = alive ? loaded->diskFile : std::string();
    savedPatchHash_ = alive ? loaded->diskHash : 0;
}

void QYXPatchManagerInternal::cancelClosePatchWindow(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXPatchManagerInternal*>(data);
    if (self->library_ && self->library_->hasUnsavedTree() &&
        !getOKCancelForMessage("Discard the changes that could not be written?",
                               "The last OK could not write them to the patch library. Cancel keeps them "
                               "here, so that OK can try again."))
        return;
    self->discardAndClose();
}

void QYXPatchManagerInternal::discardAndClose()
{
    if (library_) {
        // Cut items are back in the library: the clipboard need not keep them.
        settleClipboardCut(*library_, cutId_);
        cutId_.clear();
        pastedCutIds_.clear();
        bool loadedMeanwhile = false;
        {
            CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
            const QYXUKTMk7Patch* before = savedPatch_;
            followPatchLoadedMeanwhile();
            loadedMeanwhile = savedPatch_ != before;
        }
        // Read back from disk outside the render lock, swapped in under it;
        // the edited tree is freed after the lock is let go.
        library_->reloadLibrary();
        {
            CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
            library_->setCurrentGroup(savedGroup_);
            library_->setCurrentCategory(savedCategory_);
            library_->setCurrentPatchIndex(savedPatchIndex_);
            // A patch loaded while the dialog was open is found again by its
            // file: edits in memory may have moved it, the disk did not.
            if (loadedMeanwhile)
                if (const QYXUKTMk7Patch* loaded = patchWithFile(*library_, savedPatchFile_))
                    library_->setCurrentPatch(loaded);
        }
        forgetPlayingPatchUnlessSelected();
    }
    closeAndRedraw();
    releaseRemovedItems();
}

void QYXPatchManagerInternal::okClosePatchWindow(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXPatchManagerInternal*>(data);
    if (self->library_) {
        CAUGuiLibraryLock lock(self->getCAUGuiMan()->getPluginLink());
        self->followPatchLoadedMeanwhile();
        const bool found = self->library_->holdsPatch(self->savedPatch_);
        self->library_->setCurrentPatch(self->savedPatch_);
        // The sound playing was a patch that is gone: Save must not write it
        // over whichever patch is now current.
        if (self->savedPatch_ && !found && self->library_->loadedPatchKind == LOADED_CURRENT_PATCH)
            self->library_->loadedPatchKind = LOADED_NO_LIBRARY_PATCH;
    }
    // A write that failed keeps the dialog open with the changes in it.
    if (!self->syncAndReport())
        return;
    self->closeAndRedraw();
    // Groups and categories may have been renamed or moved, the patch playing staying where it was.
    for (int menu : {0, 1, 2})
        self->getCAUGuiMan()->invalidateMenu(menu);
}

void QYXPatchManagerInternal::selectProc(unsigned int, CAUGuiButton*, void* data)
{
    auto* self = static_cast<QYXPatchManagerInternal*>(data);
    CAUGuiMan* man = self->getCAUGuiMan();
    man->invalidateMenu(0);
    man->invalidateMenu(1);
    man->invalidateMenu(2);
    if (!self->syncAndReport())
        return;
    if (CAUGuiPluginLink* link = man->getPluginLink())
        link->loadPatch(LOADED_CURRENT_PATCH, false);
    self->closeAndRedraw();
}

int QYXPatchManagerInternal::keyDown(EventRef event)
{
    char key = 0;
    if (GetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, nullptr, sizeof key, nullptr, &key) != noErr)
        return kCAUGuiNotHandled;
    constexpr char kReturn = '\r', kLineFeed = '\n', kEscape = 0x1B;
    if (key == kReturn || key == kLineFeed) {
        okClosePatchWindow(0, nullptr, this);
        return kCAUGuiHandled;
    }
    if (key == kEscape) {
        cancelClosePatchWindow(0, nullptr, this);
        return kCAUGuiHandled;
    }
    return kCAUGuiNotHandled;
}

// ------------------------------------------------------------ import and export

void QYXPatchManagerInternal::importProc(unsigned int, CAUGuiButton*, void* data)
{
    static_cast<QYXPatchManagerInternal*>(data)->findImportFile();
}

void QYXPatchManagerInternal::exportProc(unsigned int, CAUGuiButton*, void* data)
{
    static_cast<QYXPatchManagerInternal*>(data)->findExportPath();
}

int QYXPatchManagerInternal::findImportFile()
{
    const int result = getImportFilename(importPath_, kPathLength);
    if (result == 1)
        importSelectedPath();
    return result;
}

int QYXPatchManagerInternal::findExportPath()
{
    const int result = getSaveFilename(exportPath_, kPathLength);
    if (result == 1)
        exportSelectedPath();
    return result;
}

void QYXPatchManagerInternal::importSelectedPath()
{
    if (!library_)
        return;
    std::string text;
    int added = 0;
    // The library takes the render lock itself, only to add what it read.
    if (readTextFile(importPath_, text))
        added = library_->importFromText(text);
    refillLists(true, true, true);
    invalidate(*getBounds());
    if (added == 0)
        alert("Nothing was imported.", std::string("\"") + importPath_ +
                                           "\" is not a patch library dump, or it cannot be read.");
}

void QYXPatchManagerInternal::exportSelectedPath()
{
    if (!library_)
        return;
    if (isInside(exportPath_, library_->path)) {
        alert("Exports cannot be saved inside the patch library's folder.",
              "The library manages every file there. Please choose another place.");
        return;
    }
    // A link chosen in the panel is written through, as a plain write would:
    // replacing the link itself would leave its target stale.
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(exportPath_, ec);
    if (ec)
        target = exportPath_;
    // Only a file is replaced: a folder, a pipe or a device swapped for a
    // regular file is not what anyone asked for.
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        alert("The export cannot be saved there.",
              std::string("\"") + exportPath_ +
                  "\" is a folder, a pipe or a device, not a file. Please choose a file name.");
        return;
    }
    // Every file panel leaves this question to us, so it is asked once on every desktop.
    if (exists || ::lstat(exportPath_, &existing) == 0) {
        const std::filesystem::path path(exportPath_);
        const std::string question = "Replace \"" + path.filename().string() + "\"?";
        const std::string detail = "A file of that name already exists in \"" + path.parent_path().string() +
                                   "\". Replacing it overwrites its contents.";
        if (!getOKCancelForMessage(question.c_str(), detail.c_str()))
            return;
    }
    // Formatted without the render lock: exportText changes nothing, and the
    // tree changes only on this thread.
    const std::string text = library_->exportText(lists_[DUMP_LEVEL_GROUPS]->getSelection(),
                                                  lists_[DUMP_LEVEL_CATEGORIES]->getSelection(),
                                                  lists_[DUMP_LEVEL_PATCHES]->getSelection());
    if (!writeFileAtomically(target.string(), text, true)) {
        std::printf("open failed %s\n", exportPath_);
        alert("The export file could not be written.", exportPath_);
    }
}

// ------------------------------------------------------------ editing commands

QYXPatchManagerInternal::Target QYXPatchManagerInternal::currentTarget()
{
    Target t;
    if (!library_)
        return t;
    const std::vector<int> groups = lists_[DUMP_LEVEL_GROUPS]->getSelection();
    const std::vector<int> categories = lists_[DUMP_LEVEL_CATEGORIES]->getSelection();
    const std::vector<int> patches = lists_[DUMP_LEVEL_PATCHES]->getSelection();
    if (categories.empty()) {
        t.level = DUMP_LEVEL_GROUPS;
        t.rows = groups;
    } else if (patches.empty()) {
        if (groups.empty())
            return t;
        t.level = DUMP_LEVEL_CATEGORIES;
        t.group = groups[0];
        t.rows = categories;
    } else {
        if (groups.empty())
            return t;
        t.level = DUMP_LEVEL_PATCHES;
        t.group = groups[0];
        t.category = categories[0];
        t.rows = patches;
    }
    const int count = itemCount(t);
    // Rows past the items (the placeholder of an empty category) are no items.
    t.rows.erase(std::remove_if(t.rows.begin(), t.rows.end(), [&](int r) { return r < 0 || r >= count; }),
                 t.rows.end());
    if (t.rows.empty())
        t.level = DUMP_LEVEL_NONE;
    return t;
}

int QYXPatchManagerInternal::itemCount(const Target& t) const
{
    if (t.level == DUMP_LEVEL_GROUPS)
        return int(library_->groups.size());
    if (t.group < 0 || t.group >= int(library_->groups.size()))
        return 0;
    const QYXUKTMk7Group& group = targetGroup(t);
    if (t.level == DUMP_LEVEL_CATEGORIES)
        return int(group.categories.size());
    if (t.category < 0 || t.category >= int(group.categories.size()))
        return 0;
    return int(targetCategory(t).patches.size());
}

QYXUKTMk7Group& QYXPatchManagerInternal::targetGroup(const Target& t) const
{
    return *library_->groups[std::size_t(t.group)];
}

QYXUKTMk7Category& QYXPatchManagerInternal::targetCategory(const Target& t) const
{
    return *targetGroup(t).categories[std::size_t(t.category)];
}

template <typename Action>
void QYXPatchManagerInternal::actOnTargetList(const Target& t, Action&& action)
{
    switch (t.level) {
    case DUMP_LEVEL_GROUPS:
        action(*library_, library_->groups, library_->groupNames);
        break;
    case DUMP_LEVEL_CATEGORIES: {
        QYXUKTMk7Group& group = targetGroup(t);
        action(group, group.categories, group.categoryNames);
        break;
    }
    case DUMP_LEVEL_PATCHES: {
        QYXUKTMk7Category& category = targetCategory(t);
        action(category, category.patches, category.patchNames);
        break;
    }
    case DUMP_LEVEL_NONE:
        break;
    }
}

void QYXPatchManagerInternal::setCurrentRow(dump_level level, int row)
{
    switch (level) {
    case DUMP_LEVEL_GROUPS: library_->setCurrentGroup(row); break;
    case DUMP_LEVEL_CATEGORIES: library_->setCurrentCategory(row); break;
    case DUMP_LEVEL_PATCHES: library_->setCurrentPatchIndex(row); break;
    case DUMP_LEVEL_NONE: break;
    }
}

std::vector<std::string> QYXPatchManagerInternal::listNames(dump_level level)
{
    switch (level) {
    case DUMP_LEVEL_GROUPS: return library_->getCurrentGroupNames();
    case DUMP_LEVEL_CATEGORIES: return library_->getCurrentCategoryNames();
    case DUMP_LEVEL_PATCHES: return library_->getCurrentPatchNames();
    case DUMP_LEVEL_NONE: break;
    }
    return {};
}

// Only the list edited is marked, not everything below it: an item below is
// written when its place or name changes, the others' files stay untouched.
void QYXPatchManagerInternal::markParentDirty(const Target& t)
{
    actOnTargetList(t, [](auto& owner, auto&, auto&) { owner.dirty = 1; });
}

void QYXPatchManagerInternal::moveItem(const Target& t, int from, int to)
{
    actOnTargetList(t, [&](auto&, auto& items, auto& names) { moveEntry(items, names, from, to); });
}

void QYXPatchManagerInternal::upSelected()
{
    moveSelected(true);
}

void QYXPatchManagerInternal::downSelected()
{
    moveSelected(false);
}

// The selected rows move one place up or down as one block.
void QYXPatchManagerInternal::moveSelected(bool up)
{
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        const Target t = currentTarget();
        if (t.level == DUMP_LEVEL_NONE)
            return;
        const int n = int(t.rows.size());
        markParentDirty(t);
        if (up) {
            const int base = t.rows[0] > 0 ? t.rows[0] - 1 : 0;
            for (int k = 0; k < n; ++k)
                if (t.rows[std::size_t(k)] > 0)
                    moveItem(t, t.rows[std::size_t(k)], base + k);
            showMovedRows(t, base, n);
        } else {
            const int target = std::min(t.rows.back() + 1, itemCount(t) - 1);
            for (int k = 0; k < n; ++k)
                moveItem(t, t.rows[std::size_t(k)] - k, target);
            showMovedRows(t, target - n + 1, n);
        }
    }
    invalidate(*getBounds());
}

// After a move: the moved rows first..first+n-1 stay selected, and a single
// moved item stays the library's current one at its new place.
void QYXPatchManagerInternal::showMovedRows(const Target& t, int first, int n)
{
    std::vector<int> selection;
    for (int k = 0; k < n; ++k)
        selection.push_back(first + k);
    if (n == 1)
        setCurrentRow(t.level, first);
    QYXTextList* list = lists_[t.level];
    list->setListItems(listNames(t.level));
    list->setSelection(selection);
}

bool QYXPatchManagerInternal::copySelected(bool cut)
{
    if (!library_)
        return false;
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        if (currentTarget().level == DUMP_LEVEL_NONE)
            return false;
    }
    const std::vector<int> groups = lists_[DUMP_LEVEL_GROUPS]->getSelection();
    const std::vector<int> categories = lists_[DUMP_LEVEL_CATEGORIES]->getSelection();
    const std::vector<int> patches = lists_[DUMP_LEVEL_PATCHES]->getSelection();
    // Formatted without the render lock, as an export is.
    const std::string text = library_->exportText(groups, categories, patches);
    const int level = clipboardLevelFor(groups, categories, patches);
    const ClipboardWrite written = writeClipboard(*library_, text, level, cut);
    if (!written.keptCutFile.empty())
        alert("The clipboard held items that were cut and not pasted yet.",
              "They are kept in \"" + written.keptCutFile + "\"; Import brings them back.");
    if (!written.written) {
        std::printf("open failed %s\n", clipboardPath(*library_).c_str());
        alert("The selection could not be copied.",
              "The clipboard files in \"" + library_->path + "\" cannot be written.");
        return false;
    }
    if (cut)
        cutId_ = written.cutId;
    clipboardType_ = level;
    return true;
}

void QYXPatchManagerInternal::removeSelection(const Target& t)
{
    markParentDirty(t);
    actOnTargetList(t, [&](auto&, auto& items, auto& names) {
        for (std::size_t k = 0; k < t.rows.size(); ++k)
            keepRemoved(takeEntry(items, names, t.rows[k] - int(k)));
    });
    if (t.level == DUMP_LEVEL_GROUPS) {
        library_->setCurrentGroup(0);
        library_->setCurrentCategory(0);
        library_->setCurrentPatchIndex(0);
    } else if (t.level == DUMP_LEVEL_CATEGORIES) {
        library_->setCurrentCategory(0);
        library_->setCurrentPatchIndex(0);
    } else {
        QYXUKTMk7Category& category = targetCategory(t);
        if (category.patches.empty()) {
            category.patchNames.clear();
            category.patchNames.push_back(kNoPatchName);
        }
        library_->setCurrentPatchIndex(0);
    }
    // The program index must not reach a removed patch.
    if (t.level != DUMP_LEVEL_GROUPS)
        targetGroup(t).buildMidiPatchIndex();
}

void QYXPatchManagerInternal::cutSelected()
{
    if (!library_)
        return;
    Target t;
    std::size_t count = 0;
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        t = currentTarget();
        count = t.level == DUMP_LEVEL_NONE ? 0 : std::size_t(itemCount(t));
    }
    if (t.level == DUMP_LEVEL_NONE)
        return;
    // A refused cut leaves the clipboard alone: marked as a cut, it would
    // claim to hold items that were never removed.
    if (t.level == DUMP_LEVEL_GROUPS && t.rows.size() == count) {
        getOKForMessage("This Group selection cannot be CUT because you MUST Have at least one Group.", "");
        return;
    }
    if (t.level == DUMP_LEVEL_CATEGORIES && t.rows.size() == count) {
        getOKForMessage("This Category selection cannot be CUT because a Group MUST Have at least one Category. You "
                        "can however delete the Group.",
                        "");
        return;
    }
    // Nothing is removed unless the clipboard holds all of it, marked as cut.
    if (!copySelected(true))
        return;
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        removeSelection(t);
    }
    refillLists(t.level == DUMP_LEVEL_GROUPS, t.level <= DUMP_LEVEL_CATEGORIES, true);
    invalidate(*getBounds());
}

void QYXPatchManagerInternal::deleteSelected()
{
    if (!library_)
        return;
    Target t;
    std::size_t count = 0;
    std::string groupName, categoryName;
    LockedPatches locked;
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        t = currentTarget();
        if (t.level == DUMP_LEVEL_NONE)
            return;
        count = std::size_t(itemCount(t));
        const int g = t.level == DUMP_LEVEL_GROUPS ? t.rows[0] : t.group;
        groupName = library_->groups[std::size_t(g)]->name;
        if (t.level == DUMP_LEVEL_PATCHES)
            categoryName = targetCategory(t).name;
        actOnTargetList(t, [&](auto&, auto& items, auto&) {
            for (int row : t.rows)
                locked.add(*items[std::size_t(row)]);
        });
    }
    if (t.level == DUMP_LEVEL_GROUPS && t.rows.size() == count) {
        getOKForMessage("This Group selection cannot be deleted because you MUST Have at least one Group.", "");
        return;
    }
    if (t.level == DUMP_LEVEL_CATEGORIES && t.rows.size() == count) {
        getOKForMessage("This Category selection cannot be deleted because a Group MUST Have at least one Category. "
                        "You can however delete the Group.",
                        "");
        return;
    }
    const int n = int(t.rows.size());
    // Built whole: names may be 1000 characters each, and a cut question
    // would name the wrong thing or nothing.
    const std::string number = std::to_string(n);
    std::string question;
    if (t.level == DUMP_LEVEL_GROUPS && n == 1)
        question = "Are you sure you want to delete Group " + groupName + "?";
    else if (t.level == DUMP_LEVEL_GROUPS)
        question = "Are you sure you want to delete " + number + " Groups?";
    else if (t.level == DUMP_LEVEL_CATEGORIES)
        question = "Are you sure you want to delete " + number + (n == 1 ? " Category" : " Categories") + " of Group " +
                   groupName + "?";
    else
        question = "Are you sure you want to delete " + number + (n == 1 ? " Patch" : " Patches") + " from Category " +
                   categoryName + " of Group " + groupName + "?";
    // A locked patch is protected from being saved over: deleting one is said so.
    // Alerts show UTF-8; the names in the question are Mac Roman.
    const std::string shown = macRomanToUtf8(question + locked.sentence());
    if (!getOKCancelForMessage(shown.c_str(), "Deleted items cannot be restored.")) {
        getOKForMessage("Deletion Canceled", "");
        return;
    }
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        // The selection cannot change while the question is up; check it still stands.
        const Target again = currentTarget();
        if (again.level != t.level || again.rows != t.rows || again.group != t.group || again.category != t.category)
            return;
        removeSelection(t);
    }
    refillLists(t.level == DUMP_LEVEL_GROUPS, t.level <= DUMP_LEVEL_CATEGORIES, true);
    invalidate(*getBounds());
}

void QYXPatchManagerInternal::pasteClip()
{
    if (!library_)
        return;
    readClipboardType(*library_, clipboardType_);  // the clipboard is shared by every instance
    if (clipboardType_ < 0)
        return;
    const std::vector<int> groups = lists_[DUMP_LEVEL_GROUPS]->getSelection();
    const std::vector<int> categories = lists_[DUMP_LEVEL_CATEGORIES]->getSelection();
    const int g = groups.size() == 1 ? groups[0] : 0;
    const int c = categories.size() == 1 ? categories[0] : 0;
    std::string text, cutId;
    int pasted = 0;
    // The library takes the render lock itself, only to add what it read.
    if (readClipboard(*library_, text, cutId))
        pasted = library_->pasteFromText(text, clipboardType_, g, c);
    if (pasted > 0 && !cutId.empty())
        pastedCutIds_.push_back(cutId);
    refillLists(true, true, true);
    invalidate(*getBounds());
    if (pasted == 0)
        alert("Nothing was pasted.", "The clipboard is empty, unreadable, or holds items of another level than the "
                                     "one selected.");
}

void QYXPatchManagerInternal::renameSelected()
{
    if (!library_)
        return;
    std::string name;
    bool locked = false;
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        renameTarget_ = currentTarget();
        const Target& t = renameTarget_;
        if (t.level == DUMP_LEVEL_NONE)
            return;
        if (t.level == DUMP_LEVEL_PATCHES) {
            const QYXUKTMk7Patch& patch = *targetCategory(t).patches[std::size_t(t.rows[0])];
            locked = patch.locked != 0;
            name = patch.patchName;
        }
    }
    if (locked) {
        const std::string question = macRomanToUtf8("Patch '" + name + "' is locked. Do you want to rename it?");
        if (!getOKCancelForMessage(question.c_str(), "A locked patch is protected from changes."))
            return;
    }
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        // The selection cannot change while the question is up; check it still stands.
        const Target again = currentTarget();
        const Target& t = renameTarget_;
        if (again.level != t.level || again.rows != t.rows || again.group != t.group || again.category != t.category)
            return;
        markParentDirty(t);
        // The item's own name: a list label may carry more ("1: " before a
        // patch with a MIDI program), which OK would otherwise store.
        actOnTargetList(t, [&](auto&, auto& items, auto&) { name = nameOf(*items[std::size_t(t.rows[0])]); });
    }
    setPopupChild(renameDialog_);
    renameDialog_->processDialog(name, renameTarget_.level);
}

void QYXPatchManagerInternal::renameDialogClosed(QYXRenameInternal* dialog)
{
    if (!library_ || !dialog)
        return;
    // A refused name stays in the open dialog, as typed, to be corrected.
    const auto refuse = [dialog](const std::string& detail) {
        alert("The name was not changed.", detail);
        dialog->refuseName();
    };
    // The whole field: a longer name is refused, never cut.
    const std::string name = trimmedName(dialog->nameEditor()->getText());
    if (!isStorableName(name))
        return refuse("A name must not be blank or contain control characters.");
    if (!dialog->nameEditor()->textIsExact())
        return refuse("The name holds characters that cannot be stored. Please use other characters.");
    if (name.size() > std::size_t(kPathLength))
        return refuse("A name must not be longer than " + std::to_string(kPathLength) + " characters.");
    const int kind = dialog->getType();
    const Target& t = renameTarget_;
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        const dump_level level = kind == DUMP_LEVEL_GROUPS       ? DUMP_LEVEL_GROUPS
                                 : kind == DUMP_LEVEL_CATEGORIES ? DUMP_LEVEL_CATEGORIES
                                                                 : DUMP_LEVEL_PATCHES;
        if (t.level != level || t.rows.empty())
            return;
        Target check = t;
        check.rows = {t.rows[0]};
        if (t.rows[0] >= itemCount(check))
            return;
        const std::size_t row = std::size_t(t.rows[0]);
        actOnTargetList(t, [&](auto& owner, auto& items, auto& names) {
            owner.dirty = 1;
            names[row] = name;
            nameOf(*items[row]) = name;
        });
        if (level == DUMP_LEVEL_PATCHES) {
            renamedPatches_.push_back(targetCategory(t).patches[row].get());
            targetCategory(t).patches[row]->setDirty(1);
            targetGroup(t).buildMidiPatchIndex();  // the label again with its number
        }
    }
    QYXTextList* list = lists_[t.level];
    std::vector<int> keep = list->storedSelection();
    {
        CAUGuiLibraryLock lock(getCAUGuiMan()->getPluginLink());
        list->setListItems(listNames(t.level));
    }
    list->setSelection(keep);
    invalidate(*getBounds());
}

void QYXPatchManagerInternal::upProc(unsigned int, CAUGuiButton*, void* d) { static_cast<QYXPatchManagerInternal*>(d)->upSelected(); }
void QYXPatchManagerInternal::downProc(unsigned int, CAUGuiButton*, void* d) { static_cast<QYXPatchManagerInternal*>(d)->downSelected(); }
void QYXPatchManagerInternal::cutProc(unsigned int, CAUGuiButton*, void* d) { static_cast<QYXPatchManagerInternal*>(d)->cutSelected(); }
void QYXPatchManagerInternal::copyProc(unsigned int, CAUGuiButton*, void* d) { static_cast<QYXPatchManagerInternal*>(d)->copySelected(); }
void QYXPatchManagerInternal::pasteProc(unsigned int, CAUGuiButton*, void* d) { static_cast<QYXPatchManagerInternal*>(d)->pasteClip(); }
void QYXPatchManagerInternal::renameProc(unsigned int, CAUGuiButton*, void* d) { static_cast<QYXPatchManagerInternal*>(d)->renameSelected(); }
void QYXPatchManagerInternal::deleteProc(unsigned int, CAUGuiButton*, void* d) { static_cast<QYXPatchManagerInternal*>(d)->deleteSelected(); }
