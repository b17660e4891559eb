#include "tools/panel-artwork/board.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "panel/PanelLayout.h"

namespace artwork {

namespace {

using namespace panel_layout;

const Colour kPanel = rgb(0x1b1c1f);
const Colour kSection = rgb(0x26282d);
const Colour kSectionEdge = rgb(0x5a5e66);
const Colour kSectionShadow = rgb(0x111214);
const Colour kPrint = rgb(0xeee9dc);
const Colour kLegend = rgb(0xcfc9b8);
const Colour kTick = rgb(0xa9a392);
const Colour kSlot = rgb(0x050506);
const Colour kAccent = rgb(0xd9792b);

struct Box {
    int x, y, w, h;
    bool intersects(const Box& o) const
    {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
};

struct Section {
    int x, y, w, h;
    const char* title;
};

const Section kSections[] = {
    {4, 27, 143, 106, "PREAMP"},
    {4, 136, 62, 190, "ENV FOLLOW"},
    {67, 136, 80, 190, "RING MOD"},
    {148, 27, 100, 299, "VCO 1"},
    {249, 27, 127, 299, "VCO 2"},
    {377, 27, 102, 299, "VCO 3"},
    {480, 27, 204, 299, "VCF"},
    {685, 27, 101, 161, "ADSR"},
    {685, 189, 101, 137, "AR"},
    {787, 27, 101, 299, "VCA"},
    {889, 27, 117, 299, "MIXER"},
    {4, 330, 79, 158, "KBD CV"},
    {84, 330, 217, 158, "PATCH NOTES"},
    {302, 330, 76, 158, "NOISE"},
    {379, 330, 213, 158, "VOLTAGE PROCESSORS"},
    {593, 330, 95, 158, "S/H"},
    {689, 330, 46, 158, "SWITCH"},
    {736, 330, 270, 158, "OUTPUT"},
    {4, 491, 252, 129, "KEYBOARD CONTROLS"},
};

const std::map<int, const char*> kLegends = {
    {2, "GAIN"},     {3, "IN 1"},   {4, "IN 2"},    {61, "AC/DC"},  {5, "COARSE"}, {6, "FINE"},
    {7, "S/H"},      {8, "ADSR"},   {9, "VCO2"},    {58, "KBD"},    {10, "COARSE"}, {11, "FINE"},
    {12, "PW"},      {13, "S/H"},   {14, "ADSR"},   {15, "VCO1"},   {16, "PWM"},    {59, "KBD"},
    {17, "COARSE"},  {18, "FINE"},  {19, "PW"},     {20, "NOISE"},  {21, "ADSR"},   {22, "VCO2"},
    {60, "KBD"},     {23, "FREQ"},  {24, "FINE"},   {25, "RES"},    {26, "RING"},   {27, "VCO1"},
    {28, "VCO2"},    {29, "VCO3"},  {30, "NOISE"},  {72, "KBD"},    {31, "ADSR"},   {32, "VCO2"},
    {33, "A"},       {34, "D"},     {35, "S"},      {36, "R"},      {37, "A"},      {39, "R"},
    {38, "S/H"},     {40, "GAIN"},  {41, "VCF"},    {42, "RING"},   {43, "AR"},     {44, "ADSR"},
    {50, "COLOR"},   {51, "LEVEL"}, {56, "LEVEL"},  {57, "RATE"},   {52, "-10V"},   {53, "KBD"},
    {54, "+10V"},    {55, "LAG"},   {45, "PAN"},    {46, "VCF"},    {47, "VCA"},    {48, "REV L"},
    {49, "REV R"},   {65, "RATE"},  {66, "DELAY"},  {67, "DEPTH"},  {68, "GLIDE"},  {69, "PORTA"},
    {62, "MULTI"},   {76, "LATCH"}, {1, "POWER"},   {75, "MASTER"}, {70, "GAIN"},   {71, "BEND"},
    {64, "OCTAVE"},  {63, "REPEAT"},
};

constexpr double kLegendSize = 7.0;
constexpr double kJackLabelSize = 7.0;
// Labels that find no room at their size shrink down to this, no further.
constexpr double kSmallestLabel = 5.5;
// How far from its jack or control a label may move to find room.
constexpr int kSearchRadius = 26;

// Columns of jacks too close for a label between them at full size.
struct StackedJacks {
    std::array<const char*, 4> ids;
    bool above;
};
const StackedJacks kStackedJacks[] = {
    {{"pl36", "pl37", "pl38", "pl39"}, true},  // voltage processor inputs
};

// Buttons whose image carries no name of its own.
struct ButtonLabel {
    const ButtonSpec* button;
    const char* text;
};
const ButtonLabel kButtonLabels[] = {
    {&kEnvelopeButton, "TRIG"},
    {&kPortamentoButton, "TRIG"},
};
// Every button of the layout: those above are printed here, the rest carry
// their name in their image or the header strip prints it.
const ButtonSpec* const kLabelledButtons[] = {&kEnvelopeButton, &kPortamentoButton};

class Board {
public:
    explicit Board(Canvas& c) : c_(c)
    {
        for (const ControlSpec& s : kControls)
            occupied_.push_back({s.rect.x, s.rect.y, s.rect.width, s.rect.height});
        for (const JackSpec& j : kJacks)
            occupied_.push_back({j.x - 1, j.y - 1, kJackSize + 2, kJackSize + 2});
        occupied_.push_back({kKeyboardRect.x, kKeyboardRect.y, kKeyboardRect.width, kKeyboardRect.height});
        occupied_.push_back({kNotesAreaOrigin.x, kNotesAreaOrigin.y, 216, 110});
        for (const ButtonSpec* b : {&kPatchManagerButton, &kSaveAsButton, &kEnvelopeButton, &kPortamentoButton,
                                    &kSaveButton, &kLogoButton, &kResetButton, &kLockButton})
            occupied_.push_back({b->rect.x, b->rect.y, b->rect.width, b->rect.height});
    }

