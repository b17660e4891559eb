#pragma once

// The panel manager: one per open editor. It owns the top-level controls
// (the root pane and through it every control) and the images; routes the
// native view's mouse events to the control under the pointer; keeps the
// focus, the one open in-panel dialog, the hover tooltip and the MIDI-learn
// target; redraws exactly the invalid areas on each idle step; and is the
// only path by which a control's value reaches the plug-in.
//
// Everything here runs on the editor's main thread.

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"

class AudioEffectX;
class CAUGuiPluginLink;
class QYXUKTMk7PatchLibrary;
class QYXUKTMk7Patch;
struct midi_map_collection;

class CAUGuiMan {
public:
    static constexpr int kCableSlots = 90;

    // link: the plug-in (not owned); window: the native window handle (kept only).
    CAUGuiMan(CAUGuiPluginLink* link, void* window, unsigned int x, unsigned int y);
    // The VST form: a link onto the instrument made here (needs sorvelin_caugui_vst).
    CAUGuiMan(AudioEffectX* plugin, void* window, unsigned int x, unsigned int y);
    ~CAUGuiMan();
    CAUGuiMan(const CAUGuiMan&) = delete;
    CAUGuiMan& operator=(const CAUGuiMan&) = delete;

    void initialize() {}

    // Registered elements.
    void setCocoaWindow(void* view) { nativeView_ = view; }
    void* getCocoaWindow() const { return nativeView_; }
    void* getCocoaUI() const { return nativeView_; }
    void setVSTView(void* editorView) { editorView_ = editorView; }
    void* getVSTView() const { return editorView_; }
    void setPatchLibrary(QYXUKTMk7PatchLibrary* library) { library_ = library; }
    QYXUKTMk7PatchLibrary* getPatchLibrary() const { return library_; }
    void setTopPane(CAUGuiCtrl* pane) { topPane_ = pane; }
    CAUGuiCtrl* getTopPane() const { return topPane_; }
    // The controller map editor; it must implement CAUGuiMapEditorHook.
    void setMapDialog(CAUGuiCtrl* editor) { mapDialog_ = editor; }
    CAUGuiCtrl* getMapDialog() const { return mapDialog_; }
    void setNotesArea(CAUGuiCtrl* area) { notesArea_ = area; }
    CAUGuiCtrl* getNotesArea() const { return notesArea_; }
    void setPatchDialog(CAUGuiCtrl* d) { patchDialog_ = d; }
    CAUGuiCtrl* getPatchDialog() const { return patchDialog_; }
    void setSaveAsInternal(CAUGuiCtrl* d) { saveAsDialog_ = d; }
    CAUGuiCtrl* getSaveAsInternal() const { return saveAsDialog_; }
    void setMidiBeatInternal(CAUGuiCtrl* d) { midiBeatDialog_ = d; }
    CAUGuiCtrl* getMidiBeatInternal() const { return midiBeatDialog_; }
    void setLoadMidiMapInternal(CAUGuiCtrl* d) { loadMapDialog_ = d; }
    CAUGuiCtrl* getLoadMidiMapInternal() const { return loadMapDialog_; }
    void setTuningsInternal(CAUGuiCtrl* d) { tuningsDialog_ = d; }
    CAUGuiCtrl* getTuningsInternal() const { return tuningsDialog_; }
    void setSaveMidiMapInternal(CAUGuiCtrl* d) { saveMapDialog_ = d; }
    CAUGuiCtrl* getSaveMidiMapInternal() const { return saveMapDialog_; }
    void setLockButton(CAUGuiCtrl* button) { lockButton_ = button; }
    CAUGuiCtrl* getLockButton() const { return lockButton_; }
    // Kind 2 the group menu, 1 the category menu, anything else the patch menu.
    void SetMenu(CAUGuiCtrl* menu, int kind);
    AudioEffectX* getAUCarbonViewBase() const;
    CAUGuiPluginLink* getPluginLink() const { return link_; }
    // The manager deletes its link with itself (after the control tree).
    void adoptPluginLink() { ownedLink_ = link_; }
    void setTipState(bool enabled) { tipsEnabled_ = enabled; }
    bool getTipState() const { return tipsEnabled_; }
    void setInSetParameter(bool inSet) { inSetParameter_ = inSet; }
    bool getInSetParameter() const { return inSetParameter_; }
    // Raised while the panel is built: no control sends anything then.
    void setBuilding(bool building) { building_ = building; }
    bool getBuilding() const { return building_; }

    // Registries.
    unsigned int requestID() { return ++idCounter_; }
    void addCtrl(CAUGuiCtrl* c);
    void addImage(CAUGuiGraphic* g);
    CAUGuiCtrl* findCtrl(unsigned int parameterId);
    // The jack's slot, counted from 0; -1 (nothing stored) once all 90 are taken.
    int registerCable(CAUGuiCtrl* jack);
    CAUGuiCtrl* findCable(Point* p);
    CAUGuiCtrl* findCable(long id);
    int getCableCount() const { return cableCount_; }
    CAUGuiItem* getImageList() const { return imageList_; }
    CAUGuiCtrl* getControlList() const { return controlList_; }

