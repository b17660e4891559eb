/*
 * Implements a small part of Core Foundation's C interface on C++ objects: data, numbers,
 * booleans, arrays, dictionaries and the bridge between CF strings and std::string. Create
 * functions return new objects that the caller releases. Dictionaries retain what they store and
 * release it when destroyed, while arrays do so only when their callbacks ask for it. Lookups hand
 * back borrowed pointers, valid while the container keeps the entry. Type checks go through
 * CFGetTypeID, which gives 0 for null, so a null object fails them like one of the wrong type.
 */
#include "platform/corefoundation/CFCollections.h"

#include <cmath>
#include <cstring>

const CFArrayCallBacks kCFTypeArrayCallBacks{1};
// The dictionary callbacks exist to be passed in, but CFDictionaryCreateMutable ignores them: its
// entries are retained in any case. Only the array's are read.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{1};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{1};

namespace {

// Booleans live for the whole process: their count never reaches zero.
CFBooleanObject* makeBoolean(bool value)
{
    auto* b = new CFBooleanObject;
    b->value = value;
    b->retainCount = 1 << 30;
    return b;
}

}  // namespace

const CFBooleanRef kCFBooleanTrue = makeBoolean(true);
const CFBooleanRef kCFBooleanFalse = makeBoolean(false);

CFTypeID CFGetTypeID(CFTypeRef object)
{
    return object ? object->typeID() : 0;
}

CFIndex CFGetRetainCount(CFTypeRef object)
{
    return object ? object->retainCount : 0;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length)
{
    // A null pointer is accepted with length 0 and gives an empty object.
    if (length < 0 || (length > 0 && !bytes))
        return nullptr;
    auto* data = new CFDataObject;
    data->bytes.assign(bytes, bytes + length);
    return data;
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity)
{
    auto* data = new CFDataObject;
    // The capacity only reserves memory; appending past it is allowed.
    if (capacity > 0)
        data->bytes.reserve(static_cast<size_t>(capacity));
    return data;
}

void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length)
{
    if (data && bytes && length > 0)
        data->bytes.insert(data->bytes.end(), bytes, bytes + length);
}

CFIndex CFDataGetLength(CFDataRef data)
{
    return data ? static_cast<CFIndex>(data->bytes.size()) : 0;
}

// The pointer is borrowed, and appending to the data may move the bytes and leave it dangling.
const UInt8* CFDataGetBytePtr(CFDataRef data)
{
    return data ? data->bytes.data() : nullptr;
}

// Integers are widened into integer and floats into real, with isReal recording which one counts.
// The pointer must refer to a value of exactly the given type. An unknown type gives null.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value)
{
    if (!value)
        return nullptr;
    auto* n = new CFNumberObject;
    switch (type) {
    case kCFNumberSInt32Type: n->integer = *static_cast<const int32_t*>(value); break;
    case kCFNumberSInt64Type: n->integer = *static_cast<const int64_t*>(value); break;
    case kCFNumberFloat32Type:
        n->isReal = true;
        n->real = *static_cast<const float*>(value);
        break;
    case kCFNumberFloat64Type:
        n->isReal = true;
        n->real = *static_cast<const double*>(value);
        break;
    default:
        delete n;
        return nullptr;
    }
    return n;
}

Boolean CFNumberIsFloatType(CFNumberRef number)
{
    return number && number->isReal;
}

// Converts to the requested type and reports whether the value survived. For the integer types a
// result is written even when the call returns false, so callers that need an exact value must
// test the return. Both float types report true, even where a float can't hold the value exactly.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value)
{
    if (!number || !value)
        return false;
    const double asReal = number->isReal ? number->real : static_cast<double>(number->integer);
    switch (type) {
    case kCFNumberSInt32Type: {
        // Limits a real to the 32-bit range before the cast, which is undefined outside it: 3e9 is
        // stored as 2147483647 and reported as false. NaN and the infinities become 0.
        const double clamped = std::isfinite(asReal) ? std::fmax(-2147483648.0, std::fmin(2147483647.0, asReal)) : 0.0;
        *static_cast<int32_t*>(value) = number->isReal ? static_cast<int32_t>(clamped) : static_cast<int32_t>(number->integer);
        // A real must be both in range and whole: 2.5 stores 2 and returns false.
        return number->isReal ? clamped == asReal && std::trunc(asReal) == asReal
                              : number->integer >= INT32_MIN && number->integer <= INT32_MAX;
    }
    case kCFNumberSInt64Type: {
        // Copied directly and not through asReal, since a double can't represent every integer
        // beyond 2^53.
        if (!number->isReal) {
            *static_cast<int64_t*>(value) = number->integer;
            return true;
        }
        // 2^63 itself is out of range; a cast from beyond it is undefined.
        const bool inRange = asReal >= -9223372036854775808.0 && asReal < 9223372036854775808.0;
        *static_cast<int64_t*>(value) = inRange ? static_cast<int64_t>(asReal)
                                        : std::isnan(asReal) ? 0
                                        : asReal < 0         ? INT64_MIN
                                                             : INT64_MAX;
        // 3.0 returns true; 3.7 stores 3 and returns false.
        return inRange && std::trunc(asReal) == asReal;
    }
    case kCFNumberFloat32Type:
        *static_cast<float*>(value) = static_cast<float>(asReal);
        return true;
    case kCFNumberFloat64Type:
        *static_cast<double*>(value) = asReal;
        return true;
    default:
        return false;
    }
}

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    return boolean && boolean->value;
}

