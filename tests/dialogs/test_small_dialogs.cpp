// MIDI beat, tunings, MIDI map save and load, and the controller map editor
// with its range control, driven through the panel.

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "DSP/controller_map.h"
#include "instrument/midi_map_list.h"
#include "instrument/tunings.h"
#include "panel/PanelLayout.h"
#include "panel/QYXPrefsMenu.h"
#include "widgets/QYXTextCtrl.h"
#include "CAUGui/CAUGuiSlider.h"
#include "tests/dialogs/dialog_fixture.h"

class SmallDialogs : public DialogTest {
protected:
    void choosePreference(int item)
    {
        headless()->scriptMenuChoice(item - 1);
        const panel_layout::Rect& r = panel_layout::kLogoButton.rect;
        headless()->clickAt(r.x + r.width / 2, r.y + r.height / 2);
    }
    // Renders until the instrument has let the last message go.
    void quietMidi()
    {
        float left[512] = {}, right[512] = {}, inL[512] = {}, inR[512] = {};
        float* outs[2] = {left, right};
        float* ins[2] = {inL, inR};
        for (int i = 0; i < 200 && plugin->getMeterVal(5) != 0; ++i)
            plugin->getAeffect()->processReplacing(plugin->getAeffect(), ins, outs, 512);
    }
};

TEST_F(SmallDialogs, MidiBeatRefusesCountsOutsideTheRangeAndReportsTicksAsOne)
{
    struct Case {
        std::string clock, lfo;
        bool accepted;
    };
    const Case cases[] = {
        {"", "24", false},      {"abc", "24", false}, {"0", "24", false},     {"100001", "24", false},
        {"-5", "24", false},    {"12x", "24", false}, {"24", " ", false},     {"1", "100000", true},
        // Judged whole: the junk lies beyond what a short read of the field would see.
        {"24" + std::string(120, ' ') + "x", "24", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock + "/" + c.lfo);
        choosePreference(QYXPrefsMenu::kMidiBeatSync);
        auto* d = view()->getMIDIBeatDialog();
        ASSERT_EQ(man()->getPopupCtrl(), d);
        const float before = plugin->parameterValue(83);
        type(d->clockPulsesEditor(), c.clock);
        type(d->lfoPulsesEditor(), c.lfo);
        if (d->clockSyncBox()->getCtrlValue() == 0)
            click(d->clockSyncBox());  // ticked by a click: the box holds 2
        newAlerts();
        click(d->okButton());
        if (c.accepted) {
            EXPECT_TRUE(newAlerts().empty());
            EXPECT_EQ(man()->getPopupCtrl(), nullptr);
            EXPECT_NEAR(plugin->parameterValue(83), 1.0f, 1e-3);
            EXPECT_NEAR(plugin->parameterValue(85), 100000.0f, 1.0f);
            EXPECT_NEAR(plugin->parameterValue(82), 1.0f, 1e-6);  // 1 on a 0..1 parameter, not 2
        } else {
            EXPECT_EQ(newAlerts(), std::vector<std::string>{"Please enter the number of MIDI beats per cycle."});
            EXPECT_EQ(man()->getPopupCtrl(), d);
            EXPECT_EQ(plugin->parameterValue(83), before);
            screenshot("midi-beat");
            click(d->cancelButton());
            EXPECT_EQ(man()->getPopupCtrl(), nullptr);
        }
    }
}

// Typed text is held in Mac Roman; the alerts take UTF-8. A count typed
// with an accent (the digit row of a French keyboard without Shift) was
// quoted as its Mac Roman bytes, which the alert cannot show.
TEST_F(SmallDialogs, ARefusedCountIsQuotedAsTyped)
{
    choosePreference(QYXPrefsMenu::kMidiBeatSync);
    auto* d = view()->getMIDIBeatDialog();
    ASSERT_EQ(man()->getPopupCtrl(), d);
    type(d->clockPulsesEditor(), "&\xC3\xA9");  // "&é", meant as 12
    type(d->lfoPulsesEditor(), "24");
    newAlerts();
    click(d->okButton());
    ASSERT_EQ(newAlerts(), std::vector<std::string>{"Please enter the number of MIDI beats per cycle."});
    EXPECT_EQ(headless()->alertsShown().back().detail,
              "Internal Clock: \"&\xC3\xA9\" is not a whole number from 1 to 100000.");
    click(d->cancelButton());
}

