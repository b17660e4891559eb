/*
 * Lets toolkit tests drive a manager, client and pane without a window or a real plug-in. A
 * TestPanel first makes sure the generated PNGs are in place, then wires manager, client and view
 * around a FakePluginLink, which serves parameter rows from memory and records the values and
 * mappings sent to it. Drawing tests take a snapshot, act on the panel and hand that snapshot to
 * the comparison functions, which read the view's live pixels. The damage comparison has to run
 * before redrawAll, because that clears the damage list.
 */
#include "tests/toolkit/toolkit_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>

#include "platform/coregraphics/CoreGraphics.h"

namespace fs = std::filesystem;

ParInfoRecord makeRow(const char* name, float minimum, float maximum, float defaultValue,
                      unsigned flags)
{
    ParInfoRecord row{};
    std::snprintf(row.name, sizeof row.name, "%s", name);
    std::snprintf(row.name2, sizeof row.name2, "%s", name);
    row.minValue = minimum;
    row.maxValue = maximum;
    row.defaultValue = defaultValue;
    row.flags = flags;
    return row;
}

FakePluginLink::FakePluginLink() = default;

ParInfoRecord FakePluginLink::getParamInfo(int id)
{
    // Uses find, not the index operator, so asking for an unknown id adds nothing to rows.
    auto found = rows.find(id);
    if (found != rows.end())
        return found->second;
    char name[32];
    std::snprintf(name, sizeof name, "Param %d", id);
    return makeRow(name, 0, 1, 0.5f);
}

midi_map_collection* FakePluginLink::getMidiMapInfo()
{
    // Gives the address of a zeroed private buffer as a non-null handle. No collection object is
    // built there, so nothing may be read through it.
    return reinterpret_cast<midi_map_collection*>(opaqueCollection_);
}

// Each mapped id yields the same record address, so the result tells mapped from unmapped but not
// which id was asked. lastLookup keeps the id, even when the lookup fails.
controller_map* FakePluginLink::findControllerMap(int parameterId)
{
    lastLookup = parameterId;
    return mappedIds.count(parameterId) ? reinterpret_cast<controller_map*>(opaqueRecord_) : nullptr;
}

void FakePluginLink::mapController(long controller, int channel, int parameterId, int sources,
                                   const float ranges[8], const int curvesAndInverts[8])
{
    Mapping m{controller, channel, parameterId, sources, {}, {}};
    // An array parameter is really a pointer, so the byte count has to come from the member array.
    // The caller must supply eight readable elements in each array.
    std::memcpy(m.ranges, ranges, sizeof m.ranges);
    std::memcpy(m.ints, curvesAndInverts, sizeof m.ints);
    mappings.push_back(m);
}

