#pragma once

// The X11 side of our editor hosts: a top-level window the editor opens in,
// the idle loop, PNG screenshots of the window, pointer actions through XTest
// and the scripted checks on parameters, for any editor behind EditorTarget.
//
// Script lines (window coordinates, '#' starts a comment):
//   idle N                    N idle calls
//   move X Y | press | release | click X Y
//   drag X1 Y1 X2 Y2 [STEPS]  press, move in steps, release
//   screenshot FILE.png
//   param I                   print parameter I (an index or a parameter name)
//   set-param I VALUE         set parameter I from the host
//   remember I                keep parameter I's value for expect-changed
//   expect-changed I          fail unless parameter I differs from the remembered value
//   hold KEYSYM | let-go KEYSYM  a key (a modifier) held down over what follows
//   expect-param I LOW HIGH   fail unless LOW <= parameter I <= HIGH
//   reopen N                  close and open the editor N times
//   type TEXT                 the rest of the line typed as key presses (ASCII)
//   key KEYSYM [N]            one key by its X name (BackSpace, Return...), N times
//   expect-file PATH TEXT     fail unless the file holds TEXT (the rest of the
//                             line); a relative PATH is inside $SORVELIN_DATA_DIR
//   expect-line PATH N TEXT   fail unless line N (from 1) of the file is TEXT

#include <X11/Xlib.h>

#include <map>
#include <string>

// The plug-in and its editor, as the driver uses them.
class EditorTarget {
public:
    virtual ~EditorTarget() = default;
    // Opens the editor in the X11 window (false: it did not open).
    virtual bool openEditor(Display* display, Window window) = 0;
    virtual void closeEditor() = 0;
    virtual void editorIdle() = 0;
    // The editor's size, when known.
    virtual bool editorSize(int& width, int& height) = 0;
    virtual int numParams() = 0;
    virtual int findParameter(const std::string& name) = 0;  // -1 when none
    virtual std::string parameterName(int index) = 0;
    virtual float getParameter(int index) = 0;
    virtual void setParameter(int index, float value) = 0;
};

struct EditorHost {
    Display* display = nullptr;
    Window window = 0;
    EditorTarget* target = nullptr;
    int width = 640, height = 480;
    int idleMs = 20;
    bool open = false;
    std::map<int, float> remembered;
    int failures = 0;
};

void idle(EditorHost& h, int count);
// False when the editor did not open.
bool openEditor(EditorHost& h);
void closeEditor(EditorHost& h);
// Writes the window's pixels as a PNG; the number of distinct colours (0 on failure).
int screenshot(EditorHost& h, const std::string& path);
// Runs one script line; false when it cannot be read.
bool runScriptLine(EditorHost& h, const std::string& line, int lineNumber);

// The whole run of an editor host: window, open, settle, screenshot, script,
// reopenings, close. Returns the exit status (0, 1, or 3 when the editor did
// not open).
struct EditorRunOptions {
    std::string title, screenshotPath, scriptPath;
    int reopen = 0, settle = 25;
    bool expectNonBlank = false;
};
int runEditorHost(EditorHost& h, const EditorRunOptions& options);
