#pragma once

// The Audio Unit's editor view object: the shared panel view on a link onto
// an Audio Unit instance. It keeps the instance's handle, which the link reads
// at every call.

#include "panel/Sorvelin_PanelView.h"
#include "platform/audiounit/AudioUnitTypes.h"

class CAUGuiAULink;

class Sorvelin_AUView : public Sorvelin_PanelView {
public:
    explicit Sorvelin_AUView(AudioUnit unit);
    ~Sorvelin_AUView() override;

    AudioUnit getAudioUnit() const { return unit_; }
    CAUGuiAULink* getAULink() const;

protected:
    CAUGuiPluginLink* makePluginLink() override;
    void showCurrentValues() override;

private:
    AudioUnit unit_;
};

// Makes the native view for parentWindow (an X11 window; null: headless),
// builds the panel in it for unit and returns the view object, which owns the
// native view; null when no native view could be made.
Sorvelin_AUView* makeAUEditorView(AudioUnit unit, void* parentWindow);
