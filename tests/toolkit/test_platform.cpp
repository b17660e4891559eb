// The platform stand-ins the toolkit draws and talks through: Mac Roman text,
// bundle resources, the y-up drawing context and the native view bridge.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/cocoa/CocoaBridge.h"
#include "platform/cocoa/HeadlessHostView.h"
#include "platform/corefoundation/CFCollections.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/corefoundation/MacRoman.h"
#include "platform/coregraphics/CoreGraphics.h"
#include "tests/toolkit/toolkit_support.h"

TEST(MacRoman, ConvertsBothWaysAndMarksWhatItCannotCarry)
{
    // e-acute, bullet, euro, Apple logo, plain ASCII.
    const std::string mac = "Caf\x8E \xA5 \xDB \xF0 ok";
    const std::string utf8 = macRomanToUtf8(mac);
    EXPECT_EQ(utf8, "Caf\xC3\xA9 \xE2\x80\xA2 \xE2\x82\xAC \xEF\xA3\xBF ok");
    std::string back;
    EXPECT_TRUE(utf8ToMacRoman(utf8, back));
    EXPECT_EQ(back, mac);
    // A CJK character and a broken sequence have no Mac Roman form.
    EXPECT_FALSE(utf8ToMacRoman("a\xE6\x97\xA5" "b\xC3", back));
    EXPECT_EQ(back, "a?b?");
    // Every byte survives the round trip.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += char(b);
    EXPECT_TRUE(utf8ToMacRoman(macRomanToUtf8(all), back));
    EXPECT_EQ(back, all);
}

TEST(MacRoman, BytesThatAreNotUtf8ShowAsReplacementCharacters)
{
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string bytes, shown;
    } cases[] = {
        {"plain/path.dump", "plain/path.dump"},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9"},
        {"Caf\xE9.dump", "Caf" + r + ".dump"},           // Latin-1
        {"\xFF\xFE", r + r},                             // never in UTF-8
        {"end\xC3", "end" + r},                           // cut short
        {"\xC0\xAF", r + r},                             // overlong slash
        {"\xED\xA0\x80x", r + r + r + "x"},             // a surrogate
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) {
        const std::string shown = utf8ForDisplay(c.bytes);
        EXPECT_EQ(shown, c.shown) << c.bytes;
        EXPECT_TRUE(isValidUtf8(shown)) << c.bytes;
    }
}

TEST(CFNumber, RealsReadAsWholeNumbersOnlyWhenExact)
{
    // A saved state's numbers come from the host: any real may stand where a
    // 64-bit integer is read.
    const struct {
        double real;
        bool exact;
        int64_t read;
    } cases[] = {
        {7.0, true, 7},
        {-2.5, false, -2},
        {9007199254740992.0, true, 9007199254740992},
        {-9223372036854775808.0, true, INT64_MIN},
        {9223372036854775808.0, false, INT64_MAX},
        {1e300, false, INT64_MAX},
        {-1e300, false, INT64_MIN},
        {HUGE_VAL, false, INT64_MAX},
        {-HUGE_VAL, false, INT64_MIN},
        {std::nan(""), false, 0},
    };
    for (const auto& c : cases) {
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberFloat64Type, &c.real);
        int64_t read = 12345;
        EXPECT_EQ(bool(CFNumberGetValue(number, kCFNumberSInt64Type, &read)), c.exact) << c.real;
        EXPECT_EQ(read, c.read) << c.real;
        CFRelease(number);
    }
}

TEST(CFBundle, FindsResourcesInTheOverrideFolderAndRefusesEscapes)
{
    const std::string& folder = fixtureResources();
    CFStringRef id = CFStringCreateWithCString(nullptr, "com.example.any", kCFStringEncodingASCII);
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(id);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(CFBundleResourceFolderPath(bundle), folder);

    const auto lookup = [&](const char* name) {
        CFStringRef n = CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII);
        CFURLRef url = CFBundleCopyResourceURL(bundle, n, nullptr, nullptr);
        std::string path = url ? url->path : "";
        CFRelease(url);
        CFRelease(n);
        return path;
    };
    EXPECT_EQ(lookup("strip3.png"), folder + "/strip3.png");
    EXPECT_EQ(lookup("missing.png"), "");
    EXPECT_EQ(lookup("../etc/passwd"), "");
    EXPECT_EQ(lookup("/etc/passwd"), "");
    CFRelease(id);

    // Non-ASCII is refused by the ASCII encoding.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "caf\xE9", kCFStringEncodingASCII), nullptr);
    // The main bundle names the running program.
    CFStringRef hostId = CFBundleGetIdentifier(CFBundleGetMainBundle());
    ASSERT_NE(hostId, nullptr);
    EXPECT_EQ(hostId->utf8, "test_toolkit_platform");
}

