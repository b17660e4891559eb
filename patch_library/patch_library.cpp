#include "patch_library.h"

#include "file_io.h"
#include "text_helpers.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

bool pathExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::unique_ptr<QYXUKTMk7Patch> libraryPatch(const std::string& root, const char* fileName)
{
    // The reset and session patches live in the root as "q<name>.qyx".
    if (root.empty())
        return std::make_unique<QYXUKTMk7Patch>(fileName, "", root, 'q', "", "", "");
    return std::make_unique<QYXUKTMk7Patch>(fileName, "", root, 'q');
}

}  // namespace

QYXUKTMk7PatchLibrary::QYXUKTMk7PatchLibrary(std::string root, char sep)
    : resetPatch(libraryPatch(root, "reset")), sessionPatch(libraryPatch(root, "session")),
      path(std::move(root)), separator(sep)
{
    buildGroupList();
}

QYXUKTMk7PatchLibrary::~QYXUKTMk7PatchLibrary() = default;

std::string QYXUKTMk7PatchLibrary::groupFolder(std::size_t position) const
{
    return path + std::to_string(position);
}

std::string QYXUKTMk7PatchLibrary::groupListText() const
{
    std::string text;
    for (const auto& group : groups)
        text += listLine(group->name);
    return text;
}

void QYXUKTMk7PatchLibrary::buildGroupList()
{
    groupNames.clear();
    groups.clear();
    if (path.empty())
        return;  // no data folder: an empty library that writes nothing

    std::string text;
    if (!readTextFile(groupListPath(), text)) {
        if (pathExists(groupListPath())) {
            // There but unreadable: never replace it by the default library.
            std::printf("patch library: cannot read %s\n", groupListPath().c_str());
            return;
        }
        if (folderExists(groupFolder(0))) {
            recoverGroupsWithoutList();
            return;
        }
        // First run.
        int added = importFromFile(path + "defaultLibrary", 1);
        setDirty(1);
        if (added > 0)
            syncLibrary();
        return;
    }
    for (std::string& entry : splitListNames(text)) {
        std::string position = std::to_string(groups.size());
        groups.push_back(std::make_unique<QYXUKTMk7Group>(position, entry, path, separator));
        groupNames.push_back(std::move(entry));
    }
    setDirty(0);
}

// The group list is gone but group folders are there: importing the default
// library now would write its groups over them. Read the folders back under
// numbered names and write the list anew instead.
void QYXUKTMk7PatchLibrary::recoverGroupsWithoutList()
{
    for (std::size_t n = 0; folderExists(groupFolder(n)); ++n) {
        std::string recoveredName = "Group " + std::to_string(n + 1);
        groups.push_back(std::make_unique<QYXUKTMk7Group>(std::to_string(n), recoveredName, path, separator));
        groupNames.push_back(std::move(recoveredName));
    }
    std::printf("patch library: %s missing, %zu group folders recovered\n", groupListPath().c_str(),
                groups.size());
    writeFileAtomically(groupListPath(), groupListText());
    setDirty(0);
}

bool QYXUKTMk7PatchLibrary::syncLibrary()
{
    if (path.empty())
        return false;
    StagedWrites list;
    if (!list.stage(groupListPath(), groupListText()))
        return false;
    bool ok = true;
    for (std::size_t n = 0; n < groups.size(); ++n) {
        if (!folderExists(groupFolder(n)) && !makeFolder(groupFolder(n)))
            ok = false;
        groups[n]->setGroupDirectory(std::to_string(n));
        if (!groups[n]->syncGroup())
            ok = false;
    }
    ok = list.commit() && ok;
    if (ok)
        dirty = 0;
    return ok;
}

void QYXUKTMk7PatchLibrary::reloadLibrary()
{
    if (!testDirty())
        return;
    groups.clear();
    groupNames.clear();
    currentGroup = 0;
    buildGroupList();
}

int QYXUKTMk7PatchLibrary::testDirty() const
{
    if (dirty)
        return 1;
    for (const auto& group : groups)
        if (group->anyDirty())
            return 1;
    return 0;
}

void QYXUKTMk7PatchLibrary::setDirty(int flag)
{
    dirty = flag;
    for (auto& group : groups)
        group->setDirty(flag);
}

int QYXUKTMk7PatchLibrary::addEmptyGroup(const std::string& groupName, const std::string& categoryName)
{
    std::string group = trim(groupName);
    std::string category = trim(categoryName);
    if (group.empty() || category.empty() || path.empty())
        return 0;
    for (std::size_t i = 0; i < groupNames.size(); ++i) {
        if (groupNames[i] == group) {
            setCurrentGroup(static_cast<int>(i));
            return 2;
        }
    }
    std::size_t position = groups.size();
    if (!makeFolder(groupFolder(position)) ||
        !writeFileAtomically(groupListPath(), groupListText() + listLine(group)))
        return 0;
    groupNames.push_back(group);
    groups.push_back(std::make_unique<QYXUKTMk7Group>(std::to_string(position), group, path,
                                                      separator, category));
    groups.back()->setDirty(1);
    groups.back()->syncGroup();
    return 1;
}

QYXUKTMk7Patch* QYXUKTMk7PatchLibrary::createEmptyPatch(const std::string& name,
                                                        const std::string& author,
                                                        const std::string& date,
                                                        const std::string& notes, int showNotes,
                                                        int midiProgram)
{
    QYXUKTMk7Category* category = currentCategoryObject();
    if (!category)
        return nullptr;
    return category->addEmptyPatch(name, author, date, notes, showNotes, midiProgram);
}

int QYXUKTMk7PatchLibrary::testGroupName(const std::string& name) const
{
    for (const std::string& entry : groupNames)
        if (entry == name)
            return 1;
    return 0;
}
