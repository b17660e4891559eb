// The Audio Unit's editor view, headless, on a real component instance: the
// panel's controls on the Audio Unit's ids, values both ways through the
// parameter listener, commands as property sets (recorded by a spy wrapped
// around the component's entry), and a view that outlives nothing.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "AUSpecific/Sorvelin_AU.h"
#include "CAUGui/CAUGuiButton.h"
#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiSlider.h"
#include "Sorvelin_CocoaUIView/CAUGuiAULink.h"
#include "Sorvelin_CocoaUIView/Sorvelin_AUView.h"
#include "dialogs/QYXPanelDialogs.h"
#include "instrument/midi_map_list.h"
#include "panel/PanelLayout.h"
#include "panel/PatchMenu.h"
#include "panel/Sorvelin_Cable.h"
#include "panel/Sorvelin_Keyboard.h"
#include "patch_library/patch_library.h"
#include "platform/audiotoolbox/AudioToolbox.h"
#include "platform/audiounit/ComponentEntryPoint.h"
#include "platform/cocoa/HeadlessHostView.h"

using namespace SorvelinAUProperty;

namespace {

// What reached the component from outside: property and parameter sets.
struct SpyRecord {
    // Tells which half of the record counts: a property set fills size and payload and leaves
    // value at 0, a parameter set fills value and leaves size 0 and payload empty.
    bool isProperty;
    UInt32 id;
    UInt32 size;
    std::vector<unsigned char> payload;  // property data
    float value;                         // parameter value
};
// One list shared by all components opened through spyEntry, kept for the whole process. A record
// does not say which unit it went to, so a test clears the list just before the step it measures.
std::vector<SpyRecord>& spy()
{
    static std::vector<SpyRecord> records;
    return records;
}

// Records a set before forwarding it, so one the component refuses is listed too. Scope and
// element are not kept, and other selectors pass through unrecorded. The payload is copied,
// because the caller's buffer need not outlive the call.
ComponentResult spyEntry(ComponentParameters* params, void* storage)
{
    if (params->what == kAudioUnitSetPropertySelect) {
        const auto* data = reinterpret_cast<const unsigned char*>(params->params[3]);
        const auto size = UInt32(params->params[4]);
        spy().push_back({true, UInt32(params->params[0]), size,
                         data ? std::vector<unsigned char>(data, data + size) : std::vector<unsigned char>(), 0});
    } else if (params->what == kAudioUnitSetParameterSelect) {
        float v = 0;
        // The slot carries the float's bits, not a number to convert: read as an integer, 0.25f
        // would be 1048576000, so the bytes are copied as they are.
        std::memcpy(&v, &params->params[3], sizeof v);
        spy().push_back({false, UInt32(params->params[0]), 0, {}, v});
    }
    return ComponentEntryPoint<Sorvelin_AU>::Dispatch(params, static_cast<Sorvelin_AU*>(storage));
}

// A component that refuses every custom property the view asks for.
ComponentResult refusingEntry(ComponentParameters* params, void* storage)
{
    // Just the two reading selectors are refused, for ids 64000 to 64030 inclusive. Property sets
    // and parameter calls still reach the real unit, and nothing is recorded, so a test on this
    // entry has to read values back instead of asking the spy.
    if ((params->what == kAudioUnitGetPropertySelect || params->what == kAudioUnitGetPropertyInfoSelect) &&
        params->params[0] >= 64000 && params->params[0] <= 64030)
        return kAudioUnitErr_InvalidProperty;
    return ComponentEntryPoint<Sorvelin_AU>::Dispatch(params, static_cast<Sorvelin_AU*>(storage));
}

// Stands in for a panel control in MIDI learn and counts how often the manager tells it to learn.
class LearnTarget : public CAUGuiCtrl {
public:
    explicit LearnTarget(CAUGuiMan* man) : CAUGuiCtrl(man, &bounds) {}
    void learnMidi() override { ++learned; }
    int learned = 0;

private:
    // The base constructor receives this rectangle's address before the members of this class are
    // initialised; as a static it already holds its values by then.
    static inline eRect bounds{0, 0, 1, 1};
};

}  // namespace