TEST_F(SmallDialogs, MidiBeatHelpSaysWhatTheCountDoesAndTheOffsetSlidersAreNamed)
{
    choosePreference(QYXPrefsMenu::kMidiBeatSync);
    auto* d = view()->getMIDIBeatDialog();
    ASSERT_EQ(man()->getPopupCtrl(), d);
    std::string help;
    std::vector<const QYXTextCtrl*> labels;
    for (CAUGuiCtrl* c = d->getFirstChild(); c; c = c->getNextSibling())
        if (auto* text = dynamic_cast<const QYXTextCtrl*>(c)) {
            help += text->getText() + " ";
            labels.push_back(text);
        }
    // The instrument runs 24 / count cycles per quarter-note: 24 is once.
    EXPECT_NE(help.find("once per quarter-note enter 24"), std::string::npos) << help;
    EXPECT_NE(help.find("twice per quarter-note 12"), std::string::npos) << help;
    EXPECT_EQ(help.find("enter 12"), std::string::npos) << help;
    // A label just above each offset slider, over its track.
    for (const CAUGuiSlider* slider : {d->clockOffsetSlider(), d->lfoOffsetSlider()}) {
        const eRect& s = *const_cast<CAUGuiSlider*>(slider)->getBounds();
        int named = 0;
        for (const QYXTextCtrl* l : labels) {
            const eRect& r = *const_cast<QYXTextCtrl*>(l)->getBounds();
            if (r.y + r.height >= s.y && r.y < s.y + s.height / 2 && r.x >= s.x && r.x < s.x + s.width &&
                l->getText() == "Beat offset")
                ++named;
        }
        EXPECT_EQ(named, 1) << "slider at y " << s.y;
    }
    screenshot("midi-beat-help");
    click(d->cancelButton());
}

TEST_F(SmallDialogs, MidiBeatOffsetTipsShowOverTheirSliders)
{
    choosePreference(QYXPrefsMenu::kMidiBeatSync);
    auto* d = view()->getMIDIBeatDialog();
    ASSERT_EQ(man()->getPopupCtrl(), d);
    for (CAUGuiSlider* slider : {d->clockOffsetSlider(), d->lfoOffsetSlider()}) {
        const eRect s = *slider->getBounds();
        SCOPED_TRACE(s.y);
        headless()->moveTo(s.x + s.width / 2, s.y + s.height / 2);
        for (int i = 0; i < 20 && !man()->isTipShowing(); ++i)
            idle();
        ASSERT_TRUE(man()->isTipShowing());
        idle();
        // The white tip box just above the slider, over the dialog.
        EXPECT_EQ(headless()->pixel(s.x + 120, s.y - 5), 0xffffffffu);
        EXPECT_EQ(headless()->pixel(s.x + 120, s.y - 40), 0xffffffffu);
        // The names are longer than the box is wide: each line ends inside it.
        const eRect tip = slider->getTipRect();
        for (int v = tip.y + 2; v < tip.y + tip.height - 2; ++v)
            for (int h = tip.x + tip.width - 4; h < tip.x + tip.width - 1; ++h)
                ASSERT_EQ(headless()->pixel(h, v), 0xffffffffu) << h << "," << v;
    }
    screenshot("midi-beat-tip");
    click(d->cancelButton());
}

