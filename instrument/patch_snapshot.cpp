/*
 * Flattens a library patch into plain strings, scalars and two vectors. The constructor reserves
 * the storage once; each copy then refills it in place, either growing it first or stopping at the
 * capacity already there. Every field is overwritten or cleared, so nothing of the previous patch
 * survives a copy.
 */
#include "instrument/patch_snapshot.h"

#include <algorithm>

#include "patch_library/patch.h"

void copyBounded(std::string& dst, const std::string& src, bool mayAllocate)
{
    // The limit is the capacity dst has now, not a constant: at capacity 1024, a 1500-byte source
    // keeps its first 1024 bytes, while a dst grown earlier keeps more.
    size_t n = mayAllocate ? src.size() : std::min(src.size(), dst.capacity());
    dst.assign(src, 0, n);
}

PatchSnapshot::PatchSnapshot()
{
    patchName.reserve(kTextCapacity);
    patchAuthor.reserve(kTextCapacity);
    patchDate.reserve(kTextCapacity);
    patchNotes.reserve(kNotesCapacity);
    items.reserve(kItemCapacity);
    controllers.reserve(kControllerCapacity);
}

void PatchSnapshot::copyFrom(const QYXUKTMk7Patch& patch, bool mayAllocate)
{
    copyBounded(patchName, patch.patchName, mayAllocate);
    copyBounded(patchAuthor, patch.patchAuthor, mayAllocate);
    copyBounded(patchDate, patch.patchDate, mayAllocate);
    copyBounded(patchNotes, patch.patchNotes, mayAllocate);
    clockSync = patch.clockSync;
    clockPulses = patch.clockPulses;
    lfoSync = patch.lfoSync;
    lfoPulses = patch.lfoPulses;
    clockBeatOffset = patch.clockBeatOffset;
    lfoBeatOffset = patch.lfoBeatOffset;
    // Two patch fields feed this one; the flag picks which, and is not itself kept in the
    // snapshot.
    voicePerChannel = patch.carriesVoicePerChannel ? patch.voicePerChannel : patch.voicePerChannelRead;
    midiProgram = patch.midiProgram;
    showNotes = patch.showNotes;

    // clear() keeps the capacity, which the refill below depends on.
    items.clear();
    if (mayAllocate)
        items.reserve(patch.items.size());
    for (const item_setting& source : patch.items) {
        // Tested before push_back, which would reallocate a full vector. After the reserve above
        // there is room for every source item, so this ends the loop early only when mayAllocate
        // is false.
        if (items.size() == items.capacity())
            break;
        Item item;
        item.tag = source.tagCode();
        item.cable = source.cableCode();
        item.realValue = source.realValue;
        item.intValue = source.intValue;
        item.type = source.type;
        items.push_back(item);
    }

    controllers.clear();
    if (mayAllocate)
        controllers.reserve(patch.controllers.size());
    for (const controller_map& source : patch.controllers) {
        // Same bound as for the items: at capacity 256, a patch with 300 mappings keeps the first
        // 256 in patch order.
        if (controllers.size() == controllers.capacity())
            break;
        Controller c;
        c.channel = source.channel;
        c.controller = source.controller;
        c.parameterId = source.parameterId;
        c.sources = source.sources;
        c.velLow = source.velLow;
        c.velHigh = source.velHigh;
        c.modLow = source.modLow;
        c.modHigh = source.modHigh;
        c.atLow = source.atLow;
        c.atHigh = source.atHigh;
        c.velCurve = source.velCurve;
        c.modCurve = source.modCurve;
        c.atCurve = source.atCurve;
        c.velInvert = source.velInvert;
        c.modInvert = source.modInvert;
        c.atInvert = source.atInvert;
        controllers.push_back(c);
    }
}
