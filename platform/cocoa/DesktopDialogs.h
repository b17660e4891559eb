#pragma once

// The desktop's own file panels and alerts, as Linux plug-ins show them: a
// zenity or kdialog process started with an argument vector (never a shell).
// The caller keeps its window alive while waiting: run() calls `pump` between
// short waits for the process.

#include <functional>
#include <string>
#include <vector>

enum class DesktopDialogTool { kNone, kZenity, kKDialog };

// zenity when on PATH, else kdialog, else none. SORVELIN_DIALOG_TOOL
// ("zenity", "kdialog" or "none") overrides the search.
DesktopDialogTool findDesktopDialogTool();

enum class FilePanelKind { kSave, kOpen };

std::vector<std::string> filePanelArguments(DesktopDialogTool tool, FilePanelKind kind);
// message and detail are UTF-8; shown as plain text (no markup).
std::vector<std::string> alertArguments(DesktopDialogTool tool, bool withCancel,
                                        const std::string& message, const std::string& detail);

struct DesktopDialogResult {
    bool started = false;  // false: the tool could not be run
    int exitStatus = -1;   // 0 = OK / a file chosen
    int signal = 0;        // the signal that ended the tool (it crashed or was killed)
    std::string output;    // standard output, raw bytes
    // No answer came from the user: the tool did not run, or it died.
    bool failed() const { return !started || signal != 0; }
};

// Runs argv[0] found on PATH, collecting its standard output; `pump` (may be
// empty) is called about every 20 ms while the process runs.
DesktopDialogResult runDesktopDialog(const std::vector<std::string>& argv,
                                     const std::function<void()>& pump);

// The chosen path from a file panel's output: the output without its one
// final line break. Bytes are kept as they are (paths are not text).
std::string pathFromDialogOutput(const std::string& output);

// Copies path and its terminator into dst when all of it fits in len bytes;
// otherwise dst is left untouched and false is returned (a path is never cut).
bool copyPathIntoBuffer(const std::string& path, char* dst, int len);

// A whole file panel: 1 and the chosen path on OK; 0 on Cancel, when no tool
// is installed or when the tool fails (a line on standard error for both, and
// *failed set, when given, so that the caller can ask another way).
int runDesktopFilePanel(FilePanelKind kind, std::string& path, const std::function<void()>& pump,
                        bool* failed = nullptr);
// A whole alert: true for OK. Without a tool, or when it fails, the message
// goes to standard error (and *failed is set) and the answer is OK for a
// notice, Cancel for a question.
bool runDesktopAlert(bool withCancel, const std::string& message, const std::string& detail,
                     const std::function<void()>& pump, bool* failed = nullptr);
