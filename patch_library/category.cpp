/*
 * Keeps a category's patches in memory in step with its folder and patch list. buildPatchList
 * fills patches and patchNames in the same order, and the directory and path setters pass the new
 * folder on to each patch. The setters change only the paths held here and leave diskFolder as it
 * was.
 */
#include "category.h"

#include "file_io.h"
#include "text_helpers.h"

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
    // Set before the read, so a list that cannot be read leaves an empty category that still knows
    // its folder.
    diskFolder = folder();
    diskNames.clear();
    std::string text;
    if (!readTextFile(patchListPath(), text))
        return;
    diskNames = splitListNames(text);
    for (std::string entry : diskNames) {
        // Taken before the push, so the first patch gets "0" and the second "1".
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

void QYXUKTMk7Category::setDirty(int flag)
{
    dirty = flag;
    for (auto& patch : patches)
        patch->setDirty(flag);
}

void QYXUKTMk7Category::setCategoryDirectory(std::string dir)
{
    // Must come before the loop, because folder() is built from it.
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
    // A patch can be dirty while the category's own flag is 0, so both are checked.
    if (dirty)
        return true;
    for (const auto& patch : patches)
        if (patch->dirty)
            return true;
    return false;
}
