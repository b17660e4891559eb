#include <algorithm>
#include <map>
#include <vector>

#include "DSP/controller_map.h"
#include "DSP/keyboard.h"
#include "instrument/engine_access.h"
#include "instrument_fixture.h"

namespace {

// One key event at a frame of the render call that plays it.
struct KeyEvent {
    int frame;
    int note;      // kAllNotesOff: controller 123
    int velocity;  // 0: note-off
    int channel = 0;
};
constexpr int kAllNotesOff = -1;

class PolyKeyboard : public InstrumentTest {
protected:
    void SetUp() override
    {
        InstrumentTest::SetUp();
        keyDefaults();
    }
    synth_graph& g(int v) { return instrument->voiceGraph(v); }
    float lowerCv(int v) { return voice_kbd_lower(g(v))->note_voltage.value; }
    float key(int note) { return instrument->tuningTables().keyVoltage[note] - 1.0f; }
    int gate(int v) { return voice_kbd_gate(g(v))->note_gate; }

    // The events in one render call, each at its frame.
    void play(const std::vector<KeyEvent>& events)
    {
        int last = 0;
        for (const KeyEvent& e : events) {
            if (e.note == kAllNotesOff)
                instrument->queueMidiEvent(e.frame, 0xB0, 123, 0);
            else
                instrument->queueMidiEvent(e.frame, uint8_t((e.velocity ? 0x90 : 0x80) | e.channel), uint8_t(e.note),
                                           uint8_t(e.velocity));
            last = std::max(last, e.frame);
        }
        render(last + 2, last + 2);
    }
    // How many open voices play each note; -1 for an open voice at no key's pitch.
    std::map<int, int> sounding(int voices)
    {
        std::map<int, int> count;
        for (int v = 0; v <= voices; ++v) {
            if (gate(v) != 1)
                continue;
            int found = -1;
            for (int note = 0; note < kNumNotes && found < 0; ++note)
                if (lowerCv(v) == key(note))
                    found = note;
            ++count[found];
        }
        return count;
    }
};

}  // namespace

