/*
 * Holds one process-wide set of modifier bits, which the native view stores with each mouse event,
 * and answers questions about a key event from that event's own fields. The two are separate:
 * GetEventParameter does not look at the shared bits.
 */
#include "platform/carbon/Carbon.h"

#include <atomic>
#include <cstring>

namespace {
// Written by the native view on the main thread as events arrive; read there too.
std::atomic<UInt32> currentModifiers{0};
}  // namespace

UInt32 GetCurrentEventKeyModifiers()
{
    return currentModifiers.load(std::memory_order_relaxed);
}

void SetCurrentEventKeyModifiers(UInt32 modifiers)
{
    currentModifiers.store(modifiers, std::memory_order_relaxed);
}

OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* actualType, UInt32 bufferSize, UInt32* actualSize,
                           void* outData)
{
    if (!event || !outData)
        return eventParameterNotFoundErr;
    if (name == kEventParamKeyMacCharCodes && desiredType == typeChar && bufferSize >= 1) {
        *static_cast<char*>(outData) = event->macCharCode;
        if (actualType)
            *actualType = typeChar;
        if (actualSize)
            *actualSize = 1;
        return noErr;
    }
    if (name == kEventParamKeyModifiers && desiredType == typeUInt32 &&
        bufferSize >= sizeof(UInt32)) {
        // Copied bytewise because a void pointer promises no alignment for a UInt32.
        std::memcpy(outData, &event->modifiers, sizeof(UInt32));
        if (actualType)
            *actualType = typeUInt32;
        if (actualSize)
            *actualSize = sizeof(UInt32);
        return noErr;
    }
    // A bufferSize of 2 for the modifiers also ends here, with outData, actualType and actualSize
    // unwritten.
    return eventParameterNotFoundErr;
}
