#include "category.h"

#include "file_io.h"
#include "text_helpers.h"

namespace {

std::string patchListPath(const QYXUKTMk7Category& category)
{
    return category.folder() + category.separator + "patchList";
}

}  // namespace

QYXUKTMk7Category::QYXUKTMk7Category(std::string dir, std::string displayName, std::string parent,
                                     char sep)
    : directory(std::move(dir)), name(std::move(displayName)), path(std::move(parent)), separator(sep)
{
    buildPatchList();
}

QYXUKTMk7Category::QYXUKTMk7Category(std::string dir, std::string displayName, std::string parent,
                                     char sep, int makeFolderFlag)
    : directory(std::move(dir)), name(std::move(displayName)), path(std::move(parent)), separator(sep)
{
    if (makeFolderFlag)
        makeFolder(folder());
}

void QYXUKTMk7Category::buildPatchList()
{
    patchNames.clear();
    patches.clear();
    std::string text;
    if (!readTextFile(patchListPath(*this), text))
        return;
    for (std::string& entry : splitListNames(text)) {
        std::string position = std::to_string(patches.size());
        patches.push_back(std::make_unique<QYXUKTMk7Patch>(position, entry, folder(), separator));
        patchNames.push_back(std::move(entry));
    }
}

std::string QYXUKTMk7Category::patchListText() const
{
    std::string text;
    for (const auto& patch : patches)
        text += listLine(patch->patchName);
    return text;
}

bool QYXUKTMk7Category::syncCategory()
{
    // A lone placeholder stays in the menu names; otherwise placeholders that
    // name no patch at their position are dropped.
    if (!patches.empty() && patchNames.size() != patches.size()) {
        for (std::size_t i = 0; i < patchNames.size();) {
            if (patchNames[i] == kNoPatchName &&
                (i >= patches.size() || patches[i]->patchName != kNoPatchName))
                patchNames.erase(patchNames.begin() + std::ptrdiff_t(i));
            else
                ++i;
        }
    }

    // Every dirty patch and then the list are staged first and replace their
    // files only when all of them could be written.
    StagedWrites writes;
    std::vector<QYXUKTMk7Patch*> written;
    for (std::size_t n = 0; n < patches.size(); ++n) {
        QYXUKTMk7Patch& patch = *patches[n];
        patch.setPatchFilename(std::to_string(n));
        if (!patch.dirty)
            continue;
        if (!writes.stage(patch.filePath(), patch.createPatchText()))
            return false;
        written.push_back(&patch);
    }
    if (!writes.stage(patchListPath(*this), patchListText()) || !writes.commit())
        return false;
    for (QYXUKTMk7Patch* patch : written)
        patch->setDirty(0);
    dirty = 0;
    return true;
}

void QYXUKTMk7Category::setDirty(int flag)
{
    dirty = flag;
    for (auto& patch : patches)
        patch->setDirty(flag);
}

void QYXUKTMk7Category::setCategoryDirectory(std::string dir)
{
    directory = std::move(dir);
    for (auto& patch : patches)
        patch->setPatchPath(folder());
}

void QYXUKTMk7Category::setCategoryPath(std::string parent)
{
    path = std::move(parent);
    for (auto& patch : patches)
        patch->setPatchPath(folder());
}

QYXUKTMk7Patch* QYXUKTMk7Category::addEmptyPatch(const std::string& patchName,
                                                 const std::string& author, const std::string& date,
                                                 const std::string& notes, int showNotes,
                                                 int midiProgram)
{
    std::string trimmed = trim(patchName);
    if (trimmed.empty())
        return nullptr;
    const std::vector<std::string> namesBefore = patchNames;
    if (patches.empty())
        patchNames.clear();
    patchNames.push_back(trimmed);
    auto patch = std::make_unique<QYXUKTMk7Patch>(std::to_string(patches.size()), trimmed, folder(),
                                                  separator, author, date, notes);
    patch->showNotes = showNotes;
    patch->midiProgram = midiProgram;
    patch->setDirty(1);
    QYXUKTMk7Patch* added = patch.get();
    patches.push_back(std::move(patch));
    if (!writeFileAtomically(patchListPath(*this), patchListText())) {
        // Not listed on disk, so not added at all.
        patches.pop_back();
        patchNames = namesBefore;
        return nullptr;
    }
    currentPatch = static_cast<int>(patches.size()) - 1;
    return added;
}

int QYXUKTMk7Category::testPatchName(const std::string& candidate) const
{
    if (patches.empty())
        return 0;
    for (const std::string& entry : patchNames)
        if (entry == candidate)
            return 1;
    return 0;
}

bool QYXUKTMk7Category::anyDirty() const
{
    if (dirty)
        return true;
    for (const auto& patch : patches)
        if (patch->dirty)
            return true;
    return false;
}
