#pragma once

// Test support for the panel toolkit: a fake plug-in behind CAUGuiPluginLink,
// generated PNG fixtures in a private resources folder, and a headless panel
// (manager, native view and root pane) to drive with the mouse and the idle step.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPane.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "CAUGui/CAUGuiViewClient.h"
#include "platform/cocoa/HeadlessHostView.h"

ParInfoRecord makeRow(const char* name, float minimum, float maximum, float defaultValue,
                      unsigned flags = 0);

class FakePluginLink : public CAUGuiPluginLink {
public:
    FakePluginLink();

    AudioEffectX* getPlugin() override { return reinterpret_cast<AudioEffectX*>(this); }
    ParInfoRecord getParamInfo(int id) override;
    void setParameterAutomated(int id, float value) override { sent.emplace_back(id, value); }
    float getMeterVal(int slot) override { return slot >= 0 && slot < 16 ? meters[slot] : 0.0f; }
    midi_map_collection* getMidiMapInfo() override;
    controller_map* findControllerMap(int parameterId) override;
    void mapController(long controller, int channel, int parameterId, int sources,
                       const float ranges[8], const int curvesAndInverts[8]) override;
    QYXUKTMk7Patch* getCurrentPatch(QYXUKTMk7PatchLibrary*) override { return currentPatch; }
    bool isPatchLocked(QYXUKTMk7Patch*) override { return currentPatchLocked; }

    // Rows by id (ids without a row get "Param <id>", 0..1, default 0.5).
    std::map<int, ParInfoRecord> rows;
    std::vector<std::pair<int, float>> sent;
    float meters[16] = {};
    std::map<int, int> mappedIds;  // parameter ids that have a controller-map record
    int lastLookup = -1;
    struct Mapping {
        long controller;
        int channel, parameterId, sources;
        float ranges[8];
        int ints[8];
    };
    std::vector<Mapping> mappings;
    QYXUKTMk7Patch* currentPatch = nullptr;
    bool currentPatchLocked = false;

private:
    alignas(16) unsigned char opaqueRecord_[64] = {};
    alignas(16) unsigned char opaqueCollection_[64] = {};
};

// ARGB colours (opaque) used by the fixtures.
constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF,
                        kWhite = 0xFFFFFFFF, kBlack = 0xFF000000, kGrey = 0xFF808080;

// Writes a PNG of width x height whose rows are filled band by band with the
// given colours (equal bands from the top).
bool writeBandedPNG(const std::string& path, int width, int height,
                    const std::vector<std::uint32_t>& bands);

// A private resources folder with every fixture image, installed as the
// bundle's resources (SORVELIN_RESOURCES_DIR) for the life of the process.
const std::string& fixtureResources();

// Channel helpers for 0xAARRGGBB pixels.
inline int red(std::uint32_t p) { return (p >> 16) & 0xFF; }
inline int green(std::uint32_t p) { return (p >> 8) & 0xFF; }
inline int blue(std::uint32_t p) { return p & 0xFF; }
inline int alpha(std::uint32_t p) { return (p >> 24) & 0xFF; }

// A panel as the editor builds it, headless: the view's client is the
// manager, the root pane (1010 x 623, grey background) is registered as the
// top pane.
struct TestPanel {
    TestPanel();
    ~TestPanel();

    // A parameter descriptor for id with the link's row.
    CAAUParameter param(int id);
    // A full redraw as the window system would ask for it, then clears the damage.
    void redrawAll();
    // Shows the panel in another native view instead (null: back in `view`).
    void showIn(NativeHostView* other);

    FakePluginLink link;
    HeadlessHostView view;
    CAUGuiMan* man;
    CAUGuiViewClient* client;
    CAUGuiGraphic* background;
    CAUGuiPane* root;

private:
    NativeHostView* shownIn_ = nullptr;
};

// Captures the panel's pixels.
std::vector<std::uint32_t> snapshot(HeadlessHostView& view);
// Panel pixels that differ between two snapshots and lie outside the view's
// damage list.
int changedOutsideDamage(HeadlessHostView& view, const std::vector<std::uint32_t>& before);
int changedPixels(HeadlessHostView& view, const std::vector<std::uint32_t>& before);