TEST_F(SmallDialogs, TuningsListUnusableFilesAndNeverApplyThem)
{
    const std::string folder = dataFolder() + "Tunings/";
    std::filesystem::create_directories(folder);
    auto dump = [](const std::string& name) {
        std::string d(QYXTuningsInternal::kBulkDumpSize, '\0');
        d[0] = char(0xF0), d[1] = 0x7E, d[3] = 0x08, d[4] = 0x01;
        for (std::size_t i = 0; i < name.size() && i < 16; ++i)
            d[6 + i] = name[i];
        d.back() = char(0xF7);
        return d;
    };
    std::ofstream(folder + "0.tun", std::ios::binary) << dump("Werckmeister III");
    std::ofstream(folder + "1.tun", std::ios::binary) << dump("Short").substr(0, 100);
    std::string headerless = dump("No Header");
    headerless[0] = 0;
    std::ofstream(folder + "2.tun", std::ios::binary) << headerless;
    std::ofstream(folder + "3.tun", std::ios::binary) << dump("Just");
    std::string damaged = dump("Damaged");
    damaged[22] = char(0x80 | 60);  // a semitone byte above 127
    std::ofstream(folder + "4.tun", std::ios::binary) << damaged;
    // After a gap, in number order; a FIFO in a tuning file's place is listed unusable without blocking;
    // names the instrument never writes are no tuning files.
    std::ofstream(folder + "5.tun", std::ios::binary) << dump("After a gap");
    std::ofstream(folder + "12.tun", std::ios::binary) << dump("Twelve");
    ASSERT_EQ(::mkfifo((folder + "7.tun").c_str(), 0600), 0);
    for (const char* other : {"05.tun", "x.tun", ".tun", "4.tun.tmp"})
        std::ofstream(folder + other, std::ios::binary) << dump("Not listed");

    choosePreference(QYXPrefsMenu::kLoadMicrotuning);
    auto* d = view()->getTuningDialog();
    ASSERT_EQ(man()->getPopupCtrl(), d);
    EXPECT_EQ(d->names(), (std::vector<std::string>{"Werckmeister II", "1.tun (unusable)", "2.tun (unusable)", "Just",
                                                    "4.tun (unusable)", "After a gap", "7.tun (unusable)", "Twelve"}));
    EXPECT_EQ(d->numbers(), (std::vector<int>{0, 1, 2, 3, 4, 5, 7, 12}));
    screenshot("tunings");
    for (int unusable : {1, 2, 4}) {
        choose(d->tuningMenu(), unusable);
        newAlerts();
        click(d->okButton());
        EXPECT_EQ(newAlerts(), std::vector<std::string>{"This tuning file cannot be used."});
        EXPECT_EQ(man()->getPopupCtrl(), d);
        EXPECT_EQ(view()->getTuning(), 0);
    }
    choose(d->tuningMenu(), 5);
    click(d->okButton());
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(view()->getTuning(), 5);  // the file's number, not its place in the menu
    // Reopened: the tuning chosen last is selected.
    choosePreference(QYXPrefsMenu::kLoadMicrotuning);
    EXPECT_EQ(d->tuningMenu()->getSelected(), 5);
    click(d->okButton());
    EXPECT_EQ(view()->getTuning(), 5);
}

TEST_F(SmallDialogs, TuningsWithoutChecksumOrEndAreListedAndLoad)
{
    // The instrument applies, stores and loads a dump that ends after its
    // last entry (406 bytes) or its checksum (407): the dialog offers them too.
    const std::string folder = dataFolder() + "Tunings/";
    std::filesystem::create_directories(folder);
    std::string full(kBulkTuningDumpSize, '\x7F');
    full[0] = char(0xF0), full[1] = 0x7E, full[2] = 0, full[3] = 0x08, full[4] = 0x01, full[5] = 0;
    full.replace(6, 16, "Short Dump      ");
    full[22 + 3 * 60] = 62, full[23 + 3 * 60] = 0, full[24 + 3 * 60] = 0;  // key 60 plays 62
    full.back() = char(0xF7);
    for (std::size_t length : {kBulkTuningEntriesEnd, kBulkTuningEntriesEnd + 1}) {
        SCOPED_TRACE(length);
        std::ofstream(folder + "0.tun", std::ios::binary | std::ios::trunc) << full.substr(0, length);
        choosePreference(QYXPrefsMenu::kLoadMicrotuning);
        auto* d = view()->getTuningDialog();
        ASSERT_EQ(man()->getPopupCtrl(), d);
        EXPECT_EQ(d->names(), std::vector<std::string>{"Short Dump     "});
        choose(d->tuningMenu(), 0);
        newAlerts();
        click(d->okButton());
        EXPECT_EQ(newAlerts(), std::vector<std::string>{});
        EXPECT_EQ(man()->getPopupCtrl(), nullptr);
        EXPECT_EQ(plugin->tuningTables().tunedHz[60], plugin->tuningTables().equiTemperedHz[62]);
        // Back to equal temperament for the next length.
        std::string equal = full;
        equal[22 + 3 * 60] = 60;
        std::ofstream(folder + "0.tun", std::ios::binary | std::ios::trunc) << equal;
        plugin->LoadTuning(0);
        ASSERT_EQ(plugin->tuningTables().tunedHz[60], plugin->tuningTables().equiTemperedHz[60]);
    }
}

