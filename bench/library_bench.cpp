// The patch library at a musician's size: 5,000 patches in 50 groups of 5
// categories, names with Mac Roman accents, some at 200 characters. Figures
// (wall milliseconds, median of a few runs) for what the user waits on:
// start-up's library read, rebuilding the group, category and patch menus,
// choosing a group, opening the patch manager, its Rename + OK and Delete +
// OK, Save As, the panel's Save, another instance catching up after a write,
// and the idle step's look for other programs' changes; plus the heap kept
// per Save.

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CAUGui/CAUGuiMan.h"
#include "VSTSpecific/Sorvelin_VSTEdit.h"
#include "VSTSpecific/Sorvelin_VSTView.h"
#include "VSTSpecific/Sorvelin_Window.h"
#include "dialogs/QYXPanelDialogs.h"
#include "panel/PanelLayout.h"
#include "panel/PatchMenu.h"
#include "patch_library/patch_library.h"
#include "platform/cocoa/HeadlessHostView.h"
#include "widgets/QYXTextEditor.h"
#include "widgets/QYXTextList.h"

namespace {

// 50 x 5 x 20 gives the 5,000 patches. Fixed indices in main (group rows 30 to 32 and 40 to 42,
// folder 7/3, patch row 5) must stay below these counts.
constexpr int kGroups = 50, kCategories = 5, kPatches = 20;

// Stands in for a host: it reports VST 2.4 when asked for the version and answers 0 to every other
// request.
VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}
// Takes a copy, so the caller's order survives the sort. An even count gives the upper of the two
// middle values: 20 runs yield the 11th smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
// No warm-up run is made. The first run counts too, and the median keeps one slow start from
// setting the figure. Whatever f changes carries over to its next run.
double timeIt(int runs, const std::function<void()>& f)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        t.push_back(msSince(t0));
    }
    return median(t);
}

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Mac Roman accented names ("Caf\x8e" is Café), one in seven at 200 characters.
std::string nameFor(const char* kind, int n)
{
    // The literal is cut after \xa7 because a hex escape swallows every hex digit that follows,
    // and e is one.
    static const char* accents[] = {"Caf\x8e", "\x83tude", "Se\x96or", "Gr\x9a\xa7" "e", "\x80ngstr\x9a" "m", "Pl\x8f"};
    std::string name = std::string(accents[n % 6]) + " " + kind + " " + std::to_string(n);
    // Pads to exactly 200 bytes. Group 3 starts as 13 bytes, then gets a space and 200 - 13 - 1 =
    // 186 x's.
    if (n % 7 == 3)
        name += " " + std::string(200 - name.size() - 1, 'x');
    return name;
}

// Each list file holds one name per line, and the line's position, from 0, is the name of the
// folder or .qyx file it belongs to. Root must end in a slash and patchText in a newline, since
// both are simply joined to what follows.
void writeLibrary(const std::string& root, const std::string& patchText)
{
    std::ofstream groups(root + "groupList", std::ios::binary);
    // Runs on through the whole library, so no two patches share a name. Group 1, category 2,
    // patch 3 is number 100 + 40 + 3 = 143, stored as 1/2/3.qyx.
    int patchNumber = 0;
    for (int g = 0; g < kGroups; ++g) {
        groups << nameFor("Group", g) << "\n";
        const std::string gf = root + std::to_string(g);
        std::filesystem::create_directory(gf);
        std::ofstream categories(gf + "/catagoryList", std::ios::binary);
        for (int c = 0; c < kCategories; ++c) {
            categories << nameFor("Category", c) << "\n";
            const std::string cf = gf + "/" + std::to_string(c);
            std::filesystem::create_directory(cf);
            std::ofstream patches(cf + "/patchList", std::ios::binary);
            for (int p = 0; p < kPatches; ++p, ++patchNumber) {
                const std::string name = nameFor("Patch", patchNumber);
                patches << name << "\n";
                // Record 15 gets p + c * 6 for the first six patches of a category and -1 for the
                // rest: c = 2, p = 3 gives 15. A group thus uses 0 to 29 once each, and the next
                // group repeats them.
                std::ofstream(cf + "/" + std::to_string(p) + ".qyx", std::ios::binary)
                    << patchText << "15 : " << (p < 6 ? p + c * 6 : -1) << "\n4 : PatchName = " << name
                    << "\n7 : PatchNotes = notes of " << name << "\n";
            }
        }
    }
}

