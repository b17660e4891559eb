#pragma once

// The editor view object of the VST build: while the editor is open it owns
// the native view that hosts the panel, the panel manager (and through it
// every control and image), the preferences menu and the in-panel dialogs,
// and it receives the dialogs' results.

#include <memory>
#include <string>

#include "dialogs/QYXDialogHandlers.h"

class Sorvelin_VST;
class AudioEffectX;
class CAUGuiMan;
class CAUGuiButton;
class CAUGuiViewClient;
class NativeHostView;
class QYXUKTMk7PatchLibrary;
class QYXPrefsMenu;
class QYXAboutBox;
class QYXMidiMapInternals;
class QYXPatchManagerInternal;
struct midi_map_collection;

class Sorvelin_VSTView : public QYXSaveAsHandler,
                         public QYXMidiBeatHandler,
                         public QYXLoadMidiMapHandler,
                         public QYXTuningsHandler,
                         public QYXSaveMidiMapHandler {
public:
    // Builds the native view and, through it, the whole panel; writes the
    // editor size into width and height.
    Sorvelin_VSTView(Sorvelin_VST* plugin, void* parent, int* width, int* height);
    virtual ~Sorvelin_VSTView();
    Sorvelin_VSTView(const Sorvelin_VSTView&) = delete;
    Sorvelin_VSTView& operator=(const Sorvelin_VSTView&) = delete;

    // Dialog results.
    void saveAsDialogClosed(QYXSaveAsInternal* dialog) override;
    void midiBeatDialogClosed(QYXMidiBeatInternal* dialog) override;
    void loadMidiMapDialogClosed(QYXLoadMidiMapInternal* dialog) override;
    void saveMidiMapDialogClosed(QYXSaveMidiMapInternal* dialog) override;
    void tuningsDialogClosed(QYXTuningsInternal* dialog) override;

    // The native view asks for the panel with its own handle.
    virtual long buildPanel(float x, float y, void* nativeView);
    virtual long buildPanel(float x, float y);

    // A normalised value from the host or the instrument for the control bound
    // to index: shown, never sent back. Editor thread only.
    void applyHostValue(int index, float value);
    // The idle step of the editor thread: the native view's timer.
    void idle();

    // Copies the power switch's value to the light, or the light's to the switch.
    void toggleBypass(CAUGuiButton* clicked);
    // Saves the current controller map under name (trimmed); false when the
    // name is refused (empty, or holding control characters) or a file failed.
    bool SaveMidiMap(std::string name);
    // Writes "midiMapList" (atomically); false when it could not be written.
    bool WriteMidiMapList();

    CAUGuiMan* getChief() const { return manager_; }
    Sorvelin_VST* getPlugin() const { return plugin_; }
    QYXUKTMk7PatchLibrary* getPatchLibrary() const { return library_; }
    midi_map_collection* getMidiMapInfo() const { return mapInfo_; }
    int getTuning() const { return tuningIndex_; }
    bool getTips() const { return tips_; }
    void setTips(bool on) { tips_ = on; }
    QYXPrefsMenu* getPrefsMenu() const { return prefsMenu_; }
    QYXAboutBox* getAboutBoxInternal() const { return aboutBox_; }
    QYXLoadMidiMapInternal* getLoadMidiMapDialog() const { return loadMapDialog_; }
    QYXSaveMidiMapInternal* getSaveMidiMapDialog() const { return saveMapDialog_; }
    QYXTuningsInternal* getTuningDialog() const { return tuningsDialog_; }
    QYXMidiBeatInternal* getMIDIBeatDialog() const { return midiBeatDialog_; }
    QYXSaveAsInternal* getSaveAsDialog() const { return saveAsDialog_; }
    QYXPatchManagerInternal* getPatchManagerDialog() const { return patchDialog_; }
    QYXMidiMapInternals* getMapEditor() const { return mapEditor_; }
    CAUGuiButton* getPowerSwitch() const { return powerSwitch_; }
    CAUGuiButton* getPowerLight() const { return powerLight_; }
    void setPluginView(void* view) { pluginView_ = view; }
    void* getPluginView() const { return pluginView_; }
    void* getParent() const { return parent_; }

    // The native view this editor made (owned); null when none could be made.
    NativeHostView* nativeView() const { return nativeView_.get(); }
    void adoptNativeView(std::unique_ptr<NativeHostView> view);
    std::unique_ptr<NativeHostView> releaseNativeView();

private:
    void buildImages();
    void buildDialogs();
    void buildCommandButtons();
    void buildParameterControls();
    void showCurrentValues();

    bool tips_ = false;
    Sorvelin_VST* plugin_;
    AudioEffectX* effect_;
    void* parent_;
    void* hostView_ = nullptr;
    void* pluginView_ = nullptr;
    CAUGuiMan* manager_ = nullptr;
    std::string dataFolder_;
    QYXUKTMk7PatchLibrary* library_ = nullptr;
    midi_map_collection* mapInfo_ = nullptr;
    int tuningIndex_ = 0;
    QYXPrefsMenu* prefsMenu_ = nullptr;
    QYXTuningsInternal* tuningsDialog_ = nullptr;
    QYXSaveAsInternal* saveAsDialog_ = nullptr;
    QYXMidiMapInternals* mapEditor_ = nullptr;
    QYXPatchManagerInternal* patchDialog_ = nullptr;
    QYXMidiBeatInternal* midiBeatDialog_ = nullptr;
    QYXLoadMidiMapInternal* loadMapDialog_ = nullptr;
    QYXSaveMidiMapInternal* saveMapDialog_ = nullptr;
    QYXAboutBox* aboutBox_ = nullptr;
    CAUGuiButton* powerSwitch_ = nullptr;
    CAUGuiButton* powerLight_ = nullptr;
    std::unique_ptr<NativeHostView> nativeView_;
    std::unique_ptr<CAUGuiViewClient> viewClient_;
};

// Native glue: makes the native view for parent, lets it build the panel
// (buildPanel(0, 0, itself)) and keeps it in the view object; returns parent.
void* getSystemWindowElement(Sorvelin_VSTView* view, void* parent, bool);
// Takes the native view out of its parent window and releases it.
void releaseSystemWindowElement(Sorvelin_VSTView* view, void*, bool);