namespace {

// A 40 x 30 context and its pixel at (x, row from the top).
struct SmallContext {
    SmallContext() : ctx(CGBitmapContextCreateARGB(40, 30)) {}
    ~SmallContext() { CGContextRelease(ctx); }
    std::uint32_t at(int x, int row)
    {
        const std::uint32_t* d = CGBitmapContextGetData(ctx);
        return d[row * (CGBitmapContextGetBytesPerRow(ctx) / 4) + x];
    }
    int painted()
    {
        int n = 0;
        for (int r = 0; r < 30; ++r)
            for (int x = 0; x < 40; ++x)
                n += alpha(at(x, r)) != 0;
        return n;
    }
    CGContextRef ctx;
};

}  // namespace

TEST(CoreGraphics, YGrowsUpwardsFromTheBottomEdge)
{
    SmallContext c;
    CGContextSetRGBFillColor(c.ctx, 1, 0, 0, 1);
    CGContextFillRect(c.ctx, CGRectMake(0, 0, 10, 5));  // bottom-left corner
    EXPECT_EQ(c.at(0, 29), kRed);
    EXPECT_EQ(c.at(9, 25), kRed);
    EXPECT_EQ(alpha(c.at(0, 24)), 0);
    EXPECT_EQ(alpha(c.at(0, 0)), 0);
}

TEST(CoreGraphics, ClipsToTheUnionOfRectanglesAndRestoresIt)
{
    SmallContext c;
    const CGRect rects[] = {CGRectMake(0, 0, 5, 5), CGRectMake(3, 3, 5, 5), CGRectMake(30, 20, -5, -5)};
    CGContextSaveGState(c.ctx);
    CGContextClipToRects(c.ctx, rects, 3);
    CGContextSetGrayFillColor(c.ctx, 1, 1);
    CGContextFillRect(c.ctx, CGRectMake(0, 0, 40, 30));
    CGContextRestoreGState(c.ctx);
    // 25 + 25 - 4 overlap + 25 for the negative-size rectangle.
    EXPECT_EQ(c.painted(), 71);
    CGContextRestoreGState(c.ctx);  // unmatched: ignored
    CGContextFillRect(c.ctx, CGRectMake(0, 0, 40, 30));
    EXPECT_EQ(c.painted(), 1200);
}

TEST(CoreGraphics, GlobalAlphaAndNonFiniteArgumentsDoNotPoisonTheContext)
{
    SmallContext c;
    CGContextTranslateCTM(c.ctx, NAN, 3);
    CGContextRotateCTM(c.ctx, INFINITY);
    CGContextScaleCTM(c.ctx, 0, 1);
    CGContextFillRect(c.ctx, CGRectMake(NAN, 0, 10, 10));
    CGContextSetAlpha(c.ctx, 0.5);
    CGContextSetRGBFillColor(c.ctx, 0, 0, 1, 1);
    CGContextFillRect(c.ctx, CGRectMake(0, 0, 1, 1));
    EXPECT_NEAR(alpha(c.at(0, 29)), 128, 1);
    EXPECT_EQ(c.painted(), 1);
}

TEST(CoreGraphics, ImagesScaleByNearestNeighbourAndStandUpright)
{
    fixtureResources();
    CGDataProviderRef provider = CGDataProviderCreateWithFilename((fixtureResources() + "/strip3.png").c_str());
    CGImageRef image = CGImageCreateWithPNGDataProvider(provider, nullptr, false, kCGRenderingIntentDefault);
    CGDataProviderRelease(provider);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CGImageGetWidth(image), 20u);
    EXPECT_EQ(CGImageGetHeight(image), 60u);
    SmallContext c;
    CGContextDrawImage(c.ctx, CGRectMake(0, 0, 3, 30), image);  // 60 rows into 30
    EXPECT_EQ(c.at(1, 0), kRed);    // the top band stays on top
    EXPECT_EQ(c.at(1, 9), kRed);    // no blend at the band edges
    EXPECT_EQ(c.at(1, 10), kGreen);
    EXPECT_EQ(c.at(1, 29), kBlue);
    EXPECT_EQ(alpha(c.at(3, 0)), 0);
    CGImageRelease(image);

    // Not a PNG, or no file: no image.
    provider = CGDataProviderCreateWithFilename((fixtureResources() + "/not_a_png.png").c_str());
    EXPECT_EQ(CGImageCreateWithPNGDataProvider(provider, nullptr, false, kCGRenderingIntentDefault), nullptr);
    CGDataProviderRelease(provider);
    EXPECT_EQ(CGDataProviderCreateWithFilename("/nonexistent/x.png"), nullptr);
}