TEST_F(SmallDialogs, MidiMapsAreSavedMapFirstAndLoadedByName)
{
    midi_map_collection* info = plugin->getMidiMapInfo();
    choosePreference(QYXPrefsMenu::kSaveMidiMap);
    auto* save = view()->getSaveMidiMapDialog();
    ASSERT_EQ(man()->getPopupCtrl(), save);
    screenshot("save-midi-map");
    type(save->nameEditor(), "  Stage  ");
    click(save->okButton());
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    ASSERT_EQ(info->names.back(), "Stage");
    const int index = int(info->names.size()) - 1;
    EXPECT_TRUE(std::filesystem::exists(midiMapFilePath(dataFolder(), index)));
    // The same name again: asked, and declined keeps the file as it was.
    const std::string kept = readWholeFile(midiMapFilePath(dataFolder(), index));
    choosePreference(QYXPrefsMenu::kSaveMidiMap);
    type(save->nameEditor(), "Stage");
    headless()->scriptAlertAnswer(false);
    newAlerts();
    click(save->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"Replace MIDI map?"});
    EXPECT_EQ(int(info->names.size()) - 1, index);
    // A map file that cannot be written leaves the list without the name.
    const std::size_t names = info->names.size();
    std::filesystem::create_directory(midiMapFilePath(dataFolder(), int(names)));
    ASSERT_EQ(man()->getPopupCtrl(), save);  // still open after the declined question
    type(save->nameEditor(), "Blocked");
    newAlerts();
    click(save->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"The MIDI map could not be saved."});
    EXPECT_EQ(info->names.size(), names);
    EXPECT_EQ(readWholeFile(dataFolder() + "midiMapList").find("Blocked"), std::string::npos);
    std::filesystem::remove(midiMapFilePath(dataFolder(), int(names)));
    click(save->cancelButton());
    ASSERT_EQ(man()->getPopupCtrl(), nullptr);

    choosePreference(QYXPrefsMenu::kLoadMidiMap);
    auto* load = view()->getLoadMidiMapDialog();
    ASSERT_EQ(man()->getPopupCtrl(), load);
    screenshot("load-midi-map");
    choose(load->mapMenu(), index);
    click(load->okButton());
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(info->currentMapIndex, index);
    EXPECT_EQ(info->currentName, "Stage");
}

// Another instance saved a map after this one read the list: the load dialog
// offered only the maps listed when the plug-in started.
TEST_F(SmallDialogs, TheLoadDialogOffersAMapAnotherInstanceSaved)
{
    std::vector<std::string> names;
    int index = -1;
    ASSERT_TRUE(saveMidiMapToFolder(dataFolder(), "Theirs", "1: 0, 20, 25, 1\n", names, index));
    auto* load = view()->getLoadMidiMapDialog();
    choosePreference(QYXPrefsMenu::kLoadMidiMap);
    ASSERT_EQ(man()->getPopupCtrl(), load);
    EXPECT_EQ(load->names(), names);
    choose(load->mapMenu(), index);
    click(load->okButton());
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(plugin->getMidiMapInfo()->currentName, "Theirs");
    EXPECT_EQ(plugin->getMidiMapInfo()->currentMapIndex, index);
}

// Another instance saved a map named "Shared" after this one read the list:
// saving under that name here replaced it without the question.
TEST_F(SmallDialogs, AMapAnotherInstanceSavedIsNotReplacedWithoutAsking)
{
    std::vector<std::string> names;
    int index = -1;
    const std::string theirs = "1: 0, 20, 25, 1\n";
    ASSERT_TRUE(saveMidiMapToFolder(dataFolder(), "Shared", theirs, names, index));
    auto* save = view()->getSaveMidiMapDialog();
    choosePreference(QYXPrefsMenu::kSaveMidiMap);
    ASSERT_EQ(man()->getPopupCtrl(), save);
    type(save->nameEditor(), "Shared");
    headless()->scriptAlertAnswer(false);
    newAlerts();
    click(save->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"Replace MIDI map?"});
    EXPECT_EQ(readWholeFile(midiMapFilePath(dataFolder(), index)), theirs);
}

// Map names are held in Mac Roman; the alerts take UTF-8. The replace
// question showed an accented name as its Mac Roman bytes.
TEST_F(SmallDialogs, TheReplaceQuestionShowsAnAccentedMapNameAsTyped)
{
    auto* save = view()->getSaveMidiMapDialog();
    for (int pass = 0; pass < 2; ++pass) {
        choosePreference(QYXPrefsMenu::kSaveMidiMap);
        ASSERT_EQ(man()->getPopupCtrl(), save);
        type(save->nameEditor(), "Bl\xC3\xA4ser");  // "Bläser"
        headless()->scriptAlertAnswer(false);
        newAlerts();
        click(save->okButton());
    }
    const auto& alerts = headless()->alertsShown();
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back().message, "Replace MIDI map?");
    EXPECT_EQ(alerts.back().detail, "The MIDI map \"Bl\xC3\xA4ser\" will be replaced by the current controller map.");
}

