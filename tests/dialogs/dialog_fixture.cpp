/*
 * Carries out a user's actions on the headless editor by turning controls and panel rectangles
 * into clicks at window coordinates. Set-up points the data folder variable at a fresh temporary
 * folder before the base fixture starts, then opens and draws the editor; tear-down runs the other
 * way round. Menu answers have to be scripted before the click that asks for them.
 */
#include "tests/dialogs/dialog_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>

#include "widgets/QYXTextList.h"

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Folders get an entry as well, so comparing two snapshots also notices an empty folder that came
// or went.
std::map<std::string, std::string> folderFiles(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "clipboard" || name == "clipboardtype")
            continue;
        const std::string relative = std::filesystem::relative(entry.path(), folder).string();
        files[relative] = entry.is_regular_file() ? readWholeFile(entry.path().string()) : std::string("<folder>");
    }
    return files;
}

void DialogTest::SetUp()
{
    // A data folder of the test's own: what one test writes never meets another.
    char pattern[] = "/tmp/sorvelin-dialog-data-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // The trailing slash lets callers append file names directly.
    ownDataDir_ = std::string(pattern) + "/";
    ::setenv("SORVELIN_DATA_DIR", ownDataDir_.c_str(), 1);
    PanelTest::SetUp();
    openEditor();
    redrawAll();
}

void DialogTest::TearDown()
{
    PanelTest::TearDown();
    // The error code overload keeps a failed removal from throwing out of tear-down.
    std::error_code ignored;
    std::filesystem::remove_all(ownDataDir_, ignored);
}

void DialogTest::click(CAUGuiCtrl* c, UInt32 modifiers)
{
    ASSERT_NE(c, nullptr);
    const eRect* b = c->getBounds();
    headless()->clickAt(b->x + b->width / 2, b->y + b->height / 2, modifiers);
}

void DialogTest::clickPanelButton(int x, int y, int w, int h)
{
    headless()->clickAt(x + w / 2, y + h / 2);
}

void DialogTest::type(QYXTextEditor* editor, const std::string& text)
{
    click(editor);
    ASSERT_EQ(headless()->focusedTextField(), editor->getFieldSlot());
    headless()->typeIntoTextField(editor->getFieldSlot(), text);
}

void DialogTest::choose(QYXStringMenu* menu, int index)
{
    headless()->scriptMenuChoice(index);
    click(menu);
}

// The row counts from the top of the list as it is scrolled now: row 3 is clicked three row
// heights below row 0, 10 units into the row.
void DialogTest::clickRow(QYXTextList* list, int row, UInt32 modifiers)
{
    const eRect* b = list->getBounds();
    headless()->clickAt(b->x + b->width / 2, b->y + 2 * QYXTextList::kInset + row * QYXTextList::kRowHeight + 10,
                        modifiers);
}

void DialogTest::sendMidi(unsigned char status, unsigned char data1, unsigned char data2)
{
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = sizeof event;
    event.midiData[0] = char(status);
    event.midiData[1] = char(data1);
    event.midiData[2] = char(data2);
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&event);
    // Processing is switched on before the event is queued, and the 64 silent frames rendered
    // afterwards let the instrument take it.
    dispatch(effMainsChanged, 0, 1);
    dispatch(effProcessEvents, 0, 0, &events);
    float left[64] = {}, right[64] = {}, inL[64] = {}, inR[64] = {};
    float* outs[2] = {left, right};
    float* ins[2] = {inL, inR};
    plugin->getAeffect()->processReplacing(plugin->getAeffect(), ins, outs, 64);
}

PatchMenu* DialogTest::plateAt(const panel_layout::Rect& r)
{
    // Point holds the vertical coordinate first, hence y before x.
    Point p{short(r.y + r.height / 2), short(r.x + r.width / 2)};
    return dynamic_cast<PatchMenu*>(man()->getTopPane()->findCtrl(&p));
}

std::string DialogTest::plateText(const panel_layout::Rect& r)
{
    PatchMenu* plate = plateAt(r);
    return plate ? plate->plateText() : "(no plate)";
}

std::vector<std::string> DialogTest::newAlerts()
{
    std::vector<std::string> out;
    const auto& shown = headless()->alertsShown();
    // The counter outlives the call: with two alerts seen and three shown, only the third is
    // returned. Tests also call this just to discard earlier alerts.
    for (; alertsSeen_ < shown.size(); ++alertsSeen_)
        out.push_back(shown[alertsSeen_].message);
    return out;
}

void DialogTest::screenshot(const std::string& name)
{
    const std::string folder = std::string(SORVELIN_BUILD_DIR) + "/dialog-screens";
    std::filesystem::create_directories(folder);
    headless()->drawRect(CGRectMake(0, 0, 1010, 623));
    EXPECT_TRUE(headless()->writePNG(folder + "/" + name + ".png"));
}
