#include "CAUGui/CAUGuiGraphic.h"

#include <cmath>

#include "platform/corefoundation/CoreFoundation.h"

#ifndef SORVELIN_BUNDLE_IDENTIFIER
#define SORVELIN_BUNDLE_IDENTIFIER "com.nimbrel.SorvelinMk7"
#endif

CAUGuiGraphic::CAUGuiGraphic(const char* name) : CAUGuiGraphic(name, 1) {}

CAUGuiGraphic::CAUGuiGraphic(const char* name, unsigned int frames)
    : image_(loadImagePNG(name)), frames_(frames >= 2 ? frames : 1)
{
    setType(kCAUGuiGraphicType);
    if (image_) {
        frameHeight_ = unsigned(CGImageGetHeight(image_)) / frames_;
        if (frameHeight_ == 0)
            frameHeight_ = 1;  // more frames than pixel rows
    }
}

CAUGuiGraphic::~CAUGuiGraphic()
{
    CGImageRelease(image_);
}

const char* CAUGuiGraphic::bundleIdentifier()
{
    return SORVELIN_BUNDLE_IDENTIFIER;
}

CGImageRef CAUGuiGraphic::loadImagePNG(const char* name)
{
    if (!name)
        return nullptr;
    CFStringRef identifier = CFStringCreateWithCString(nullptr, bundleIdentifier(),
                                                       kCFStringEncodingASCII);
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
    CFRelease(identifier);
    if (!bundle)
        return nullptr;
    CFStringRef resource = CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII);
    if (!resource)
        return nullptr;
    CFURLRef url = CFBundleCopyResourceURL(bundle, resource, nullptr, nullptr);
    CFRelease(resource);
    if (!url)
        return nullptr;
    CGDataProviderRef provider = CGDataProviderCreateWithURL(url);
    CFRelease(url);
    if (!provider)
        return nullptr;
    CGImageRef image = CGImageCreateWithPNGDataProvider(provider, nullptr, false,
                                                        kCGRenderingIntentDefault);
    CGDataProviderRelease(provider);
    return image;
}

unsigned int CAUGuiGraphic::getWidth() const
{
    return image_ ? unsigned(CGImageGetWidth(image_)) : 0;
}

unsigned int CAUGuiGraphic::frameFor(float value) const
{
    if (std::isnan(value) || value <= 0)
        return 0;
    if (value >= 1)
        return frames_ - 1;
    return unsigned(float(frames_ - 1) * value);
}

void CAUGuiGraphic::draw(CGContextRef ctx, unsigned int viewHeight, eRect* r, float value)
{
    if (!image_)
        return;
    CGRect clip;
    r->to(&clip, viewHeight);
    CGRect destination = clip;
    if (frames_ > 1) {
        const unsigned int frame = frameFor(value);
        destination.size.height = double(frames_) * r->height;
        destination.origin.y = clip.origin.y - double(frames_ - 1 - frame) * r->height;
    }
    CGContextSaveGState(ctx);
    CGContextClipToRect(ctx, clip);
    CGContextDrawImage(ctx, destination, image_);
    CGContextRestoreGState(ctx);
}
