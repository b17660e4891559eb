// Draws the panel's own controls on a small test panel and writes the
// picture into the build folder ("panel_controls.png") to be looked at.

#include <gtest/gtest.h>

#include <cmath>

#include "panel/PatchMenu.h"
#include "panel/Sorvelin_Cable.h"
#include "panel/Sorvelin_Keyboard.h"
#include "panel/VoicesMenu.h"
#include "tests/panel_controls/panel_controls_support.h"

namespace {

constexpr int kKeyX = 258, kKeyY = 493, kKeyW = 734, kKeyH = 123;

// A keyboard picture of the keyboard's geometry: 36 white keys of equal
// width and black keys in the black-key zone of their semitone cells.
void writeKeyboardPicture(const std::string& path)
{
    CGContextRef c = CGBitmapContextCreateARGB(kKeyW, kKeyH);
    const double cell = kKeyW / 60.0;
    CGContextSetRGBFillColor(c, 0.12, 0.12, 0.12, 1);
    CGContextFillRect(c, CGRectMake(0, 0, kKeyW, kKeyH));
    const int whiteOffsets[7] = {0, 2, 4, 5, 7, 9, 11};
    for (int note = 36; note <= 96; ++note) {
        const int pc = note % 12;
        bool white = false;
        for (int w : whiteOffsets)
            white |= w == pc;
        if (!white)
            continue;
        const double left = std::floor((note - 36) * cell) + (pc == 0 || pc == 5 ? 0 : pc == 2 ? -4 : pc == 7 ? -3 : -6);
        CGContextSetRGBFillColor(c, 0.95, 0.94, 0.9, 1);
        CGContextFillRect(c, CGRectMake(left + 1, 10, 19, kKeyH - 10));
    }
    for (int note = 36; note <= 96; ++note) {
        const int pc = note % 12;
        if (pc != 1 && pc != 3 && pc != 6 && pc != 8 && pc != 10)
            continue;
        CGContextSetRGBFillColor(c, 0.08, 0.08, 0.08, 1);
        CGContextFillRect(c, CGRectMake(std::floor((note - 36) * cell), kKeyH - 66, 15, 66));
    }
    CGBitmapContextWritePNG(c, path.c_str());
    CGContextRelease(c);
}

}  // namespace

TEST(PanelControlsRender, KeyboardCordsAndPlates)
{
    TemporaryLibrary lib;
    ControlsPanel panel;
    panel.link.library = &lib.library();
    panel.link.rows[81] = makeRow("Voices", 0, 8, 0);
    const std::string pictures = fixtureResources();
    writeKeyboardPicture(pictures + "/test_keyboard.png");
    auto* picture = new CAUGuiGraphic("test_keyboard.png");
    auto* cableEnd = new CAUGuiGraphic("cableend.png");
    auto* plug = new CAUGuiGraphic("goldplug.png");
    for (CAUGuiGraphic* g : {picture, cableEnd, plug})
        panel.man->addImage(g);

    // The keyboard picture belongs to the background: a pane under the keyboard.
    eRect keys(kKeyX, kKeyY, kKeyW, kKeyH);
    auto* board = new CAUGuiPane(panel.man, &keys, picture);
    panel.root->addCtrl(board);
    NoteEntry noteTable[128];
    auto* keyboard = new Sorvelin_Keyboard(panel.man, &keys, noteTable);
    panel.root->addCtrl(keyboard);
    keyboard->SetMaxMinNote(96, 36);

    eRect g(32, 6, 98, 12), c(137, 6, 98, 12), p(244, 6, 108, 12), v(615, 6, 34, 12);
    panel.root->addCtrl(new PatchMenu(panel.man, &g, &lib.library(), PatchMenu::kGroupMenu));
    panel.root->addCtrl(new PatchMenu(panel.man, &c, &lib.library(), PatchMenu::kCategoryMenu));
    panel.root->addCtrl(new PatchMenu(panel.man, &p, &lib.library(), PatchMenu::kPatchMenu));
    CAAUParameter voicesParam = panel.param(81);
    auto* voices = new VoicesMenu(panel.man, voicesParam, &v);
    panel.root->addCtrl(voices);
    voices->setCtrlValue(4.0f);

    // Six jacks: an output feeding two inputs, a bidirectional pair, one loose.
    const int types[6] = {2, 1, 1, 3, 3, 1};
    const eRect places[6] = {eRect(80, 80, 14, 14),  eRect(300, 120, 14, 14), eRect(200, 300, 14, 14),
                             eRect(500, 100, 14, 14), eRect(700, 90, 14, 14),  eRect(860, 100, 14, 14)};
    Sorvelin_Cable* jacks[6];
    for (int i = 0; i < 6; ++i) {
        CAAUParameter param = panel.param(90 + i);
        eRect r = places[i];
        jacks[i] = new Sorvelin_Cable(panel.man, param, &r, 100, cableEnd, plug, 100 + i, types[i]);
        panel.root->addCtrl(jacks[i]);
    }
    jacks[1]->setCtrlValue(0.001f);
    jacks[2]->setCtrlValue(0.001f);
    jacks[4]->setCtrlValue(0.004f);

    noteTable[48] = noteTable[52] = noteTable[55] = noteTable[61] = noteTable[96] = 1;
    panel.tick();
    keyboard->SetLatchIsOn(1);  // (the picture pane, not the keyboard, is hit first here)
    panel.redrawAll();
    panel.view.pressAt(867, 107);  // a cord being dragged from the last jack
    panel.view.dragTo(930, 300);
    panel.tick();

    ASSERT_TRUE(panel.view.writePNG("panel_controls.png"));
    // Held keys are red over the picture, the latch strip grey, the plates black with text.
    const std::uint32_t held = panel.view.pixel(kKeyX + int(12 * 734.0 / 60) + 5, kKeyY + 30);
    EXPECT_GT(red(held), 150);
    EXPECT_LT(green(held), 110);
    const std::uint32_t strip = panel.view.pixel(kKeyX + 142, kKeyY + kKeyH - 4);
    EXPECT_NEAR(red(strip), 0.6 * 0.6 * 255 + 0.4 * 0.12 * 255, 6);
    const std::uint32_t plate = panel.view.pixel(33, 7);
    EXPECT_LT(red(plate) + green(plate) + blue(plate), 30);
    int greenText = 0;
    for (int x = 615; x < 649; ++x)
        for (int y = 6; y < 18; ++y)
            greenText += green(panel.view.pixel(x, y)) > 200 && red(panel.view.pixel(x, y)) < 180;
    EXPECT_GT(greenText, 5) << "the voices plate shows its number";
    panel.view.releaseAt(930, 300);
}