// Gives each test its own data folder and a unit opened through spyEntry, and owns the views a
// test opens. A test that closes the unit itself must set unit to null, and one that closes a view
// early must go through closeView, or TearDown frees it a second time.
class AUViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the six X's, so the pattern has to be a writable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvelin-auview-XXXXXX").string();
        dataFolder = ::mkdtemp(pattern.data());
        // The tests append names such as "Tunings" directly, so the folder has to end in a slash.
        dataFolder += "/";
        ::setenv("SORVELIN_DATA_DIR", dataFolder.c_str(), 1);
        ::setenv("SORVELIN_RESOURCES_DIR", SORVELIN_PANEL_RESOURCES, 1);
        // Opened after both variables are set, so anything the unit reads from them while opening
        // already points at this test's folder.
        ASSERT_EQ(OpenAComponent(spyEntry, &unit), noErr);
        spy().clear();
    }
    void TearDown() override
    {
        // Views go before the unit they are attached to, and the folder goes last, when neither
        // can use it any more.
        for (Sorvelin_AUView* v : views)
            delete v;
        if (unit)
            CloseComponent(unit);
        std::filesystem::remove_all(dataFolder);
    }
    Sorvelin_AUView* openView()
    {
        Sorvelin_AUView* v = makeAUEditorView(unit, nullptr);
        // An ASSERT macro returns without a value and would not compile in a function that returns
        // one. After a failure the null pointer is still listed, which is harmless because
        // deleting null does nothing.
        EXPECT_NE(v, nullptr);
        views.push_back(v);
        return v;
    }
    // Takes the view off the list so that TearDown does not delete it again. The view must come
    // from openView and still be open, since erasing the end iterator is undefined.
    void closeView(Sorvelin_AUView* v)
    {
        views.erase(std::find(views.begin(), views.end(), v));
        delete v;
    }
    static HeadlessHostView* headless(Sorvelin_AUView* v) { return dynamic_cast<HeadlessHostView*>(v->nativeView()); }
    // The storage pointer is the Sorvelin_AU object itself, which gives a test the instrument
    // behind the component calls. Valid just while unit is open.
    Sorvelin_AU& au() { return *static_cast<Sorvelin_AU*>(unit->storage); }
    float param(UInt32 id)
    {
        // Starts at -1 so that a read that writes nothing does not pass for a parameter at 0.
        Float32 v = -1;
        AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v);
        return v;
    }
    // Sets the value without telling parameter listeners, so an open view does not hear of it.
    // Used to prepare a state before a view opens; setFromHost is the one that notifies.
    void set(UInt32 id, float value) { AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0); }
    void setFromHost(UInt32 id, float value)
    {
        AudioUnitParameter p;
        p.mAudioUnit = unit;
        p.mParameterID = id;
        // With no listener named as the sender, none is left out of the notification, so all open
        // views hear the change, as they would with host automation.
        AUParameterSet(nullptr, nullptr, &p, value, 0);
    }
    int parameterSets(UInt32 id) const
    {
        int n = 0;
        for (const SpyRecord& r : spy())
            n += !r.isProperty && r.id == id;
        return n;
    }
    // Returns copies in order of arrival, so the result stays valid when the spy is cleared
    // afterwards.
    std::vector<SpyRecord> propertySets() const
    {
        std::vector<SpyRecord> out;
        for (const SpyRecord& r : spy())
            if (r.isProperty)
                out.push_back(r);
        return out;
    }
    static void click(Sorvelin_AUView* v, const panel_layout::Rect& r)
    {
        headless(v)->clickAt(r.x + r.width / 2, r.y + r.height / 2);
    }

    std::string dataFolder;
    AudioUnit unit = nullptr;
    std::vector<Sorvelin_AUView*> views;
};

// Opens a view on a unit whose power is off, then checks which ids have controls and that building
// the panel did not write its own defaults into the unit.
TEST_F(AUViewTest, ControlsSitOnTheAudioUnitIdsAndNothingIsSentWhileBuilding)
{
    set(1, 0.0f);
    // The set above went through the spy as well and would be counted as traffic from building the
    // panel.
    spy().clear();
    Sorvelin_AUView* v = openView();
    CAUGuiMan* man = v->getChief();
    ASSERT_NE(man, nullptr);
    for (const panel_layout::ControlSpec& spec : panel_layout::kControls) {
        // The Audio Unit has one parameter more, number 76, so panel ids from 76 up move by one:
        // 75 stays 75, 76 becomes 77.
        const int auId = spec.parameter >= 76 ? spec.parameter + 1 : spec.parameter;
        CAUGuiCtrl* c = man->findCtrl(unsigned(auId));
        ASSERT_NE(c, nullptr) << "VST id " << spec.parameter;
        EXPECT_EQ(c->getParameterID(), auId);
    }
    // The shift is applied without a test here because the jacks lie above 76: panel id 99 is
    // Audio Unit id 100.
    for (const panel_layout::JackSpec& jack : panel_layout::kJacks)
        EXPECT_NE(man->findCtrl(unsigned(jack.parameter + 1)), nullptr) << jack.parameter;
    EXPECT_EQ(man->findCtrl(76u), nullptr) << "voice-per-channel has no control";
    EXPECT_NE(man->findCtrl(82u), nullptr) << "the voices menu";

    // Fine sliders step by 0.001 of their unit; knob 71 by 1/1200.
    EXPECT_EQ(man->findCtrl(7u)->getResolution(), 1000u);
    EXPECT_EQ(man->findCtrl(71u)->getResolution(), 1200u);

    // The power is shown as it is (off), and the Audio Unit heard nothing.
    EXPECT_EQ(v->getPowerSwitch()->getCtrlValue(), 0);
    EXPECT_EQ(v->getPowerLight()->getCtrlValue(), 0);
    EXPECT_EQ(param(1), 0.0f);
    EXPECT_TRUE(spy().empty()) << spy().size() << " sets while the panel was built";
    EXPECT_FALSE(man->getBuilding());
}