    void draw()
    {
        background();
        sections();
        header();
        for (const ControlSpec& s : kControls)
            control(s);
        for (const JackSpec& j : kJacks)
            jack(j);
        extras();
        drawKeyboard(c_, kKeyboardRect.x, kKeyboardRect.y, kKeyboardRect.width, kKeyboardRect.height,
                     kKeyboardLowestNote, kKeyboardHighestNote);
    }

private:
    void background()
    {
        c_.fill(kPanel);
        // Fine brushing: faint horizontal streaks, the same on every build.
        unsigned seed = 12345;
        for (int y = 0; y < kPanelHeight; ++y) {
            seed = seed * 1103515245u + 12345u;
            const double shade = ((seed >> 16) & 0xFF) / 255.0;
            c_.hLine(0, kPanelWidth, y, Colour{1, 1, 1, 0.012 + 0.018 * shade});
        }
    }

    void sections()
    {
        for (const Section& s : kSections) {
            c_.fillRoundRect(s.x + 1, s.y + 1, s.w, s.h, 4, kSectionShadow);
            c_.fillRoundRect(s.x, s.y, s.w, s.h, 4, kSection);
            cairo_t* cr = c_.cr();
            c_.roundRect(s.x + 0.5, s.y + 0.5, s.w - 1, s.h - 1, 4);
            cairo_set_source_rgba(cr, kSectionEdge.r, kSectionEdge.g, kSectionEdge.b, 1);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            title(s);
        }
    }

