#pragma once

// The part of CoreFoundation the panel and the instrument call: reference-
// counted strings and URLs, text encodings (Mac Roman, ASCII, UTF-8) and
// bundles with their resources.
//
// A bundle here is the shared library (or program) that holds the calling
// code: its resources are the files in a folder beside it (see
// CFBundleGetBundleWithIdentifier). Every deliverable links this layer
// statically, so each one finds its own resources.

#include <cstdint>
#include <string>

using Boolean = bool;
using CFIndex = long;
using UInt8 = std::uint8_t;
using CFStringEncoding = std::uint32_t;

enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};

struct CFObject {
    virtual ~CFObject() = default;
    // The kind of object (the CFTypeID values of CFCollections.h).
    virtual unsigned long typeID() const = 0;
    mutable int retainCount = 1;
};

struct CFStringObject final : CFObject {
    unsigned long typeID() const override { return 7; }
    std::string utf8;
};

struct CFURLObject final : CFObject {
    unsigned long typeID() const override { return 29; }
    std::string path;  // absolute file-system path
};

struct CFBundleObject final : CFObject {
    unsigned long typeID() const override { return 31; }
    std::string executablePath;                     // the library or program holding the code
    const CFStringObject* identifier = nullptr;     // null when the bundle has none
};

using CFTypeRef = const CFObject*;
using CFStringRef = const CFStringObject*;
using CFURLRef = const CFURLObject*;
using CFBundleRef = CFBundleObject*;
struct CFAllocator;
using CFAllocatorRef = const CFAllocator*;
constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);  // null is ignored (unlike the original)

// Null when text is null or is not valid in the encoding (ASCII above 127, bad UTF-8).
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
// False (buffer empty) when the text does not fit in bufferSize bytes with its
// terminator or a character has no form in the encoding.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);

// The bundle of the code that calls: every identifier names the calling
// deliverable's own bundle (each deliverable is built with the identifier it
// looks itself up by). Null only when the code's file cannot be found.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
// The host application: the running program. Its identifier is its file name.
CFBundleRef CFBundleGetMainBundle();
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);  // not retained; null when none

// The URL of resource `name` (with `type` as extension when given, inside
// `subDirName` when given) when that file or folder exists, else null. Resources live
// in $SORVELIN_RESOURCES_DIR when it is set, else in "<stem>.resources/" beside
// the bundle's file (stem = file name without extension), else in
// "resources/" beside it. Names that climb out of the folder are refused.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef name, CFStringRef type,
                                 CFStringRef subDirName);

// The folder the bundle's resources are looked up in ("" without bundle).
std::string CFBundleResourceFolderPath(CFBundleRef bundle);

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase,
                                         UInt8* buffer, CFIndex maxBufLen);