// Drags one slider with two views open, then follows the value to the unit and to the second view,
// and finally sends a host change the other way.
TEST_F(AUViewTest, ASliderMoveSetsTheParameterOnceAndASecondViewFollows)
{
    Sorvelin_AUView* first = openView();
    Sorvelin_AUView* second = openView();
    CAUGuiCtrl* slider = first->getChief()->findCtrl(20u);
    CAUGuiCtrl* mirror = second->getChief()->findCtrl(20u);
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(mirror, nullptr);
    spy().clear();

    const eRect* b = slider->getForeBounds();
    const int h = b->x + b->width / 2;
    headless(first)->pressAt(h, b->y + b->height / 2);
    int moves = 0;
    // Eight drags of 3 pixels each, upwards from the middle of the slider. The counters are read
    // around each drag, so a drag that sent two sets cannot hide behind one that sent none.
    for (int dy = 3; dy <= 24; dy += 3) {
        const int before = parameterSets(20);
        const float valueBefore = slider->getFloatValue();
        headless(first)->dragTo(h, b->y + b->height / 2 - dy);
        const int sent = parameterSets(20) - before;
        EXPECT_LE(sent, 1) << "one set per move";
        // A step too small to change the value may send nothing; one that does change it must send
        // exactly one set.
        if (slider->getFloatValue() != valueBefore) {
            EXPECT_EQ(sent, 1);
            ++moves;
        }
    }
    headless(first)->releaseAt(h, b->y + b->height / 2 - 24);
    // Without this the loop would pass on a slider that ignored the mouse altogether.
    ASSERT_GT(moves, 0);
    EXPECT_FLOAT_EQ(param(20), slider->getFloatValue()) << "in the parameter's own units";

    // Deliveries run on the views' timers: the first hears nothing of its own
    // change (nothing comes back to the component), the second follows.
    EXPECT_NE(mirror->getFloatValue(), slider->getFloatValue()) << "nothing delivered yet";
    // Counted before the idle steps, so a view that answered the delivery with a set of its own
    // would raise the number.
    const std::size_t sets = spy().size();
    first->idle();
    second->idle();
    EXPECT_EQ(spy().size(), sets) << "no echo";
    EXPECT_FLOAT_EQ(mirror->getFloatValue(), slider->getFloatValue());

    // Host automation reaches both without anything sent back.
    setFromHost(20, 0.25f);
    // Cleared after the host's own set, so whatever is listed later was sent back by a view.
    spy().clear();
    first->idle();
    second->idle();
    EXPECT_FLOAT_EQ(slider->getFloatValue(), 0.25f);
    EXPECT_FLOAT_EQ(mirror->getFloatValue(), 0.25f);
    EXPECT_TRUE(spy().empty());

    // Voice-per-channel is no control's: its change reaches no control.
    setFromHost(76, 1.0f);
    first->idle();
    EXPECT_EQ(first->getChief()->findCtrl(76u), nullptr);
}

// Writes raw values into slot 5 of the instrument's parameter block and checks the channel and
// controller that the manager's idle step makes of them.
TEST_F(AUViewTest, MidiLearnDecodesTheLastControllerSlot)
{
    Sorvelin_AUView* v = openView();
    CAUGuiMan* man = v->getChief();
    auto* target = new LearnTarget(man);
    man->setMidiLearn(target);
    struct Case {
        float slot;
        int channel, controller, learned;
    } cases[] = {{263.0f, 1, 7, 1}, {float(0xE000), 0, 128, 1}, {0.0f, 0, 0, 0}};
    for (const Case& c : cases) {
        target->learned = 0;
        au().instrumentCore().internalParameterBlock().slot[5] = c.slot;
        man->idle(nullptr);
        // Starting at -1 keeps the last case honest: it expects 0 for both, which untouched zeros
        // would also satisfy.
        int channel = -1, controller = -1;
        man->getMidiLearn(&channel, &controller);
        EXPECT_EQ(channel, c.channel) << c.slot;
        EXPECT_EQ(controller, c.controller) << c.slot;
        EXPECT_EQ(target->learned, c.learned) << c.slot;
    }
    // The manager holds a plain pointer to the target, so it is detached before the target is
    // deleted.
    man->setMidiLearn(nullptr);
    delete target;
}

TEST_F(AUViewTest, ACordOfJackValueFourIsPluggedAtOpen)
{
    // Audio Unit id 100 is the tenth jack; value 4 names the fourth (id 94).
    set(100, 4.0f);
    Sorvelin_AUView* v = openView();
    auto* jack = dynamic_cast<Sorvelin_Cable*>(v->getChief()->findCtrl(100u));
    auto* source = dynamic_cast<Sorvelin_Cable*>(v->getChief()->findCtrl(94u));
    ASSERT_NE(jack, nullptr);
    ASSERT_NE(source, nullptr);
    // Either end may be the one that records the cord, so a connection seen from one side is
    // enough.
    EXPECT_TRUE(jack->isItConnected(source) || source->isItConnected(jack));
    EXPECT_EQ(jack->getFloatValue(), 4.0f);
}

