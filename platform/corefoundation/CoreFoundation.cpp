/*
 * Implements reference counting, text conversion between a caller's encoding and stored UTF-8, and
 * the lookup of resource files beside the code. Strings are checked or converted when created from
 * C text and again when copied out. A bundle starts from a file path found through dladdr or
 * /proc/self/exe; the file's stem becomes its identifier and the file's folder is where resources
 * are searched by default. Bundles live in function statics and are handed out without a reference
 * for the caller, whereas created strings and copied URLs start with one that the caller must
 * release.
 */
#include "platform/corefoundation/CoreFoundation.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/corefoundation/MacRoman.h"

namespace {

// One lock guards the retain counts of all objects, so it is held only for the count itself.
std::mutex retainMutex;

std::string realPathOf(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

std::string runningProgramPath()
{
    char buffer[PATH_MAX];
    // readlink writes no terminator, so a byte is kept free for the one added below.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    buffer[n] = 0;
    return buffer;
}

// The file holding this code: the plug-in's shared library, or the program
// when the layer is linked into an executable.
std::string ownCodePath()
{
    Dl_info info{};
    // dladdr names the file that holds this very function, so a copy linked into a plug-in finds
    // the plug-in and not the host. A name without a slash says nothing of its folder, so the
    // program's path is used instead.
    if (::dladdr(reinterpret_cast<void*>(&CFBundleGetBundleWithIdentifier), &info) &&
        info.dli_fname && std::strchr(info.dli_fname, '/'))
        return realPathOf(info.dli_fname);
    return runningProgramPath();
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string stemOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Only the last extension goes ("a.so.1" gives "a.so"), and a leading dot counts as part of
    // the name (".cfg" stays ".cfg").
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

bool isDirectory(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A resource name or folder may not leave the resources folder.
bool isSafeRelativePath(const std::string& p)
{
    if (p.empty() || p[0] == '/')
        return false;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        // Whole parts are compared, so "a/../b" is refused while "a..b" passes.
        const std::string part = p.substr(start, end - start);
        if (part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The identifier is the file's stem ("SorvelinMk7" for SorvelinMk7.so).
CFBundleObject* makeBundle(std::string path)
{
    if (path.empty())
        return nullptr;
    auto* bundle = new CFBundleObject;
    bundle->executablePath = std::move(path);
    auto* identifier = new CFStringObject;
    identifier->utf8 = stemOf(bundle->executablePath);
    bundle->identifier = identifier;
    return bundle;
}

// Keeps a bundle for as long as the code that made it is loaded: a plug-in
// unloaded by its host frees it with its other statics.
struct BundleHolder {
    CFBundleObject* bundle;
    ~BundleHolder()
    {
        // Deletes directly, whatever the retain counts say, so a bundle or identifier pointer must
        // not be used once the statics are gone.
        if (bundle) {
            delete bundle->identifier;
            delete bundle;
        }
    }
};

}  // namespace

CFTypeRef CFRetain(CFTypeRef object)
{
    if (object) {
        std::lock_guard<std::mutex> lock(retainMutex);
        ++object->retainCount;
    }
    return object;
}

void CFRelease(CFTypeRef object)
{
    if (!object)
        return;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(retainMutex);
        last = --object->retainCount == 0;
    }
    // Deleted after the lock is given up: a destructor that calls CFRelease would otherwise lock
    // the same non-recursive mutex again in one thread.
    if (last)
        delete object;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    if (!text)
        return nullptr;
    const std::string_view view(text);
    auto* string = new CFStringObject;
    switch (encoding) {
    case kCFStringEncodingASCII:
        for (char c : view) {
            if (static_cast<unsigned char>(c) > 127) {
                delete string;
                return nullptr;
            }
        }
        string->utf8 = view;
        break;
    // The table covers each byte value, so unlike the other two encodings this one can't fail.
    case kCFStringEncodingMacRoman:
        string->utf8 = macRomanToUtf8(view);
        break;
    case kCFStringEncodingUTF8:
        if (!isValidUtf8(view)) {
            delete string;
            return nullptr;
        }
        string->utf8 = view;
        break;
    default:
        delete string;
        return nullptr;
    }
    return string;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding)
{
    if (!buffer || bufferSize <= 0)
        return false;
    // Emptied first, so that each later failure leaves a terminated empty string.
    buffer[0] = 0;
    if (!string)
        return false;
    std::string converted;
    switch (encoding) {
    case kCFStringEncodingUTF8:
        converted = string->utf8;
        break;
    case kCFStringEncodingMacRoman:
        if (!utf8ToMacRoman(string->utf8, converted))
            return false;
        break;
    case kCFStringEncodingASCII:
        for (char c : string->utf8)
            if (static_cast<unsigned char>(c) > 127)
                return false;
        converted = string->utf8;
        break;
    default:
        return false;
    }
    // The terminator needs a byte too: 4 bytes of text fail in a buffer of 4 and fit in one of 5.
    if (CFIndex(converted.size()) >= bufferSize)
        return false;
    std::memcpy(buffer, converted.c_str(), converted.size() + 1);
    return true;
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID)
{
    if (!bundleID)
        return nullptr;
    // Made once and kept while the code is loaded, as bundles are.
    static const BundleHolder own{makeBundle(ownCodePath())};
    return own.bundle;
}

CFBundleRef CFBundleGetMainBundle()
{
    static const BundleHolder main{makeBundle(runningProgramPath())};
    return main.bundle;
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle)
{
    return bundle ? bundle->identifier : nullptr;
}

std::string CFBundleResourceFolderPath(CFBundleRef bundle)
{
    if (!bundle)
        return {};
    if (const char* overridden = ::getenv("SORVELIN_RESOURCES_DIR"); overridden && *overridden)
        return overridden;
    const std::string folder = folderOf(bundle->executablePath);
    const std::string own = folder + "/" + stemOf(bundle->executablePath) + ".resources";
    if (isDirectory(own))
        return own;
    return folder + "/resources";
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef name, CFStringRef type,
                                 CFStringRef subDirName)
{
    if (!bundle || !name)
        return nullptr;
    std::string relative;
    if (subDirName && !subDirName->utf8.empty())
        relative = subDirName->utf8 + "/";
    relative += name->utf8;
    if (type && !type->utf8.empty())
        relative += "." + type->utf8;
    // By now "Views", "Main" and "png" have become "Views/Main.png". Checking the joined text
    // finds a ".." part whichever argument brought it.
    if (!isSafeRelativePath(relative))
        return nullptr;
    const std::string path = CFBundleResourceFolderPath(bundle) + "/" + relative;
    // A resource is a file, or a bundle (a folder) such as a view bundle.
    if (!isRegularFile(path) && !isDirectory(path))
        return nullptr;
    auto* url = new CFURLObject;
    url->path = path;
    return url;
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen)
{
    // A path exactly as long as the buffer is refused, since its terminator would not fit. On
    // failure the buffer is left as it was, unlike in CFStringGetCString.
    if (!url || !buffer || maxBufLen <= 0 || CFIndex(url->path.size()) >= maxBufLen)
        return false;
    std::memcpy(buffer, url->path.c_str(), url->path.size() + 1);
    return true;
}