// A sequencer's notes of one key that abut: the next note-on and the last
// note-off fall on one frame, in either order. The note-off ends the old
// note, never the new one; a key struck and let go in one frame is a note
// of no length; a second note-on with one note-off in a later frame leaves
// nothing sounding; all-notes-off ends every note.
TEST_F(PolyKeyboard, NotesOfOneKeyMeetingInAFrame)
{
    struct Row {
        const char* name;
        int voices;  // extra voices (parameter 81)
        std::vector<std::vector<KeyEvent>> calls;
        std::map<int, int> sounding;  // note: voices playing it after the calls
        std::vector<int> alsoDown = {};  // keys down whose voices were taken
    };
    const std::vector<Row> rows = {
        {"a repeated note, its note-on first", 2, {{{0, 60, 100}}, {{3, 60, 90}, {3, 60, 0}}}, {{60, 1}}},
        {"a repeated note, its note-off first", 2, {{{0, 60, 100}}, {{3, 60, 0}, {3, 60, 90}}}, {{60, 1}}},
        {"a repeated note in the frame after, its note-on first", 2,
         {{{0, 60, 100}, {1, 60, 90}, {1, 60, 0}}}, {{60, 1}}},
        {"a repeated note, then all notes off", 2, {{{0, 60, 100}}, {{3, 60, 90}, {3, kAllNotesOff, 0}}}, {}},
        // Two tracks on one key, on two channels: a note-off ends its own
        // channel's note only.
        {"one key on two channels, the first let go", 2, {{{0, 60, 100}}, {{0, 60, 100, 1}}, {{0, 60, 0}}},
         {{60, 1}}},
        {"one key on two channels, the second let go", 2, {{{0, 60, 100}}, {{0, 60, 100, 1}}, {{0, 60, 0, 1}}},
         {{60, 1}}},
        // A channel's own repeated note in a frame: its note-off is the
        // older note's, and the channel still holds the key.
        {"one key on two channels, the first repeating it in a frame", 2,
         {{{0, 60, 100}}, {{0, 60, 100, 1}}, {{5, 60, 90}, {5, 60, 0}}}, {{60, 2}}},
        {"one key on two channels, the first repeating it in a frame, then let go", 2,
         {{{0, 60, 100}}, {{0, 60, 100, 1}}, {{5, 60, 90}, {5, 60, 0}}, {{0, 60, 0}}}, {{60, 1}}},
        {"a repeated note, then another channel on the key and the first let go", 2,
         {{{0, 60, 100}}, {{3, 60, 90}, {3, 60, 0}}, {{0, 60, 100, 1}}, {{0, 60, 0}}}, {{60, 1}}},
        {"a note of no length", 2, {{{0, 60, 100}, {0, 60, 0}}}, {}},
        {"two note-ons and one note-off", 2, {{{0, 60, 100}, {0, 60, 100}}, {{1, 60, 0}}}, {}},
        {"two note-ons and one note-off in one frame", 2, {{{0, 60, 100}, {0, 60, 100}, {0, 60, 0}}}, {{60, 1}}},
        {"a held triad struck again, note-ons first", 2,
         {{{0, 60, 100}, {0, 64, 100}, {0, 67, 100}},
          {{5, 60, 90}, {5, 64, 90}, {5, 67, 90}, {5, 60, 0}, {5, 64, 0}, {5, 67, 0}}},
         {{60, 1}, {64, 1}, {67, 1}}},
        {"a held triad struck again, note-offs first", 2,
         {{{0, 60, 100}, {0, 64, 100}, {0, 67, 100}},
          {{5, 60, 0}, {5, 64, 0}, {5, 67, 0}, {5, 60, 90}, {5, 64, 90}, {5, 67, 90}}},
         {{60, 1}, {64, 1}, {67, 1}}},
        {"a triad on two voices struck again, note-ons first", 1,
         {{{0, 60, 100}, {0, 64, 100}, {0, 67, 100}},
          {{5, 60, 90}, {5, 64, 90}, {5, 67, 90}, {5, 60, 0}, {5, 64, 0}, {5, 67, 0}}},
         {{64, 1}, {67, 1}},
         {60}},
        {"nine voices, a held chord struck again, note-ons first", 8,
         {{{0, 36, 100}, {0, 40, 100}, {0, 43, 100}, {0, 48, 100}, {0, 52, 100},
           {0, 55, 100}, {0, 59, 100}, {0, 62, 100}, {0, 64, 100}},
          {{9, 36, 127}, {9, 40, 127}, {9, 43, 127}, {9, 48, 127}, {9, 52, 127},
           {9, 55, 127}, {9, 59, 127}, {9, 62, 127}, {9, 64, 127},
           {9, 36, 0}, {9, 40, 0}, {9, 43, 0}, {9, 48, 0}, {9, 52, 0},
           {9, 55, 0}, {9, 59, 0}, {9, 62, 0}, {9, 64, 0}}},
         {{36, 1}, {40, 1}, {43, 1}, {48, 1}, {52, 1}, {55, 1}, {59, 1}, {62, 1}, {64, 1}}},
    };
    for (const bool audioUnit : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << (audioUnit ? "Audio Unit: " : "VST: ") << row.name);
            makeBuild(audioUnit);
            keyDefaults();
            set(81, float(row.voices));
            for (const auto& call : row.calls)
                play(call);
            EXPECT_EQ(sounding(row.voices), row.sounding);
            std::vector<int> down = row.alsoDown;
            for (const auto& [note, voices] : row.sounding)
                down.push_back(note);
            for (int note = 0; note < kNumNotes; ++note) {
                const bool isDown = std::find(down.begin(), down.end(), note) != down.end();
                EXPECT_EQ(instrument->notes().noteIsOn[note], isDown ? 1 : 0) << "note " << note;
            }
            // Every key let go, on both channels: no voice is left open.
            for (int note : down) {
                play({{0, note, 0}});
                play({{0, note, 0, 1}});
            }
            EXPECT_EQ(sounding(row.voices), (std::map<int, int>{}));
        }
    }
}
