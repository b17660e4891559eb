#pragma once

// Property lists in their XML file form (as .aupreset files hold them), read
// and written through libplist. Kept apart from the rest of the layer so that
// only the programs that handle preset files link libplist.

#include "platform/corefoundation/CFCollections.h"

using CFPropertyListFormat = long;
enum : CFPropertyListFormat { kCFPropertyListXMLFormat_v1_0 = 100 };
using CFOptionFlags = unsigned long;
enum : CFOptionFlags { kCFPropertyListImmutable = 0 };
struct CFErrorObject;
using CFErrorRef = CFErrorObject*;

// Null when the data is not an XML property list of the supported types
// (dictionary, array, string, data, integer, real, boolean).
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error);
// The XML text of a property list; null when it holds another type.
CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef list, CFPropertyListFormat format,
                                   CFOptionFlags options, CFErrorRef* error);
