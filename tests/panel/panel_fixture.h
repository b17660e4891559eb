#pragma once

// The plug-in with its editor opened headless, as a host opens it: a fresh
// data folder, the built artwork, a host callback that records automation.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CAUGui/CAUGuiMan.h"
#include "VSTSpecific/Sorvelin_VSTEdit.h"
#include "VSTSpecific/Sorvelin_Window.h"
#include "VSTSpecific/Sorvelin_VSTView.h"
#include "platform/cocoa/HeadlessHostView.h"

// What the host was told: (index, value) of every automate call.
struct HostRecord {
    std::vector<std::pair<int, float>> automated;
    int displayUpdates = 0;  // audioMasterUpdateDisplay calls
    // Runs inside each automate call, as a host's own handling does.
    std::function<void(int)> onAutomate;
    int automatedCount(int index) const
    {
        int n = 0;
        for (auto& a : automated)
            n += a.first == index;
        return n;
    }
};

HostRecord& hostRecord();
VstIntPtr panelTestHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt);

class PanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0)
    {
        return plugin->getAeffect()->dispatcher(plugin->getAeffect(), opcode, index, value, ptr, opt);
    }
    void openEditor();
    void closeEditor() { dispatch(effEditClose); }
    Sorvelin_Window* window() { return static_cast<Sorvelin_Window*>(plugin->getEditor()); }
    Sorvelin_VSTView* view() { return window()->getView(); }
    CAUGuiMan* man() { return view()->getChief(); }
    HeadlessHostView* headless() { return dynamic_cast<HeadlessHostView*>(view()->nativeView()); }
    // The host's idle call: pending host values, then the panel's timer step.
    void idle() { dispatch(effEditIdle); }
    // Redraws the whole panel as the window system asks when the window appears.
    void redrawAll();

    static std::string dataDir;
    std::unique_ptr<Sorvelin_VSTEdit> plugin;
};
