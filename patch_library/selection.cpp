/*
 * Keeps the selection and answers questions about it, from the current group down to a patch, and
 * finds patches by MIDI program. The selection is a chain: the library holds the group's position,
 * each group its category's and each category its patch's. Lookups start at currentGroup, so a
 * selection has to be set from the top down. Positions are checked before use, as an empty library
 * still has currentGroup 0. The methods take no lock themselves.
 */
#include "patch_library.h"

namespace {

// Takes an int because selections are stored as int; the sign is tested before the cast, which
// would turn -1 into a huge position.
template <typename Vector>
bool validPosition(const Vector& list, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

}  // namespace

QYXUKTMk7Group* QYXUKTMk7PatchLibrary::currentGroupObject() const
{
    return validPosition(groups, currentGroup) ? groups[std::size_t(currentGroup)].get() : nullptr;
}

// Null when either level has no valid selection, so callers need only one test. The tree keeps
// ownership of the object.
QYXUKTMk7Category* QYXUKTMk7PatchLibrary::currentCategoryObject() const
{
    QYXUKTMk7Group* group = currentGroupObject();
    if (!group || !validPosition(group->categories, group->currentCategory))
        return nullptr;
    return group->categories[std::size_t(group->currentCategory)].get();
}

void QYXUKTMk7PatchLibrary::rebuildCurrentMidiIndex()
{
    if (QYXUKTMk7Group* group = currentGroupObject())
        group->buildMidiPatchIndex();
}

int QYXUKTMk7PatchLibrary::getCurrentGroup() const
{
    return currentGroup;
}

int QYXUKTMk7PatchLibrary::getCurrentCategory() const
{
    QYXUKTMk7Group* group = currentGroupObject();
    return group ? group->currentCategory : 0;
}

// Gives -1 for an empty category, where currentPatch would name a patch that does not exist.
int QYXUKTMk7PatchLibrary::getCurrentPatchIndex() const
{
    QYXUKTMk7Category* category = currentCategoryObject();
    if (!category || category->patches.empty())
        return -1;
    return category->currentPatch;
}

QYXUKTMk7Patch* QYXUKTMk7PatchLibrary::getCurrentPatch() const
{
    QYXUKTMk7Category* category = currentCategoryObject();
    if (!category || !validPosition(category->patches, category->currentPatch))
        return nullptr;
    return category->patches[std::size_t(category->currentPatch)].get();
}

// An index out of range leaves the selection alone, and the returned position shows which group is
// current. The group's own category and patch are kept, so coming back to a group finds its former
// selection.
int QYXUKTMk7PatchLibrary::setCurrentGroup(int index)
{
    if (validPosition(groups, index)) {
        // Set before the category is repaired, because setCurrentCategory works on whichever group
        // is current.
        currentGroup = index;
        QYXUKTMk7Group& group = *groups[std::size_t(index)];
        if (!validPosition(group.categories, group.currentCategory))
            setCurrentCategory(0);
    }
    rebuildCurrentMidiIndex();
    return currentGroup;
}

int QYXUKTMk7PatchLibrary::setCurrentCategory(int index)
{
    QYXUKTMk7Group* group = currentGroupObject();
    if (group && validPosition(group->categories, index)) {
        group->currentCategory = index;
        QYXUKTMk7Category& category = *group->categories[std::size_t(index)];
        // A remembered patch position is reset only if it no longer fits; an empty category has no
        // position to repair.
        if (!category.patches.empty() && !validPosition(category.patches, category.currentPatch))
            category.currentPatch = 0;
    }
    // Called for its side effect on patchNames; the returned copy is dropped.
    getCurrentPatchNames();  // an empty category shows the placeholder
    return 1;
}

int QYXUKTMk7PatchLibrary::setCurrentPatchIndex(int index)
{
    QYXUKTMk7Category* category = currentCategoryObject();
    if (category && validPosition(category->patches, index))
        category->currentPatch = index;
    return 1;
}

// Searches the whole tree by address and selects the match from the group down, since each setter
// works inside the level chosen before it. A patch that is not found, null included, selects the
// first position at each level, as far as there is one.
int QYXUKTMk7PatchLibrary::setCurrentPatch(const QYXUKTMk7Patch* patch)
{
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& categories = groups[g]->categories;
        for (std::size_t c = 0; c < categories.size(); ++c) {
            const auto& patches = categories[c]->patches;
            for (std::size_t p = 0; p < patches.size(); ++p) {
                if (patches[p].get() == patch) {
                    setCurrentGroup(int(g));
                    setCurrentCategory(int(c));
                    setCurrentPatchIndex(int(p));
                    return 1;
                }
            }
        }
    }
    setCurrentGroup(0);
    setCurrentCategory(0);
    setCurrentPatchIndex(0);
    return 1;
}