// Works through the panel's actions one after the other on a single view. The spy is cleared
// before each part, so the counts do not depend on the parts before it.
TEST_F(AUViewTest, PanelActionsSendTheirPropertiesAndParameters)
{
    Sorvelin_AUView* v = openView();
    CAUGuiMan* man = v->getChief();

    // Envelope trigger: press and release, each with the button's value.
    spy().clear();
    headless(v)->pressAt(panel_layout::kEnvelopeButton.rect.x + 6, panel_layout::kEnvelopeButton.rect.y + 5);
    headless(v)->releaseAt(panel_layout::kEnvelopeButton.rect.x + 6, panel_layout::kEnvelopeButton.rect.y + 5);
    auto sets = propertySets();
    // The sizes are asserted before the loop indexes the records and before memcpy reads four
    // bytes from a payload; a shorter one would be read past its end.
    ASSERT_EQ(sets.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sets[i].id, UInt32(kTriggerEnv));
        ASSERT_EQ(sets[i].size, 4u);
        int32_t value = -1;
        std::memcpy(&value, sets[i].payload.data(), 4);
        EXPECT_EQ(value, i == 0 ? 1 : 0);
    }

    // Latch off: 128 note-offs as floats 128 .. 255.
    Sorvelin_Keyboard* keyboard = nullptr;
    // The keyboard is looked up by type among the top pane's children, and the loop stops at the
    // first match.
    for (CAUGuiCtrl* c = man->getTopPane()->getFirstChild(); c && !keyboard; c = c->getNextSibling())
        keyboard = dynamic_cast<Sorvelin_Keyboard*>(c);
    ASSERT_NE(keyboard, nullptr);
    // The latch has to be on first, so that switching it off is a real change; the clear then
    // drops whatever switching it on sent.
    keyboard->SetLatchIsOn(1);
    spy().clear();
    keyboard->SetLatchIsOn(0);
    sets = propertySets();
    ASSERT_EQ(sets.size(), 128u);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        EXPECT_EQ(sets[i].id, UInt32(kKeyboardNote));
        ASSERT_EQ(sets[i].size, 4u);
        float note = 0;
        std::memcpy(&note, sets[i].payload.data(), 4);
        // A note-off is the key number plus 128, so key 60 is sent as 188.
        EXPECT_EQ(note, float(128 + i));
    }

    // Save with a locked current patch sends nothing.
    QYXUKTMk7PatchLibrary* library = v->getPatchLibrary();
    ASSERT_NE(library, nullptr);
    if (library->getCurrentPatch()) {
        const int64_t word = 0;
        // The lock is itself a property set that the spy lists, which is why the clear comes after
        // it and before the click.
        AudioUnitSetProperty(unit, kLockPatch, kAudioUnitScope_Global, 0, &word, sizeof word);
        spy().clear();
        click(v, panel_layout::kSaveButton.rect);
        EXPECT_TRUE(propertySets().empty());
    }

    // OK in the MIDI beat dialog: parameters 83 .. 86, clock pulses 48 on 84.
    QYXMidiBeatInternal* beat = v->getMIDIBeatDialog();
    ASSERT_NE(beat, nullptr);
    // Fills in the dialog's values directly and then calls the view's closing handler, so no
    // window has to run. The first argument, 48, is the one expected back on parameter 84.
    beat->processDialog(48, 1, 24, 0, 0, 0);
    spy().clear();
    v->midiBeatDialogClosed(beat);
    EXPECT_EQ(param(84), 48.0f);
    EXPECT_EQ(parameterSets(83) + parameterSets(84) + parameterSets(85) + parameterSets(86), 4);
    EXPECT_TRUE(propertySets().empty());
}

// The load dialog's choice follows only a map the unit really loaded: a
// listed map whose file is missing or unreadable leaves the one in use.
TEST_F(AUViewTest, TheMapChoiceFollowsOnlyAMapThatLoaded)
{
    Sorvelin_AUView* v = openView();
    midi_map_collection* info = au().instrumentCore().getMidiMapInfo();
    // The position in this list is also the number of the map file: 1 gets no file, 2 gets one
    // that cannot be parsed, 3 gets a good one.
    info->names = {"Default Map", "Missing", "Damaged", "Stage"};
    // The text of the map in use serves as the good file, so the test does not need to know the
    // format.
    const std::string text = au().instrumentCore().controllerMap().controller_map_text();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the dialog tries to load it.
    std::ofstream(midiMapFilePath(dataFolder, 2)) << "not a map";
    std::ofstream(midiMapFilePath(dataFolder, 3)) << text;
    QYXLoadMidiMapInternal* load = v->getLoadMidiMapDialog();
    ASSERT_NE(load, nullptr);

    // The rows build on each other. Choices 1 and 2 fail and leave 0, choice 3 loads, and choosing
    // 1 again must leave 3, which shows that a failure keeps the last loaded map instead of
    // falling back to the default.
    const struct {
        int chosen;
        int expected;
    } cases[] = {{1, 0}, {2, 0}, {3, 3}, {1, 3}};
    info->currentMapIndex = 0;
    for (const auto& c : cases) {
        load->processLoadDialog(info->currentMapIndex, info->names);
        load->select(c.chosen);
        v->loadMidiMapDialogClosed(load);
        EXPECT_EQ(info->currentMapIndex, c.expected) << c.chosen;
        EXPECT_EQ(info->currentName, info->names[c.expected]) << c.chosen;
    }
}