namespace {

struct Bitmap {
    explicit Bitmap(int w, int h) : ctx(CGBitmapContextCreateARGB(w, h)), width(w), height(h) {}
    ~Bitmap() { CGContextRelease(ctx); }
    // Fills panel-style rectangle (y from the top) with an ARGB colour.
    void fill(int x, int y, int w, int h, std::uint32_t argb)
    {
        CGContextSetRGBFillColor(ctx, red(argb) / 255.0, green(argb) / 255.0, blue(argb) / 255.0,
                                 alpha(argb) / 255.0);
        // Core Graphics counts y from the bottom, so the rectangle is flipped: y 3 and height 19
        // in a 43 high bitmap give 43 - 3 - 19 = 21 as its lower edge.
        CGContextFillRect(ctx, CGRectMake(x, height - y - h, w, h));
    }
    bool write(const std::string& path) { return CGBitmapContextWritePNG(ctx, path.c_str()); }
    CGContextRef ctx;
    int width;
    int height;
};

void writeNeedle(const std::string& path)
{
    // 43 x 43 like the knob, transparent, a black needle from the centre up.
    Bitmap b(43, 43);
    b.fill(20, 3, 3, 19, 0xFF101010);
    b.write(path);
}

void writeSwitch(const std::string& path)
{
    // Three 24 x 24 frames: a dark plate with a light marker low, middle, high.
    Bitmap b(24, 72);
    for (int frame = 0; frame < 3; ++frame) {
        b.fill(0, 24 * frame, 24, 24, 0xFF202020);
        // The marker's top inside its frame is 16, 10 and 4 for frames 0, 1 and 2, so it climbs as
        // the frame number grows.
        b.fill(4, 24 * frame + 16 - 6 * frame, 16, 4, 0xFFE0E0E0);
    }
    b.write(path);
}

void writeDial(const std::string& path)
{
    Bitmap b(43, 43);
    CGContextSetRGBFillColor(b.ctx, 0.85, 0.85, 0.8, 1);
    CGContextFillRect(b.ctx, CGRectMake(3, 3, 37, 37));
    CGContextSetRGBStrokeColor(b.ctx, 0.2, 0.2, 0.2, 1);
    CGContextSetLineWidth(b.ctx, 2);
    // Tick marks every 45 degrees of the 270 degree sweep.
    for (int k = 0; k <= 6; ++k) {
        // Sine goes to x and cosine to y, so the angle runs clockwise from straight up: k = 0
        // gives -135 degrees, k = 3 gives 0 and k = 6 gives 135.
        const double a = -0.75 * std::numbers::pi + k * std::numbers::pi / 4;
        const CGPoint pts[2] = {{21.5 + 15 * std::sin(a), 21.5 + 15 * std::cos(a)},
                                {21.5 + 20 * std::sin(a), 21.5 + 20 * std::cos(a)}};
        CGContextStrokeLineSegments(b.ctx, pts, 2);
    }
    b.write(path);
}

void writePanelBackground(const std::string& path)
{
    Bitmap b(1010, 623);
    b.fill(0, 0, 1010, 623, 0xFF3C3C46);
    // Section plates so positions are easy to see in the demo picture.
    const std::uint32_t plates[] = {0xFF50505F, 0xFF46505A, 0xFF55504B};
    for (int i = 0; i < 3; ++i)
        b.fill(10 + i * 333, 10, 323, 603, plates[i]);
    b.write(path);
}

}  // namespace

bool writeBandedPNG(const std::string& path, int width, int height,
                    const std::vector<std::uint32_t>& bands)
{
    Bitmap b(width, height);
    const int n = int(bands.size());
    for (int i = 0; i < n; ++i) {
        // Each band ends where the next begins, so rounding leaves no gap or overlap: 10 rows in 3
        // bands split at 0, 3, 6 and 10.
        const int top = height * i / n;
        const int bottom = height * (i + 1) / n;
        b.fill(0, top, width, bottom - top, bands[i]);
    }
    return b.write(path);
}

const std::string& fixtureResources()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/sorvelin-toolkit-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        std::string dir = made ? made : "/tmp";
        const auto at = [&](const char* name) { return dir + "/" + name; };
        writeBandedPNG(at("strip3.png"), 20, 60, {kRed, kGreen, kBlue});
        writeBandedPNG(at("led2.png"), 12, 24, {0xFF303030, 0xFFFF3030});
        writeBandedPNG(at("single40.png"), 10, 40, {kWhite});
        writeSwitch(at("switch3.png"));
        writeBandedPNG(at("toggle2.png"), 20, 40, {0xFF303030, 0xFFFFD040});
        writeBandedPNG(at("button2.png"), 60, 40, {0xFFB0B0B0, 0xFF707070});
        writeBandedPNG(at("vert_knob.png"), 20, 10, {0xFFE0E0E0, 0xFF202020, 0xFFE0E0E0});
        writeBandedPNG(at("horz_knob.png"), 10, 20, {0xFFE0E0E0});
        writeBandedPNG(at("slider_track.png"), 20, 120, {0xFF202020});
        writeBandedPNG(at("led_front.png"), 328, 10, {0xFF20E040});
        writeBandedPNG(at("led_back.png"), 164, 10, {0xFF102010});
        writeBandedPNG(at("arrow.png"), 16, 16, {0xFFFFFFFF});
        writeBandedPNG(at("menu_left.png"), 6, 20, {0xFF505050});
        writeBandedPNG(at("menu_right.png"), 18, 20, {0xFF303030});
        writeBandedPNG(at("menu_center.png"), 10, 20, {0xFF404040});
        writeBandedPNG(at("dialog_bg.png"), 40, 40, {0xFF283C50});
        writeNeedle(at("needle.png"));
        writeDial(at("dial.png"));
        writePanelBackground(at("panel_bg.png"));
        if (FILE* f = std::fopen(at("not_a_png.png").c_str(), "w")) {
            std::fputs("this is text, not an image\n", f);
            std::fclose(f);
        }
        ::setenv("SORVELIN_RESOURCES_DIR", dir.c_str(), 1);
        // Removed at exit; the path is kept apart from this string, which is
        // destroyed before the handler runs.
        static char removeAtExit[512];
        std::snprintf(removeAtExit, sizeof removeAtExit, "%s", dir.c_str());
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(removeAtExit, ignored);
        });
        return dir;
    }();
    return folder;
}

