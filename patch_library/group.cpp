/*
 * Keeps one group of the library in memory: its categories, their names for the menu, and a table
 * that leads from a MIDI program to the patch holding it. A group is read from its folder or
 * started with a single category, and the table is worked out once the categories are in place.
 * The table holds plain pointers to patches the categories own, so it has to be rebuilt when
 * patches are added, removed or reordered. Rebuilding is split into planning and applying, which
 * lets the library sync hold its tree guard for the second half only.
 */
#include "group.h"

#include "file_io.h"
#include "text_helpers.h"

// Shared start of the two public constructors, without any category; the nullptr_t only tells it
// apart from the one that reads the disk.
QYXUKTMk7Group::QYXUKTMk7Group(std::string dir, std::string displayName, std::string root, char sep,
                               std::nullptr_t)
    : directory(std::move(dir)), name(std::move(displayName)), path(std::move(root)), separator(sep)
{
}

QYXUKTMk7Group::QYXUKTMk7Group(std::string dir, std::string displayName, std::string root, char sep)
    : QYXUKTMk7Group(std::move(dir), std::move(displayName), std::move(root), sep, nullptr)
{
    // The result is dropped: a list that cannot be read gives a group without categories.
    buildCategoryList();
}

QYXUKTMk7Group::QYXUKTMk7Group(std::string dir, std::string displayName, std::string root, char sep,
                               const std::string& firstCategoryName)
    : QYXUKTMk7Group(std::move(dir), std::move(displayName), std::move(root), sep, nullptr)
{
    categoryNames.push_back(firstCategoryName);
    categories.push_back(
        std::make_unique<QYXUKTMk7Category>("0", firstCategoryName, folder(), separator, 0));
    // Comes after the category is added, because the flag is passed down only to categories
    // already there.
    setDirty(1);
    buildMidiPatchIndex();
}

std::string QYXUKTMk7Group::categoryFolder(std::size_t position) const
{
    return folder() + separator + std::to_string(position);
}

int QYXUKTMk7Group::buildCategoryList()
{
    categoryNames.clear();
    categories.clear();
    // Set before the read, so that after a failed one a later catch-up takes each name then in the
    // list as new.
    diskFolder = folder();
    diskNames.clear();
    std::string text;
    if (!readTextFile(categoryListPath(), text))
        return 0;
    diskNames = splitListNames(text);
    // A copy on purpose: the entry is moved into the menu names below, while diskNames must keep
    // its own.
    for (std::string entry : diskNames) {
        std::string position = std::to_string(categories.size());
        categories.push_back(
            std::make_unique<QYXUKTMk7Category>(position, entry, folder(), separator));
        categoryNames.push_back(std::move(entry));
    }
    buildMidiPatchIndex();
    return 1;
}

std::string QYXUKTMk7Group::categoryListText() const
{
    std::string text;
    for (const auto& category : categories)
        text += listLine(category->name);
    return text;
}

void QYXUKTMk7Group::setDirty(int flag)
{
    dirty = flag;
    for (auto& category : categories)
        category->setDirty(flag);
}

void QYXUKTMk7Group::setGroupDirectory(std::string dir)
{
    // Must change first, since folder() is built from it. diskFolder keeps the old place, by which
    // the next write sees that the group moved.
    directory = std::move(dir);
    for (auto& category : categories)
        category->setCategoryPath(folder());
}

int QYXUKTMk7Group::testCategoryName(const std::string& candidate) const
{
    for (const std::string& entry : categoryNames)
        if (entry == candidate)
            return 1;
    return 0;
}

bool QYXUKTMk7Group::anyDirty() const
{
    if (dirty)
        return true;
    for (const auto& category : categories)
        if (category->anyDirty())
            return true;
    return false;
}

void QYXUKTMk7Group::buildMidiPatchIndex()
{
    MidiIndexPlan plan = planMidiPatchIndex();
    applyMidiPatchIndex(plan);
}

namespace {

// Whether a menu label is a program label ("%d: %s", 1..128) of the name: one
// left from a number the patch no longer holds.
bool isNumberedLabel(const std::string& label, const std::string& name)
{
    // Leaves at least one character for the number, so the unsigned subtraction below cannot wrap.
    // For "12: Pad" and "Pad" it gives 7 - 3 - 2 = 2 digits.
    if (label.size() <= name.size() + 2)
        return false;
    const std::size_t digits = label.size() - name.size() - 2;
    if (digits > 3 || label.compare(digits, 2, ": ") != 0 || label.compare(digits + 2, std::string::npos, name) != 0)
        return false;
    int number = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        if (label[k] < '0' || label[k] > '9')
            return false;
        number = number * 10 + (label[k] - '0');
    }
    return label[0] != '0' && number >= 1 && number <= 128;
}

}  // namespace

QYXUKTMk7Group::MidiIndexPlan QYXUKTMk7Group::planMidiPatchIndex(
    const std::unordered_map<const QYXUKTMk7Patch*, const QYXUKTMk7Patch*>* replaced)
{
    MidiIndexPlan plan;
    for (auto& category : categories) {
        for (std::size_t i = 0; i < category->patches.size(); ++i) {
            QYXUKTMk7Patch* patch = category->patches[i].get();
            const QYXUKTMk7Patch* values = patch;
            if (replaced)
                if (auto found = replaced->find(patch); found != replaced->end())
                    values = found->second;
            int program = values->midiProgram;
            // The first patch met takes the slot: if two hold program 4, the earlier gets index 4
            // and the label "5: name", the later goes to losingProgram.
            const bool holds = program >= 0 && program <= 127 && !plan.index[std::size_t(program)];
            if (!holds) {
                // A number given up (saved without it, taken by an earlier
                // patch, cleared elsewhere) leaves the menu with the name.
                if (i < category->patchNames.size() && isNumberedLabel(category->patchNames[i], values->patchName))
                    plan.listNames.emplace_back(&category->patchNames[i], values->patchName);
            }
            // A program out of range claims no slot and is left as it is; only its stale label was
            // dealt with above.
            if (program < 0 || program > 127)
                continue;
            if (!holds) {
                // Taken by an earlier patch: this one loses its number in
                // memory; its file keeps it until it is saved for another reason.
                plan.losingProgram.push_back(patch);
                continue;
            }
            // The tree's own patch, not the copy its values came from: the copy is swapped into
            // this address and then goes with the plan.
            plan.index[std::size_t(program)] = patch;
            if (i < category->patchNames.size()) {
                std::string listName = std::to_string(program + 1) + ": " + values->patchName;
                if (category->patchNames[i] != listName)
                    plan.listNames.emplace_back(&category->patchNames[i], std::move(listName));
            }
        }
    }
    return plan;
}

void QYXUKTMk7Group::applyMidiPatchIndex(MidiIndexPlan& plan)
{
    // The plan points into the tree, so the patches and name lists must not be reshaped between
    // planning and this. Patches read anew must be swapped in before, or the swap would bring back
    // a number cleared here.
    midiPatchIndex = plan.index;
    for (QYXUKTMk7Patch* patch : plan.losingProgram)
        patch->midiProgram = -1;
    // Swapped: the names replaced are freed with the plan.
    for (auto& [target, listName] : plan.listNames)
        target->swap(listName);
}
