// A key played with a program change to a polyphonic patch, from a patch of
// another keyboard, sounds as loud as on an instance already on that patch.

#include <algorithm>
#include <map>
#include <vector>

#include "DSP/keyboard.h"
#include "instrument/engine_access.h"
#include "patch_library/patch_library.h"
#include "tests/instrument/instrument_fixture.h"

namespace {

class ProgramChangeKeys : public InstrumentTest {
protected:
    // The key's level from 0.15 s to 0.45 s after the change (factory
    // library: every instance starts on program 0, duophonic).
    double levelAfterChange(int program, bool alreadyOnIt, bool keyHeldBefore)
    {
        make();
        if (alreadyOnIt) {
            instrument->queueMidiEvent(0, 0xC0, uint8_t(program), 0);
            render(22050);
        }
        if (keyHeldBefore) {
            noteOn(61);
            render(4410);
        }
        instrument->queueMidiEvent(100, 0xC0, uint8_t(program), 0);
        if (!keyHeldBefore)
            noteOn(61, 100, 100);
        Stereo out = render(22050);
        return 20 * std::log10(rms(out.left, 6615, 19845) + 1e-12);
    }
};

TEST_F(ProgramChangeKeys, AKeyLiftedForTheChangeIsStruckAgainOnOneVoice)
{
    // Programs 8 to 11 are pads of nine voices, 12 brass of six, 4 a
    // duophonic bass (no keyboard change: the control case).
    for (int program : {8, 9, 10, 11, 12, 4})
        for (bool held : {false, true}) {
            const double fresh = levelAfterChange(program, false, held);
            const double settled = levelAfterChange(program, true, held);
            EXPECT_NEAR(fresh, settled, 1.5) << "program " << program << (held ? ", key held before" : ", key with it");
        }
}

// The chord held through a faded patch change and the keys played after it.
class HeldChordThroughChange : public InstrumentTest {
protected:
    synth_graph& g(int v) { return instrument->voiceGraph(v); }
    int gate(int v) { return voice_kbd_gate(g(v))->note_gate; }
    float key(int note) { return instrument->tuningTables().keyVoltage[note] - 1.0f; }
    // The open voice playing each key (-1: none), and the keys on two voices.
    std::map<int, int> voiceOf(const std::vector<int>& keys, std::vector<int>& doubled)
    {
        std::map<int, int> found;
        for (int note : keys)
            found[note] = -1;
        for (int v = 0; v <= instrument->activeVoices(); ++v)
            for (int note : keys)
                if (gate(v) == 1 && voice_kbd_lower(g(v))->note_voltage.value == key(note)) {
                    if (found[note] >= 0)
                        doubled.push_back(note);
                    found[note] = v;
                }
        return found;
    }
    // Every patch of the library plays `voices` extra voices with plain keys.
    void libraryVoices(int voices)
    {
        for (auto& group : instrument->getPatchLibrary()->groups)
            for (auto& category : group->categories)
                for (auto& patch : category->patches) {
                    for (auto [id, value] : {std::pair{69, 1}, {38, 1}, {62, 1}, {76, 0}, {kParamVoices, voices}})
                        patch->updateItemSetting(ITEM_INTEGER, ostypemap[id], value, double(value), 0);
                }
    }
};

// Each held key sounds again on the voice it was lifted from when that voice
// is there and free, on exactly one voice; the keys after the change take the
// voices they would have taken without it.
TEST_F(HeldChordThroughChange, KeysKeepTheirVoicesAndTheRoundRobinGoesOn)
{
    struct Row {
        const char* name;
        int before, after;           // extra voices
        std::vector<int> struck;     // in this order, one render call each
        std::vector<int> released;   // then these
        std::map<int, int> heldOn;   // after the change: key -> voice (-1: any one)
        std::vector<int> next;       // struck one by one after the change
        std::vector<int> nextVoices; // the voices they take
        // Keys struck (velocity) or let go (0) while the change fades out
        // (the VST build: the Audio Unit's host applies its patch at once).
        std::vector<std::pair<int, int>> duringFade = {};
    };
    const std::vector<Row> rows = {
        {"9 voices, chord held out of note order", 8, 8, {67, 64, 60, 55}, {64, 60}, {{67, 1}, {55, 4}}, {72, 48}, {5, 6}},
        {"4 voices", 3, 3, {67, 64, 60}, {64}, {{67, 1}, {60, 3}}, {72, 48}, {0, 2}},
        {"3 voices, all taken", 2, 2, {67, 64, 60}, {}, {{67, 1}, {64, 2}, {60, 0}}, {72}, {1}},
        {"4 voices to 9", 3, 8, {67, 64, 60}, {64}, {{67, 1}, {60, 3}}, {72, 48}, {4, 5}},
        {"9 voices to 3, one key beyond", 8, 2, {67, 64, 60, 55, 52}, {64, 60, 55}, {{67, 1}, {52, -1}}, {72}, {2}},
        {"9 voices to the duophonic keyboard", 8, 0, {67, 64}, {}, {}, {}, {}},
        {"duophonic keyboard to 9 voices", 0, 8, {60, 67}, {}, {{60, 0}, {67, 1}}, {72}, {2}},
        {"one stolen key among four on 3 voices", 2, 2, {48, 60, 64, 67}, {}, {{48, -1}, {60, 2}, {64, 0}, {67, 1}}, {}, {}},
        {"a key let go in the fade", 8, 8, {60, 64, 67}, {}, {{60, 1}, {67, 3}}, {72}, {4}, {{64, 0}}},
        {"a key struck in the fade on a held key's voice", 2, 2, {60, 64, 67}, {64, 67}, {{72, 1}, {60, 2}}, {48}, {0},
         {{72, 100}}},
    };
    for (const bool audioUnit : {false, true}) {
        for (const Row& row : rows) {
            if (audioUnit && !row.duringFade.empty())
                continue;
            SCOPED_TRACE(testing::Message() << row.name << (audioUnit ? ", Audio Unit" : ", VST"));
            makeBuild(audioUnit);
            keyDefaults();
            set(kParamVoices, float(row.before));
            libraryVoices(row.after);
            for (int note : row.struck) {
                noteOn(note);
                render(64);
            }
            for (int note : row.released) {
                noteOff(note);
                render(64);
            }
            const uint32_t applied = instrument->patchesApplied();
            instrument->queueMidiEvent(0, 0xC0, 1, 0);
            render(64);
            for (auto [note, velocity] : row.duringFade) {
                if (velocity)
                    noteOn(note, velocity);
                else
                    noteOff(note);
                render(64);
            }
            if (!audioUnit)
                render(22050);
            if (audioUnit)  // its program change only selects: the host applies the patch
                instrument->LoadPatch(kCurrentPatch, true);
            ASSERT_NE(instrument->patchesApplied(), applied);
            ASSERT_EQ(instrument->activeVoices(), row.after);

            std::vector<int> keys;
            for (int note : row.struck)
                if (std::find(row.released.begin(), row.released.end(), note) == row.released.end())
                    keys.push_back(note);
            for (auto [note, velocity] : row.duringFade) {
                keys.erase(std::remove(keys.begin(), keys.end(), note), keys.end());
                if (velocity)
                    keys.push_back(note);
            }
            if (row.after == 0) {
                EXPECT_EQ(gate(0), 1) << "the duophonic keyboard plays the chord";
                continue;
            }
            std::vector<int> doubled;
            std::map<int, int> on = voiceOf(keys, doubled);
            EXPECT_TRUE(doubled.empty()) << "a key on two voices";
            for (auto [note, v] : row.heldOn) {
                if (v >= 0)
                    EXPECT_EQ(on[note], v) << "key " << note;
            }
            // Three voices hold four keys: three sound, each once.
            int sounding = 0;
            for (auto [note, v] : on)
                sounding += v >= 0;
            EXPECT_EQ(sounding, std::min<int>(int(keys.size()), row.after + 1));

            for (size_t i = 0; i < row.next.size(); ++i) {
                noteOn(row.next[i]);
                render(64);
                keys.push_back(row.next[i]);
                doubled.clear();
                on = voiceOf(keys, doubled);
                EXPECT_TRUE(doubled.empty());
                EXPECT_EQ(on[row.next[i]], row.nextVoices[i]) << "key " << row.next[i] << " after the change";
            }
        }
    }
}

}  // namespace
