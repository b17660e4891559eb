#pragma once

// The X11 side of our editor hosts: a top-level window the editor opens in,
// the idle loop, PNG screenshots of the window, pointer actions through XTest
// and the scripted checks on parameters, for any editor behind EditorTarget.
//
// The script format is kScriptHelp below (printed by the hosts' --help).

#include <X11/Xlib.h>

#include <map>
#include <string>

// The script lines the hosts read with --script, as their --help shows them.
extern const char* const kScriptHelp;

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
    // The plug-in's saved state (the host's session data); false when the
    // target cannot save or restore one.
    virtual bool saveState(std::string&) { return false; }
    // A MIDI message for the host's audio thread to hand over with its next
    // block; false when the host renders nothing (no --play).
    virtual bool sendMidi(unsigned char, unsigned char, unsigned char) { return false; }
    virtual bool restoreState(const std::string&) { return false; }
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