// A name longer than a map name may be was cut to its first 100 characters
// and saved under that without a word.
TEST_F(SmallDialogs, AMapNameTooLongIsRefusedNotCut)
{
    midi_map_collection* info = plugin->getMidiMapInfo();
    auto* save = view()->getSaveMidiMapDialog();
    const std::string longName(QYXSaveMidiMapInternal::kNameLength + 1, 'm');
    choosePreference(QYXPrefsMenu::kSaveMidiMap);
    ASSERT_EQ(man()->getPopupCtrl(), save);
    for (const std::string& typed : {longName, "  Stage" + std::string(120, ' ') + "x"}) {
        SCOPED_TRACE(typed);
        const std::vector<std::string> before = info->names;
        type(save->nameEditor(), typed);
        newAlerts();
        click(save->okButton());
        EXPECT_EQ(newAlerts(), std::vector<std::string>{"The MIDI map name must not be longer than 100 characters."});
        EXPECT_EQ(info->names, before);
        EXPECT_EQ(man()->getPopupCtrl(), save);
    }
    // Exactly the limit, blanks round it aside, is a name.
    type(save->nameEditor(), " " + longName.substr(1) + "  ");
    click(save->okButton());
    ASSERT_FALSE(info->names.empty());
    EXPECT_EQ(info->names.back(), longName.substr(1));
}

// A refused name closed the dialog: the name was gone and had to be typed
// again. Now every refusal, a declined replacement and a failed write leave
// the dialog open with the name as typed, as Save As does.
TEST_F(SmallDialogs, ARefusedMapNameStaysInTheOpenDialog)
{
    midi_map_collection* info = plugin->getMidiMapInfo();
    auto* save = view()->getSaveMidiMapDialog();
    ASSERT_TRUE(view()->SaveMidiMap("Stage"));
    const std::string blocked = "Blocked";
    const std::string nextMap = midiMapFilePath(dataFolder(), int(info->names.size()));
    std::filesystem::create_directory(nextMap);
    const struct {
        std::string typed;
        std::string alert;
    } cases[] = {
        {"   ", "Please enter a name for the MIDI map."},
        {std::string(QYXSaveMidiMapInternal::kNameLength + 1, 'x'),
         "The MIDI map name must not be longer than 100 characters."},
        {"Tab\there", "The MIDI map name must not contain control characters."},
        {"Stage", "Replace MIDI map?"},  // declined below
        {blocked, "The MIDI map could not be saved."},
    };
    choosePreference(QYXPrefsMenu::kSaveMidiMap);
    ASSERT_EQ(man()->getPopupCtrl(), save);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::vector<std::string> before = info->names;
        type(save->nameEditor(), c.typed);
        headless()->scriptAlertAnswer(false);
        newAlerts();
        click(save->okButton());
        EXPECT_EQ(newAlerts(), std::vector<std::string>{c.alert});
        EXPECT_EQ(man()->getPopupCtrl(), save);
        EXPECT_EQ(man()->getTopPane()->getPopupChild(), save);
        EXPECT_EQ(save->text(), c.typed);
        EXPECT_EQ(info->names, before);
    }
    screenshot("save-midi-map-refused");
    // Corrected in place, it saves and closes.
    std::filesystem::remove(nextMap);
    type(save->nameEditor(), "Stage 2");
    click(save->okButton());
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(info->names.back(), "Stage 2");
}

// The field showed only the first 50 characters of the map in use: OK then
// saved a new map under the cut name instead of over the one in use.
TEST_F(SmallDialogs, TheSaveDialogOffersTheWholeNameOfTheMapInUse)
{
    midi_map_collection* info = plugin->getMidiMapInfo();
    const std::string longName = "Live set for the big hall, second half, with the foot controllers and both pedals";
    ASSERT_GT(longName.size(), 50u);
    ASSERT_LE(longName.size(), std::size_t(QYXSaveMidiMapInternal::kNameLength));
    ASSERT_TRUE(view()->SaveMidiMap(longName));
    const int index = info->currentMapIndex;
    ASSERT_TRUE(plugin->LoadMidiMap(index));
    ASSERT_EQ(info->currentName, longName);
    const std::vector<std::string> before = info->names;

    choosePreference(QYXPrefsMenu::kSaveMidiMap);
    auto* save = view()->getSaveMidiMapDialog();
    ASSERT_EQ(man()->getPopupCtrl(), save);
    EXPECT_EQ(save->text(), longName);
    screenshot("save-midi-map-long-name");
    headless()->scriptAlertAnswer(true);
    newAlerts();
    click(save->okButton());
    EXPECT_EQ(newAlerts(), std::vector<std::string>{"Replace MIDI map?"});
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(info->names, before);
    EXPECT_EQ(info->currentMapIndex, index);
}