    void title(const Section& s)
    {
        // The largest size up to 9 that fits the section, centred in its top
        // band, else moved along it, else in the bottom band.
        double size = 9;
        while (size > 7 && c_.textWidth(s.title, size) > s.w - 8)
            size -= 0.5;
        const double w = c_.textWidth(s.title, size);
        const int centre = int(s.x + (s.w - w) / 2);
        for (int y : {s.y + 11, s.y + s.h - 5}) {
            std::vector<int> candidates{centre};
            for (int dx = 2; dx < s.w; dx += 2) {
                candidates.push_back(centre - dx);
                candidates.push_back(centre + dx);
            }
            for (int x : candidates) {
                Box box{x - 3, y - 9, int(w) + 6, 13};
                if (x < s.x + 3 || x + w > s.x + s.w - 3 || collides(box))
                    continue;
                c_.text(s.title, x, y, size, kPrint);
                c_.hLine(x, x + int(w), y + 2, kAccent);
                occupied_.push_back(box);
                return;
            }
        }
        c_.text(s.title, s.x + 4, s.y + 11, size, kPrint);
    }

    bool collides(const Box& b) const
    {
        for (const Box& o : occupied_)
            if (b.intersects(o))
                return true;
        return false;
    }

    // The section a point lies in, or null.
    static const Section* sectionAt(int x, int y)
    {
        for (const Section& s : kSections)
            if (x >= s.x && x < s.x + s.w && y >= s.y && y < s.y + s.h)
                return &s;
        return nullptr;
    }

    // Prints text at the first free baseline position that stays inside the
    // section of (homeX, homeY) (of the first position when no home is
    // given). When none is free the nearest free spot around the home is
    // taken, at the given size or smaller; a label that fits nowhere is
    // reported (the build fails on it) and false returned.
    bool label(const std::string& text, const std::vector<std::pair<int, int>>& baselines, double size,
               const Colour& colour, bool inverted = false, int insideFirst = 0, int homeX = -1, int homeY = -1)
    {
        if (homeX < 0 && !baselines.empty()) {
            homeX = baselines.front().first + int(c_.textWidth(text, size) / 2);
            homeY = baselines.front().second - int(size / 2);
        }
        const Section* home = homeX >= 0 ? sectionAt(homeX, homeY) : nullptr;
        if (place(text, baselines, size, colour, inverted, insideFirst, home))
            return true;
        for (double smaller = size; smaller >= kSmallestLabel; smaller -= 0.5)
            if (place(text, nearby(text, smaller, homeX, homeY), smaller, colour, inverted, 0, home))
                return true;
        unplaced_.push_back("\"" + text + "\" near (" + std::to_string(homeX) + ", " + std::to_string(homeY) + ")");
        return false;
    }

    // Baselines that put the label's box around (cx, cy), nearest first.
    std::vector<std::pair<int, int>> nearby(const std::string& text, double size, int cx, int cy) const
    {
        const int w = int(std::ceil(c_.textWidth(text, size)));
        std::vector<std::pair<int, int>> offsets;
        for (int dy = -kSearchRadius; dy <= kSearchRadius; ++dy)
            for (int dx = -kSearchRadius; dx <= kSearchRadius; ++dx)
                offsets.emplace_back(dx, dy);
        std::stable_sort(offsets.begin(), offsets.end(), [](const auto& a, const auto& b) {
            return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second;
        });
        std::vector<std::pair<int, int>> spots;
        for (auto [dx, dy] : offsets)
            spots.emplace_back(cx + dx - w / 2, cy + dy + int(size / 2));
        return spots;
    }

    bool place(const std::string& text, const std::vector<std::pair<int, int>>& baselines, double size,
               const Colour& colour, bool inverted, int insideFirst, const Section* home)
    {
        const int w = int(std::ceil(c_.textWidth(text, size)));
        int index = 0;
        for (auto [x, y] : baselines) {
            Box box{x - 1, y - int(size) + 1, w + 2, int(size) + 1};
            const bool inside = index++ < insideFirst;
            if (box.x < 1 || box.x + box.w > kPanelWidth - 1 || (!inside && collides(box)))
                continue;
            // Inside the section's edge lines: the box's margin may lie on
            // a line, a letter may not.
            if (home && (box.x < home->x || box.x + box.w > home->x + home->w || box.y < home->y ||
                         box.y + box.h > home->y + home->h))
                continue;
            if (inverted) {
                c_.fillRect(box.x, box.y, box.w, box.h, kPrint);
                c_.text(text, x, y, size, kSection);
            } else {
                c_.text(text, x, y, size, colour);
            }
            occupied_.push_back(box);
            return true;
        }
        return false;
    }

