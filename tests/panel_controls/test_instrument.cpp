// The panel's controls against the real instrument: the keyboard plays and
// shows notes through the note table, a cord reaches the cord parameters, a
// patch plate loads the chosen patch.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>
#include <thread>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPane.h"
#include "DSP/keyboard.h"
#include "VSTSpecific/Sorvelin_VSTEdit.h"
#include "instrument/engine_access.h"
#include "panel/PatchMenu.h"
#include "panel/Sorvelin_Cable.h"
#include "panel/Sorvelin_Keyboard.h"
#include "panel/VoicesMenu.h"
#include "patch_library/patch_library.h"

namespace {

class PanelOnInstrument : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/sorvelin-panel-data-XXXXXX";
        dataDir = ::mkdtemp(pattern);
        ::setenv("SORVELIN_DATA_DIR", dataDir.c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dataDir, ignored);
    }
    void SetUp() override
    {
        plugin = std::make_unique<Sorvelin_VSTEdit>(nullptr);
        man = std::make_unique<CAUGuiMan>(static_cast<AudioEffectX*>(plugin.get()), nullptr, 0, 0);
        eRect r(0, 0, 1010, 623);
        root = new CAUGuiPane(man.get(), &r, nullptr);
        man->addCtrl(root);
    }
    void TearDown() override
    {
        man.reset();
        plugin.reset();
    }

    static std::string dataDir;
    std::unique_ptr<Sorvelin_VSTEdit> plugin;
    std::unique_ptr<CAUGuiMan> man;
    CAUGuiPane* root = nullptr;
};

std::string PanelOnInstrument::dataDir;

}  // namespace

TEST_F(PanelOnInstrument, KeyboardPlaysAndShowsNotes)
{
    eRect r(258, 493, 734, 123);
    auto* keyboard = new Sorvelin_Keyboard(man.get(), &r, plugin->getNoteIsOn());
    root->addCtrl(keyboard);
    keyboard->SetMaxMinNote(96, 36);
    Point p{short(493 + 80), short(258 + 2)};
    man->mouseDown(&p, false, false);
    EXPECT_EQ(plugin->notes().noteIsOn[36], 1);
    EXPECT_EQ(plugin->notes().noteVelocity[36], 64);
    man->idle(nullptr);
    EXPECT_EQ(keyboard->GetNoteIsShownOn(36), 1);
    man->mouseUp(&p, false, false);
    EXPECT_EQ(plugin->notes().noteIsOn[36], 0);
    man->idle(nullptr);
    EXPECT_EQ(keyboard->GetNoteIsShownOn(36), 0);
}

TEST_F(PanelOnInstrument, CordsAndVoicesReachTheParameters)
{
    AudioEffectX* effect = plugin.get();
    Sorvelin_Cable* jacks[3];
    for (int n = 1; n <= 3; ++n) {
        CAAUParameter param(effect, 89 + n, 0, 0);
        eRect r(100 * n, 100, 14, 14);
        jacks[n - 1] = new Sorvelin_Cable(man.get(), param, &r, 100, nullptr, nullptr, n, n == 3 ? 2 : 1);
        root->addCtrl(jacks[n - 1]);
    }
    jacks[0]->hookup(jacks[2]);  // input 1 takes output 3
    EXPECT_NEAR(plugin->getParameter(90), 0.003f, 1e-6);
    jacks[0]->hookup(nullptr);
    EXPECT_EQ(plugin->getParameter(90), 0.0f);

    CAAUParameter voicesParam(effect, 81, 0, 0);
    eRect v(615, 6, 34, 12);
    auto* voices = new VoicesMenu(man.get(), voicesParam, &v);
    root->addCtrl(voices);
    voices->itemSelected(3);
    EXPECT_EQ(plugin->activeVoices(), 3);
}

TEST_F(PanelOnInstrument, PatchPlateLoadsTheChosenPatch)
{
    QYXUKTMk7PatchLibrary* library = plugin->getPatchLibrary();
    ASSERT_NE(library, nullptr);
    man->setPatchLibrary(library);
    eRect p(244, 6, 108, 12);
    auto* menu = new PatchMenu(man.get(), &p, library, PatchMenu::kPatchMenu);
    root->addCtrl(menu);
    if (menu->getItemCount() < 2 || !library->getCurrentPatch())
        GTEST_SKIP() << "the factory library has fewer than two patches here";
    menu->itemSelected(1);
    EXPECT_EQ(library->getCurrentPatchIndex(), 1);
    EXPECT_EQ(library->loadedPatchKind, LOADED_CURRENT_PATCH);
    EXPECT_EQ(plugin->getLoadedName(), library->getCurrentPatch()->patchName);

    // The plates took and gave back the render lock: the audio thread runs.
    std::thread audio([&] {
        float left[64], right[64];
        float* inputs[2] = {nullptr, nullptr};
        float* outputs[2] = {left, right};
        plugin->processReplacing(inputs, outputs, 64);
    });
    audio.join();
}