// The editor's view was rebuilt at each opening and forgot the tuning that
// played: the dialog then offered tuning 0. A tuning that failed to load was
// also kept as the one chosen.
TEST_F(SmallDialogs, TheTuningDialogOpensOnTheTuningThatPlays)
{
    const std::string folder = dataFolder() + "Tunings/";
    std::filesystem::create_directories(folder);
    auto dump = [](const std::string& name, int key60) {
        std::string d(QYXTuningsInternal::kBulkDumpSize, '\x7F');
        d[0] = char(0xF0), d[1] = 0x7E, d[2] = 0, d[3] = 0x08, d[4] = 0x01, d[5] = 0;
        d.replace(6, 16, (name + std::string(16, ' ')).substr(0, 16));
        d[22 + 3 * 60] = char(key60), d[23 + 3 * 60] = 0, d[24 + 3 * 60] = 0;
        d.back() = char(0xF7);
        return d;
    };
    std::ofstream(folder + "0.tun", std::ios::binary) << dump("Equal", 60);
    std::ofstream(folder + "3.tun", std::ios::binary) << dump("Three", 62);
    std::ofstream(folder + "4.tun", std::ios::binary) << dump("Four", 64);
    auto openTunings = [&] {
        choosePreference(QYXPrefsMenu::kLoadMicrotuning);
        ASSERT_EQ(man()->getPopupCtrl(), view()->getTuningDialog());
    };
    openTunings();
    auto* d = view()->getTuningDialog();
    choose(d->tuningMenu(), 1);  // 3.tun
    click(d->okButton());
    ASSERT_EQ(plugin->tuningTables().tunedHz[60], plugin->tuningTables().equiTemperedHz[62]);
    EXPECT_EQ(view()->getTuning(), 3);

    // The editor closed and opened again: a new view, the same tuning.
    closeEditor();
    openEditor();
    redrawAll();
    openTunings();
    d = view()->getTuningDialog();
    EXPECT_EQ(d->getInfo(), 3);
    EXPECT_EQ(d->tuningMenu()->getSelected(), 1);
    screenshot("tunings-reopened");

    // 4.tun goes between the listing and OK: nothing loads, 3 stays the choice.
    choose(d->tuningMenu(), 2);
    std::filesystem::remove(folder + "4.tun");
    click(d->okButton());
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(plugin->tuningTables().tunedHz[60], plugin->tuningTables().equiTemperedHz[62]);
    EXPECT_EQ(view()->getTuning(), 3);
    EXPECT_EQ(plugin->currentTuningNumber(), 3);
    openTunings();
    EXPECT_EQ(view()->getTuningDialog()->getInfo(), 3);
    EXPECT_EQ(view()->getTuningDialog()->tuningMenu()->getSelected(), 1);
}

class MapEditor : public SmallDialogs {
protected:
    static constexpr int kParameter = 3;  // a slider of the panel
    QYXMidiMapInternals* editor() { return view()->getMapEditor(); }
    void openFor(int parameter)
    {
        CAUGuiCtrl* c = man()->findCtrl(unsigned(parameter));
        ASSERT_NE(c, nullptr);
        click(c, controlKey);
        ASSERT_EQ(man()->getPopupCtrl(), editor());
    }
    bool record(int parameter, controller_map& out)
    {
        return plugin->copyControllerMap(parameter, &out);
    }
    int unmappedParameter()
    {
        controller_map r;
        for (int id = 2; id < 79; ++id)
            if (man()->findCtrl(unsigned(id)) && !record(id, r) &&
                dynamic_cast<CAUGuiSlider*>(man()->findCtrl(unsigned(id))))
                return id;
        return -1;
    }
};