// The view kept the tuning number itself, so a view opened later offered
// tuning 0 whatever played; the Audio Unit keeps it now, for a loaded file only.
TEST_F(AUViewTest, AViewOpenedLaterOffersTheTuningThatPlays)
{
    std::filesystem::create_directories(dataFolder + "Tunings");
    std::string dump(QYXTuningsInternal::kBulkDumpSize, '\x7F');
    dump[0] = char(0xF0), dump[1] = 0x7E, dump[2] = 0, dump[3] = 0x08, dump[4] = 0x01, dump[5] = 0;
    // The replacement has to be as long as the 16 characters it replaces; any other length would
    // shift the bytes after it and change the size of the dump.
    dump.replace(6, 16, "Two             ");
    dump.back() = char(0xF7);
    // Files 0 and 2 exist but not 1, so menu row and tuning number differ: row 1 is tuning 2. A
    // mix-up of the two would go unnoticed with consecutive files.
    std::ofstream(dataFolder + "Tunings/0.tun", std::ios::binary) << dump;
    std::ofstream(dataFolder + "Tunings/2.tun", std::ios::binary) << dump;
    Sorvelin_AUView* first = openView();
    QYXTuningsInternal* tunings = first->getTuningDialog();
    ASSERT_NE(tunings, nullptr);
    tunings->processDialog(first->getTuning());
    tunings->select(1);  // 2.tun
    first->tuningsDialogClosed(tunings);
    EXPECT_EQ(first->getTuning(), 2);
    // With the first view gone, the number the next one shows can come just from the unit.
    closeView(first);

    Sorvelin_AUView* second = openView();
    EXPECT_EQ(second->getTuning(), 2);
    second->getTuningDialog()->processDialog(second->getTuning());
    EXPECT_EQ(second->getTuningDialog()->tuningMenu()->getSelected(), 1);
    // A file gone by OK loads nothing and leaves the number.
    std::filesystem::remove(dataFolder + "Tunings/0.tun");
    // The menu was filled while 0.tun still existed, so row 0 can be chosen although its file is
    // gone.
    second->getTuningDialog()->select(0);
    second->tuningsDialogClosed(second->getTuningDialog());
    EXPECT_EQ(second->getTuning(), 2);
}

TEST_F(AUViewTest, VoicePerChannelItemFlipsParameter76)
{
    Sorvelin_AUView* v = openView();
    const float before = param(76);
    float mode = -1;
    ASSERT_TRUE(v->getVoicePerChan(&mode));
    EXPECT_EQ(mode, before);
    // Picks the opposite of the present state, so the parameter has to change whatever its default
    // is.
    v->setVoicePerChan(before > 0.5f ? 0.0f : 1.0f);
    EXPECT_NE(param(76), before);
}

// The first half has no expectation of its own: it passes when delivering the change does not
// touch the deleted view. The second half closes the component under an open view, which TearDown
// then deletes without its unit.
TEST_F(AUViewTest, AClosedViewHearsNothingAndAViewLeftByItsComponentStaysInert)
{
    Sorvelin_AUView* v = openView();
    closeView(v);
    setFromHost(20, 0.5f);
    CFRunLoopRunInMode(nullptr, 0.0, false);  // no delivery to the freed view

    Sorvelin_AUView* orphan = openView();
    CloseComponent(unit);
    // Tells TearDown that the component is already closed.
    unit = nullptr;
    orphan->idle();
    headless(orphan)->clickAt(400, 300);
    EXPECT_FALSE(orphan->getLink()->isAlive());
}

