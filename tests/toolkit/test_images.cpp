// Bundle images, filmstrips and the derived images (needle, handle, level bar).

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "CAUGui/CAUGuiCroppingImage.h"
#include "CAUGui/CAUGuiGraphic.h"
#include "CAUGui/CAUGuiHandleImage.h"
#include "CAUGui/CAUGuiSpinImage.h"
#include "tests/toolkit/toolkit_support.h"

namespace {

struct Canvas {
    Canvas() : ctx(CGBitmapContextCreateARGB(200, 200)) {}
    ~Canvas() { CGContextRelease(ctx); }
    // Pixel at panel (h, v) of a 200-pixel-high view.
    std::uint32_t at(int h, int v)
    {
        const std::uint32_t* d = CGBitmapContextGetData(ctx);
        return d[v * (CGBitmapContextGetBytesPerRow(ctx) / 4) + h];
    }
    int paintedIn(const eRect& r)
    {
        int n = 0;
        for (int v = r.y; v < r.y + r.height; ++v)
            for (int h = r.x; h < r.x + r.width; ++h)
                n += alpha(at(h, v)) != 0;
        return n;
    }
    int paintedTotal() { return paintedIn(eRect(0, 0, 200, 200)); }
    CGContextRef ctx;
};

class Images : public ::testing::Test {
protected:
    void SetUp() override { fixtureResources(); }
};

}  // namespace

TEST_F(Images, FilmstripShowsTheFrameChosenByValue)
{
    CAUGuiGraphic strip("strip3.png", 3);
    EXPECT_TRUE(strip.isAnim());
    EXPECT_EQ(strip.getWidth(), 20u);
    EXPECT_EQ(strip.getHeight(), 20u);
    const struct {
        float value;
        std::uint32_t colour;
    } cases[] = {{0.0f, kRed},   {0.49f, kRed},  {0.5f, kGreen}, {0.99f, kGreen}, {1.0f, kBlue},
                 {-3.0f, kRed},  {7.0f, kBlue},  {NAN, kRed},    {INFINITY, kBlue}};
    for (auto c : cases) {
        Canvas canvas;
        eRect r(100, 100, 20, 20);
        strip.draw(canvas.ctx, 200, &r, c.value);
        EXPECT_EQ(canvas.at(110, 110), c.colour) << "value " << c.value;
        EXPECT_EQ(canvas.at(110, 101), c.colour);
        // Only the chosen frame shows: nothing outside r.
        EXPECT_EQ(canvas.paintedTotal(), 400) << "value " << c.value;
    }
    // Drawn larger than a frame, one frame still fills r.
    Canvas big;
    eRect r(10, 10, 40, 40);
    strip.draw(big.ctx, 200, &r, 0.5f);
    EXPECT_EQ(big.at(12, 12), kGreen);
    EXPECT_EQ(big.at(48, 48), kGreen);
    EXPECT_EQ(big.paintedTotal(), 1600);
}

TEST_F(Images, FrameCountsAndMissingImages)
{
    CAUGuiGraphic single("single40.png");
    EXPECT_FALSE(single.isAnim());
    EXPECT_EQ(single.getHeight(), 40u);
    CAUGuiGraphic zeroFrames("strip3.png", 0);
    EXPECT_EQ(zeroFrames.getFrames(), 1u);
    EXPECT_EQ(zeroFrames.getHeight(), 60u);
    CAUGuiGraphic tooMany("strip3.png", 1000);  // more frames than pixel rows
    EXPECT_EQ(tooMany.getHeight(), 1u);

    for (const char* name : {"no_such_image.png", "not_a_png.png"}) {
        CAUGuiGraphic missing(name, 3);
        EXPECT_EQ(missing.getImage(), nullptr);
        EXPECT_EQ(missing.getWidth(), 0u);
        EXPECT_EQ(missing.getHeight(), 1u);
        Canvas canvas;
        eRect r(0, 0, 50, 50);
        missing.draw(canvas.ctx, 200, &r, 0.5f);
        EXPECT_EQ(canvas.paintedTotal(), 0);
    }
}

TEST_F(Images, NeedleTurnsAboutItsPivotAcrossTheSweep)
{
    // The panel's needle: starts at -0.375 turns and sweeps 0.375.
    CAUGuiSpinImage needle("needle.png", -0.375f, 0.375f, 0, 0, false);
    EXPECT_EQ(needle.getType(), kCAUGuiSpinImageType);
    EXPECT_NEAR(needle.getStartAngle(), 3 * std::numbers::pi / 4, 1e-6);
    EXPECT_NEAR(needle.getEndAngle(), 3 * std::numbers::pi / 2, 1e-6);
    EXPECT_NEAR(needle.angleFor(0.5f), 0, 1e-6);

    // The needle image points up from the centre of a 43 x 43 rectangle.
    const struct {
        float fraction;
        int h, v;  // a point on the drawn needle, away from the centre
    } cases[] = {{0.5f, 100, 85}, {0.0f, 89, 111}, {1.0f, 111, 111}};
    for (auto c : cases) {
        Canvas canvas;
        eRect r(79, 79, 43, 43);  // centre (100.5, 100.5)
        needle.draw(canvas.ctx, 200, &r, c.fraction);
        EXPECT_GT(alpha(canvas.at(c.h, c.v)), 0) << c.fraction;
        // And not pointing the other way.
        EXPECT_EQ(alpha(canvas.at(200 - c.h, 200 - c.v)), 0) << c.fraction;
    }

    // Kept upright it only travels around the pivot; with no pivot offset it stays put.
    CAUGuiSpinImage upright("needle.png", -0.375f, 0.375f, 0, 0, true);
    Canvas a, b;
    eRect r(79, 79, 43, 43);
    upright.draw(a.ctx, 200, &r, 0.0f);
    upright.draw(b.ctx, 200, &r, 1.0f);
    for (int v = 70; v < 130; ++v)
        for (int h = 70; h < 130; ++h)
            ASSERT_EQ(a.at(h, v), b.at(h, v));
}