TEST_F(MapEditor, TypedNumbersAreCheckedAndAControlWithoutRecordShowsEmptyFields)
{
    const int id = unmappedParameter();
    ASSERT_GE(id, 0);
    // First a mapped control, so that its numbers could linger.
    openFor(id);
    click(editor()->enableBox(QYXMidiMapInternals::kController));
    type(editor()->controllerEditor(), "74");
    type(editor()->channelEditor(), "3");
    click(editor()->okButton());
    controller_map r;
    ASSERT_TRUE(record(id, r));
    EXPECT_EQ(r.controller, 74);
    EXPECT_EQ(r.channel, 2);
    EXPECT_EQ(r.sources, 1);

    const int other = unmappedParameter();
    openFor(other);
    screenshot("controller-map-editor");
    EXPECT_EQ(editor()->controllerEditor()->text(), "");
    EXPECT_EQ(editor()->channelEditor()->text(), "");
    EXPECT_EQ(std::string(editor()->title()).rfind("Item: ", 0), 0u);
    click(editor()->enableBox(QYXMidiMapInternals::kController));
    struct Case {
        std::string controller, channel, alert;
    };
    const Case cases[] = {
        {"300", "1", "The MIDI controller number must be from 0 to 127, or 128 for pitch bend."},
        {"", "1", "The MIDI controller number must be from 0 to 127, or 128 for pitch bend."},
        {"7", "", "The MIDI channel must be from 1 to 16."},
        {"7", "0", "The MIDI channel must be from 1 to 16."},
        {"7", "17", "The MIDI channel must be from 1 to 16."},
        // Judged whole: the junk lies beyond what a short read of the field would see.
        {"7" + std::string(40, ' ') + "x", "1", "The MIDI controller number must be from 0 to 127, or 128 for pitch bend."},
        {"7", "1" + std::string(40, ' ') + "x", "The MIDI channel must be from 1 to 16."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controller + "/" + c.channel);
        type(editor()->controllerEditor(), c.controller);
        type(editor()->channelEditor(), c.channel);
        newAlerts();
        click(editor()->okButton());
        EXPECT_EQ(newAlerts(), std::vector<std::string>{c.alert});
        EXPECT_EQ(man()->getPopupCtrl(), editor());
        EXPECT_FALSE(record(other, r));
    }
    type(editor()->controllerEditor(), "128");
    type(editor()->channelEditor(), "16");
    click(editor()->okButton());
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    ASSERT_TRUE(record(other, r));
    EXPECT_EQ(r.controller, 128);
    EXPECT_EQ(r.channel, 15);
}

// The refusals quote the typed number in UTF-8, as the alerts take it.
TEST_F(MapEditor, ARefusedNumberIsQuotedAsTyped)
{
    const int id = unmappedParameter();
    ASSERT_GE(id, 0);
    openFor(id);
    click(editor()->enableBox(QYXMidiMapInternals::kController));
    struct Case {
        std::string controller, channel, detail;
    };
    const Case cases[] = {
        {"7\xC3\xA0", "1", "\"7\xC3\xA0\" cannot be used; nothing was changed."},  // "7à"
        {"7", "\xC3\xA9", "\"\xC3\xA9\" cannot be used; nothing was changed."},    // "é"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        type(editor()->controllerEditor(), c.controller);
        type(editor()->channelEditor(), c.channel);
        newAlerts();
        click(editor()->okButton());
        ASSERT_EQ(newAlerts().size(), 1u);
        EXPECT_EQ(headless()->alertsShown().back().detail, c.detail);
        EXPECT_EQ(man()->getPopupCtrl(), editor());
    }
    click(editor()->cancelButton());
}

TEST_F(MapEditor, LearnCarriesTheChannelAndTakesEachMessageOnce)
{
    const int id = unmappedParameter();
    openFor(id);
    click(editor()->enableBox(QYXMidiMapInternals::kController));
    if (editor()->learnBox()->getCtrlValue() == 0)
        click(editor()->learnBox());
    sendMidi(0xB0 | 4, 21, 100);  // controller 21 on channel 5
    ASSERT_EQ(plugin->getMeterVal(5), 4 * 256 + 21);
    idle();
    EXPECT_EQ(editor()->controllerEditor()->text(), "21");
    EXPECT_EQ(editor()->channelEditor()->text(), "5");
    // Typed over while the instrument still shows the same message: kept.
    type(editor()->controllerEditor(), "30");
    idle();
    char text[31] = {};
    editor()->controllerEditor()->getText(text, 31);
    EXPECT_STREQ(text, "30");
    quietMidi();
    idle();
    sendMidi(0xE0 | 1, 0, 64);  // pitch bend on channel 2
    idle();
    EXPECT_EQ(editor()->controllerEditor()->text(), "128");
    EXPECT_EQ(editor()->channelEditor()->text(), "2");
    click(editor()->cancelButton());
    EXPECT_EQ(man()->getPopupCtrl(), nullptr);
    EXPECT_EQ(man()->getMidiLearnTarget(), nullptr);
}