TEST_F(AUViewTest, RefusedPropertiesLeaveTheirPartsInertAndTheRestWorking)
{
    // Replaces the fixture's unit with one that refuses the custom properties; TearDown closes the
    // new one in its place.
    CloseComponent(unit);
    ASSERT_EQ(OpenAComponent(refusingEntry, &unit), noErr);
    Sorvelin_AUView* v = openView();
    ASSERT_NE(v->getChief(), nullptr);
    EXPECT_EQ(v->getPatchLibrary(), nullptr);
    EXPECT_EQ(v->getMidiMapInfo(), nullptr);
    // The manager has to answer for the parameter block even when it was never handed one.
    EXPECT_EQ(v->getChief()->getInternalParameter(0), 0.0f) << "meters read 0 without the block";
    HeadlessHostView* view = headless(v);
    for (int i = 0; i < 3; ++i)
        view->timerTick();
    // Patch menus, keyboard, save, and a Control-click for the map editor
    // without a MIDI map: nothing reaches what the component did not lend.
    click(v, panel_layout::kGroupMenuRect);
    click(v, panel_layout::kSaveButton.rect);
    headless(v)->clickAt(panel_layout::kKeyboardRect.x + 20, panel_layout::kKeyboardRect.y + 60);
    const eRect* b = v->getChief()->findCtrl(33u)->getForeBounds();
    headless(v)->clickAt(b->x + b->width / 2, b->y + 10, controlKey);
    // Calls the manager directly, since the Control-click above may have had no map to edit.
    v->getChief()->SetMidiMap(33, 7, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    view->timerTick();
    // Parameters still go both ways.
    spy().clear();
    CAUGuiCtrl* slider = v->getChief()->findCtrl(20u);
    // The value is changed on the control and read back from the unit, which shows that the link
    // for parameters works without the refused properties.
    slider->setCtrlValue(slider->getCtrlMaximum() / 2);
    EXPECT_FLOAT_EQ(param(20), slider->getFloatValue());
}

TEST_F(AUViewTest, TheMidiBeatDialogStaysShutWhenItsValuesCannotBeRead)
{
    Sorvelin_AUView* v = openView();
    CAUGuiAULink* link = v->getAULink();
    int clockSync = 0, clockPulses = 0, lfoSync = 0, lfoPulses = 0;
    float clockOffset = 0, lfoOffset = 0;
    // Succeeds while the component is open, so the refusal below is caused by closing it and not
    // by the call itself.
    ASSERT_TRUE(link->getMidiBeat(&clockSync, &clockPulses, &lfoSync, &lfoPulses, &clockOffset, &lfoOffset));
    // Reads fail once the component is gone: the dialog is not filled.
    CloseComponent(unit);
    unit = nullptr;
    EXPECT_FALSE(link->getMidiBeat(&clockSync, &clockPulses, &lfoSync, &lfoPulses, &clockOffset, &lfoOffset));
    EXPECT_FALSE(link->isAlive());
    float mode = 0;
    EXPECT_FALSE(v->getVoicePerChan(&mode));
}

TEST_F(AUViewTest, AValueTheHostSetsBetweenPositionsOrOutOfRangeShowsWhatPlays)
{
    // The unit reports each value as it was set; the panel shows the
    // position the instrument acts on, when it hears of the value and when
    // a view opens on it.
    struct Case {
        UInt32 id;
        float value;
        // Expected in two places: on the panel's control and in the instrument core. The unit
        // itself may still report the raw value.
        float shown;
    };
    // One rounding rule does not cover the table: 0.7 becomes 1 and 0.3 becomes 0, but 47.6
    // becomes 47 and -1.5 becomes -2. The values 3, -3 and 200 lie outside their ranges and end at
    // 1, 0 and 89.
    const Case cases[] = {{38, 0.7f, 1.0f},  {61, 0.7f, 1.0f},   {69, 0.3f, 0.0f},   {77, 0.7f, 1.0f},
                          {63, 1.7f, 1.0f},  {64, -1.5f, -2.0f}, {45, 3.0f, 1.0f},   {82, -3.0f, 0.0f},
                          {163, 200.0f, 89.0f}, {100, 47.6f, 47.0f}};
    Sorvelin_AUView* v = openView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        setFromHost(c.id, c.value);
        v->idle();
        CAUGuiCtrl* ctrl = v->getChief()->findCtrl(c.id);
        ASSERT_NE(ctrl, nullptr);
        EXPECT_EQ(ctrl->getFloatValue(), c.shown);
        // The core numbers its parameters without the extra id 76, so the Audio Unit id is
        // converted first.
        EXPECT_EQ(au().instrumentCore().parameterValue(coreIdFromAuId(int(c.id))), c.shown) << "what plays";
    }
    // A view that opens reads the values itself instead of being notified, so this covers the
    // other way a value reaches a control.
    Sorvelin_AUView* reopened = openView();
    for (const Case& c : cases)
        EXPECT_EQ(reopened->getChief()->findCtrl(c.id)->getFloatValue(), c.shown) << c.id;
    auto* output = dynamic_cast<Sorvelin_Cable*>(reopened->getChief()->findCtrl(163u));
    // Jack value n names Audio Unit id 90 + n: value 4 is id 94, and 89, where the 200 ended, is
    // id 179.
    auto* multiple = dynamic_cast<Sorvelin_Cable*>(reopened->getChief()->findCtrl(179u));
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->isItConnected(multiple)) << "the cord to the last jack";
}

