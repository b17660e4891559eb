#pragma once

// The parameter descriptor each control holds by value: the parameter's id,
// a copy of its table row and the plug-in it was made for. An empty
// descriptor (id -1, no plug-in) stands for "no parameter".

#include "instrument/parameter_table.h"

class AudioEffectX;
class CAUGuiPluginLink;

class CAAUParameter {
public:
    CAAUParameter();
    // Fills the row from the link's getParamInfo(id).
    CAAUParameter(CAUGuiPluginLink* link, int id);
    // The VST form (scope and element are not read); needs the VST link target.
    CAAUParameter(AudioEffectX* plugin, int id, int scope, int element);
    // A descriptor made from a row at hand (tests, the Audio Unit form).
    CAAUParameter(AudioEffectX* plugin, int id, const ParInfoRecord& row);

    const ParInfoRecord& ParamInfo() const { return row_; }
    int getParameterID() const { return id_; }
    AudioEffectX* getPlugin() const { return plugin_; }
    bool isLogarithmic() const { return (row_.flags & kParamFlagLogarithmic) != 0; }

private:
    void setRow(const ParInfoRecord& row);

    int id_ = -1;
    ParInfoRecord row_{};
    AudioEffectX* plugin_ = nullptr;
};
