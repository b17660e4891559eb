/*
 * Runs a plug-in's editor in a plain X11 window and drives it from a script with synthetic pointer
 * and key input. runEditorHost() creates and maps the window, opens the editor, lets it settle,
 * then takes the optional screenshot, runs the script and does the optional reopenings. EditorHost
 * carries the shared state: display, window, size, whether the editor is open, remembered
 * parameter values and the failure count that decides the exit status. Time passes for the editor
 * through idle(), so actions are followed by idle calls that let it react before the next step.
 */
#include "tools/editor-driver/editor_driver.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Makes the host window follow the editor's own size. When the plug-in gives no size, the window
// stays as it is; w and ht are read only after editorSize() succeeded.
void fitWindow(EditorHost& h)
{
    int w, ht;
    if (h.target->editorSize(w, ht) && (w != h.width || ht != h.height)) {
        h.width = w;
        h.height = ht;
        XResizeWindow(h.display, h.window, unsigned(w), unsigned(ht));
        XSync(h.display, False);
    }
}

}  // namespace

bool openEditor(EditorHost& h)
{
    // Some plug-ins answer the size only after open: ask before and after.
    fitWindow(h);
    const bool ok = h.target->openEditor(h.display, h.window);
    // Marked open even when the plug-in reported failure, so that closeEditor() still reaches the
    // plug-in and lets it clean up.
    h.open = true;
    fitWindow(h);
    XSync(h.display, False);
    int w, ht;
    // A plug-in that reports failure but can tell its size counts as open.
    return ok || h.target->editorSize(w, ht);
}

// May be called at any time: a second call does nothing, as the open flag is already cleared.
void closeEditor(EditorHost& h)
{
    if (!h.open)
        return;
    h.target->closeEditor();
    h.open = false;
    XSync(h.display, False);
}

// The host has no use for its window's events; they are taken off the queue so that it does not
// grow.
static void pumpOwnEvents(EditorHost& h)
{
    while (XPending(h.display)) {
        XEvent e;
        XNextEvent(h.display, &e);
    }
}

// One step empties the host's queue, gives the editor its idle call, sends pending requests and
// sleeps idleMs. So idle(h, 3) with idleMs at 20 lasts at least 60 ms. While the editor is closed,
// the steps only pass time.
void idle(EditorHost& h, int count)
{
    for (int i = 0; i < count; ++i) {
        pumpOwnEvents(h);
        if (h.open)
            h.target->editorIdle();
        XFlush(h.display);
        std::this_thread::sleep_for(std::chrono::milliseconds(h.idleMs));
    }
}

// Writes the window's pixels (with the plug-in's child windows) as a PNG;
// returns the number of distinct colours seen (0 on failure).
int screenshot(EditorHost& h, const std::string& path)
{
    // Earlier drawing requests on this connection must be carried out before the pixels are read.
    XSync(h.display, False);
    XImage* image = XGetImage(h.display, h.window, 0, 0, unsigned(h.width), unsigned(h.height), AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "screenshot: cannot read the window\n");
        return 0;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, h.width, h.height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::set<std::uint32_t> colours;
    for (int y = 0; y < h.height; ++y) {
        // Rows are found by cairo's stride, in bytes, which may be larger than four times the
        // width.
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (int x = 0; x < h.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // Red, green and blue are expected at bits 16, 8 and 0, the layout an RGB24 row uses
            // as well: 0x123456 splits into 0x12, 0x34 and 0x56 and is put together as 0x123456
            // again. The last mask clears the unused top byte.
            const std::uint32_t rgb = std::uint32_t(((p & image->red_mask) >> 16) << 16 |
                                                    ((p & image->green_mask) >> 8) << 8 | (p & image->blue_mask)) &
                                      0xFFFFFF;
            row[x] = rgb;
            // The cap bounds the set's memory; an image with more colours reports 100000.
            if (colours.size() < 100000)
                colours.insert(rgb);
        }
    }
    // cairo must be told that the pixels were changed behind its back before it uses the surface.
    cairo_surface_mark_dirty(surface);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    XDestroyImage(image);
    if (!written) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", path.c_str());
        return 0;
    }
    std::printf("screenshot %s: %dx%d, %zu colours\n", path.c_str(), h.width, h.height, colours.size());
    return int(colours.size());
}

