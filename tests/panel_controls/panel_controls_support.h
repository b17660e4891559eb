#pragma once

// A headless panel for the panel's own controls: a fake plug-in that records
// keyboard commands, patch loads and library locking, the manager, a native
// view and the root pane.

#include <memory>
#include <string>
#include <vector>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPane.h"
#include "CAUGui/CAUGuiViewClient.h"
#include "patch_library/patch_library.h"
#include "platform/cocoa/HeadlessHostView.h"
#include "tests/toolkit/toolkit_support.h"

class PanelLink : public FakePluginLink {
public:
    void setKeyboard(long key) override { keys.push_back(key); }
    void loadPatch(int which, bool noWait) override
    {
        loads.push_back(which);
        noWaitLoads += noWait;
        if (library)
            library->loadedPatchKind = which;
    }
    void lockLibrary() override
    {
        ++lockDepth;
        ++locks;
    }
    void unlockLibrary() override { --lockDepth; }

    std::vector<long> keys;
    std::vector<int> loads;
    int noWaitLoads = 0;
    int lockDepth = 0;
    int locks = 0;
    QYXUKTMk7PatchLibrary* library = nullptr;
};

struct ControlsPanel {
    ControlsPanel();
    ~ControlsPanel();

    CAAUParameter param(int id) { return CAAUParameter(&link, id); }
    void redrawAll();
    // One timer step of the view: the controls poll, the invalid areas are drawn.
    void tick() { view.timerTick(); }

    PanelLink link;
    HeadlessHostView view;
    CAUGuiMan* man;
    CAUGuiViewClient* client;
    CAUGuiPane* root;
};

// The cord images the jacks use ("cableend.png", "goldplug.png", 14 x 14),
// written into the fixture resources.
void writeCordImages();

// A temporary data folder holding a library made from the golden dump.
class TemporaryLibrary {
public:
    TemporaryLibrary();
    ~TemporaryLibrary();
    QYXUKTMk7PatchLibrary& library() { return *library_; }
    const std::string& root() const { return root_; }

private:
    std::string folder_;
    std::string root_;
    std::unique_ptr<QYXUKTMk7PatchLibrary> library_;
};
