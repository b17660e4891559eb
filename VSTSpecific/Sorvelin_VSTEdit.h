#pragma once

#include "VSTSpecific/Sorvelin_VST.h"

// The plug-in object the host gets: the instrument with its editor.
class Sorvelin_VSTEdit : public Sorvelin_VST {
public:
    explicit Sorvelin_VSTEdit(audioMasterCallback audioMaster);
    ~Sorvelin_VSTEdit() override;

    // Applies the value, then lets the panel follow host automation.
    void setParameter(VstInt32 index, float value) override;

    // Raised when the editor object could not be made.
    bool editorMissing() const { return outOfMemory; }

protected:
    void onParameterChanged(int id, float hostValue, bool tellHost) override;

private:
    bool outOfMemory = false;
};
