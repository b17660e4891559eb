#pragma once

#include "platform/vst/aeff_editor.h"

// The editor object of the VST build. It registers itself as the plug-in's
// editor; until the front panel exists it offers no view: it reports no
// rectangle and refuses to open, so hosts fall back to their generic editor.
class Sorvelin_Window : public AEffEditor {
public:
    explicit Sorvelin_Window(AudioEffect* effect);

    bool getRect(ERect** rect) override;
    bool open(void* parent) override;

    // A normalised value from the instrument or the host, for the panel.
    void setParameter(int index, float value);
};
