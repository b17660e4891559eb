#pragma once

// Interfaces the panel manager calls on controls that later parts of the
// editor provide: the patch-cord jacks and the controller map editor.

class CAUGuiCtrl;
struct controller_map;

// A patch-cord jack (Sorvelin_Cable) registered with CAUGuiMan::registerCable.
class CAUGuiCableJack {
public:
    // The jack's four-character id.
    virtual long getId() = 0;

protected:
    ~CAUGuiCableJack() = default;
};

// The controller map editor (QYXMidiMapInternals), registered with
// CAUGuiMan::setMapDialog. A Control-click on a mappable control opens it.
class CAUGuiMapEditorHook {
public:
    // Prepares the editor for ctrl's parameter before it is shown; map is the
    // parameter's record (null when it has none), parent the dialog the editor
    // opens in (null at top level).
    virtual int processSetupDialog(CAUGuiCtrl* ctrl, controller_map* map, CAUGuiCtrl* parent) = 0;

protected:
    ~CAUGuiMapEditorHook() = default;
};