    void legendFor(const ControlSpec& s)
    {
        auto it = kLegends.find(s.parameter);
        if (it == kLegends.end())
            return;
        // The power light carries the name; its switch says which way is on.
        const std::string text = s.kind == ControlKind::PowerSwitch ? "ON" : it->second;
        const int w = int(std::ceil(c_.textWidth(text, kLegendSize)));
        const Rect& r = s.rect;
        const int cx = r.x + r.width / 2 - w / 2;
        const int cy = r.y + r.height / 2 + 3;
        // Above, moved off the section's edge line when centred would touch it.
        int inwardX = cx;
        if (const Section* home = sectionAt(r.x + r.width / 2, r.y + r.height / 2))
            inwardX = std::clamp(cx, home->x + 1, home->x + home->w - 1 - w);
        std::vector<std::pair<int, int>> spots = {
            {cx, r.y - 2},                      // above
            {inwardX, r.y - 2},                 // above, off the edge line
            {cx, r.y + r.height + 8},           // below
            {r.x - w - 3, cy},                  // left
            {r.x + r.width + 3, cy},            // right
            {cx, r.y - 9},                      // further above
            {cx, r.y + r.height + 15},          // further below
        };
        int inside = 0;
        double size = kLegendSize;
        if (s.kind == ControlKind::HSlider || s.kind == ControlKind::SmallHSlider) {
            // Printed along the top edge of the slider's own area, over its
            // slot's right end: a handle at rest (at its minimum, the left
            // end) leaves it readable.
            const bool small = s.kind == ControlKind::SmallHSlider;
            size = small ? 6.0 : 6.5;
            const int w = int(std::ceil(c_.textWidth(text, size)));
            spots.insert(spots.begin(), {r.x + r.width - 11 - w, r.y + (small ? 5 : 6)});
            inside = 1;
        }
        if (label(text, spots, size, kLegend, false, inside, r.x + r.width / 2, r.y + r.height / 2))
            printedControls_.push_back(s.parameter);
    }

    void vSliderSlot(const Rect& r)
    {
        const int slotX = r.x + r.width / 2 - 2;
        c_.fillRect(slotX, r.y + 7, 4, r.height - 14, kSlot);
        c_.hLine(slotX, slotX + 4, r.y + r.height - 7, rgb(0x3a3c41));
        // Scale: eleven steps over the handle's travel (the fore bounds).
        const double top = r.y + 10, travel = r.height - 20;
        for (int k = 0; k <= 10; ++k) {
            const int y = int(std::lround(top + travel * k / 10.0));
            const int len = (k % 5 == 0) ? 4 : 2;
            c_.hLine(r.x + 4 - len, r.x + 4, y, kTick);
            c_.hLine(r.x + r.width - 4, r.x + r.width - 4 + len, y, kTick);
        }
    }

    void hSliderSlot(const Rect& r, bool small)
    {
        const int slotY = r.y + r.height / 2 - 2;
        c_.fillRect(r.x + 7, slotY, r.width - 14, 4, kSlot);
        const double left = r.x + 10, travel = r.width - 21;
        for (int k = 0; k <= 10; ++k) {
            const int x = int(std::lround(left + travel * k / 10.0));
            const int len = (k % 5 == 0) ? 4 : 2;
            c_.vLine(x, r.y + r.height - (small ? 1 : 3) - len, r.y + r.height - (small ? 1 : 3), kTick);
        }
    }

    void switchSlot(const Rect& r, bool vertical)
    {
        c_.fillRoundRect(r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1, 2, rgb(0x0c0c0e));
        if (vertical)
            c_.fillRect(r.x + 3, r.y + 3, r.width - 6, r.height - 6, kSlot);
        else
            c_.fillRect(r.x + 3, r.y + 3, r.width - 6, r.height - 6, kSlot);
    }