// Saves a state, moves the sound away from it, and applies it again by three different properties,
// checking each time that the open view shows the result.
TEST_F(AUViewTest, AStateOrPresetTheHostAppliesShowsOnTheOpenView)
{
    // Neither a restored state nor the factory preset notifies a parameter
    // listener; the open view must still show what then plays.
    set(20, 0.25f);
    set(38, 1.0f);
    set(163, 89.0f);  // Left Output to Multiple 4
    // The reference is handed over to the caller, so it is released at the end, after the last use
    // in the table below.
    CFPropertyListRef state = nullptr;
    UInt32 size = sizeof state;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size),
              noErr);
    AUPreset preset{};
    {
        CFArrayRef presets = nullptr;
        size = sizeof presets;
        ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets,
                                       &size),
                  noErr);
        // CFArrayGetValueAtIndex returns a borrowed pointer, so the struct is copied before the
        // array is released.
        preset = *static_cast<const AUPreset*>(CFArrayGetValueAtIndex(presets, 0));
        CFRelease(presets);
    }
    struct Way {
        const char* name;
        AudioUnitPropertyID property;
        // Points at the value the property takes. For a state that is the address of the
        // reference, with the size of a reference, and not the property list's contents.
        const void* data;
        UInt32 size;
    };
    const Way ways[] = {
        {"saved state", kAudioUnitProperty_ClassInfo, &state, sizeof state},
        {"state from a document", kAudioUnitProperty_ClassInfoFromDocument, &state, sizeof state},
        {"factory preset", kAudioUnitProperty_PresentPreset, &preset, sizeof preset},
    };
    Sorvelin_AUView* v = openView();
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // The sound moved on since, and the view followed.
        setFromHost(20, 0.75f);
        setFromHost(38, 0.0f);
        setFromHost(163, 0.0f);
        setFromHost(100, 5.0f);
        v->idle();
        // Makes sure the view had really followed the changes; otherwise a stale control could
        // match the restored state by accident.
        ASSERT_EQ(v->getChief()->findCtrl(20u)->getFloatValue(), 0.75f);

        ASSERT_EQ(AudioUnitSetProperty(unit, way.property, kAudioUnitScope_Global, 0, way.data, way.size), noErr);
        v->idle();
        // Goes through all ids and skips those without a control, such as 76. The unit reports
        // values as they were set, so auValuePlayed turns them into the position a control shows.
        for (int id = 0; id < kAuNumParameters; ++id)
            if (CAUGuiCtrl* c = v->getChief()->findCtrl(unsigned(id))) {
                EXPECT_EQ(c->getFloatValue(), auValuePlayed(id, param(UInt32(id)))) << "control " << id;
            }
        auto* output = dynamic_cast<Sorvelin_Cable*>(v->getChief()->findCtrl(163u));
        auto* multiple = dynamic_cast<Sorvelin_Cable*>(v->getChief()->findCtrl(179u));
        ASSERT_NE(output, nullptr);
        // Compares two truths instead of expecting a cord, because the factory preset need not
        // contain the one the saved state has.
        EXPECT_EQ(output->isItConnected(multiple), param(163) == 89.0f) << "the cord that plays";
    }
    CFRelease(state);
}

TEST_F(AUViewTest, ThePowerLightFollowsThePowerTheHostSets)
{
    Sorvelin_AUView* v = openView();
    ASSERT_EQ(v->getPowerLight()->getFloatValue(), param(1));
    // Off, on and off again covers both directions, whatever the power was when the view opened.
    for (const float power : {0.0f, 1.0f, 0.0f}) {
        SCOPED_TRACE(power);
        setFromHost(1, power);
        v->idle();
        EXPECT_EQ(v->getPowerSwitch()->getFloatValue(), power);
        EXPECT_EQ(v->getPowerLight()->getFloatValue(), power);
    }
}