// Counts bytes in allocated blocks. Large blocks that glibc maps separately are reported in
// another field and are not included.
std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// Keeps the editor open for its own lifetime and drives it by clicks and typing at panel
// coordinates. It only borrows the plug-in, which must outlive it. The constructor draws the whole
// panel once, so later timings do not include that first drawing.
struct Editor {
    explicit Editor(Sorvelin_VSTEdit& p) : plugin(p)
    {
        dispatch(effEditOpen);
        view()->nativeView();
        headless()->drawRect(CGRectMake(0, 0, 1010, 623));
    }
    ~Editor() { dispatch(effEditClose); }
    VstIntPtr dispatch(VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr)
    {
        // Goes through the AEffect's function pointer, the way a host calls, so timings cover the
        // same entry point.
        return plugin.getAeffect()->dispatcher(plugin.getAeffect(), op, index, value, ptr, 0);
    }
    // Looked up on every call instead of being kept, because the reopen timing closes and opens
    // the editor under this object.
    Sorvelin_VSTView* view() { return static_cast<Sorvelin_Window*>(plugin.getEditor())->getView(); }
    CAUGuiMan* man() { return view()->getChief(); }
    // Gives null when the native view is not the headless one; the helpers below use the result
    // unchecked, so they need a headless build.
    HeadlessHostView* headless() { return dynamic_cast<HeadlessHostView*>(view()->nativeView()); }
    void clickButton(const panel_layout::Rect& b) { headless()->clickAt(b.x + b.width / 2, b.y + b.height / 2); }
    void click(CAUGuiCtrl* c)
    {
        const eRect* b = c->getBounds();
        headless()->clickAt(b->x + b->width / 2, b->y + b->height / 2);
    }
    void clickRow(QYXTextList* list, int row)
    {
        // Scroll first: firstRow() below must be the value after scrolling, as the click height
        // counts rows from the top visible one. With row 40 and first row 35, the click lands five
        // row heights down, plus the insets and 10.
        list->scrollToRow(row);
        const eRect* b = list->getBounds();
        headless()->clickAt(b->x + b->width / 2,
                            b->y + 2 * QYXTextList::kInset + (row - list->firstRow()) * QYXTextList::kRowHeight + 10);
    }
    void type(QYXTextEditor* e, const std::string& text)
    {
        click(e);
        headless()->typeIntoTextField(e->getFieldSlot(), text);
    }
    Sorvelin_VSTEdit& plugin;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::fputs("usage: library_bench\nTimes the patch library's reads, menus and dialogs at 5,000 patches in "
                   "50 groups, in milliseconds; takes no options.\n",
                   std::string(argv[1]) == "--help" ? stdout : stderr);
        return std::string(argv[1]) == "--help" ? 0 : 2;
    }
    char pattern[] = "/tmp/sorvelin-library-bench-XXXXXX";
    // mkdtemp writes the final name into pattern, which is why that is a writable array. The slash
    // is added because paths are built by plain joining.
    const std::string root = std::string(::mkdtemp(pattern)) + "/";
    ::setenv("SORVELIN_DATA_DIR", root.c_str(), 1);
    if (!::getenv("SORVELIN_RESOURCES_DIR"))
        ::setenv("SORVELIN_RESOURCES_DIR", SORVELIN_PANEL_RESOURCES, 1);
    const std::string reset = readAll(SORVELIN_RESET_PATCH);
    std::ofstream(root + "qreset.qyx", std::ios::binary) << reset;
    std::string body;  // the reset patch's items, without its trailing records
    {
        std::istringstream in(reset);
        // rfind(prefix, 0) returns 0 only when the line starts with the prefix, so a line is kept
        // when it starts with none of the five. "15 : 3" is dropped but "14 : 3" stays. Without
        // this, the records writeLibrary appends would appear twice.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("4 :", 0) && line.rfind("5 :", 0) && line.rfind("6 :", 0) && line.rfind("7 :", 0) &&
                line.rfind("15 :", 0))
                body += line + "\n";
    }
    writeLibrary(root, body);
    // From here on results and warnings go to stderr, since anything printed to stdout is
    // discarded.
    std::FILE* silenced = std::freopen("/dev/null", "w", stdout);
    (void)silenced;

    // Holds the label's pointer only, so labels must be string literals. The heap row stores bytes
    // in ms.
    struct Row {
        const char* what;
        double ms;
    };
    std::vector<Row> rows;
    std::vector<std::pair<std::string, std::string>> alertsCopy;
    // The object dies inside the lambda, so its destruction is timed along with the read.
    rows.push_back({"library read (start-up)", timeIt(5, [&] { QYXUKTMk7PatchLibrary lib(root, '/'); })});
    rows.push_back({"plug-in construction", timeIt(3, [&] { Sorvelin_VSTEdit p(quietHost); })});

    Sorvelin_VSTEdit plugin(quietHost);
    QYXUKTMk7PatchLibrary* lib = plugin.getPatchLibrary();
    // Built before any of the edits below, so each of them is news to it.
    QYXUKTMk7PatchLibrary other(root, '/');  // a second instance on the same folder
    double catchUp = 0;
    // Keeps the slowest call, not a median. It is called after each timed OK, outside that OK's
    // own measurement.
    auto otherCatchesUp = [&] {
        const auto t0 = Clock::now();
        other.catchUpWithDisk();
        catchUp = std::max(catchUp, msSince(t0));
    };
    {
        Editor ed(plugin);
        rows.push_back({"editor reopen", timeIt(3, [&] {
            ed.dispatch(effEditClose);
            ed.dispatch(effEditOpen);
        })});
        rows.push_back({"three menus rebuilt", timeIt(20, [&] {
                            ed.man()->invalidateMenu(1);
                            ed.man()->invalidateMenu(0);
                            ed.man()->invalidateMenu(2);
                        })});
        auto* groupPlate = [&] {
            const auto& r = panel_layout::kGroupMenuRect;
            // Point takes the vertical coordinate first, hence y before x.
            Point p{short(r.y + r.height / 2), short(r.x + r.width / 2)};
            return dynamic_cast<PatchMenu*>(ed.man()->getTopPane()->findCtrl(&p));
        }();
        int g = 0;
        // Counts up before choosing, so the 20 runs pick items 1 to 20 and no run picks the group
        // chosen just before it.
        rows.push_back({"group chosen on the plate", timeIt(20, [&] { groupPlate->itemSelected(++g % kGroups); })});
        const auto& pm = panel_layout::kPatchManagerButton.rect;
        auto manager = [&] { return ed.view()->getPatchManagerDialog(); };
        {
            std::vector<double> open, cancel;
            for (int i = 0; i < 5; ++i) {
                auto t0 = Clock::now();
                ed.clickButton(pm);
                open.push_back(msSince(t0));
                // Checked after the time is taken, so the check costs the figure nothing. A
                // failure is only reported, and the run goes on.
                if (ed.man()->getPopupCtrl() != manager())
                    std::fprintf(stderr, "patch manager did not open\n");
                t0 = Clock::now();
                ed.click(manager()->button(QYXPatchManagerInternal::kCancel));
                cancel.push_back(msSince(t0));
            }
            rows.push_back({"patch manager open", median(open)});
            rows.push_back({"patch manager Cancel (nothing changed)", median(cancel)});
        }
        std::vector<double> rename, renameOk, del, delOk;
        for (int i = 0; i < 3; ++i) {
            ed.clickButton(pm);
            ed.clickRow(manager()->groupsList(), 40 + i);
            ed.clickRow(manager()->categoriesList(), 2);
            ed.clickRow(manager()->patchesList(), 5);
            // The clock starts after the rows are selected. This figure covers opening the rename
            // dialog, typing and its OK; the manager's own OK is timed separately.
            auto t0 = Clock::now();
            ed.click(manager()->button(QYXPatchManagerInternal::kRename));
            ed.type(manager()->renameDialog()->nameEditor(), "Renamed \u00e9 " + std::to_string(i));
            ed.click(manager()->renameDialog()->okButton());
            rename.push_back(msSince(t0));
            t0 = Clock::now();
            ed.click(manager()->button(QYXPatchManagerInternal::kOk));
            renameOk.push_back(msSince(t0));
            otherCatchesUp();

            ed.clickButton(pm);
            // Deletes in groups 30 to 32, away from the renames in 40 to 42, so no deletion shifts
            // the patch positions checked after the loop.
            ed.clickRow(manager()->groupsList(), 30 + i);
            ed.clickRow(manager()->categoriesList(), 1);
            ed.clickRow(manager()->patchesList(), 3);
            // The answer must be queued before the click, because the confirmation comes up while
            // the click is being handled.
            ed.headless()->scriptAlertAnswer(true);
            t0 = Clock::now();
            ed.click(manager()->button(QYXPatchManagerInternal::kDelete));
            del.push_back(msSince(t0));
            t0 = Clock::now();
            ed.click(manager()->button(QYXPatchManagerInternal::kOk));
            delOk.push_back(msSince(t0));
            otherCatchesUp();
        }
        // Compares only the plain start of the name, so the check does not depend on how the
        // accented letter is stored.
        for (int i = 0; i < 3; ++i)
            if (lib->groups[40 + i]->categories[2]->patches[5]->patchName.rfind("Renamed", 0) != 0)
                std::fprintf(stderr, "rename %d did not happen\n", i);
        rows.push_back({"patch manager Rename", median(rename)});
        rows.push_back({"patch manager OK after Rename", median(renameOk)});
        rows.push_back({"patch manager Delete", median(del)});
        rows.push_back({"patch manager OK after Delete", median(delOk)});

        const auto& sa = panel_layout::kSaveAsButton.rect;
        std::vector<double> saveAsOpen, saveAsOk;
        for (int i = 0; i < 5; ++i) {
            auto t0 = Clock::now();
            ed.clickButton(sa);
            saveAsOpen.push_back(msSince(t0));
            auto* d = ed.view()->getSaveAsDialog();
            ed.type(d->nameEditor(), "Saved As " + std::to_string(i));
            ed.type(d->midiEditor(), "");
            t0 = Clock::now();
            ed.click(d->okButton());
            saveAsOk.push_back(msSince(t0));
            otherCatchesUp();
        }
        rows.push_back({"Save As open", median(saveAsOpen)});
        rows.push_back({"Save As OK", median(saveAsOk)});

        const auto& sv = panel_layout::kSaveButton.rect;
        // One untimed Save first, so that memory allocated once on the first Save is not counted
        // as kept per Save.
        ed.clickButton(sv);
        const std::size_t heapBefore = heapInUse();
        rows.push_back({"panel Save", timeIt(50, [&] { ed.clickButton(sv); })});
        const std::size_t heapAfter = heapInUse();
        // Converted to double before subtracting, since unsigned values would wrap if the heap
        // shrank: 1000 down to 900 gives -2. The divisor must match the 50 runs above.
        rows.push_back({"heap kept per Save (bytes)", (double(heapAfter) - double(heapBefore)) / 50});
        rows.push_back({"another instance's catch-up (worst)", catchUp});
        // The first call may still have the panel Saves to take in; the median of 20 hides it.
        rows.push_back({"catch-up with nothing new", timeIt(20, [&] { other.catchUpWithDisk(); })});
        // Copied as strings because they are printed after the editor has been closed.
        for (auto& a : ed.headless()->alertsShown())
            alertsCopy.emplace_back(a.message, a.detail);
        rows.push_back({"idle step", timeIt(20, [&] { ed.dispatch(effEditIdle); })});
        // The look for other programs' changes, made at every step here
        // (once a second in use): nothing changed, then a patch copied in
        // with a file manager.
        lib->outsideCheckInterval = {};
        rows.push_back({"idle step looking at the disk (nothing new)", timeIt(20, [&] { ed.dispatch(effEditIdle); })});
        {
            // Group 7, category 3 is left alone by the rename and delete steps, so its 20 patches
            // are still numbered 0 to 19 and the copies become 20 to 24.
            const std::string folder = root + "7/3/";
            std::vector<double> t;
            for (int i = 0; i < 5; ++i) {
                std::ofstream(folder + std::to_string(kPatches + i) + ".qyx", std::ios::binary)
                    << body << "4 : PatchName = Copied " << i << "\n";
                // The list line goes in after the patch file, so the list does not name a file
                // that is not there yet. Both temporary streams are closed before the clock
                // starts.
                std::ofstream(folder + "patchList", std::ios::binary | std::ios::app) << "Copied " << i << "\n";
                const auto t0 = Clock::now();
                ed.dispatch(effEditIdle);
                t.push_back(msSince(t0));
            }
            rows.push_back({"idle step taking in a patch copied in", median(t)});
            if (lib->groups[7]->categories[3]->patches.size() != std::size_t(kPatches + 5))
                std::fprintf(stderr, "the copied patches were not taken in\n");
        }
        lib->outsideCheckInterval = std::chrono::seconds(1);
    }
    (void)lib;
    // The delete confirmations are expected and skipped; any other alert is printed, as it may
    // mean a step did not go as planned.
    for (auto& a : alertsCopy)
        if (a.first.rfind("Are you sure", 0) != 0)
            std::fprintf(stderr, "alert: %s | %s\n", a.first.c_str(), a.second.c_str());
    std::error_code ignored;
    // The error_code form does not throw, so a failed clean-up cannot lose the results printed
    // next.
    std::filesystem::remove_all(root, ignored);
    for (const Row& r : rows)
        std::fprintf(stderr, "%-42s %10.2f\n", r.what, r.ms);
    return 0;
}