TEST(PanelDrawingCalls, RectanglePathsFillOnceAndLineCapsShapeTheEnds)
{
    CGContextRef c = CGBitmapContextCreateARGB(40, 20);
    const auto at = [&](int x, int yFromTop) {
        return CGBitmapContextGetData(c)[yFromTop * (CGBitmapContextGetBytesPerRow(c) / 4) + x];
    };
    // Two overlapping rectangles in one path, filled once at half alpha: the
    // overlap is no darker than the rest; the path is gone after the fill.
    CGContextBeginPath(c);
    CGContextAddRect(c, CGRectMake(0, 0, 10, 10));
    const CGRect more[2] = {CGRectMake(5, 0, 10, 10), CGRectMake(NAN, 0, 5, 5)};
    CGContextAddRects(c, more, 2);
    CGContextSetRGBFillColor(c, 1, 0, 0, 0.5);
    CGContextFillPath(c);
    EXPECT_EQ(at(2, 15), at(7, 15));
    EXPECT_EQ(alpha(at(7, 15)), 128);
    EXPECT_EQ(alpha(at(17, 15)), 0);
    CGContextSetRGBFillColor(c, 0, 0, 1, 1);
    CGContextFillPath(c);  // nothing left to fill
    EXPECT_EQ(blue(at(7, 15)), 0);

    // A horizontal line from x 25 to 35, 4 wide: round caps reach 2 pixels
    // past each end, butt caps stop at them.
    CGContextSetLineWidth(c, 4);
    CGContextSetGrayStrokeColor(c, 1, 1);
    CGContextSetLineCap(c, kCGLineCapButt);
    CGContextBeginPath(c);
    CGContextMoveToPoint(c, 25, 15);
    CGContextAddLineToPoint(c, 35, 15);
    CGContextStrokePath(c);
    EXPECT_EQ(alpha(at(24, 5)), 0);
    CGContextSetLineCap(c, kCGLineCapRound);
    CGContextBeginPath(c);
    CGContextMoveToPoint(c, 25, 15);
    CGContextAddLineToPoint(c, 35, 15);
    CGContextStrokePath(c);
    EXPECT_GT(alpha(at(24, 5)), 200);
    EXPECT_GT(alpha(at(35, 5)), 200);
    CGContextRelease(c);
}