TestPanel::TestPanel()
{
    // Has to come first: the graphic below is named without a folder, so the resources variable
    // must already be set.
    fixtureResources();
    man = new CAUGuiMan(&link, nullptr, 0, 0);
    client = new CAUGuiViewClient(man);
    view.setClient(client);
    man->setCocoaWindow(view.handle());
    background = new CAUGuiGraphic("panel_bg.png");
    man->addImage(background);
    eRect r(0, 0, 1010, 623);
    root = new CAUGuiPane(man, &r, background);
    man->addCtrl(root);
    man->setTopPane(root);
}

void TestPanel::showIn(NativeHostView* other)
{
    NativeHostView* target = other ? other : &view;
    view.setClient(nullptr);
    if (other)
        other->setClient(client);
    else
        view.setClient(client);
    man->setCocoaWindow(target->handle());
    // The destructor calls into this view, so it must still be alive then, unless a later showIn
    // has replaced it.
    shownIn_ = other;
}

// Views let go of the client before it is deleted, and the client goes before the manager it was
// built on. The link is a member and outlives both.
TestPanel::~TestPanel()
{
    if (shownIn_)
        shownIn_->setClient(nullptr);
    view.setClient(nullptr);
    delete client;
    delete man;
}

CAAUParameter TestPanel::param(int id)
{
    return CAAUParameter(&link, id);
}

void TestPanel::redrawAll()
{
    view.drawRect(CGRectMake(0, 0, 1010, 623));
    view.clearDamage();
}

namespace {

const std::uint32_t* pixelsOf(HeadlessHostView& view, size_t& stride)
{
    // Rows may be padded, so the stride is taken from the context and turned from bytes into
    // pixels.
    stride = CGBitmapContextGetBytesPerRow(view.context()) / sizeof(std::uint32_t);
    return CGBitmapContextGetData(view.context());
}

}  // namespace

std::vector<std::uint32_t> snapshot(HeadlessHostView& view)
{
    size_t stride;
    const std::uint32_t* data = pixelsOf(view, stride);
    std::vector<std::uint32_t> pixels;
    pixels.reserve(size_t(view.width()) * view.height());
    // Copies width pixels from each row and drops any padding, so pixel (h, v) ends up at v *
    // width + h.
    for (int v = 0; v < view.height(); ++v)
        pixels.insert(pixels.end(), data + v * stride, data + v * stride + view.width());
    return pixels;
}

// The snapshot must come from a view of the same size, as it is indexed by the current width and
// height without a check.
int changedPixels(HeadlessHostView& view, const std::vector<std::uint32_t>& before)
{
    size_t stride;
    const std::uint32_t* data = pixelsOf(view, stride);
    int changed = 0;
    for (int v = 0; v < view.height(); ++v)
        for (int h = 0; h < view.width(); ++h)
            changed += data[v * stride + h] != before[size_t(v) * view.width() + h];
    return changed;
}

// A result above zero means that pixels changed without being reported as damage, so a partial
// redraw would miss them.
int changedOutsideDamage(HeadlessHostView& view, const std::vector<std::uint32_t>& before)
{
    size_t stride;
    const std::uint32_t* data = pixelsOf(view, stride);
    int outside = 0;
    for (int v = 0; v < view.height(); ++v)
        for (int h = 0; h < view.width(); ++h)
            if (data[v * stride + h] != before[size_t(v) * view.width() + h] && !view.isDamaged(h, v))
                ++outside;
    return outside;
}
