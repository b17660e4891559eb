#pragma once

#include "patch_library.h"

// Holds a library's tree guard for one scope (none: nothing to hold).
class TreeGuardScope {
public:
    explicit TreeGuardScope(LibraryTreeGuard* guard) : guard_(guard)
    {
        if (guard_)
            guard_->lockTree();
    }
    ~TreeGuardScope()
    {
        if (guard_)
            guard_->unlockTree();
    }
    TreeGuardScope(const TreeGuardScope&) = delete;
    TreeGuardScope& operator=(const TreeGuardScope&) = delete;

private:
    LibraryTreeGuard* guard_;
};