CFArrayObject::~CFArrayObject()
{
    if (retainsValues)
        for (const void* v : values)
            CFRelease(static_cast<CFTypeRef>(v));
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks* callBacks)
{
    auto* array = new CFArrayObject;
    // Without retaining callbacks the array holds bare pointers, and the caller has to keep the
    // values alive. The flag is fixed here, so appending and destruction agree on it.
    array->retainsValues = callBacks && callBacks->retainsObjects;
    if (capacity > 0)
        array->values.reserve(static_cast<size_t>(capacity));
    return array;
}

CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex count,
                         const CFArrayCallBacks* callBacks)
{
    CFMutableArrayRef array = CFArrayCreateMutable(allocator, count, callBacks);
    // Filling through CFArrayAppendValue applies the retain rule to each value. A count of 0 or
    // less never reads values.
    for (CFIndex i = 0; i < count; ++i)
        CFArrayAppendValue(array, values[i]);
    return array;
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value)
{
    if (!array)
        return;
    if (array->retainsValues)
        CFRetain(static_cast<CFTypeRef>(value));
    array->values.push_back(value);
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return array ? static_cast<CFIndex>(array->values.size()) : 0;
}

// The result is not retained, and an index out of range gives null.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    if (!array || index < 0 || index >= static_cast<CFIndex>(array->values.size()))
        return nullptr;
    return array->values[static_cast<size_t>(index)];
}

CFDictionaryObject::~CFDictionaryObject()
{
    for (auto& [key, value] : entries) {
        CFRelease(key);
        CFRelease(value);
    }
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*)
{
    auto* d = new CFDictionaryObject;
    if (capacity > 0)
        d->entries.reserve(static_cast<size_t>(capacity));
    return d;
}

// Adds an entry or replaces the value of an equal key. A null value or a key that isn't a string
// is ignored without a report.
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value)
{
    auto keyString = static_cast<CFStringRef>(static_cast<CFTypeRef>(key));
    if (!dictionary || CFGetTypeID(keyString) != kCFTypeIDString || !value)
        return;
    // The new value is retained before the old one is released. If both are the same object and
    // the dictionary holds its last reference, the other order would destroy it.
    CFRetain(static_cast<CFTypeRef>(value));
    for (auto& entry : dictionary->entries) {
        // Keys match by content, so a different string object with the same text finds the entry.
        // The key already stored stays, and the new one is not retained.
        if (CFStringEqual(entry.first, keyString)) {
            CFRelease(entry.second);
            entry.second = static_cast<CFTypeRef>(value);
            return;
        }
    }
    CFRetain(keyString);
    dictionary->entries.emplace_back(keyString, static_cast<CFTypeRef>(value));
}

// Walks the entries in order, so the cost grows with their number. The value returned is borrowed.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key)
{
    auto keyObject = static_cast<CFTypeRef>(key);
    if (!dictionary || CFGetTypeID(keyObject) != kCFTypeIDString)
        return nullptr;
    auto keyString = static_cast<CFStringRef>(keyObject);
    for (const auto& entry : dictionary->entries)
        if (CFStringEqual(entry.first, keyString))
            return entry.second;
    return nullptr;
}

CFTypeRef CFDictionaryGetValueOfType(CFDictionaryRef dictionary, const void* key, CFTypeID type)
{
    auto value = static_cast<CFTypeRef>(CFDictionaryGetValue(dictionary, key));
    // A missing key gives type 0 and ends as null, just like a value of another type.
    return CFGetTypeID(value) == type ? value : nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary)
{
    return dictionary ? static_cast<CFIndex>(dictionary->entries.size()) : 0;
}

// Null and objects that aren't strings give an empty string, so the result alone can't tell them
// from a string that is empty.
std::string CFStringToStdString(CFStringRef string)
{
    return string && CFGetTypeID(string) == kCFTypeIDString ? string->utf8 : std::string();
}

CFStringRef CFStringCreateWithStdString(const std::string& utf8)
{
    auto* s = new CFStringObject;
    s->utf8 = utf8;
    return s;
}

Boolean CFStringEqual(CFStringRef a, CFStringRef b)
{
    // Compares the UTF-8 bytes, so the same letter composed differently is not equal. Two nulls
    // are not equal either.
    return a && b && CFGetTypeID(a) == kCFTypeIDString && CFGetTypeID(b) == kCFTypeIDString && a->utf8 == b->utf8;
}