TEST(CoreGraphics, TurnedImagesAreFilteredEvenWithoutInterpolation)
{
    // A knob's needle is made without interpolation, but turned by a fraction
    // of a right angle its edges must blend, not step.
    CGDataProviderRef provider = CGDataProviderCreateWithFilename((fixtureResources() + "/strip3.png").c_str());
    CGImageRef image = CGImageCreateWithPNGDataProvider(provider, nullptr, false, kCGRenderingIntentDefault);
    CGDataProviderRelease(provider);
    ASSERT_NE(image, nullptr);
    auto blendedPixels = [&](double angle) {
        CGContextRef ctx = CGBitmapContextCreateARGB(64, 64);
        CGContextTranslateCTM(ctx, 32, 32);
        CGContextRotateCTM(ctx, angle);
        CGContextDrawImage(ctx, CGRectMake(-10, -30, 20, 60), image);
        // Pixels that mix the red and green bands: only a filter makes them.
        int blended = 0;
        const std::uint32_t* data = CGBitmapContextGetData(ctx);
        for (int i = 0; i < 64 * 64; ++i)
            blended += red(data[i]) > 20 && green(data[i]) > 20;
        CGContextRelease(ctx);
        return blended;
    };
    EXPECT_EQ(blendedPixels(0.0), 0);   // upright: sharp, as before
    EXPECT_GT(blendedPixels(0.3), 5);  // turned: the band edge blends
    CGImageRelease(image);
}

TEST(CoreGraphics, InvisibleTextMeasuresWithoutDrawing)
{
    SmallContext c;
    CGContextSelectFont(c.ctx, "Geneva", 12, kCGEncodingMacRoman);
    CGContextSetTextDrawingMode(c.ctx, kCGTextInvisible);
    CGContextShowTextAtPoint(c.ctx, 0, 0, "Wide text", 9);
    const double wide = CGContextGetTextPosition(c.ctx).x;
    CGContextShowTextAtPoint(c.ctx, 0, 0, "i", 1);
    const double narrow = CGContextGetTextPosition(c.ctx).x;
    EXPECT_GT(wide, 4 * narrow);
    EXPECT_EQ(c.painted(), 0);

    CGContextSetTextDrawingMode(c.ctx, kCGTextFill);
    CGContextShowTextAtPoint(c.ctx, 2, 10, "Hi", 2);
    EXPECT_GT(c.painted(), 10);
    // Glyphs sit above the baseline (y up): rows below it stay empty.
    for (int x = 0; x < 40; ++x)
        EXPECT_EQ(alpha(c.at(x, 22)), 0);
    EXPECT_STREQ(CGFontFamilyForName("Monaco"), "DejaVu Sans Mono");
    EXPECT_STREQ(CGFontFamilyForName("Geneva"), "DejaVu Sans");
}

namespace {

struct RecordingTarget : NativeMenuTarget {
    void itemSelected(int index) override { chosen.push_back(index); }
    std::vector<int> chosen;
};

}  // namespace

TEST(NativeBridge, TextFieldSlotsAreBoundedAndShareOneReadBuffer)
{
    HeadlessHostView view;
    void* v = view.handle();
    const CGRect line = CGRectMake(10, 10, 100, 20), tall = CGRectMake(10, 10, 100, 140);
    EXPECT_EQ(buildNSTextField(v, -1, "one", line), 0);
    EXPECT_EQ(view.textField(0).kind, NativeTextField::kSingleLine);
    EXPECT_EQ(buildNSTextField(v, -1, "notes", tall), 1);
    EXPECT_EQ(view.textField(1).kind, NativeTextField::kMultiLine);
    for (int i = 2; i < 40; ++i)
        EXPECT_EQ(buildNSTextField(v, -1, "x", line), i);
    EXPECT_EQ(buildNSTextField(v, -1, "no room", line), -1);
    EXPECT_EQ(buildNSTextField(v, 45, "ignored", line), 45);
    EXPECT_EQ(buildNSTextField(v, 0, "caf\x8E", line), 0);  // replaces the text
    EXPECT_EQ(view.textField(0).text, "caf\xC3\xA9");

    EXPECT_STREQ(getTextNSTextField(v, 0), "caf\x8E");
    // No field behind the slot: the shared buffer is left as it was.
    EXPECT_STREQ(getTextNSTextField(v, -1), "caf\x8E");
    EXPECT_STREQ(getTextNSTextField(v, 40), "caf\x8E");

    showNSTextField(true, v, 1, tall);
    EXPECT_EQ(view.focusedTextField(), 1);
    view.typeIntoTextField(1, std::string(6000, 'a'));
    EXPECT_EQ(std::strlen(getTextNSTextField(v, 1)), 4999u);
    showNSTextField(false, v, 1, tall);
    EXPECT_EQ(view.focusedTextField(), -1);
    EXPECT_FALSE(view.textField(1).shown);
    showNSTextField(true, v, 40, tall);  // out of range: nothing
    showNSTextField(true, v, -1, tall);
    EXPECT_EQ(view.focusedTextField(), -1);
}

