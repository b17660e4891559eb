#pragma once

// A panel image: a PNG from the plug-in bundle's resources, either one
// picture or a filmstrip of equally tall frames stacked top to bottom, of
// which one is shown according to a value. The manager's image list owns the
// graphics; controls only point to them.

#include <string>

#include "CAUGui/CAUGuiItem.h"
#include "CAUGui/eRect.h"

// An image is decoded when it is first drawn (its size comes from the PNG's
// header), and each file once per process: every graphic of that file, in
// every editor and every reopening, shares the decoded picture.
class CAUGuiGraphic : public CAUGuiItem {
public:
    explicit CAUGuiGraphic(const char* name);
    // frames below 2 count as 1.
    CAUGuiGraphic(const char* name, unsigned int frames);
    ~CAUGuiGraphic() override;

    virtual bool isAnim() const { return frames_ != 1; }
    // Decodes the picture on first use; null when the file cannot be decoded.
    virtual CGImageRef getImage() const;
    // Whether the picture was asked for yet.
    bool isDecoded() const { return decoded_; }
    virtual unsigned int getFrames() const { return frames_; }
    // Pixel width; 0 without image (from the header: a PNG that fails to
    // decode later keeps its size and draws nothing).
    virtual unsigned int getWidth() const;
    // Frame height; 1 without image.
    virtual unsigned int getHeight() const { return frameHeight_; }
    // Draws into r (panel coordinates); a filmstrip shows frame
    // (frames - 1) x value (value limited to 0..1), scaled so one frame fills r.
    virtual void draw(CGContextRef ctx, unsigned int viewHeight, eRect* r, float value);

    // The decoded PNG resource `name`, or null (missing, unreadable, not a
    // PNG); from the process's shared images when that file was decoded before.
    static CGImageRef loadImagePNG(const char* name);
    // How many PNG files this process decoded (each file once while unchanged).
    static unsigned long decodeCount();

    // The bundle identifier the images are looked up by.
    static const char* bundleIdentifier();
    // The folder the images are looked up in (empty when the code's own
    // bundle is unknown).
    static std::string resourceFolder();

protected:
    // The strip frame for value (0..frames - 1; 0 for NaN).
    unsigned int frameFor(float value) const;

private:
    std::string path_;  // the resource's file; empty when it has none
    mutable CGImageRef image_ = nullptr;
    mutable bool decoded_ = false;
    unsigned int width_ = 0;
    unsigned int frames_ = 1;
    unsigned int frameHeight_ = 1;
};
