#pragma once

// The editor view object both editors share (the VST editor and the Audio
// Unit's view): while the editor is open it owns the native view that hosts
// the panel, the panel manager (and through it every control and image), the
// preferences menu and the in-panel dialogs, and it receives the dialogs'
// results. What differs between the two plug-ins (where values go, how
// commands reach the instrument, where the borrowed objects come from) is
// the manager's plug-in link, which the derived view makes.

#include <memory>
#include <string>

#include "dialogs/QYXDialogHandlers.h"

class CAUGuiMan;
class CAUGuiButton;
class CAUGuiCtrl;
class CAUGuiPluginLink;
class CAUGuiViewClient;
class NativeHostView;
class QYXUKTMk7PatchLibrary;
class QYXPrefsMenu;
class QYXAboutBox;
class QYXMidiMapInternals;
class QYXPatchManagerInternal;
struct midi_map_collection;

class Sorvelin_PanelView : public QYXSaveAsHandler,
                           public QYXMidiBeatHandler,
                           public QYXLoadMidiMapHandler,
                           public QYXTuningsHandler,
                           public QYXSaveMidiMapHandler {
public:
    Sorvelin_PanelView();
    virtual ~Sorvelin_PanelView();
    Sorvelin_PanelView(const Sorvelin_PanelView&) = delete;
    Sorvelin_PanelView& operator=(const Sorvelin_PanelView&) = delete;

    // Dialog results.
    void saveAsDialogClosed(QYXSaveAsInternal* dialog) override;
    void midiBeatDialogClosed(QYXMidiBeatInternal* dialog) override;
    void loadMidiMapDialogClosed(QYXLoadMidiMapInternal* dialog) override;
    void saveMidiMapDialogClosed(QYXSaveMidiMapInternal* dialog) override;
    void tuningsDialogClosed(QYXTuningsInternal* dialog) override;

    // The native view asks for the panel with its own handle.
    virtual long buildPanel(float x, float y, void* nativeView);
    virtual long buildPanel(float x, float y);

    // The idle step of the editor thread: the native view's timer.
    void idle();

    // Copies the power switch's value to the light, or the light's to the switch.
    void toggleBypass(CAUGuiButton* clicked);
    // Shows the switch's value (the host's or the instrument's) on the light.
    void showPowerOnLight();
    // Saves the current controller map under name (trimmed); false when the
    // name is refused (empty, or holding control characters) or a file failed.
    bool SaveMidiMap(std::string name);
    // The map names read again from the data folder's list (other instances
    // add maps to it); kept as they are when it cannot be read.
    void readMidiMapNames();

    // The preferences menu's voice-per-channel item: the mode, where the
    // plug-in offers it (false otherwise or when it cannot be read).
    bool getVoicePerChan(float* value);
    void setVoicePerChan(float value);

    CAUGuiMan* getChief() const { return manager_; }
    CAUGuiPluginLink* getLink() const;
    QYXUKTMk7PatchLibrary* getPatchLibrary() const { return library_; }
    midi_map_collection* getMidiMapInfo() const { return mapInfo_; }
    const std::string& getDataFolder() const { return dataFolder_; }
    // The tuning file playing, as the plug-in knows it (0 without a plug-in).
    int getTuning() const;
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

protected:
    // The link onto the plug-in for a new manager (the manager owns it).
    virtual CAUGuiPluginLink* makePluginLink() = 0;
    // After every control exists: show values the controls did not take when
    // they were added.
    virtual void showCurrentValues() = 0;
    // Deletes the manager, the preferences menu and the dialogs.
    void deletePanel();

    bool tips_ = false;
    void* parent_ = nullptr;
    void* hostView_ = nullptr;
    void* pluginView_ = nullptr;
    CAUGuiMan* manager_ = nullptr;
    std::string dataFolder_;
    QYXUKTMk7PatchLibrary* library_ = nullptr;
    midi_map_collection* mapInfo_ = nullptr;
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
    CAUGuiButton* envelopeButton_ = nullptr;
    CAUGuiButton* portamentoButton_ = nullptr;
    std::unique_ptr<NativeHostView> nativeView_;
    std::unique_ptr<CAUGuiViewClient> viewClient_;

private:
    void buildParameterControls();
    // The panel in place of the board when its images are missing: a notice
    // on the panel and a line on standard error.
    void showMissingArtwork();
};
