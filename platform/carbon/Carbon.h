#pragma once

// The few Carbon types and calls the panel uses: mouse points and rectangles,
// the current modifier keys and the character of a key event. The native view
// back end reports the modifier keys it sees with SetCurrentEventKeyModifiers.

#include <cstdint>

using UInt8 = std::uint8_t;
using UInt32 = std::uint32_t;
using SInt16 = std::int16_t;
using SInt32 = std::int32_t;
using OSStatus = std::int32_t;
using OSType = std::uint32_t;
using EventParamName = OSType;
using EventParamType = OSType;

// A mouse position: v vertical, h horizontal.
struct Point {
    short v;
    short h;
};

struct Rect {
    short top;
    short left;
    short bottom;
    short right;
};

// Modifier bits of GetCurrentEventKeyModifiers.
enum : UInt32 {
    cmdKey = 0x0100,
    shiftKey = 0x0200,
    alphaLock = 0x0400,
    optionKey = 0x0800,
    controlKey = 0x1000,
};

// noErr is shared by the Carbon and Audio Unit stand-ins.
#ifndef SORVELIN_NOERR_DEFINED
#define SORVELIN_NOERR_DEFINED
enum : OSStatus { noErr = 0 };
#endif
enum : OSStatus {
    eventParameterNotFoundErr = -9870,
    eventNotHandledErr = -9874,
};

enum : OSType {
    kEventParamKeyMacCharCodes = 0x6B636872,  // 'kchr'
    kEventParamKeyModifiers = 0x6B6D6F64,     // 'kmod'
    typeChar = 0x54455854,                    // 'TEXT'
    typeUInt32 = 0x6D61676E,                  // 'magn'
};

struct OpaqueWindowPtr;
using WindowRef = OpaqueWindowPtr*;

// A key event as the native view hands it on: its Mac Roman character and
// the modifier keys held with it.
struct OpaqueEventRef {
    char macCharCode;
    UInt32 modifiers;
};
using EventRef = OpaqueEventRef*;

UInt32 GetCurrentEventKeyModifiers();
void SetCurrentEventKeyModifiers(UInt32 modifiers);

// Reads kEventParamKeyMacCharCodes (typeChar, 1 byte) or kEventParamKeyModifiers
// (typeUInt32). Anything else, a null event or a too small buffer:
// eventParameterNotFoundErr.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* actualType, UInt32 bufferSize, UInt32* actualSize,
                           void* outData);