    // Mouse entry points of the native view (non-zero flags are pressed).
    int setMouseDown(Point p, int command, int shift);
    int setMouseUp(Point p, int command, int shift);
    int setMouseDragged(Point p, int command, int shift);
    int setMouseMoved(Point p, int command, int shift);
    int mouseDown(Point* p, bool command, bool shift);
    int mouseDrag(Point* p, bool command, bool shift);
    int mouseUp(Point* p, bool command, bool shift);
    int mouseMove(Point* p, bool command, bool shift);
    // The panel takes no keys: typing goes to the native text fields.
    int keyDown(EventRef) { return kCAUGuiNotHandled; }
    void TellMouseDown(CAUGuiCtrl*) {}
    void TellMouseUp(CAUGuiCtrl*) {}
    CAUGuiCtrl* getTrackedCtrl() const { return tracked_; }
    CAUGuiCtrl* getHoverCtrl() const { return hover_; }
    bool isTipShowing() const { return tipShowing_; }
    void hideTip();

    // Focus, dialogs and menus.
    void setFocus(CAUGuiCtrl* c);
    CAUGuiCtrl* getFocus() const { return focus_; }
    void addPopupCtrl(CAUGuiCtrl* dialog);
    void removePopupCtrl();
    CAUGuiCtrl* getPopupCtrl() const { return popup_; }
    void invalidateMenu(int kind);
    void localToGlobalPoint(Point*) {}

    // Redraw.
    void idle(CGContextRef ctx);
    void invalidate(eRect r);
    void invalidate();

    // Values.
    void sendParameterToEngine(CAUGuiCtrl* c);
    void sendParameterToEngine(CAUGuiCtrl* c, float value);
    void sendParameterToEngine(CAUGuiCtrl* c, long value);
    float getInternalParameter(int slot);
    bool getHostID(char* out, int size);

    // MIDI learn and the controller map.
    void setMidiLearn(CAUGuiCtrl* target) { learnTarget_ = target; }
    CAUGuiCtrl* getMidiLearnTarget() const { return learnTarget_; }
    void getMidiLearn(int* channel, int* controller) const;
    midi_map_collection* getMidiMapInfo() const { return mapInfo_; }
    void SetMidiMap(int parameterId, long controller, int sourceFlags, int channel, float f1,
                    float f2, float f3, float f4, float f5, float f6, float f7, float f8, int i1,
                    int i2, int i3, int i4, int i5, int i6, int i7, int i8);

private:
    void addClipRects(CGContextRef ctx, CAUGuiCtrl* c);
    // Tells the library whether a dialog is open over it (see popup_).
    void holdLibraryForDialog(bool hold);
    void openMapEditor(CAUGuiCtrl* c);
    void sendValue(CAUGuiCtrl* c, float value);

    CAUGuiCtrl* hover_ = nullptr;
    int tipCountdown_ = 0;
    bool tipShowing_ = false;
    bool inIdle_ = false;
    unsigned int originX_;
    unsigned int originY_;
    bool tipsEnabled_ = true;
    midi_map_collection* mapInfo_ = nullptr;
    CAUGuiCtrl* mapDialog_ = nullptr;
    CAUGuiCtrl* notesArea_ = nullptr;
    CAUGuiCtrl* patchDialog_ = nullptr;
    CAUGuiCtrl* saveAsDialog_ = nullptr;
    CAUGuiCtrl* midiBeatDialog_ = nullptr;
    CAUGuiCtrl* loadMapDialog_ = nullptr;
    CAUGuiCtrl* tuningsDialog_ = nullptr;
    CAUGuiCtrl* saveMapDialog_ = nullptr;
    unsigned int idCounter_ = 0;
    short viewHeight_ = short(kCAUGuiViewHeight);
    CGContextRef context_ = nullptr;
    QYXUKTMk7PatchLibrary* library_ = nullptr;
    CAUGuiItem* imageList_ = nullptr;
    CAUGuiCtrl* topPane_ = nullptr;
    CAUGuiCtrl* controlList_ = nullptr;
    CAUGuiCtrl* tracked_ = nullptr;
    CAUGuiCtrl* popup_ = nullptr;
    // The library told of the open dialog, until it closes: a patch load on a
    // host thread must not read the tree anew under the dialog's pointers.
    QYXUKTMk7PatchLibrary* libraryHeld_ = nullptr;
    CAUGuiCtrl* groupMenu_ = nullptr;
    CAUGuiCtrl* categoryMenu_ = nullptr;
    CAUGuiCtrl* patchMenu_ = nullptr;
    CAUGuiCtrl* lockButton_ = nullptr;
    CAUGuiCtrl* focus_ = nullptr;
    QYXUKTMk7Patch* lastSeenPatch_ = nullptr;
    std::uint32_t lastSeenPatchLoads_ = 0;
    CAUGuiPluginLink* link_ = nullptr;
    CAUGuiPluginLink* ownedLink_ = nullptr;
    bool inSetParameter_ = false;
    bool building_ = false;
    void* window_ = nullptr;
    void* nativeView_ = nullptr;
    void* editorView_ = nullptr;
    CAUGuiCtrl* cables_[kCableSlots] = {};
    int cableCount_ = 0;
    int learnedChannel_ = 0;
    int learnedController_ = 0;
    CAUGuiCtrl* learnTarget_ = nullptr;
};

// Makes the link the VST form of the manager uses (defined with the VST target).
CAUGuiPluginLink* makeVSTPluginLink(AudioEffectX* plugin);