TEST_F(MapEditor, RangeControlDragsAndClamps)
{
    openFor(unmappedParameter());
    QYXMidiRangeControl* range = editor()->rangeControl(QYXMidiMapInternals::kVelocity);
    click(editor()->enableBox(QYXMidiMapInternals::kVelocity));
    float low = 0, high = 0;
    range->setRange(-0.5f, 2.0f);
    range->getRange(&low, &high);
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 1.0f);
    range->setRange(0.8f, 0.2f);
    range->getRange(&low, &high);
    EXPECT_EQ(low, 0.8f);
    EXPECT_EQ(high, 0.8f);

    const eRect b = *range->getBounds();
    const float track = float(b.width - 40);
    // The left cap dragged past the right one stops on it.
    range->setRange(0.2f, 0.5f);
    eRect cap = range->leftCapRect();
    headless()->pressAt(cap.x + 10, cap.y + 10);
    headless()->dragTo(b.x + b.width, cap.y + 10);
    headless()->releaseAt(b.x + b.width, cap.y + 10);
    range->getRange(&low, &high);
    EXPECT_FLOAT_EQ(low, 0.5f);
    EXPECT_FLOAT_EQ(high, 0.5f);
    // The bar dragged into the left end keeps its width.
    range->setRange(0.1f, 0.4f);
    const int barH = b.x + 20 + int(track * 0.25f) + 5;
    headless()->pressAt(barH, b.y + 5);
    headless()->dragTo(barH - int(track * 0.3f), b.y + 5);
    headless()->releaseAt(barH - int(track * 0.3f), b.y + 5);
    range->getRange(&low, &high);
    EXPECT_FLOAT_EQ(low, 0.0f);
    EXPECT_NEAR(high, 0.3f, 1e-5);
    // Command-click on the bar centres it.
    range->setRange(0.2f, 0.4f);
    const int mid = b.x + 20 + int(track * 0.3f) + 10;
    headless()->clickAt(mid, b.y + 25, cmdKey);
    range->getRange(&low, &high);
    EXPECT_NEAR(low, 0.4f, 1e-5);
    EXPECT_NEAR(high, 0.6f, 1e-5);
    // OK stores the ends in record units, unrounded.
    range->setRange(0.5f, 1.0f);
    click(editor()->okButton());
    controller_map r;
    ASSERT_TRUE(plugin->copyControllerMap(editor()->editedParameter(), &r));
    EXPECT_FLOAT_EQ(r.velLow, 63.5f);
    EXPECT_EQ(r.sources, 2);
}

TEST_F(MapEditor, OkKeepsTheRangesOfSourcesWhoseEndsWereNotMoved)
{
    // A map file may run a range downwards (100..20), which the range control
    // cannot show; an edit of something else must not flatten it.
    const int id = unmappedParameter();
    ASSERT_GE(id, 0);
    const float ranges[8] = {100, 20, 90, 10, 0, 127, 33.3f, 44.4f};
    const int curvesAndInverts[8] = {1, 0, 0, 2, 0, 0, 0, 1};
    plugin->mapControllerFromEditor(74, 0, id, SOURCE_CONTROLLER | SOURCE_VELOCITY | SOURCE_AFTERTOUCH, ranges,
                                    curvesAndInverts);
    openFor(id);
    type(editor()->channelEditor(), "4");
    // The mod wheel's ends moved: that range is taken from the control.
    click(editor()->enableBox(QYXMidiMapInternals::kModWheel));
    editor()->rangeControl(QYXMidiMapInternals::kModWheel)->setRange(0.5f, 1.0f);
    click(editor()->okButton());
    controller_map r;
    ASSERT_TRUE(record(id, r));
    EXPECT_EQ(r.channel, 3);
    EXPECT_EQ(r.controller, 74);
    const float expected[8] = {100, 20, 90, 10, 63.5f, 127, 33.3f, 44.4f};
    const float got[8] = {r.ctlLow, r.ctlHigh, r.velLow, r.velHigh, r.modLow, r.modHigh, r.atLow, r.atHigh};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(got[i], expected[i]) << "range end " << i;
    EXPECT_EQ(r.atInvert, 1);
}