// XTest moves the real pointer in screen coordinates, so the window's coordinates are first
// translated to the root window. Asking the server each time keeps this right when the window has
// been moved.
static void pointerTo(EditorHost& h, int x, int y)
{
    int rx, ry;
    Window child;
    XTranslateCoordinates(h.display, h.window, DefaultRootWindow(h.display), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(h.display, DefaultScreen(h.display), rx, ry, CurrentTime);
    XFlush(h.display);
}

// Acts wherever the pointer is now, so pointerTo() has to come first. Button 1 stays down until a
// call with false.
static void button(EditorHost& h, bool down)
{
    XTestFakeButtonEvent(h.display, 1, down ? True : False, CurrentTime);
    XFlush(h.display);
}

// Presses and releases one key, with Shift around it if the symbol is not the key's unshifted one.
// For 'A' the key's plain symbol is 'a', so Shift is held; for 'a' it is not. A symbol without a
// key on the current keyboard sends nothing.
static void pressKey(EditorHost& h, KeySym sym)
{
    const KeyCode code = XKeysymToKeycode(h.display, sym);
    if (code == 0)
        return;
    // Upper-case letters and shifted punctuation need Shift on a US layout.
    const bool shifted = XkbKeycodeToKeysym(h.display, code, 0, 0) != sym;
    const KeyCode shift = XKeysymToKeycode(h.display, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(h.display, shift, True, CurrentTime);
    XTestFakeKeyEvent(h.display, code, True, CurrentTime);
    XTestFakeKeyEvent(h.display, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(h.display, shift, False, CurrentTime);
    XFlush(h.display);
}

// Describes the commands that runScriptLine() parses; a command added or changed there needs its
// line here.
const char* const kScriptHelp =
    "Script lines (--script FILE; window coordinates, '#' starts a comment):\n"
    "  idle N                    N idle calls\n"
    "  move X Y | press | release | click X Y\n"
    "  drag X1 Y1 X2 Y2 [STEPS]  press, move in steps, release\n"
    "  screenshot FILE.png\n"
    "  param P                   print parameter P: an index, or a name (in double\n"
    "                            quotes when it has spaces: param \"Master Bypass\")\n"
    "  set-param P VALUE         set parameter P from the host\n"
    "  remember P                keep parameter P's value for expect-changed\n"
    "  expect-changed P          fail unless parameter P differs from the remembered value\n"
    "  hold KEYSYM | let-go KEYSYM  a key (a modifier) held down over what follows\n"
    "  expect-param P LOW HIGH   fail unless LOW <= parameter P <= HIGH\n"
    "  reopen N                  close and open the editor N times\n"
    "  type TEXT                 the rest of the line typed as key presses (ASCII)\n"
    "  key KEYSYM [N]            one key by its X name (BackSpace, Return...), N times\n"
    "  expect-file PATH TEXT     fail unless the file holds TEXT (the rest of the\n"
    "                            line); a relative PATH is inside $SORVELIN_DATA_DIR\n"
    "  expect-line PATH N TEXT   fail unless line N (from 1) of the file is TEXT\n"
    "  wait-file PATH TEXT       idle until the file holds TEXT (another process\n"
    "                            writes it), failing after 30 seconds\n"
    "  save-state PATH           write the plug-in's saved state (as a host saves\n"
    "                            its session) to PATH (relative: as for expect-file)\n"
    "  restore-state PATH        hand the file to the plug-in as its saved state\n"
    "  midi STATUS [DATA1 [DATA2]]  a MIDI message (hex 0x90 or decimal) for the\n"
    "                            audio thread's next block (a host that plays)\n";

// Takes what earlier reads left of the line. Leading spaces are dropped, inner and trailing ones
// stay: "  a  b " gives "a  b ". Expected texts are therefore sensitive to trailing spaces in the
// script.
static std::string restOfLine(std::istringstream& in)
{
    std::string rest;
    std::getline(in, rest);
    const std::size_t start = rest.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : rest.substr(start);
}

// An absolute path stays unchanged. With the folder "/tmp/d", "x.txt" becomes "/tmp/d/x.txt"; with
// the variable unset it stays relative to the working directory.
static std::string dataPath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    const char* folder = std::getenv("SORVELIN_DATA_DIR");
    std::string base = folder ? folder : "";
    if (!base.empty() && base.back() != '/')
        base += '/';
    return base + path;
}

// Runs one script line. False means that the line could not be read, and the caller counts that; a
// check that fails is counted here in h.failures and still returns true, so that nothing is
// counted twice. Blank lines and lines whose first word starts with '#' do nothing.
bool runScriptLine(EditorHost& h, const std::string& line, int lineNumber)
{
    std::istringstream in(line);
    std::string command;
    if (!(in >> command) || command[0] == '#')
        return true;
    const auto bad = [&]() {
        std::fprintf(stderr, "script line %d: cannot read \"%s\"\n", lineNumber, line.c_str());
        return false;
    };
    if (command == "idle") {
        // Without a number the default of 1 stays; a word that is not a number gives 0.
        int n = 1;
        in >> n;
        idle(h, n);
    } else if (command == "move") {
        int x, y;
        if (!(in >> x >> y))
            return bad();
        pointerTo(h, x, y);
        idle(h, 2);
    } else if (command == "press" || command == "release") {
        button(h, command == "press");
        idle(h, 2);
    } else if (command == "click") {
        int x, y;
        if (!(in >> x >> y))
            return bad();
        pointerTo(h, x, y);
        idle(h, 2);
        button(h, true);
        idle(h, 2);
        button(h, false);
        idle(h, 3);
    } else if (command == "drag") {
        int x1, y1, x2, y2, steps = 10;
        if (!(in >> x1 >> y1 >> x2 >> y2))
            return bad();
        in >> steps;
        // At least one step, which also keeps the division below from dividing by zero. Without a
        // count the default of 10 stays.
        steps = std::max(1, steps);
        pointerTo(h, x1, y1);
        idle(h, 2);
        button(h, true);
        idle(h, 2);
        for (int i = 1; i <= steps; ++i) {
            // Multiplied before dividing, so the last step lands exactly on the end point: from 10
            // to 20 in 4 steps gives 12, 15, 17, 20.
            pointerTo(h, x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
            idle(h, 1);
        }
        idle(h, 2);
        button(h, false);
        idle(h, 3);
    } else if (command == "screenshot") {
        std::string path;
        if (!(in >> path))
            return bad();
        if (screenshot(h, path) == 0)
            ++h.failures;
    } else if (command == "param" || command == "remember" || command == "expect-changed" ||
               command == "expect-param" || command == "set-param") {
        // A parameter by index or by name, a name with spaces in double quotes.
        std::string which;
        if (!(in >> std::quoted(which)))
            return bad();
        // Only text that is a number to its end is an index: "12" is parameter 12, while "12 Bit"
        // is looked up as a name. Names made of digits alone are thus reachable by index only.
        char* end = nullptr;
        int index = int(std::strtol(which.c_str(), &end, 10));
        if (end == which.c_str() || *end != 0)
            index = h.target->findParameter(which);
        if (index < 0 || index >= h.target->numParams())
            return bad();
        if (command == "set-param") {
            float v;
            if (!(in >> v))
                return bad();
            h.target->setParameter(index, v);
            idle(h, 2);
            return true;
        }
        const float value = h.target->getParameter(index);
        if (command == "param") {
            std::printf("parameter %d (%s) = %.6f\n", index, h.target->parameterName(index).c_str(), value);
        } else if (command == "remember") {
            h.remembered[index] = value;
        } else if (command == "expect-changed") {
            // Any difference counts, however small. Without an earlier "remember" for this
            // parameter the check fails and prints nan as the old value.
            const auto it = h.remembered.find(index);
            const bool changed = it != h.remembered.end() && it->second != value;
            std::printf("%s parameter %d changed: %.6f -> %.6f\n", changed ? "PASS" : "FAIL", index,
                        it == h.remembered.end() ? NAN : it->second, value);
            if (!changed)
                ++h.failures;
        } else {
            float low, high;
            if (!(in >> low >> high))
                return bad();
            const bool inside = value >= low && value <= high;
            std::printf("%s parameter %d = %.6f in [%g, %g]\n", inside ? "PASS" : "FAIL", index, value, low, high);
            if (!inside)
                ++h.failures;
        }
    } else if (command == "type") {
        for (char c : restOfLine(in)) {
            char name[2] = {c, 0};
            // Letters and digits are their own X names, but punctuation has names such as "comma",
            // so the lookup finds nothing for ','. Latin-1 key symbols equal their character
            // codes, so the code itself then serves.
            KeySym sym = c == ' ' ? XK_space : XStringToKeysym(name);
            if (sym == NoSymbol)
                sym = KeySym(static_cast<unsigned char>(c));
            pressKey(h, sym);
            idle(h, 1);
        }
        idle(h, 2);
    } else if (command == "hold" || command == "let-go") {
        // A modifier held down over the next pointer actions.
        std::string name;
        if (!(in >> name))
            return bad();
        const KeySym sym = XStringToKeysym(name.c_str());
        // Refused when the keyboard has no such key, as there would be nothing to hold. The key
        // stays down over later lines until "let-go" names it.
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(h.display, sym);
        if (code == 0)
            return bad();
        XTestFakeKeyEvent(h.display, code, command == "hold" ? True : False, CurrentTime);
        XFlush(h.display);
        idle(h, 1);
    } else if (command == "key") {
        std::string name;
        int n = 1;
        if (!(in >> name))
            return bad();
        in >> n;
        const KeySym sym = XStringToKeysym(name.c_str());
        if (sym == NoSymbol)
            return bad();
        for (int i = 0; i < n; ++i) {
            pressKey(h, sym);
            idle(h, 1);
        }
        idle(h, 2);
    } else if (command == "expect-file" || command == "expect-line") {
        std::string path;
        int lineWanted = 0;
        if (!(in >> path))
            return bad();
        if (command == "expect-line" && !(in >> lineWanted))
            return bad();
        const std::string text = restOfLine(in);
        std::ifstream file(dataPath(path), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        bool found = false;
        if (command == "expect-file") {
            // The file is tested too, because an empty TEXT would be found in the empty content
            // left by a file that did not open.
            found = file && content.str().find(text) != std::string::npos;
        } else {
            std::string l;
            for (int i = 0; i < lineWanted && std::getline(content, l); ++i)
                found = i == lineWanted - 1 && l == text;
        }
        std::printf("%s %s %s \"%s\"\n", found ? "PASS" : "FAIL", dataPath(path).c_str(),
                    command == "expect-file" ? "holds" : ("line " + std::to_string(lineWanted) + " is").c_str(),
                    text.c_str());
        if (!found)
            ++h.failures;
    } else if (command == "wait-file") {
        std::string path;
        if (!(in >> path))
            return bad();
        const std::string text = restOfLine(in);
        bool found = false;
        // Opened afresh on each pass to see what another process has written since. The idle calls
        // between tries keep the editor running, and the first look comes at once, so text already
        // there costs no wait. The steady clock keeps the limit free of changes to the system
        // time.
        for (auto start = std::chrono::steady_clock::now();
             !found && std::chrono::steady_clock::now() - start < std::chrono::seconds(30);) {
            std::ifstream file(dataPath(path), std::ios::binary);
            std::stringstream content;
            content << file.rdbuf();
            found = file && content.str().find(text) != std::string::npos;
            if (!found)
                idle(h, 5);
        }
        std::printf("%s %s came to hold \"%s\"\n", found ? "PASS" : "FAIL", dataPath(path).c_str(), text.c_str());
        if (!found)
            ++h.failures;
    } else if (command == "save-state" || command == "restore-state") {
        std::string path;
        if (!(in >> path))
            return bad();
        bool done = false;
        std::string state;
        path = dataPath(path);
        if (command == "save-state") {
            done = h.target->saveState(state);
            std::ofstream file(path, std::ios::binary);
            // Written by length, since the state may hold zero bytes.
            done = done && file.write(state.data(), std::streamsize(state.size()));
        } else {
            std::ifstream file(path, std::ios::binary);
            std::stringstream content;
            content << file.rdbuf();
            done = file && h.target->restoreState(content.str());
            idle(h, 3);
        }
        std::printf("%s %s %s\n", done ? "PASS" : "FAIL", command == "save-state" ? "saved the state to" : "restored the state from",
                    path.c_str());
        if (!done)
            ++h.failures;
    } else if (command == "midi") {
        std::string word;
        unsigned char bytes[3] = {0, 0, 0};
        int n = 0;
        while (n < 3 && in >> word) {
            char* end = nullptr;
            // Base 0 reads 0x90 and 144 alike; a leading 0 means octal, so 010 is 8.
            const long b = std::strtol(word.c_str(), &end, 0);
            if (*end != 0 || b < 0 || b > 255)
                return bad();
            bytes[n++] = static_cast<unsigned char>(b);
        }
        // The first byte must be a status, which has its top bit set; data bytes left out are sent
        // as 0.
        if (n == 0 || bytes[0] < 0x80)
            return bad();
        if (!h.target->sendMidi(bytes[0], bytes[1], bytes[2])) {
            std::fprintf(stderr, "script line %d: the host plays nothing (--play)\n", lineNumber);
            ++h.failures;
        }
        idle(h, 1);
    } else if (command == "reopen") {
        int n = 1;
        in >> n;
        for (int i = 0; i < n; ++i) {
            closeEditor(h);
            idle(h, 1);
            // A failed reopening is counted, and the remaining rounds still run.
            if (!openEditor(h))
                ++h.failures;
            idle(h, 3);
        }
        std::printf("reopened the editor %d times\n", n);
    } else {
        return bad();
    }
    return true;
}


// Returns 0 when nothing failed, 1 when there is no display or something failed, and 3 when the
// editor did not open. A failed screenshot or script step does not stop the run; it shows in the
// final status.
int runEditorHost(EditorHost& h, const EditorRunOptions& options)
{
    h.display = XOpenDisplay(nullptr);
    if (!h.display) {
        std::fprintf(stderr, "cannot open the X display (DISPLAY=%s)\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 1;
    }
    int eventBase, errorBase, major, minor;
    // Looked up here but required only if there is a script, so screenshots work on a server
    // without XTest.
    const bool haveXTest = XTestQueryExtension(h.display, &eventBase, &errorBase, &major, &minor);

    h.target->editorSize(h.width, h.height);
    h.window = XCreateSimpleWindow(h.display, DefaultRootWindow(h.display), 0, 0, unsigned(h.width),
                                   unsigned(h.height), 0, 0, 0);
    XStoreName(h.display, h.window, options.title.c_str());
    // Selected before mapping, or the MapNotify that the loop below waits for would not be
    // delivered. Until the window is mapped, its pixels cannot be read.
    XSelectInput(h.display, h.window, StructureNotifyMask | ExposureMask);
    XMapWindow(h.display, h.window);
    for (XEvent e;;) {
        XNextEvent(h.display, &e);
        if (e.type == MapNotify)
            break;
    }

    if (!openEditor(h)) {
        std::printf("the editor did not open\n");
        // Needed although opening failed, as openEditor() has marked the editor open.
        closeEditor(h);
        XDestroyWindow(h.display, h.window);
        XCloseDisplay(h.display);
        return 3;
    }
    std::printf("editor open: %dx%d\n", h.width, h.height);
    idle(h, options.settle);
    if (!options.screenshotPath.empty()) {
        const int colours = screenshot(h, options.screenshotPath);
        // Zero means that the screenshot itself failed, which always counts. A single colour
        // counts only when a non-blank window is expected.
        if (colours == 0 || (options.expectNonBlank && colours < 2)) {
            std::fprintf(stderr, "FAIL the editor's window is blank\n");
            ++h.failures;
        }
    }
    if (!options.scriptPath.empty()) {
        if (!haveXTest) {
            std::fprintf(stderr, "the X server has no XTest extension\n");
            ++h.failures;
        } else {
            std::ifstream script(options.scriptPath);
            if (!script) {
                std::fprintf(stderr, "cannot read %s\n", options.scriptPath.c_str());
                ++h.failures;
            }
            std::string line;
            // Lines count from 1 for the messages. An unreadable line is counted and the script
            // goes on, so one run reports all such lines.
            for (int n = 1; std::getline(script, line); ++n)
                if (!runScriptLine(h, line, n))
                    ++h.failures;
        }
    }
    for (int i = 0; i < options.reopen; ++i) {
        closeEditor(h);
        idle(h, 1);
        if (!openEditor(h))
            ++h.failures;
        idle(h, 3);
    }
    if (options.reopen > 0)
        std::printf("reopened the editor %d times\n", options.reopen);
    // The editor goes before the window it was opened in, and the window before the connection.
    closeEditor(h);
    idle(h, 1);
    XDestroyWindow(h.display, h.window);
    XCloseDisplay(h.display);
    return h.failures == 0 ? 0 : 1;
}
