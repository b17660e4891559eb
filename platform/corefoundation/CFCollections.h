#pragma once

// The Core Foundation value types that saved states and presets use: data,
// numbers, booleans, arrays and dictionaries (string keys), reference counted
// like strings. Objects cross between a host and a component built from these
// same sources, so types are told apart by a tag, never by RTTI.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/corefoundation/CoreFoundation.h"

using CFTypeID = unsigned long;
enum : CFTypeID {
    kCFTypeIDString = 7,
    kCFTypeIDData = 20,
    kCFTypeIDNumber = 22,
    kCFTypeIDBoolean = 21,
    kCFTypeIDArray = 19,
    kCFTypeIDDictionary = 18,
    kCFTypeIDURL = 29,
    kCFTypeIDBundle = 31,
};

CFTypeID CFGetTypeID(CFTypeRef object);  // 0 for null
inline CFTypeID CFStringGetTypeID() { return kCFTypeIDString; }
inline CFTypeID CFDataGetTypeID() { return kCFTypeIDData; }
inline CFTypeID CFNumberGetTypeID() { return kCFTypeIDNumber; }
inline CFTypeID CFBooleanGetTypeID() { return kCFTypeIDBoolean; }
inline CFTypeID CFArrayGetTypeID() { return kCFTypeIDArray; }
inline CFTypeID CFDictionaryGetTypeID() { return kCFTypeIDDictionary; }
CFIndex CFGetRetainCount(CFTypeRef object);

// --- Data ---
struct CFDataObject final : CFObject {
    CFTypeID typeID() const override { return kCFTypeIDData; }
    std::vector<UInt8> bytes;
};
using CFDataRef = const CFDataObject*;
using CFMutableDataRef = CFDataObject*;
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);

// --- Numbers and booleans ---
using CFNumberType = long;
enum : CFNumberType {
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
};
struct CFNumberObject final : CFObject {
    CFTypeID typeID() const override { return kCFTypeIDNumber; }
    bool isReal = false;
    int64_t integer = 0;
    double real = 0.0;
};
using CFNumberRef = const CFNumberObject*;
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
// Converts to the type asked for; false when the value does not fit exactly.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
Boolean CFNumberIsFloatType(CFNumberRef number);

struct CFBooleanObject final : CFObject {
    CFTypeID typeID() const override { return kCFTypeIDBoolean; }
    bool value = false;
};
using CFBooleanRef = const CFBooleanObject*;
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// --- Arrays ---
// With &kCFTypeArrayCallBacks the array retains CF objects; with null
// callbacks it holds plain pointers it never touches (preset records).
struct CFArrayCallBacks {
    int retainsObjects;
};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
struct CFArrayObject final : CFObject {
    CFTypeID typeID() const override { return kCFTypeIDArray; }
    bool retainsValues = false;
    std::vector<const void*> values;
    ~CFArrayObject() override;
};
using CFArrayRef = const CFArrayObject*;
using CFMutableArrayRef = CFArrayObject*;
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks);
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex count,
                         const CFArrayCallBacks* callBacks);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);  // null outside the array

// --- Dictionaries (string keys, retained keys and values) ---
struct CFDictionaryKeyCallBacks {
    int retainsObjects;
};
struct CFDictionaryValueCallBacks {
    int retainsObjects;
};
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
struct CFDictionaryObject final : CFObject {
    CFTypeID typeID() const override { return kCFTypeIDDictionary; }
    std::vector<std::pair<CFStringRef, CFTypeRef>> entries;  // in insertion order
    ~CFDictionaryObject() override;
};
using CFDictionaryRef = const CFDictionaryObject*;
using CFMutableDictionaryRef = CFDictionaryObject*;
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
// Keys must be strings; a value for an existing key replaces it.
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
// The value for `key` when it is an object of type `type`, else null: a value
// read from outside is cast only once its type is known.
CFTypeRef CFDictionaryGetValueOfType(CFDictionaryRef dictionary, const void* key, CFTypeID type);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);

// A string's text as UTF-8 ("" for null).
std::string CFStringToStdString(CFStringRef string);
CFStringRef CFStringCreateWithStdString(const std::string& utf8);
// True when both are strings with the same text.
Boolean CFStringEqual(CFStringRef a, CFStringRef b);

using CFPropertyListRef = CFTypeRef;
