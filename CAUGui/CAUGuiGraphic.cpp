/*
 * Finds a PNG in the plug-in bundle, reads its size from the header when the graphic is built, and
 * decodes it the first time the picture is asked for. Decoded pictures sit in a map shared by the
 * process, keyed by path and guarded by one lock. The map holds one reference to each picture and
 * every graphic holds its own, so either can let go first. Drawing picks a strip frame by clipping
 * to the target and shifting the whole strip behind it.
 */
#include "CAUGui/CAUGuiGraphic.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/corefoundation/CoreFoundation.h"

#ifndef SORVELIN_BUNDLE_IDENTIFIER
#define SORVELIN_BUNDLE_IDENTIFIER "com.nimbrel.SorvelinMk7"
#endif

CAUGuiGraphic::CAUGuiGraphic(const char* name) : CAUGuiGraphic(name, 1) {}

namespace {

// The bundle the images are looked up in (the code's own).
CFBundleRef ownBundle()
{
    CFStringRef identifier = CFStringCreateWithCString(nullptr, CAUGuiGraphic::bundleIdentifier(),
                                                       kCFStringEncodingASCII);
    // This call returns a bundle the caller does not own, so only the identifier string is
    // released.
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
    CFRelease(identifier);
    return bundle;
}

// The resource's file in the plug-in bundle, or "" when there is none.
std::string resourcePath(const char* name)
{
    if (!name)
        return {};
    CFBundleRef bundle = ownBundle();
    if (!bundle)
        return {};
    CFStringRef resource = CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII);
    if (!resource)
        return {};
    CFURLRef url = CFBundleCopyResourceURL(bundle, resource, nullptr, nullptr);
    CFRelease(resource);
    if (!url)
        return {};
    char path[4096] = {};
    const bool found = CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path);
    CFRelease(url);
    return found ? std::string(path) : std::string();
}

// Width and height from a PNG's signature and header chunk; false when the
// file is not a PNG.
bool readPngSize(const std::string& path, unsigned int* width, unsigned int* height)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The 24 bytes are the 8-byte signature, the chunk's length and type at 8 and 12, then width
    // at 16 and height at 20.
    unsigned char head[24];
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    const bool read = std::fread(head, 1, sizeof head, f) == sizeof head;
    std::fclose(f);
    if (!read || std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return false;
    // PNG stores integers with the highest byte first: 00 00 01 2C reads as 300.
    const auto be32 = [](const unsigned char* p) {
        return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | unsigned(p[3]);
    };
    *width = be32(head + 16);
    *height = be32(head + 20);
    return *width > 0 && *height > 0;
}

// The process's decoded pictures, by file; a file that changed on disk (its
// time or size) is decoded again.
struct DecodedImage {
    long long modified;
    long long size;
    CGImageRef image;
};
std::mutex decodedLock;
std::map<std::string, DecodedImage>& decodedImages()
{
    static auto* images = new std::map<std::string, DecodedImage>;  // kept to the end of the process
    return *images;
}
std::atomic<unsigned long> decodes{0};

CGImageRef sharedImage(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return nullptr;
    const long long modified = (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    // Held through lookup, decoding and insertion, so two threads that want the same file decode
    // it once.
    std::lock_guard<std::mutex> lock(decodedLock);
    auto& images = decodedImages();
    auto it = images.find(path);
    // A hit needs both time and size unchanged. The caller gets a reference of its own and must
    // release it.
    if (it != images.end() && it->second.modified == modified && it->second.size == info.st_size)
        return CGImageRetain(it->second.image);
    CGDataProviderRef provider = CGDataProviderCreateWithFilename(path.c_str());
    if (!provider)
        return nullptr;
    CGImageRef image = CGImageCreateWithPNGDataProvider(provider, nullptr, false, kCGRenderingIntentDefault);
    CGDataProviderRelease(provider);
    ++decodes;
    // A failed decode leaves an older entry for this path in the map, while the caller gets null.
    if (!image)
        return nullptr;
    // Drops only the map's reference to the outdated picture. Graphics that already hold it go on
    // drawing it until they are destroyed.
    if (it != images.end())
        CGImageRelease(it->second.image);
    images[path] = DecodedImage{modified, (long long)info.st_size, image};
    // The reference from creation now belongs to the map, so the caller needs a second one.
    return CGImageRetain(image);
}

}  // namespace

CAUGuiGraphic::CAUGuiGraphic(const char* name, unsigned int frames)
    : path_(resourcePath(name)), frames_(frames >= 2 ? frames : 1)
{
    setType(kCAUGuiGraphicType);
    unsigned int height = 0;
    if (readPngSize(path_, &width_, &height)) {
        // Whole rows only: 100 rows in 3 frames give a frame height of 33.
        frameHeight_ = height / frames_;
        if (frameHeight_ == 0)
            frameHeight_ = 1;  // more frames than pixel rows
    } else {
        width_ = 0;
        decoded_ = true;  // nothing to decode
    }
}

CAUGuiGraphic::~CAUGuiGraphic()
{
    CGImageRelease(image_);
}

CGImageRef CAUGuiGraphic::getImage() const
{
    if (!decoded_) {
        // Set before decoding, so a file that fails is not tried again at every draw.
        decoded_ = true;
        image_ = sharedImage(path_);
    }
    return image_;
}

std::string CAUGuiGraphic::resourceFolder()
{
    return CFBundleResourceFolderPath(ownBundle());
}

const char* CAUGuiGraphic::bundleIdentifier()
{
    return SORVELIN_BUNDLE_IDENTIFIER;
}

CGImageRef CAUGuiGraphic::loadImagePNG(const char* name)
{
    return sharedImage(resourcePath(name));
}

unsigned long CAUGuiGraphic::decodeCount()
{
    return decodes.load();
}

unsigned int CAUGuiGraphic::getWidth() const
{
    return width_;
}

unsigned int CAUGuiGraphic::frameFor(float value) const
{
    if (std::isnan(value) || value <= 0)
        return 0;
    if (value >= 1)
        return frames_ - 1;
    // Truncates, so the last frame appears only at 1. With 31 frames, 0.5 gives frame 15 and 0.99
    // gives 29.
    return unsigned(float(frames_ - 1) * value);
}

void CAUGuiGraphic::draw(CGContextRef ctx, unsigned int viewHeight, eRect* r, float value)
{
    if (!getImage())
        return;
    CGRect clip;
    r->to(&clip, viewHeight);
    CGRect destination = clip;
    if (frames_ > 1) {
        const unsigned int frame = frameFor(value);
        destination.size.height = double(frames_) * r->height;
        // Frame 0 is at the top of the strip and y points up, so the strip starts below the target
        // by the frames that follow the wanted one. With 4 frames, a target 20 high and frame 1,
        // the strip is 80 high and starts 40 lower, which brings frame 1 into the clip.
        destination.origin.y = clip.origin.y - double(frames_ - 1 - frame) * r->height;
    }
    // The saved state keeps this clip from limiting whatever is drawn next.
    CGContextSaveGState(ctx);
    CGContextClipToRect(ctx, clip);
    CGContextDrawImage(ctx, destination, image_);
    CGContextRestoreGState(ctx);
}