TEST(NativeBridge, MenusTakeSlotsThreeToNineteenAndReportOneChoice)
{
    HeadlessHostView view;
    void* v = view.handle();
    EXPECT_EQ(buildPopupMenu(v, -1, {"A", "---", "B"}), 3);
    EXPECT_EQ(view.menu(3).titles.size(), 3u);
    EXPECT_TRUE(view.menu(3).separator[1]);
    for (int slot = 4; slot < 20; ++slot)
        EXPECT_EQ(buildPopupMenu(v, -1, {"x"}), slot);
    EXPECT_EQ(buildPopupMenu(v, -1, {"x"}), -1);
    EXPECT_EQ(buildPopupMenu(v, 25, {"x"}), -1);
    EXPECT_EQ(buildPopupMenu(v, 0, {"patch"}), 0);  // the patch menus name their slot

    RecordingTarget target;
    view.scriptMenuChoice(2);
    showPopupMenu(&target, v, 3, Point{0, 0});
    view.scriptMenuChoice(-1);  // closed without a choice
    showPopupMenu(&target, v, 3, Point{0, 0});
    view.scriptMenuChoice(1);  // a separator cannot be chosen
    showPopupMenu(&target, v, 3, Point{0, 0});
    view.scriptMenuChoice(7);  // beyond the items
    showPopupMenu(&target, v, 3, Point{0, 0});
    showPopupMenu(&target, v, 40, Point{0, 0});  // no such slot: not shown
    EXPECT_EQ(view.menusShown(), 4);
    EXPECT_EQ(target.chosen, std::vector<int>{2});
}

namespace {

struct RecordingClient : NativeViewClient {
    void viewMouseDown(Point p, int c, int s) override { events.push_back({'d', p, c, s}); }
    void viewMouseDragged(Point p, int c, int s) override { events.push_back({'g', p, c, s}); }
    void viewMouseUp(Point p, int c, int s) override { events.push_back({'u', p, c, s}); }
    void viewMouseMoved(Point p, int c, int s) override { events.push_back({'m', p, c, s}); }
    void viewIdle(CGContextRef ctx) override
    {
        ++idles;
        // Invalidation from inside drawing is not a new redraw request.
        CGRect r = CGRectMake(1, 1, 2, 2);
        invalidateCocoaNSViewRect(view, &r);
        lastContext = ctx;
    }
    void viewDirty(CGRect dirty) override
    {
        dirtyRects.push_back(dirty);
        CGRect r = CGRectMake(5, 5, 5, 5);
        invalidateCocoaNSViewRect(view, &r);
    }
    struct Event {
        char kind;
        Point p;
        int command, shift;
    };
    std::vector<Event> events;
    std::vector<CGRect> dirtyRects;
    int idles = 0;
    CGContextRef lastContext = nullptr;
    void* view = nullptr;
};

}  // namespace

TEST(NativeBridge, EventsArriveInPanelCoordinatesWithTheirKeys)
{
    HeadlessHostView view;
    RecordingClient client;
    client.view = view.handle();
    view.setClient(&client);
    view.mouseDown(0, 0, cmdKey);            // bottom-left corner of the view
    view.mouseDragged(0, 623, shiftKey);     // top-left
    view.mouseUp(100.7, 300.2, controlKey);  // truncated towards zero
    view.mouseMoved(5, 5, 0);
    ASSERT_EQ(client.events.size(), 4u);
    EXPECT_EQ(client.events[0].p.v, 623);
    EXPECT_EQ(client.events[0].p.h, 0);
    EXPECT_EQ(client.events[0].command, 1);
    EXPECT_EQ(client.events[1].p.v, 0);
    EXPECT_EQ(client.events[1].shift, 1);
    EXPECT_EQ(client.events[2].p.v, 322);
    EXPECT_EQ(client.events[2].p.h, 100);
    EXPECT_EQ(client.events[2].command + client.events[2].shift, 0);
    EXPECT_EQ(GetCurrentEventKeyModifiers(), 0u);  // as of the last event

    view.mouseDown(1, 1, controlKey);
    EXPECT_EQ(GetCurrentEventKeyModifiers(), UInt32(controlKey));

    view.timerTick();
    EXPECT_EQ(client.idles, 1);
    EXPECT_EQ(client.lastContext, view.context());
    EXPECT_EQ(view.damage().size(), 1u);  // the idle step's own request
    view.clearDamage();
    view.drawRect(CGRectMake(0, 0, 1010, 623));
    EXPECT_EQ(client.idles, 2);
    EXPECT_EQ(client.dirtyRects.size(), 1u);
    EXPECT_EQ(view.damage().size(), 1u);  // only the idle step's, not the one made while marking
    view.setClient(nullptr);
    SetCurrentEventKeyModifiers(0);
}