    void control(const ControlSpec& s)
    {
        const Rect& r = s.rect;
        switch (s.kind) {
        case ControlKind::VSlider:
            vSliderSlot(r);
            break;
        case ControlKind::HSlider:
            hSliderSlot(r, false);
            break;
        case ControlKind::SmallHSlider:
            hSliderSlot(r, true);
            break;
        case ControlKind::VSwitch:
        case ControlKind::PowerSwitch:
            switchSlot(r, true);
            break;
        case ControlKind::HSwitch:
            switchSlot(r, false);
            break;
        case ControlKind::PowerLight:
            c_.fillCircle(r.x + r.width / 2.0, r.y + r.height / 2.0, r.width / 2.0, rgb(0x0d0d0f));
            break;
        case ControlKind::RoundKnob:
        case ControlKind::FilmstripKnob:
            break;
        }
        legendFor(s);
    }

    void jack(const JackSpec& j)
    {
        if (j.x >= kPanelWidth)
            return;  // the output jacks beyond the panel's edge are not printed
        const double cx = j.x + 7.0, cy = j.y + 7.0;
        // Printed ring: inputs light, outputs in a filled ring (outputs read at a glance).
        if (j.type == kJackOut)
            c_.fillCircle(cx, cy, 7.5, kPrint);
        else
            c_.strokeCircle(cx, cy, 7.0, 1.0, j.type == kJackBoth ? kAccent : kTick);
        // Nut and socket.
        c_.radialDisc(cx, cy, 5.6, rgb(0xf0f0f0), rgb(0x6b6e73), -0.4, -0.5);
        c_.strokeCircle(cx, cy, 5.6, 0.8, rgb(0x2c2d30));
        c_.fillCircle(cx, cy, 3.0, rgb(0x050505));
        if (!j.label || !*j.label)
            return;
        const std::string text = j.label;
        // Jacks stacked closer than a label's height: every label of the
        // column on the same side of its jack, smaller where it must be, so
        // that none reads as its neighbour's.
        for (const StackedJacks& column : kStackedJacks) {
            if (std::find(std::begin(column.ids), std::end(column.ids), std::string(j.id)) == std::end(column.ids))
                continue;
            for (double size = kJackLabelSize; size >= kSmallestLabel; size -= 0.5) {
                const int lx = j.x + 7 - int(std::ceil(c_.textWidth(text, size))) / 2;
                const int y = column.above ? j.y - 3 : j.y + kJackSize + int(size) + 1;
                if (place(text, {{lx, y}}, size, kLegend, j.type == kJackOut, 0, sectionAt(j.x + 7, j.y + 7))) {
                    printedJacks_.push_back(&j);
                    return;
                }
            }
        }
        const int w = int(std::ceil(c_.textWidth(text, kJackLabelSize)));
        const int lx = j.x + 7 - w / 2;
        if (label(text,
                  {{lx, j.y + kJackSize + 8}, {j.x - w - 3, j.y + 10}, {j.x + kJackSize + 3, j.y + 10},
                   {lx, j.y - 3}},
                  kJackLabelSize, kLegend, j.type == kJackOut, 0, j.x + 7, j.y + 7))
            printedJacks_.push_back(&j);
    }

