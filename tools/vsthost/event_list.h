#pragma once

// The events a host hands to a plug-in for one block: a VstEvents list whose
// records live in storage reserved up front, so that filling and sending a
// block's events does not allocate once the capacity suffices.

#include "platform/vst/vst_abi.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vsthost {

class EventList {
public:
    explicit EventList(std::size_t capacity = 1024, std::size_t sysexBytes = 4096);

    // A channel message of up to three bytes at frame offset (0 = block start).
    void addMidi(VstInt32 offset, std::uint8_t status, std::uint8_t data1 = 0,
                 std::uint8_t data2 = 0);
    // A System Exclusive message (F0 ... F7), copied.
    void addSysex(VstInt32 offset, const std::uint8_t* data, std::size_t length);
    void clear();

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The list as the plug-in receives it; valid until the next add or clear.
    VstEvents* list();

private:
    // Storage big enough for either record kind.
    struct alignas(8) Slot {
        unsigned char bytes[sizeof(VstMidiSysexEvent)];
    };

    Slot& nextSlot();

    std::size_t count_ = 0;
    std::vector<Slot> slots_;
    std::vector<std::size_t> sysexOffset_;   // per slot: offset into sysexData_, or npos
    std::vector<char> sysexData_;
    std::size_t sysexUsed_ = 0;
    // VstEvents header followed by the pointer array, as one block.
    std::vector<std::uintptr_t> header_;
};

}  // namespace vsthost