namespace {

// The panel's keyboard on the real instrument, played by the mouse and by
// MIDI together; what the engine plays is read from the voices' gates and
// keyboard voltages.
class PanelKeysOnInstrument : public PanelOnInstrument {
protected:
    void SetUp() override
    {
        PanelOnInstrument::SetUp();
        eRect r(258, 493, 734, 123);
        keyboard = new Sorvelin_Keyboard(man.get(), &r, plugin->getNoteIsOn());
        root->addCtrl(keyboard);
        keyboard->SetMaxMinNote(96, 36);
    }

    // One step of a sequence. Panel keys by note, in the white-key zone.
    enum Kind { Press, Release, Click, LatchStrip, MidiOn, MidiOff, AllNotesOff, Voices, Suspend, Idle };
    struct Step {
        Kind kind;
        int value = 0;
    };
    Point keyPoint(int note)
    {
        // C (36), D (38), E (40): the middle of their lower halves.
        const int dx = note == 36 ? 2 : note == 38 ? 25 : 49;
        return Point{short(493 + 80), short(258 + dx)};
    }
    void render()
    {
        float left[64], right[64];
        float* inputs[2] = {nullptr, nullptr};
        float* outputs[2] = {left, right};
        plugin->processReplacing(inputs, outputs, 64);
    }
    void play(const Step& step)
    {
        Point p = step.kind == LatchStrip ? Point{short(493 + 118), short(258 + 300)} : keyPoint(step.value);
        switch (step.kind) {
        case Press: man->mouseDown(&p, false, false); break;
        case Release: man->mouseUp(&p, false, false); break;
        case Click:
        case LatchStrip:
            man->mouseDown(&p, false, false);
            man->mouseUp(&p, false, false);
            break;
        case MidiOn: plugin->queueMidiEvent(0, 0x90, uint8_t(step.value), 100); break;
        case MidiOff: plugin->queueMidiEvent(0, 0x80, uint8_t(step.value), 0); break;
        case AllNotesOff: plugin->queueMidiEvent(0, 0xB0, 123, 0); break;
        case Voices: plugin->setParameter(81, float(step.value) / 8.0f); break;
        case Suspend: plugin->suspend(); break;
        case Idle: break;
        }
        render();
        man->idle(nullptr);
    }
    // The notes whose voices have their gates open, by their lower keyboard
    // voltage (the duophonic keyboard: the lowest held key).
    std::vector<int> sounding()
    {
        std::vector<int> notes;
        for (int v = 0; v <= plugin->activeVoices(); ++v) {
            synth_graph& g = plugin->voiceGraph(v);
            if (voice_kbd_gate(g)->note_gate == 0)
                continue;
            // The keyboard CV sits one volt below the key's voltage.
            const float volts = voice_kbd_lower(g)->note_voltage.target + 1.0f;
            int note = -1;
            for (int n = 0; n < 128; ++n)
                if (std::fabs(plugin->tuningTables().keyVoltage[n] - volts) < 1e-4f)
                    note = n;
            notes.push_back(note);
        }
        std::sort(notes.begin(), notes.end());
        return notes;
    }

    Sorvelin_Keyboard* keyboard = nullptr;
};

}  // namespace

TEST_F(PanelKeysOnInstrument, AKeyHeldByMouseAndMidiSoundsUntilBothLetGo)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<int> sounding;  // after the steps
        std::vector<Step> rest;     // then these end it: nothing sounds
    };
    const Case cases[] = {
        {"mouse lets go first", {{Press, 36}, {MidiOn, 36}, {Release, 36}}, {36}, {{MidiOff, 36}}},
        {"MIDI lets go first", {{MidiOn, 36}, {Press, 36}, {MidiOff, 36}}, {36}, {{Release, 36}}},
        {"a click on a key MIDI holds", {{MidiOn, 38}, {Click, 38}}, {38}, {{MidiOff, 38}}},
        {"MIDI over a latched key", {{LatchStrip}, {Click, 40}, {MidiOn, 40}, {MidiOff, 40}}, {40}, {{LatchStrip}}},
        {"latch off leaves a MIDI key down",
         {{MidiOn, 36}, {LatchStrip}, {Click, 36}, {LatchStrip}},
         {36},
         {{MidiOff, 36}}},
        // Each strike takes a voice of its own, as two MIDI strikes of a key do.
        {"polyphonic", {{Voices, 3}, {Press, 36}, {MidiOn, 36}, {Release, 36}}, {36, 36},
         {{MidiOff, 36}, {Voices, 0}}},
        // The key-up marks of both go with an all-notes-off or a suspend:
        // a key struck afresh ends with its own release.
        {"all notes off",
         {{Press, 36}, {MidiOn, 36}, {AllNotesOff}, {Release, 36}, {MidiOn, 36}},
         {36},
         {{MidiOff, 36}}},
        {"suspend", {{Press, 38}, {MidiOn, 38}, {Suspend}, {Click, 38}, {Press, 38}}, {38}, {{Release, 38}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step& s : c.steps)
            play(s);
        EXPECT_EQ(sounding(), c.sounding);
        for (const Step& s : c.rest)
            play(s);
        EXPECT_TRUE(sounding().empty());
        EXPECT_FALSE(plugin->areNotesOn());
        EXPECT_FALSE(keyboard->getLatchIsOn());
    }
}