bool QYXUKTMk7PatchLibrary::holdsPatch(const QYXUKTMk7Patch* patch) const
{
    if (!patch)
        return false;
    for (const auto& g : groups)
        for (const auto& c : g->categories)
            for (const auto& p : c->patches)
                if (p.get() == patch)
                    return true;
    return false;
}

std::vector<std::string> QYXUKTMk7PatchLibrary::getCurrentGroupNames() const
{
    return groupNames;
}

std::vector<std::string> QYXUKTMk7PatchLibrary::getCurrentCategoryNames() const
{
    QYXUKTMk7Group* group = currentGroupObject();
    return group ? group->categoryNames : std::vector<std::string>();
}

// Not const: an empty name list gets the placeholder stored in it. Such a category then has one
// name and no patches, so the length of patchNames is no count of its patches.
std::vector<std::string> QYXUKTMk7PatchLibrary::getCurrentPatchNames()
{
    QYXUKTMk7Category* category = currentCategoryObject();
    if (!category)
        return {};
    if (category->patchNames.empty())
        category->patchNames.push_back(kNoPatchName);
    return category->patchNames;
}

// The view points into the tree's own string, so it holds only until that category's names change.
// In a group of three categories, category 7 falls back to the current one.
bool QYXUKTMk7PatchLibrary::patchMenuName(int category, int index, std::string_view& name) const
{
    QYXUKTMk7Group* group = currentGroupObject();
    if (!group)
        return false;
    if (!validPosition(group->categories, category))
        category = group->currentCategory;
    if (!validPosition(group->categories, category) || index < 0)
        return false;
    const std::vector<std::string>& names = group->categories[std::size_t(category)]->patchNames;
    if (names.empty()) {
        if (index != 0)
            return false;
        name = kNoPatchName;  // an empty category lists its placeholder
        return true;
    }
    if (std::size_t(index) >= names.size())
        return false;
    name = names[std::size_t(index)];
    return true;
}

// Programs run from 0 to 127, one slot each. The stored pointer is only compared, never followed,
// until a living patch of the group matches it; an empty slot matches none and gives null.
QYXUKTMk7Patch* QYXUKTMk7PatchLibrary::getMidiPatch(int program) const
{
    QYXUKTMk7Group* group = currentGroupObject();
    if (!group || program < 0 || program > 127)
        return nullptr;
    QYXUKTMk7Patch* patch = group->midiPatchIndex[std::size_t(program)];
    // The index may be stale after an edit removed the patch: answer only
    // with a patch that is still in the group.
    for (const auto& category : group->categories)
        for (const auto& candidate : category->patches)
            if (candidate.get() == patch)
                return patch;
    return nullptr;
}

// Moves the selection inside the current group only: the slot gives an address, and the search
// turns it into the category and patch positions the setters need. An empty slot returns 0 and
// changes nothing.
int QYXUKTMk7PatchLibrary::changeMidiPatch(int program)
{
    QYXUKTMk7Group* group = currentGroupObject();
    if (!group || program < 0 || program > 127)
        return 0;
    QYXUKTMk7Patch* patch = group->midiPatchIndex[std::size_t(program)];
    if (!patch)
        return 0;
    for (std::size_t c = 0; c < group->categories.size(); ++c) {
        const auto& patches = group->categories[c]->patches;
        for (std::size_t p = 0; p < patches.size(); ++p) {
            if (patches[p].get() == patch) {
                setCurrentCategory(int(c));
                setCurrentPatchIndex(int(p));
                return 1;
            }
        }
    }
    return 1;
}