    void header()
    {
        c_.verticalGradient(0, 0, kPanelWidth, 25, rgb(0x2e3035), rgb(0x141518));
        c_.hLine(0, kPanelWidth, 24, rgb(0x5a5e66));
        // Menu windows: LCD boxes with an arrow cell.
        for (const Rect& m : {kGroupMenuRect, kCategoryMenuRect, kPatchMenuRect, kVoicesMenuRect}) {
            c_.fillRect(m.x - 2, m.y - 2, m.width + 4, m.height + 4, rgb(0x08090a));
            c_.strokeRect(m.x - 2, m.y - 2, m.width + 4, m.height + 4, rgb(0x4a4d53));
            c_.fillRect(m.x, m.y, m.width, m.height, rgb(0x10241c));
            const int ax = m.x + m.width - 13;
            cairo_t* cr = c_.cr();
            cairo_move_to(cr, ax, m.y + 4);
            cairo_line_to(cr, ax + 7, m.y + 4);
            cairo_line_to(cr, ax + 3.5, m.y + 9);
            cairo_close_path(cr);
            cairo_set_source_rgba(cr, 0.55, 0.85, 0.6, 1);
            cairo_fill(cr);
            c_.vLine(m.x + m.width - 18, m.y, m.y + m.height, rgb(0x2a3a32));
        }
        c_.text("VOICES", kVoicesMenuRect.x - 4, 16, 7.5, kLegend, Align::Right);
        c_.text("MIDI", kMidiLightRect.x - 4, 16, 7.5, kLegend, Align::Right);
        c_.text("L", kLeftMeterRect.x - 3, 12, 6.5, kLegend, Align::Right);
        c_.text("R", kRightMeterRect.x - 3, 18, 6.5, kLegend, Align::Right);
        c_.text("LOAD", kLoadMeterRect.x - 4, 16, 7.5, kLegend, Align::Right);
        c_.text("RESET", kResetButton.rect.x - 4, 16, 7.5, kLegend, Align::Right);
        for (const Rect& m : {kLeftMeterRect, kRightMeterRect, kLoadMeterRect})
            c_.strokeRect(m.x - 1, m.y - 1, m.width + 2, m.height + 2, rgb(0x08090a));
    }

    // A small printed diagram (waveform, filter slope or envelope shape) in
    // a free part of a section, as panels print them beside their modules.
    enum class Icon { Sine, Triangle, Saw, Square, Pulse, LowPass, Adsr, Ar, Noise };

    void icon(Icon kind, int x, int y, int w, int h)
    {
        const Box box{x, y, w, h};
        if (collides(box))
            return;
        occupied_.push_back(box);
        cairo_t* cr = c_.cr();
        cairo_save(cr);
        cairo_set_source_rgba(cr, kLegend.r, kLegend.g, kLegend.b, 0.85);
        cairo_set_line_width(cr, 1.2);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        const double x0 = x + 1, x1 = x + w - 1, top = y + 1.5, bottom = y + h - 1.5, mid = (top + bottom) / 2;
        const int steps = 64;
        auto plot = [&](auto f) {
            for (int i = 0; i <= steps; ++i) {
                const double t = double(i) / steps;
                const double v = f(t);  // -1 .. 1
                const double px = x0 + t * (x1 - x0), py = mid - v * (bottom - top) / 2;
                if (i == 0)
                    cairo_move_to(cr, px, py);
                else
                    cairo_line_to(cr, px, py);
            }
        };
        switch (kind) {
        case Icon::Sine:
            plot([](double t) { return std::sin(t * 4 * M_PI); });
            break;
        case Icon::Triangle:
            plot([](double t) { double p = std::fmod(t * 2, 1.0); return p < 0.5 ? 4 * p - 1 : 3 - 4 * p; });
            break;
        case Icon::Saw:
            cairo_move_to(cr, x0, bottom);
            for (int k = 0; k < 2; ++k) {
                const double a = x0 + (x1 - x0) * k / 2, b = x0 + (x1 - x0) * (k + 1) / 2;
                cairo_line_to(cr, b, top);
                cairo_line_to(cr, b, bottom);
                (void)a;
            }
            break;
        case Icon::Square:
        case Icon::Pulse: {
            const double duty = kind == Icon::Square ? 0.5 : 0.25;
            cairo_move_to(cr, x0, bottom);
            for (int k = 0; k < 2; ++k) {
                const double a = x0 + (x1 - x0) * k / 2, b = x0 + (x1 - x0) * (k + 1) / 2;
                cairo_line_to(cr, a, top);
                cairo_line_to(cr, a + (b - a) * duty, top);
                cairo_line_to(cr, a + (b - a) * duty, bottom);
                cairo_line_to(cr, b, bottom);
            }
            break;
        }
        case Icon::LowPass:
            cairo_move_to(cr, x0, mid - 2);
            cairo_line_to(cr, x0 + (x1 - x0) * 0.5, mid - 2);
            cairo_curve_to(cr, x0 + (x1 - x0) * 0.62, mid - 2, x0 + (x1 - x0) * 0.64, top, x0 + (x1 - x0) * 0.68, top + 1);
            cairo_curve_to(cr, x0 + (x1 - x0) * 0.74, top + 3, x0 + (x1 - x0) * 0.8, bottom - 2, x1, bottom);
            break;
        case Icon::Adsr:
            cairo_move_to(cr, x0, bottom);
            cairo_line_to(cr, x0 + (x1 - x0) * 0.15, top);
            cairo_line_to(cr, x0 + (x1 - x0) * 0.35, mid);
            cairo_line_to(cr, x0 + (x1 - x0) * 0.7, mid);
            cairo_line_to(cr, x1, bottom);
            break;
        case Icon::Ar:
            cairo_move_to(cr, x0, bottom);
            cairo_line_to(cr, x0 + (x1 - x0) * 0.3, top);
            cairo_line_to(cr, x1, bottom);
            break;
        case Icon::Noise: {
            unsigned seed = 7;
            plot([&](double) {
                seed = seed * 1103515245u + 12345u;
                return ((seed >> 16) & 0xFF) / 127.5 - 1.0;
            });
            break;
        }
        }
        cairo_stroke(cr);
        cairo_restore(cr);
    }