TEST_F(Images, HandleIsPlacedAlongItsTrack)
{
    // vert_knob.png is 20 x 10.
    CAUGuiHandleImage vertical("vert_knob.png", 0, 0, 1);
    eRect track(50, 20, 20, 100), out;
    vertical.getRenderBounds(&out, &track, 1.0f);
    EXPECT_EQ(out, eRect(50, 15, 20, 10));  // centred on the top edge
    vertical.getRenderBounds(&out, &track, 0.0f);
    EXPECT_EQ(out, eRect(50, 115, 20, 10));  // on the bottom edge
    vertical.getRenderBounds(&out, &track, NAN);
    EXPECT_EQ(out, eRect(50, 115, 20, 10));
    eRect wide(0, 0, 40, 100);
    vertical.getRenderBounds(&out, &wide, 0.5f);
    EXPECT_EQ(out, eRect(0, 40, 40, 20));  // fills the width, keeps its proportions

    CAUGuiHandleImage horizontal("horz_knob.png", 3, 2, 0);  // 10 x 20
    eRect htrack(10, 50, 100, 20);
    horizontal.getRenderBounds(&out, &htrack, 0.0f);
    EXPECT_EQ(out, eRect(10 - 5 + 3, 48, 10, 20));
    horizontal.getRenderBounds(&out, &htrack, 1.0f);
    EXPECT_EQ(out, eRect(110 - 5 + 3, 48, 10, 20));

    CAUGuiHandleImage missing("absent.png", 0, 0, 1);
    missing.getRenderBounds(&out, &track, 0.3f);
    EXPECT_EQ(out, track);
}

TEST_F(Images, LevelBarIsCroppedFromTheRight)
{
    // led_front.png is 328 wide; margin 164 makes the cropped extent the whole width.
    CAUGuiCroppingImage bar("led_front.png", 164, 0, 4, 0);
    const eRect r(10, 10, 150, 10);
    const struct {
        float fraction;
        int width;
    } cases[] = {{1.0f, 150}, {0.5f, 75}, {0.0f, 0}, {-1.0f, 0}, {2.0f, 150}, {NAN, 0}};
    for (auto c : cases) {
        EXPECT_EQ(bar.clipRectFor(r, c.fraction), eRect(10, 10, c.width, 10)) << c.fraction;
        Canvas canvas;
        eRect rr = r;
        bar.draw(canvas.ctx, 200, &rr, c.fraction);
        EXPECT_EQ(canvas.paintedTotal(), c.width * 10) << c.fraction;
    }
    // A margin larger than the image cannot crop below nothing.
    CAUGuiCroppingImage greedy("led_front.png", 1000, 1000, 1 | 2 | 4 | 8, 0);
    const eRect cropped = greedy.clipRectFor(r, 0.0f);
    EXPECT_GE(cropped.width, 0);
    EXPECT_GE(cropped.height, 0);
    // The bottom bit crops like the top one.
    CAUGuiCroppingImage bottom("led_front.png", 0, 5, 8, 0);
    EXPECT_EQ(bottom.clipRectFor(r, 0.0f).height, 0);
    EXPECT_EQ(bottom.clipRectFor(r, 1.0f).height, 10);
}

TEST_F(Images, SlideAndStretchModes)
{
    // Slide in from the right: at 0 the image is moved a full width out.
    CAUGuiCroppingImage slide("led_front.png", 0, 0, 4, 1);
    for (float fraction : {0.0f, 0.5f, 1.0f}) {
        Canvas canvas;
        eRect r(10, 10, 100, 10);
        slide.draw(canvas.ctx, 200, &r, fraction);
        EXPECT_EQ(canvas.paintedTotal(), int(100 * fraction) * 10) << fraction;
    }
    // Direction 0 behaves as 2 (from the top).
    CAUGuiCroppingImage defaulted("led_front.png", 0, 0, 0, 1);
    Canvas canvas;
    eRect r(10, 10, 100, 10);
    defaulted.draw(canvas.ctx, 200, &r, 0.5f);
    EXPECT_EQ(canvas.paintedIn(eRect(10, 10, 100, 5)), 0);
    EXPECT_EQ(canvas.paintedIn(eRect(10, 15, 100, 5)), 500);

    CAUGuiCroppingImage stretch("led_front.png", -164, 0, 1, 2);  // grows from the left
    Canvas s;
    eRect sr(10, 10, 100, 10);
    stretch.draw(s.ctx, 200, &sr, 1.0f);
    EXPECT_EQ(s.paintedTotal(), 1000);
}
