/*
 * Collects a block's MIDI and sysex events and lays them out as the VstEvents structure a plug-in
 * reads. The add methods build records in slots taken from nextSlot(); list() fills in the count
 * and the pointers only when asked, because growing the storage moves the records. clear() resets
 * the counters alone, so the next block reuses the memory.
 */
#include "tools/vsthost/event_list.h"

#include <cstring>
#include <new>

namespace vsthost {

namespace {
constexpr std::size_t kNoSysex = ~std::size_t(0);
}

EventList::EventList(std::size_t capacity, std::size_t sysexBytes)
{
    slots_.resize(capacity > 2 ? capacity : 2);  // VstEvents declares two pointers
    sysexOffset_.resize(slots_.size(), kNoSysex);
    sysexData_.resize(sysexBytes);
    header_.resize(2 + slots_.size());
}

EventList::Slot& EventList::nextSlot()
{
    // The three arrays grow together, since list() uses one index for all of them.
    if (count_ == slots_.size()) {
        slots_.resize(slots_.size() * 2);
        sysexOffset_.resize(slots_.size(), kNoSysex);
        header_.resize(2 + slots_.size());
    }
    // A reused slot may still carry the offset of an earlier sysex; list() would then write a dump
    // pointer into a MIDI record.
    sysexOffset_[count_] = kNoSysex;
    return slots_[count_++];
}

void EventList::addMidi(VstInt32 offset, std::uint8_t status, std::uint8_t data1,
                        std::uint8_t data2)
{
    auto* event = new (nextSlot().bytes) VstMidiEvent{};
    event->type = kVstMidiType;
    event->byteSize = sizeof(VstMidiEvent);
    event->deltaFrames = offset;
    event->midiData[0] = char(status);
    event->midiData[1] = char(data1);
    event->midiData[2] = char(data2);
}

void EventList::addSysex(VstInt32 offset, const std::uint8_t* data, std::size_t length)
{
    // Grows to twice the need: with 4000 bytes used, adding 200 to a 4096-byte store makes it
    // 8400.
    if (sysexUsed_ + length > sysexData_.size())
        sysexData_.resize((sysexUsed_ + length) * 2);
    std::memcpy(sysexData_.data() + sysexUsed_, data, length);
    Slot& slot = nextSlot();
    sysexOffset_[count_ - 1] = sysexUsed_;
    sysexUsed_ += length;

    auto* event = new (slot.bytes) VstMidiSysexEvent{};
    event->type = kVstSysExType;
    event->byteSize = sizeof(VstMidiSysexEvent);
    event->deltaFrames = offset;
    event->dumpBytes = VstInt32(length);
}

void EventList::clear()
{
    count_ = 0;
    sysexUsed_ = 0;
}

VstEvents* EventList::list()
{
    // The sysex bytes may have moved since they were added: point the
    // records at them now.
    auto* events = reinterpret_cast<VstEvents*>(header_.data());
    events->numEvents = VstInt32(count_);
    events->reserved = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (sysexOffset_[i] != kNoSysex)
            reinterpret_cast<VstMidiSysexEvent*>(slots_[i].bytes)->sysexDump =
                sysexData_.data() + sysexOffset_[i];
        // The pointer array runs past the two slots the struct declares.
        header_[2 + i] = reinterpret_cast<std::uintptr_t>(slots_[i].bytes);
    }
    return events;
}

}  // namespace vsthost