    void extras()
    {
        icon(Icon::Saw, 162, 52, 24, 10);
        icon(Icon::Square, 208, 52, 24, 10);
        icon(Icon::Triangle, 258, 36, 22, 9);
        icon(Icon::Pulse, 336, 36, 22, 9);
        icon(Icon::Saw, 388, 36, 22, 9);
        icon(Icon::Pulse, 448, 36, 22, 9);
        icon(Icon::LowPass, 488, 60, 40, 20);
        icon(Icon::Adsr, 692, 142, 60, 16);
        icon(Icon::Ar, 694, 284, 20, 10);
        icon(Icon::Noise, 312, 456, 56, 12);
        // Dial scales are on the dial image; print the knobs' end marks.
        // The octave knob's three positions.
        label("-", {{139, 577}}, 8, kLegend);
        label("+", {{176, 577}}, 8, kLegend);
        // Master volume scale under its slider.
        label("VOLUME", {{740, 460}}, kLegendSize, kLegend);
        for (const ButtonLabel& b : kButtonLabels) {
            const Rect& r = b.button->rect;
            const int w = int(std::ceil(c_.textWidth(b.text, 6.5)));
            if (label(b.text, {{r.x + r.width / 2 - w / 2, r.y - 2}, {r.x - w - 3, r.y + r.height / 2 + 3}}, 6.5,
                      kLegend, false, 0, r.x + r.width / 2, r.y + r.height / 2))
                printedButtons_.push_back(b.button);
        }
        // Over the two upper-key CV outputs ("UPR 1", "UPR 2").
        label("UPPER", {{44, 544}}, 6.5, kLegend);
        // The latch strip of the keyboard.
        label("LATCH", {{kKeyboardRect.x - 30, kKeyboardRect.y + kKeyboardRect.height - 2}}, 6.5, kLegend);
    }

public:
    // What the build must not ship: labels that found no place, and jacks,
    // legended controls and buttons of the layout tables without a label.
    std::vector<std::string> problems() const
    {
        std::vector<std::string> out = unplaced_;
        const auto has = [](const auto& list, const auto& item) {
            return std::find(list.begin(), list.end(), item) != list.end();
        };
        for (std::size_t n = 0; n < kJackCount; ++n) {
            const JackSpec& j = kJacks[n];
            if (j.x >= kPanelWidth)
                continue;
            // An unnamed jack belongs to the group the jack above it names
            // (the multiples under "MULT").
            const JackSpec* named = &j;
            for (std::size_t k = n; k > 0 && !*named->label; --k)
                named = &kJacks[k - 1];
            if (!*named->label || !has(printedJacks_, named))
                out.push_back(std::string("jack ") + j.id + " has no printed label");
        }
        for (const ControlSpec& s : kControls)
            if (kLegends.count(s.parameter) && !has(printedControls_, s.parameter))
                out.push_back("control " + std::to_string(s.parameter) + " has no printed legend");
        for (const ButtonSpec* b : kLabelledButtons)
            if (!has(printedButtons_, b))
                out.push_back(std::string("button ") + b->image + " at x " + std::to_string(b->rect.x) +
                              " has no printed label");
        return out;
    }

private:
    Canvas& c_;
    std::vector<Box> occupied_;
    std::vector<std::string> unplaced_;
    std::vector<const JackSpec*> printedJacks_;
    std::vector<int> printedControls_;
    std::vector<const ButtonSpec*> printedButtons_;
};

bool isBlack(int note)
{
    const int n = note % 12;
    return n == 1 || n == 3 || n == 6 || n == 8 || n == 10;
}

}  // namespace

void drawKeyboard(Canvas& c, int x, int y, int width, int height, int lowest, int highest)
{
    // The keys follow the keyboard control's geometry: every semitone has a
    // cell of width / (highest - lowest); a black key fills the top 66 pixels
    // of its cell start, 15 wide; white keys end 10 pixels above the bottom,
    // where the latch strip runs.
    const double cell = double(width) / double(highest - lowest);
    const int blackDepth = 66;
    const int whiteBottom = y + height - 10;
    auto xs = [&](int note) { return int(x + (note - lowest) * cell); };
    // Left edge of a white key's lower part.
    auto whiteLeft = [&](int note) {
        static const int shift[12] = {0, 0, -4, 0, -6, 0, 0, -3, 0, -6, 0, -8};
        return xs(note) + shift[note % 12];
    };
    cairo_t* cr = c.cr();
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, 1010, 623);
    cairo_clip(cr);
    // Key bed.
    c.fillRect(x - 2, y - 2, 1010 - (x - 2), height + 4, rgb(0x0b0b0c));
    // White keys.
    std::vector<int> whites;
    for (int n = lowest; n <= highest; ++n)
        if (!isBlack(n))
            whites.push_back(n);
    for (std::size_t i = 0; i < whites.size(); ++i) {
        const int left = whiteLeft(whites[i]);
        const int right = i + 1 < whites.size() ? whiteLeft(whites[i + 1]) : left + 20;
        c.verticalGradient(left, y, right - left, whiteBottom - y, rgb(0xf4f1e8), rgb(0xdcd7ca));
        c.fillRect(left, whiteBottom - 4, right - left, 4, rgb(0xc9c3b3));
        c.vLine(left, y, whiteBottom, rgb(0x6f6b63));
        c.hLine(left, right, y, rgb(0x3a3834));
    }
    // Black keys.
    for (int n = lowest; n <= highest; ++n) {
        if (!isBlack(n))
            continue;
        const int left = xs(n);
        c.fillRect(left, y, 15, blackDepth, rgb(0x050505));
        c.verticalGradient(left + 2, y, 11, blackDepth - 6, rgb(0x2a2a2c), rgb(0x141415));
        c.fillRect(left + 2, y + blackDepth - 6, 11, 4, rgb(0x3b3b3e));
    }
    // Latch strip, under the top key too, as the keyboard control reaches.
    c.verticalGradient(x, whiteBottom, 1010 - x, 10, rgb(0x3a3c41), rgb(0x222327));
    c.hLine(x, 1010, whiteBottom, rgb(0x0b0b0c));
    for (int k = x + 40; k < x + width - 40; k += 120)
        c.text("LATCH", k, whiteBottom + 8, 6.5, rgb(0x9c978a));
    cairo_restore(cr);
}

std::vector<std::string> drawBoard(Canvas& c)
{
    Board board(c);
    board.draw();
    return board.problems();
}

}  // namespace artwork
