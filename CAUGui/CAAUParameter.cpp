/*
 * Fills parameter descriptors: the constructors that get a link or a row pass through setRow, so
 * each descriptor keeps a row copy of its own with terminated names.
 */
#include "CAUGui/CAAUParameter.h"

#include "CAUGui/CAUGuiPluginLink.h"

CAAUParameter::CAAUParameter() = default;

CAAUParameter::CAAUParameter(CAUGuiPluginLink* link, int id) : id_(id)
{
    // With a null link the id is kept, but the row stays empty and the plug-in null.
    if (link) {
        plugin_ = link->getPlugin();
        setRow(link->getParamInfo(id));
    }
}

CAAUParameter::CAAUParameter(AudioEffectX* plugin, int id, const ParInfoRecord& row)
    : id_(id), plugin_(plugin)
{
    setRow(row);
}

void CAAUParameter::setRow(const ParInfoRecord& row)
{
    row_ = row;
    // The row's names are read as C strings: make sure they end.
    row_.name[sizeof row_.name - 1] = 0;
    row_.unitLabel[sizeof row_.unitLabel - 1] = 0;
    row_.name2[sizeof row_.name2 - 1] = 0;
}
