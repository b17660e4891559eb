// A key that lands on a voice already sounding (a stolen voice, a
// retrigger, a legato key, a key struck again in its release) must not
// click when its velocity moves a level: the part of the output above a few
// kHz at the strike stays near that of a note struck from rest with the
// hardest attack the patch allows.

#include <algorithm>
#include <vector>

#include "DSP/controller_map.h"
#include "instrument/engine_access.h"
#include "instrument_fixture.h"

namespace {

enum class Strike { Steal, Retrigger, Legato, InRelease };

class StrikeClicks : public InstrumentTest {
protected:
    // A dark sustained tone (little of it above 4 kHz) with the shortest
    // attack, a long release, and velocity on the VCA's ADSR level.
    void setUpPatch(bool audioUnit, int voices, bool multipleTrigger)
    {
        makeBuild(audioUnit);
        out.clear();
        loadCleanPatch(*instrument, readFixture("tone.qyx"));
        keyDefaults();
        set(23, 0.3f);   // cut-off low
        set(33, 0.003f); // ADSR attack at its shortest
        set(35, 10.0f);  // sustain at full level
        set(36, 0.3f);   // release long enough to strike into
        set(62, multipleTrigger ? 0.0f : 1.0f);
        set(81, float(voices));
        instrument->controllerMap().map_controller(0, 0, 0, 44, SOURCE_VELOCITY, 0, 127, 0, 127, 0, 127, 0,
                                                   127, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    void play(int frames)
    {
        const Stereo s = render(frames, 256);
        out.insert(out.end(), s.left.begin(), s.left.end());
    }
    // Peak above 4 kHz over the 512 frames from the last strike.
    float strike(int note, int velocity)
    {
        const size_t at = out.size();
        noteOn(note, velocity);
        play(2048);
        return highBandPeak(out, at, at + 512);
    }

    std::vector<float> out;
};

}  // namespace

TEST_F(StrikeClicks, AVelocityChangeOnASoundingVoiceGlides)
{
    struct Row {
        const char* name;
        bool audioUnit;
        int voices;  // extra voices (parameter 81)
        Strike kind;
    };
    const std::vector<Row> rows = {
        {"two voices, a third key steals", false, 1, Strike::Steal},
        {"four voices, a fifth key steals", false, 3, Strike::Steal},
        {"nine voices, a tenth key steals", false, 8, Strike::Steal},
        {"Audio Unit, four voices, a fifth key steals", true, 3, Strike::Steal},
        {"one voice, a second key retriggers", false, 0, Strike::Retrigger},
        {"Audio Unit, one voice, a second key retriggers", true, 0, Strike::Retrigger},
        {"Audio Unit, one voice, a legato key", true, 0, Strike::Legato},
        {"one voice, a key struck again in its release", false, 0, Strike::InRelease},
        {"Audio Unit, one voice, a key struck again in its release", true, 0, Strike::InRelease},
    };
    // The soft strike's level falls to a sixth, as far as velocity takes it;
    // how hard that clicks depends on where the held wave stands, so the
    // strike lands at several points of its cycle.
    const int delays[] = {0, 61, 127, 193, 251, 317, 383, 449};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        float worst = 0.0f, reference = 0.0f;
        for (const int delay : delays) {
            // The same patch struck from rest, loud: its own hardest attack.
            setUpPatch(row.audioUnit, row.voices, row.kind == Strike::Retrigger);
            play(4096 + delay);
            reference = std::max(reference, strike(45, 127));

            setUpPatch(row.audioUnit, row.voices, row.kind == Strike::Retrigger);
            const int held = row.kind == Strike::Steal ? row.voices + 1 : 1;
            for (int k = 0; k < held; ++k) {
                noteOn(36 + 2 * k, 127);
                play(1024);
            }
            if (row.kind == Strike::InRelease) {
                play(4096);
                noteOff(36);
                play(256 + delay);  // the release has barely begun
                worst = std::max(worst, strike(36, 20));
            } else {
                play(4096 + delay);
                worst = std::max(worst, strike(45, 20));
            }
        }
        EXPECT_LT(worst, 2.5f * reference);
    }
}

// A voice at rest takes its velocity within 40 frames of the strike, before
// its attack is heard: a soft note after a loud one must not start loud.
TEST_F(StrikeClicks, AVoiceAtRestTakesItsVelocityAtOnce)
{
    for (const bool audioUnit : {false, true}) {
        for (const int voices : {0, 3}) {
            SCOPED_TRACE(testing::Message() << (audioUnit ? "Audio Unit, " : "VST, ") << voices + 1 << " voices");
            setUpPatch(audioUnit, voices, false);
            noteOn(36, 127);
            play(2048);
            noteOff(36);
            play(44100);  // the release has ended: every voice at rest
            noteOn(36, 20);
            play(41);
            int struck = 0;
            for (int v = 0; v <= voices; ++v) {
                if (voice_kbd_gate(instrument->voiceGraph(v))->note_gate) {
                    ++struck;
                    EXPECT_NEAR(instrument->voiceGraph(v).sig_adsr_vca->value, 20.0f / 127.0f, 1e-3f);
                }
            }
            EXPECT_EQ(struck, 1);
        }
    }
}