// The factory preset the host sets plays instead of the library patch that
// was loaded: the plates named that patch still, its notes stayed up, and
// Save wrote the preset's sound over it without asking.
TEST_F(AUViewTest, AFactoryPresetIsWhatThePlatesNameInOpenAndLaterViews)
{
    const auto plate = [](Sorvelin_AUView* view, const panel_layout::Rect& r) {
        // A Point takes the vertical coordinate first, hence y before x.
        Point p{short(r.y + r.height / 2), short(r.x + r.width / 2)};
        auto* menu = dynamic_cast<PatchMenu*>(view->getChief()->getTopPane()->findCtrl(&p));
        // Returns a readable text when no menu lies at that place, so the comparison fails with a
        // message and not on a null pointer.
        return menu ? menu->plateText() : std::string("(no plate)");
    };
    QYXUKTMk7PatchLibrary* library = au().instrumentCore().getPatchLibrary();
    QYXUKTMk7Patch* current = library->getCurrentPatch();
    ASSERT_NE(current, nullptr);
    Sorvelin_AUView* v = openView();
    v->idle();
    // Searches for the name instead of comparing, since the plate may show more than the name
    // alone.
    ASSERT_NE(plate(v, panel_layout::kPatchMenuRect).find(current->patchName), std::string::npos);

    CFArrayRef presets = nullptr;
    UInt32 size = sizeof presets;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets,
                                   &size),
              noErr);
    const AUPreset preset = *static_cast<const AUPreset*>(CFArrayGetValueAtIndex(presets, 0));
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &preset,
                                   sizeof preset),
              noErr);
    CFRelease(presets);
    v->idle();
    // Opened after the preset was set, so this view missed the change and has to find the name
    // from the unit's present state.
    Sorvelin_AUView* later = openView();
    later->idle();
    for (Sorvelin_AUView* view : {v, later}) {
        SCOPED_TRACE(view == v ? "open view" : "view opened later");
        EXPECT_EQ(plate(view, panel_layout::kGroupMenuRect), "Factory Preset");
        EXPECT_EQ(plate(view, panel_layout::kCategoryMenuRect), "Factory Preset");
        EXPECT_EQ(plate(view, panel_layout::kPatchMenuRect), "Preset 1");
    }
    headless(later)->drawRect(CGRectMake(0, 0, 1010, 623));
    // Kept in the build directory, because TearDown removes the data folder and the picture with
    // it.
    const std::string shots = std::string(SORVELIN_BUILD_DIR) + "/dialog-screens";
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(headless(later)->writePNG(shots + "/au-view-factory-preset.png"));
    // The saved state names the preset, and Save asks for a place.
    EXPECT_EQ(au().instrumentCore().getLoadedName(), "Preset 1");
    // The loaded sound and the library's selection are separate: the kind changes with the preset,
    // while the current patch stays the same object.
    EXPECT_NE(library->loadedPatchKind, LOADED_CURRENT_PATCH);
    EXPECT_EQ(library->getCurrentPatch(), current) << "the library's selection stays";
}

// Two units on one data folder: what the other one saves, renames or removes
// shows on this unit's open plates at the view's next idle step, without
// anything being written here.
TEST_F(AUViewTest, AnOpenViewListsWhatAnotherUnitWroteToTheLibrary)
{
    Sorvelin_AUView* v = openView();
    // Not known to the fixture, so the test closes this unit itself. Both units find the same data
    // folder through the environment.
    AudioUnit second = nullptr;
    ASSERT_EQ(OpenAComponent(spyEntry, &second), noErr);
    auto& core = static_cast<Sorvelin_AU*>(second->storage)->instrumentCore();
    QYXUKTMk7PatchLibrary& other = *core.getPatchLibrary();
    const auto patchMenu = [&] { return headless(v)->menu(0).titles; };
    // Reads the names under the other core's render lock, and returns a copy that stays valid once
    // the lock is released.
    const auto othersNames = [&] {
        auto lock = core.lockRender();
        return other.getCurrentPatchNames();
    };
    QYXUKTMk7Category& category = *other.groups[0]->categories[0];
    ASSERT_GE(category.patches.size(), 3u);
    // The changes below edit group 0, category 0; they can show in the patch menu just because
    // that is the current selection.
    ASSERT_EQ(other.getCurrentGroup(), 0);
    ASSERT_EQ(other.getCurrentCategory(), 0);
    v->idle();
    const std::vector<std::string> atOpen = patchMenu();
    ASSERT_EQ(atOpen, othersNames());

    const std::function<void()> changes[] = {
        [&] {  // Save As: a new patch at the end of the category
            ASSERT_NE(other.createEmptyPatch("Saved Elsewhere", "", "", "", 0, -1), nullptr);
            ASSERT_EQ(AudioUnitSetProperty(second, kWritePatch, kAudioUnitScope_Global, 0, "", 1), noErr);
        },
        [&] {  // the patch manager's Rename, then OK
            // patchNames and patches run in parallel, so a rename or removal has to touch both at
            // the same index, and the category is marked dirty before the library is synced.
            category.patchNames[1] = "Renamed Elsewhere";
            category.patches[1]->patchName = "Renamed Elsewhere";
            category.setDirty(1);
            ASSERT_TRUE(other.syncLibrary());
        },
        [&] {  // the patch manager's Delete, then OK
            auto lock = core.lockRender();
            // Removes index 0, not the renamed patch at index 1, which moves down to 0 and can
            // still be found at the end.
            category.patches.erase(category.patches.begin());
            category.patchNames.erase(category.patchNames.begin());
            category.setDirty(1);
            ASSERT_TRUE(other.syncLibrary());
        },
    };
    // The changes accumulate in this order, each compared with the menu as it stood just before.
    for (const auto& change : changes) {
        const std::vector<std::string> before = patchMenu();
        change();
        // An ASSERT that fails inside a change leaves that lambda and not the test, so this check
        // stops the test when nothing was altered.
        ASSERT_NE(othersNames(), before);
        v->idle();
        EXPECT_EQ(patchMenu(), othersNames());
    }
    const std::vector<std::string> shown = patchMenu();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [](const std::string& name) { return name.find("Renamed Elsewhere") != name.npos; }));
    // Ends the life of core, other and category, which refer into this unit; shown is a copy and
    // does not depend on it.
    CloseComponent(second);
}
