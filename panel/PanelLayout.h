/*
 * Holds constant tables of images, controls and jacks, and single rectangles for the keyboard,
 * buttons, menus and meters. Rows refer to each other by value: a control names another by
 * parameter id and an image by file name, which findImage turns into its ImageSpec. Row order
 * matters, since images load, controls are made and jacks are numbered in it. Many sizes stand
 * both in an image's row and in the rectangle that shows it, so the two must change together.
 * Asserts on the row counts stop the build when a control or jack row is lost or added unnoticed.
 */
#pragma once

// The front panel's fixed layout: every image with the size the panel draws
// it at, every parameter control and every jack with its rectangle. The panel
// construction builds from these tables and the artwork generator draws the
// board and the images from the same tables, so the printed panel and the
// controls over it cannot drift apart.
//
// Plain data only: the artwork tool includes this without the toolkit.

#include <array>
#include <cstddef>

namespace panel_layout {

// The width and height are also those of the board image, the first row of kImages. The jacks pl73
// and pl74 stand at x 1099 and 1100, beyond this edge, but keep their rows so that the jacks after
// them keep their numbers.
constexpr int kPanelWidth = 1010;
constexpr int kPanelHeight = 623;

// Pixels from the panel's top left corner, with y growing downwards: the menus are at y 6, the
// keyboard at y 493. The right and bottom edges are x + width and y + height, so the keyboard ends
// at 258 + 734 = 992 of 1010 and at 493 + 123 = 616 of 623.
struct Rect {
    int x, y, width, height;
};

// ---------------------------------------------------------------- images

enum class ImageKind { Plain, Filmstrip, Handle, Needle, Cropping };

struct ImageSpec {
    // The key findImage looks up, compared letter for letter including case and extension.
    const char* name;
    ImageKind kind;
    // A filmstrip may also have a single frame, as the logo does, so the kind alone does not
    // promise a second one.
    int frames;          // filmstrips; 1 otherwise
    // One frame is height / frames high: transpose.png is 3 * 38 = 114 high, and 114 / 3 = 38 is
    // the height of the knob that shows it.
    int width, height;   // the whole file (all frames)
    // False for the first kPanelImageCount rows and true for those after them, so a new row has to
    // go into the right part of the table.
    bool dialog;         // belongs to the in-panel dialogs
};

// The images of the front panel in the order the panel loads them, then the
// images the in-panel dialogs load. Sizes are what the controls draw them at:
// a filmstrip holds `frames` frames of the control's size stacked top to
// bottom; a slider handle spans its track's width (vertical) or height
// (horizontal). The level bar is 328 pixels wide because the meters crop it
// with a margin of 164 (half its width), which maps the value linearly onto
// the meter; its columns are laid out so that the 80-pixel meter samples
// whole segments.
constexpr ImageSpec kImages[] = {
    {"Stereo-Stereo-Board1.2.0.png", ImageKind::Plain, 1, 1010, 623, false},
    {"horz_knob.png", ImageKind::Handle, 1, 14, 24, false},
    {"vert_knob.png", ImageKind::Handle, 1, 24, 14, false},
    {"smallslider.png", ImageKind::Handle, 1, 10, 17, false},
    {"vert_switch.png", ImageKind::Handle, 1, 9, 14, false},
    {"horz_switch.png", ImageKind::Handle, 1, 14, 9, false},
    {"needle.png", ImageKind::Needle, 1, 40, 40, false},
    {"dial.png", ImageKind::Plain, 1, 43, 43, false},
    {"cableend.png", ImageKind::Plain, 1, 14, 14, false},
    {"goldplug.png", ImageKind::Plain, 1, 14, 14, false},
    {"transpose.png", ImageKind::Filmstrip, 3, 29, 3 * 38, false},
    {"tpos_switch.png", ImageKind::Filmstrip, 3, 9, 3 * 24, false},
    {"powerlight.png", ImageKind::Filmstrip, 2, 34, 2 * 34, false},
    {"ptchmgr.png", ImageKind::Filmstrip, 2, 98, 2 * 17, false},
    {"save.png", ImageKind::Filmstrip, 2, 44, 2 * 17, false},
    {"saveas.png", ImageKind::Filmstrip, 2, 44, 2 * 17, false},
    {"midi.png", ImageKind::Filmstrip, 2, 19, 2 * 19, false},
    {"reset.png", ImageKind::Filmstrip, 2, 23, 2 * 23, false},
    {"lock.png", ImageKind::Filmstrip, 2, 17, 2 * 17, false},
    {"Sorvelinlogo.png", ImageKind::Filmstrip, 1, 197, 63, false},
    {"led_front.png", ImageKind::Cropping, 1, 328, 6, false},
    {"led_back_qz.png", ImageKind::Plain, 1, 80, 6, false},
    {"midimap.png", ImageKind::Plain, 1, 520, 500, false},
    {"patch.png", ImageKind::Plain, 1, 670, 450, false},
    {"saveasback.png", ImageKind::Plain, 1, 460, 500, false},
    {"midibeat.png", ImageKind::Plain, 1, 480, 380, false},
    {"microselect.png", ImageKind::Plain, 1, 340, 210, false},
    {"Notes_Box.png", ImageKind::Plain, 1, 216, 110, false},
    {"envbutton.png", ImageKind::Filmstrip, 2, 12, 2 * 11, false},
    {"aboutBack.png", ImageKind::Plain, 1, 600, 460, false},
    // In-panel dialogs' own buttons and widgets.
    {"ok.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"cancel.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"newgroup.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"newcat.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"checkbox.png", ImageKind::Filmstrip, 2, 20, 2 * 22, true},
    {"smallslider1.png", ImageKind::Handle, 1, 10, 17, true},
    {"small_back1.png", ImageKind::Handle, 1, 120, 17, true},
    // The patch manager's buttons and the controller map editor's parts.
    {"import.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"export.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"up.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"down.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"cut.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"copy.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"paste.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"rename.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"delete.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"select.png", ImageKind::Filmstrip, 2, 80, 2 * 24, true},
    {"linear.png", ImageKind::Filmstrip, 2, 24, 2 * 24, true},
    {"exp.png", ImageKind::Filmstrip, 2, 24, 2 * 24, true},
    {"log.png", ImageKind::Filmstrip, 2, 24, 2 * 24, true},
    {"leftrangecap.png", ImageKind::Plain, 1, 20, 20, true},
    {"rightrangecap.png", ImageKind::Plain, 1, 20, 20, true},
    // The plate of the dialogs' popup menus: left end, right end with the arrow, middle.
    {"menu_left.png", ImageKind::Plain, 1, 6, 20, true},
    {"menu_right.png", ImageKind::Plain, 1, 18, 20, true},
    {"menu_center.png", ImageKind::Plain, 1, 20, 20, true},
};
// Written by hand, not derived from the dialog flags: a row added to or taken from the panel's
// part must change this number too, or the split falls one row off.
constexpr std::size_t kPanelImageCount = 30;  // the first 30 rows: the front panel's own

// Searches the table row by row and returns the first match. It can run at compile time, which is
// why it compares the characters itself instead of calling strcmp. The name must not be null, as
// it is read at once; the result points into kImages and needs no freeing.
constexpr const ImageSpec* findImage(const char* name)
{
    for (const ImageSpec& spec : kImages) {
        const char* a = spec.name;
        const char* b = name;
        // Stops at the first difference or at the end of a. A shorter b also stops it, since its
        // closing zero differs from the character in a, so neither string is read past its end.
        while (*a && *a == *b) {
            ++a;
            ++b;
        }
        // Both must have ended, or a prefix would pass: "up" stops against "up.png" with b at its
        // end but a at the dot, which is no match.
        if (*a == 0 && *b == 0)
            return &spec;
    }
    // An unknown name gives null, so a caller has to check before using the result.
    return nullptr;
}

// ---------------------------------------------------------------- controls

enum class ControlKind {
    // Tracks are 24 wide, as wide as vert_knob.png, and from 78 to 90 high.
    VSlider,
    // Tracks are 24 high, as high as horz_knob.png, and from 80 to 122 wide.
    HSlider,
    // Lower tracks of 82 x 17, to fit the 17 pixel height of smallslider.png.
    SmallHSlider,
    // Rectangles of 9 x 24, with the 9 pixel width of vert_switch.png, which leaves its 14 pixel
    // high handle 10 pixels to move.
    VSwitch,
    // The vertical switch turned on its side: 24 x 9, with the 9 pixel height of horz_switch.png.
    HSwitch,
    // Has the size of a vertical switch and shares parameter 1 with the power light, so one value
    // stands behind two controls.
    PowerSwitch,
    // Takes one 34 x 34 frame of the two in powerlight.png.
    PowerLight,
    // Rectangles have the 43 x 43 size of dial.png; needle.png is slightly smaller, 40 x 40.
    RoundKnob,
    // The rectangle is one frame of the image, and the resolution of 3 equals its number of
    // frames; a strip with more frames needs both changed.
    FilmstripKnob,
};

struct ControlSpec {
    ControlKind kind;
    // Not a unique key: parameter 1 has two rows, the power switch and the power light, so the 75
    // rows cover 74 ids. They end at 76, below the jacks' ids, which start at 90.
    int parameter;
    Rect rect;
    int resolution;      // 0: the switch's own (1)
    // Set for parameters 50, 55 and 57. The sliders 50 and 51 stand side by side, as do 56 and 57,
    // and in each pair one is flipped and the other is not.
    bool flipped;
    // Goes both ways: 5 names 6 and 6 names 5, and likewise 10 and 11, 17 and 18, 23 and 24. The
    // first of a pair names a control whose row comes later, so the id can only be resolved once
    // both are made.
    int partner;         // parameter id of the coarse/fine partner, -1 none
    // Both partners name the same switch, for example 58 for 5 and 6. Its row comes after theirs,
    // so in table order the switch does not exist yet when the sliders are made.
    int rangeSwitch;     // parameter id of the range switch, -1 none
    // The power light names its image here as well. The text must match a name in kImages exactly
    // for findImage to find it.
    const char* image;   // filmstrip knobs' image; null for the kind's own
};

// Cannot clash with a control, as the parameter ids in the table start at 1.
constexpr int kNone = -1;

// Creation order of the parameter controls.
constexpr ControlSpec kControls[] = {
    {ControlKind::VSlider, 2, {20, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 3, {70, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 4, {122, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSwitch, 61, {105, 290, 9, 24}, 0, false, kNone, kNone, nullptr},
    {ControlKind::HSlider, 5, {147, 73, 96, 24}, 10000, false, 6, 58, nullptr},
    {ControlKind::HSlider, 6, {147, 99, 96, 24}, 10000, false, 5, 58, nullptr},
    {ControlKind::VSlider, 7, {173, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 8, {199, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 9, {223, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSwitch, 58, {151, 252, 9, 24}, 0, false, kNone, kNone, nullptr},
    {ControlKind::HSlider, 10, {250, 48, 122, 24}, 10000, false, 11, 59, nullptr},
    {ControlKind::HSlider, 11, {250, 73, 122, 24}, 10000, false, 10, 59, nullptr},
    {ControlKind::HSlider, 12, {250, 99, 120, 24}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 13, {277, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 14, {302, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 15, {328, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 16, {353, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSwitch, 59, {252, 252, 9, 24}, 0, false, kNone, kNone, nullptr},
    {ControlKind::HSlider, 17, {379, 48, 100, 24}, 10000, false, 18, 60, nullptr},
    {ControlKind::HSlider, 18, {379, 73, 100, 24}, 10000, false, 17, 60, nullptr},
    {ControlKind::HSlider, 19, {379, 99, 100, 24}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 20, {404, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 21, {429, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 22, {455, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSwitch, 60, {381, 252, 9, 24}, 0, false, kNone, kNone, nullptr},
    {ControlKind::HSlider, 23, {535, 48, 88, 24}, 10000, false, 24, kNone, nullptr},
    {ControlKind::HSlider, 24, {535, 73, 88, 24}, 10000, false, 23, kNone, nullptr},
    {ControlKind::HSlider, 25, {535, 99, 88, 24}, 100000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 26, {481, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 27, {507, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 28, {532, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 29, {557, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 30, {583, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 72, {608, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 31, {634, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 32, {660, 195, 24, 85}, 10000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 33, {685, 54, 24, 78}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 34, {712, 54, 24, 78}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 35, {736, 54, 24, 78}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 36, {762, 54, 24, 78}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 37, {685, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 39, {762, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSwitch, 38, {718, 259, 9, 24}, 0, false, kNone, kNone, nullptr},
    {ControlKind::HSlider, 40, {787, 48, 88, 24}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 41, {787, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 42, {813, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 43, {838, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 44, {865, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 50, {303, 357, 24, 82}, 1000, true, kNone, kNone, nullptr},
    {ControlKind::VSlider, 51, {327, 357, 24, 82}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 56, {635, 357, 24, 82}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 57, {660, 357, 24, 82}, 1000, true, kNone, kNone, nullptr},
    {ControlKind::HSlider, 52, {410, 350, 120, 24}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::HSlider, 53, {410, 372, 120, 24}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::HSlider, 54, {410, 396, 120, 24}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::HSlider, 55, {410, 417, 120, 24}, 1000, true, kNone, kNone, nullptr},
    {ControlKind::HSlider, 45, {900, 70, 80, 24}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 46, {890, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 47, {915, 195, 24, 85}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 48, {941, 118, 24, 90}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::VSlider, 49, {967, 118, 24, 90}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::SmallHSlider, 65, {114, 497, 82, 17}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::SmallHSlider, 66, {114, 515, 82, 17}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::SmallHSlider, 67, {114, 534, 82, 17}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::SmallHSlider, 68, {175, 581, 82, 17}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::HSwitch, 69, {217, 566, 24, 9}, 0, false, kNone, kNone, nullptr},
    {ControlKind::VSwitch, 62, {205, 509, 9, 24}, 0, false, kNone, kNone, nullptr},
    {ControlKind::VSwitch, 76, {58, 551, 9, 24}, 0, false, kNone, kNone, nullptr},
    {ControlKind::PowerSwitch, 1, {959, 401, 9, 24}, 0, false, kNone, kNone, nullptr},
    {ControlKind::PowerLight, 1, {947, 342, 34, 34}, 0, false, kNone, kNone, "powerlight.png"},
    {ControlKind::HSlider, 75, {777, 444, 120, 24}, 1000, false, kNone, kNone, nullptr},
    {ControlKind::RoundKnob, 70, {55, 52, 43, 43}, 100, false, kNone, kNone, nullptr},
    {ControlKind::RoundKnob, 71, {76, 555, 43, 43}, 120, false, kNone, kNone, nullptr},
    {ControlKind::FilmstripKnob, 64, {145, 555, 29, 38}, 3, false, kNone, kNone, "transpose.png"},
    {ControlKind::FilmstripKnob, 63, {238, 509, 9, 24}, 3, false, kNone, kNone, "tpos_switch.png"},
};
// Taken from the array itself, so it follows every added row; the assert below then fails until
// its number is changed on purpose.
constexpr std::size_t kControlCount = sizeof(kControls) / sizeof(kControls[0]);

// ---------------------------------------------------------------- jacks

enum JackType { kJackIn = 1, kJackOut = 2, kJackBoth = 3 };

// A jack is known by its code, by its row number and by its parameter id, so moving a row changes
// the number but not the other two.
struct JackSpec {
    // Four characters and the closing zero: a longer code does not compile. This is why the codes
    // go from "plg9" to "pl10", dropping a letter for the second digit.
    char id[5];      // four-character jack code
    // Holds a JackType. kJackBoth is 3 = 1 | 2, so testing type & kJackIn or type & kJackOut is
    // true for a two-way jack too.
    int type;
    // The top left corner, so the centre is 7 further each way: the jack at 25, 297 has its centre
    // at 32, 304.
    int x, y;        // 14 x 14 at x, y
    // Runs from 90 to 178, one id per jack. It is 90 plus the row counted from 0, so the row of
    // "plg4", 3, gives 93; "pl30" and "pl31" are swapped, so read the id from here rather than
    // computing it.
    int parameter;
    // Not unique, as "KBD" and "OUT" appear on several jacks: for display, not for finding one.
    const char* label;  // printed beside the jack on the board
};

// Equals the 14 x 14 size of cableend.png and goldplug.png, so a change here needs those images
// redrawn.
constexpr int kJackSize = 14;

// Creation (and registration) order: the n-th jack is jack number n.
constexpr JackSpec kJacks[] = {
    {"plg1", kJackIn, 25, 297, 90, "IN"},
    {"plg2", kJackIn, 76, 297, 91, "IN 1"},
    {"plg3", kJackIn, 127, 297, 92, "IN 2"},
    {"plg4", kJackIn, 179, 297, 93, "S/H"},
    {"plg5", kJackIn, 153, 297, 94, "KBD"},
    {"plg6", kJackIn, 205, 297, 95, "ADSR"},
    {"plg7", kJackIn, 230, 297, 96, "VCO2"},
    {"plg8", kJackIn, 256, 297, 97, "KBD"},
    {"plg9", kJackIn, 282, 297, 98, "S/H"},
    {"pl10", kJackIn, 307, 297, 99, "ADSR"},
    {"pl11", kJackIn, 333, 297, 100, "VCO1"},
    {"pl12", kJackIn, 358, 297, 101, "PWM"},
    {"pl13", kJackIn, 384, 297, 102, "KBD"},
    {"pl14", kJackIn, 409, 297, 103, "NOISE"},
    {"pl15", kJackIn, 435, 297, 104, "ADSR"},
    {"pl16", kJackIn, 461, 297, 105, "VCO2"},
    {"pl17", kJackIn, 486, 297, 106, "RING"},
    {"pl18", kJackIn, 512, 297, 107, "VCO1"},
    {"pl19", kJackIn, 538, 297, 108, "VCO2"},
    {"pl20", kJackIn, 564, 297, 109, "VCO3"},
    {"pl21", kJackIn, 590, 297, 110, "NOISE"},
    {"pl22", kJackIn, 615, 297, 111, "KBD"},
    {"pl23", kJackIn, 640, 297, 112, "ADSR"},
    {"pl24", kJackBoth, 743, 297, 113, "GATE"},
    {"pl25", kJackIn, 665, 297, 114, "VCO2"},
    {"pl26", kJackIn, 717, 297, 115, "S/H"},
    {"pl27", kJackOut, 768, 297, 116, "TRIG"},
    {"pl28", kJackIn, 794, 297, 117, "VCF"},
    {"pl29", kJackIn, 819, 297, 118, "RING"},
    // Drawn at 845 and 871 but driving parameters 120 and 119: the AR input
    // comes first on the panel.
    {"pl30", kJackIn, 845, 297, 120, "AR"},
    {"pl31", kJackIn, 871, 297, 119, "ADSR"},
    {"pl32", kJackIn, 896, 297, 121, "VCF"},
    {"pl33", kJackIn, 922, 297, 122, "VCA"},
    {"pl34", kJackIn, 947, 297, 123, "REV"},
    {"pl35", kJackOut, 358, 394, 124, "OUT"},
    {"pl36", kJackIn, 383, 359, 125, "-10V"},
    {"pl37", kJackIn, 383, 382, 126, "KBD"},
    {"pl38", kJackIn, 383, 404, 127, "+10V"},
    {"pl39", kJackIn, 383, 427, 128, "LAG"},
    {"pl40", kJackIn, 538, 346, 129, "1A"},
    {"pl41", kJackIn, 538, 370, 130, "1B"},
    {"pl42", kJackIn, 538, 392, 131, "2"},
    {"pl43", kJackOut, 565, 427, 132, "LAG"},
    {"pl44", kJackOut, 565, 404, 133, "INV2"},
    {"pl45", kJackOut, 565, 359, 134, "INV1"},
    {"pl46", kJackIn, 602, 437, 135, "CLK IN"},
    {"pl47", kJackOut, 602, 415, 136, "OUT"},
    {"pl48", kJackOut, 602, 392, 137, "CLK"},
    {"pl49", kJackIn, 602, 346, 138, "IN"},
    {"pl50", kJackBoth, 693, 359, 139, "A"},
    {"pl51", kJackBoth, 693, 427, 140, "C"},
    {"pl52", kJackBoth, 693, 393, 141, "B"},
    {"pl53", kJackOut, 127, 113, 142, "OUT1"},
    {"pl54", kJackOut, 110, 113, 143, "OUT2"},
    {"pl55", kJackOut, 50, 222, 144, "OUT"},
    {"pl56", kJackOut, 102, 222, 145, "OUT"},
    {"pl57", kJackOut, 230, 173, 146, "SQR"},
    {"pl58", kJackOut, 230, 156, 147, "SAW"},
    {"pl59", kJackOut, 257, 173, 148, "SIN"},
    {"pl60", kJackOut, 257, 156, 149, "TRI"},
    {"pl61", kJackOut, 358, 173, 150, "PULSE"},
    {"pl62", kJackOut, 358, 156, 151, "SAW"},
    {"pl63", kJackOut, 461, 173, 152, "PULSE"},
    {"pl64", kJackOut, 461, 156, 153, "SAW"},
    {"pl65", kJackOut, 656, 163, 154, "OUT"},
    {"pl66", kJackOut, 743, 198, 155, "AR"},
    {"pl67", kJackOut, 766, 163, 156, "ADSR"},
    {"pl68", kJackOut, 871, 163, 157, "OUT"},
    {"pl69", kJackOut, 896, 175, 158, "VCF"},
    {"pl70", kJackOut, 922, 175, 159, "VCA"},
    {"pl71", kJackIn, 896, 100, 160, "L IN"},
    {"pl72", kJackIn, 922, 100, 161, "OVR"},
    {"pl73", kJackIn, 1099, 100, 162, "L OUT"},
    {"pl74", kJackIn, 1100, 100, 163, "R OUT"},
    {"pl75", kJackIn, 973, 100, 164, "R IN"},
    {"pl76", kJackOut, 973, 271, 165, "REV"},
    {"kbcv", kJackOut, 26, 353, 166, "KBD CV"},
    {"ucv1", kJackOut, 26, 546, 167, "UPR 1"},
    {"ucv2", kJackOut, 26, 565, 168, "UPR 2"},
    {"lfo1", kJackOut, 48, 499, 169, "TRI"},
    {"lfo2", kJackOut, 73, 499, 170, "SQR"},
    {"lfo3", kJackOut, 73, 518, 171, "DLY"},
    {"elfo", kJackIn, 48, 518, 172, "EXT"},
    {"v1si", kJackOut, 150, 167, 173, "SIN"},
    {"v3si", kJackOut, 381, 167, 174, "SIN"},
    {"mlt1", kJackBoth, 26, 383, 175, "MULT"},
    {"mlt2", kJackBoth, 26, 406, 176, ""},
    {"mlt3", kJackBoth, 26, 428, 177, ""},
    {"mlt4", kJackBoth, 26, 451, 178, ""},
};
constexpr std::size_t kJackCount = sizeof(kJacks) / sizeof(kJacks[0]);
// Jack numbers are row positions, so a row put in the middle renumbers every jack after it even
// when the count is corrected here. The 89 rows match the ids, 178 - 90 + 1 = 89.
static_assert(kJackCount == 89);
static_assert(kControlCount == 75);

// ---------------------------------------------------------------- the rest

constexpr Rect kKeyboardRect{258, 493, 734, 123};
// The lowest and highest notes are MIDI numbers and both have a key: 96 - 36 + 1 = 61 keys, five
// octaves from C and one more C on top.
constexpr int kKeyboardLowestNote = 36;
constexpr int kKeyboardHighestNote = 96;

// Only x and y count; the zero size makes this rectangle empty if used as it is. With the image's
// 216 x 110 the area ends at x 302 and y 454, just left of the slider at x 303.
constexpr Rect kNotesAreaOrigin{86, 344, 0, 0};  // size: "Notes_Box.png"

// The rectangle has the size of one frame of the image: ptchmgr.png is 98 x 34 with two frames, so
// its button is 98 x 17.
struct ButtonSpec {
    const char* image;
    Rect rect;
};
// The patch menu, save, save as and patch manager stand in one row with 10 pixels between them:
// 352 to 362, 406 to 416, 460 to 470. Widening one means moving those to its right.
constexpr ButtonSpec kPatchManagerButton{"ptchmgr.png", {470, 3, 98, 17}};
constexpr ButtonSpec kSaveAsButton{"saveas.png", {416, 3, 44, 17}};
constexpr ButtonSpec kEnvelopeButton{"envbutton.png", {717, 211, 12, 11}};
// Uses the same image as the envelope button, so a change of envbutton.png shows in both places.
constexpr ButtonSpec kPortamentoButton{"envbutton.png", {190, 567, 12, 11}};
constexpr ButtonSpec kSaveButton{"save.png", {362, 3, 44, 17}};
// Its image has one frame, so there is no second picture to show while it is pressed.
constexpr ButtonSpec kLogoButton{"Sorvelinlogo.png", {740, 365, 197, 63}};
constexpr ButtonSpec kResetButton{"reset.png", {689, 1, 23, 23}};
constexpr ButtonSpec kLockButton{"lock.png", {3, 3, 17, 17}};

// The four menu plates are 12 high; passed to drawMenuPlateText as the plate height, that gives a
// font size of 12 - 2 = 10.
constexpr Rect kGroupMenuRect{32, 6, 98, 12};
constexpr Rect kCategoryMenuRect{137, 6, 98, 12};
constexpr Rect kPatchMenuRect{244, 6, 108, 12};
constexpr Rect kVoicesMenuRect{615, 6, 34, 12};

// The two level meters have the 80 x 6 size of led_back_qz.png and touch: the left covers rows 6
// to 11, the right starts at 12.
constexpr Rect kLeftMeterRect{803, 6, 80, 6};
constexpr Rect kRightMeterRect{803, 12, 80, 6};
// As high as both level meters together, so it spans the same rows, 6 to 17.
constexpr Rect kLoadMeterRect{923, 6, 80, 12};
// The size of one 19 x 19 frame of midi.png.
constexpr Rect kMidiLightRect{742, 2, 19, 19};

// Leaves room for the larger backgrounds: one of 670 x 450 ends at 870, 530, and one 500 high ends
// at 580, inside the panel's 623.
constexpr int kDialogX = 200, kDialogY = 80;
// Further left than the dialogs: aboutBack.png, 600 x 460, ends at 700, 540.
constexpr int kAboutX = 100, kAboutY = 80;

}  // namespace panel_layout
