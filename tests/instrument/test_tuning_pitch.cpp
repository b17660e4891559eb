// Tunings as they are heard: the pitch of a rendered key, measured on the
// output, under equal temperament and under a loaded tuning, with bend,
// octave switch, retunings while keys are held and damaged dumps.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "DSP/ukt_signal.h"
#include "instrument/parameter_table.h"
#include "instrument/engine_access.h"
#include "DSP/vco.h"
#include "tests/instrument/instrument_fixture.h"

namespace {

double equalHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }
double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

std::vector<uint8_t> keptDump(int program = 0)
{
    std::vector<uint8_t> d(kBulkTuningDumpSize, 0x7F);
    d[0] = 0xF0, d[1] = 0x7E, d[2] = 0x00, d[3] = 0x08, d[4] = 0x01, d[5] = uint8_t(program);
    for (int i = 6; i < 22; ++i)
        d[i] = 'p';
    d[406] = 0, d[407] = 0xF7;
    return d;
}

void setEntry(std::vector<uint8_t>& d, int note, int semitone, int fraction)
{
    d[22 + 3 * note] = uint8_t(semitone);
    d[23 + 3 * note] = uint8_t(fraction >> 7);
    d[24 + 3 * note] = uint8_t(fraction & 0x7F);
}

std::vector<uint8_t> singleNote(bool realTime, std::vector<std::array<int, 3>> entries)
{
    std::vector<uint8_t> m = {0xF0, uint8_t(realTime ? 0x7F : 0x7E), 0x00, 0x08, 0x02, 0x00,
                              uint8_t(entries.size())};
    for (auto [key, semitone, fraction] : entries)
        m.insert(m.end(), {uint8_t(key), uint8_t(semitone), uint8_t(fraction >> 7), uint8_t(fraction & 0x7F)});
    m.push_back(0xF7);
    return m;
}

class TuningPitch : public InstrumentTest {
protected:
    void build(float rate, bool audioUnit = false)
    {
        instrument.reset();
        instrument = audioUnit ? std::make_unique<Sorvelin_Instrument>(rate, InstrumentVariant::audioUnit())
                               : std::make_unique<Sorvelin_Instrument>(rate);
        this->rate = rate;
        // VCO 1 alone into the filter, no glide: one partial to measure.
        set(id("vfo1"), 1.0f);
        set(id("vfo2"), 0.0f);
        set(id("vfo3"), 0.0f);
        set(69, 1.0f);
        set(67, 0.01f);  // no vibrato
    }
    static int id(const char (&code)[5]) { return findPluginIndexFromOSType(fourcc(code)); }

    // The pitch heard over `frames` frames (after `settle` frames), near `expected`.
    double heard(double expected, int settle = 4096)
    {
        render(settle);
        // Low notes over more cycles.
        Stereo out = render(expected < 200.0 ? 65536 : 16384);
        EXPECT_GT(rms(out.left), 1e-3) << "a key sounds";
        return dominantHz(out.left, rate, expected / 1.5, expected * 1.5);
    }

    float rate = 44100.0f;
};

constexpr float kRates[] = {44100.0f, 48000.0f, 96000.0f};

}  // namespace

TEST_F(TuningPitch, KeysSoundAtTheirTuningAtEveryRateAndVoiceCount)
{
    // Key 60 a quarter tone sharp, key 64 as 63, key 69 as 57.
    auto dump = keptDump();
    setEntry(dump, 60, 60, 8192);
    setEntry(dump, 64, 63, 0);
    setEntry(dump, 69, 57, 0);
    struct Case {
        int key;
        double equal, tuned;
    } cases[] = {{60, 60, 60.5}, {64, 64, 63}, {69, 69, 57}, {72, 72, 72}};
    for (float r : kRates) {
        for (int voices : {0, 8}) {
            SCOPED_TRACE(std::to_string(r) + " Hz, voices " + std::to_string(voices));
            build(r);
            set(81, float(voices));
            for (bool tuned : {false, true}) {
                if (tuned) {
                    ASSERT_TRUE(instrument->handleBulkTuningDump(dump.data(), dump.size()));
                }
                for (const Case& c : cases) {
                    noteOn(c.key);
                    const double expected = equalHz(tuned ? c.tuned : c.equal);
                    EXPECT_NEAR(cents(heard(expected), expected), 0.0, 3.0)
                        << "key " << c.key << (tuned ? " tuned" : " equal");
                    noteOff(c.key);
                    render(8192);
                }
            }
        }
    }
}

TEST_F(TuningPitch, TheDuophonicKeyboardsUpperAndLowerKeysFollowTheTuning)
{
    auto dump = keptDump();
    setEntry(dump, 55, 55, 4096);  // +25 cents
    setEntry(dump, 67, 68, 0);
    for (float r : kRates) {
        SCOPED_TRACE(r);
        build(r);
        ASSERT_TRUE(instrument->handleBulkTuningDump(dump.data(), dump.size()));
        // VCO 1 on the upper key's voltage.
        set(94, float(findCableIndexFromOSType(fourcc("ucv1"))));
        noteOn(55);
        noteOn(67);
        EXPECT_NEAR(cents(heard(equalHz(68)), equalHz(68)), 0.0, 3.0) << "upper key";
        set(94, 0.0f);  // unplugged: VCO 1 back on the lower key
        EXPECT_NEAR(cents(heard(equalHz(55.25), 8192), equalHz(55.25)), 0.0, 3.0) << "lower key";
    }
}

TEST_F(TuningPitch, BendAndOctaveSwitchActOnTheTunedKey)
{
    auto dump = keptDump();
    setEntry(dump, 60, 60, 8192);  // a quarter tone sharp
    // The built-in pitch-wheel record spans 53..75 of 128 over -2..2 V.
    const double wheelTop = 12.0 * (-2.0 + 4.0 * 75.0 / 128.0);
    struct Case {
        const char* what;
        float bend, octave;
        int wheel;  // 14-bit pitch wheel, -1: not sent
        double note;
    } cases[] = {
        {"bend up 1 V", 1.0f, 0.0f, -1, 72.5},     {"octave up", 0.0f, 2.0f, -1, 84.5},
        {"octave down", 0.0f, -2.0f, -1, 36.5},    {"both", -1.0f, 2.0f, -1, 72.5},
        {"wheel centred", 0.0f, 0.0f, 8192, 60.5}, {"wheel top", 0.0f, 0.0f, 16383, 60.5 + wheelTop},
    };
    for (float r : kRates) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(r) + " " + c.what);
            build(r);
            ASSERT_TRUE(instrument->handleBulkTuningDump(dump.data(), dump.size()));
            noteOn(60);
            set(71, c.bend);
            set(64, c.octave);
            if (c.wheel >= 0)
                instrument->queueMidiEvent(0, 0xE0, uint8_t(c.wheel & 0x7F), uint8_t(c.wheel >> 7));
            EXPECT_NEAR(cents(heard(equalHz(c.note), 8192), equalHz(c.note)), 0.0, 3.0);
        }
    }
}

namespace {

double largestStep(const std::vector<float>& x, size_t from, size_t to)
{
    double step = 0;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        step = std::max(step, double(std::fabs(x[i] - x[i - 1])));
    return step;
}

}  // namespace

// A real-time single-note change (F0 7F) retunes the keys that sound, at
// once and without a click; the non-real-time forms (F0 7E, a bulk dump)
// leave them and act from the next strike.
TEST_F(TuningPitch, RetuningWhileKeysAreHeld)
{
    struct Case {
        const char* what;
        bool audioUnit;
        int voices;
        bool voicePerChannel;
        int channel;
    } cases[] = {
        {"AU duophonic", true, 0, false, 0},   {"AU polyphonic", true, 8, false, 0},
        {"AU voice per channel", true, 8, true, 2},
        {"VST duophonic", false, 0, false, 0}, {"VST polyphonic", false, 8, false, 0},
    };
    enum Kind { realTime, singleNonRealTime, bulk };
    for (const Case& c : cases) {
        for (Kind kind : {realTime, singleNonRealTime, bulk}) {
            SCOPED_TRACE(std::string(c.what) + " kind " + std::to_string(kind));
            build(44100.0f, c.audioUnit);
            set(81, float(c.voices));
            if (c.voicePerChannel)
                instrument->setVoicePerChannel(true);
            instrument->queueMidiEvent(0, uint8_t(0x90 | c.channel), 69, 100);
            EXPECT_NEAR(cents(heard(440.0), 440.0), 0.0, 3.0);

            // Key 69 to B4, sent between two halves of one steady stretch.
            std::vector<uint8_t> m;
            if (kind == bulk) {
                m = keptDump();
                setEntry(m, 69, 71, 0);
            } else {
                m = singleNote(kind == realTime, {{69, 71, 0}});
            }
            Stereo before = render(4096);
            if (kind == bulk)
                ASSERT_TRUE(instrument->handleBulkTuningDump(m.data(), m.size()));
            else
                ASSERT_TRUE(instrument->handleSingleNoteTuningDump(m.data(), m.size()));
            Stereo after = render(16384);
            const double expected = kind == realTime ? equalHz(71) : 440.0;
            EXPECT_NEAR(cents(dominantHz(after.left, rate, 300, 700), expected), 0.0, 3.0) << "held key";
            std::vector<float> joined = before.left;
            joined.insert(joined.end(), after.left.begin(), after.left.end());
            const double steady = std::max(largestStep(joined, 0, 4000), largestStep(joined, 8192, joined.size()));
            EXPECT_LT(largestStep(joined, 4000, 4400), 1.5 * steady) << "no click at the change";

            instrument->queueMidiEvent(0, uint8_t(0x80 | c.channel), 69, 0);
            render(8192);
            instrument->queueMidiEvent(0, uint8_t(0x90 | c.channel), 69, 100);
            EXPECT_NEAR(cents(heard(equalHz(71)), equalHz(71)), 0.0, 3.0) << "struck again";
        }
    }
}

TEST_F(TuningPitch, ARealTimeRetuningMovesBothDuophonicKeys)
{
    for (bool audioUnit : {false, true}) {
        SCOPED_TRACE(audioUnit ? "AU" : "VST");
        build(44100.0f, audioUnit);
        set(94, float(findCableIndexFromOSType(fourcc("ucv1"))));  // VCO 1 on the upper key
        noteOn(60);
        noteOn(67);
        render(4096);
        auto m = singleNote(true, {{60, 59, 0}, {67, 68, 8192}});
        ASSERT_TRUE(instrument->handleSingleNoteTuningDump(m.data(), m.size()));
        EXPECT_NEAR(cents(heard(equalHz(68.5)), equalHz(68.5)), 0.0, 3.0) << "upper key";
        set(94, 0.0f);
        EXPECT_NEAR(cents(heard(equalHz(59), 8192), equalHz(59)), 0.0, 3.0) << "lower key";
    }
}

TEST_F(TuningPitch, ExtremeEntriesPlaySanely)
{
    // Every key on one pitch at an end of the range, pushed further by the
    // octave switch and the bend.
    struct Case {
        const char* what;
        int semitone, fraction;
        float octave, bend;
    } cases[] = {{"top", 127, 0x3FFE, 2.0f, 2.0f}, {"bottom", 0, 0, -2.0f, -2.0f}};
    for (float r : kRates) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(r) + " " + c.what);
            build(r);
            auto dump = keptDump();
            for (int k = 0; k < 128; ++k)
                setEntry(dump, k, c.semitone, c.fraction);
            ASSERT_TRUE(instrument->handleBulkTuningDump(dump.data(), dump.size()));
            set(64, c.octave);
            set(71, c.bend);
            noteOn(0);
            noteOn(127);
            Stereo out = render(16384);
            for (float x : out.left)
                ASSERT_TRUE(std::isfinite(x));
            const float hz = voice_vco(instrument->voiceGraph(0), 0)->getfrequency();
            EXPECT_TRUE(hz > 0.0f && hz < r / 2) << hz;
        }
    }
}

// Tuning files are shared through the data folder; each instance keeps its
// own tuning, and one at another rate leaves the first one's pitch.
TEST_F(TuningPitch, TwoInstancesShareTheTuningFilesNotTheTuning)
{
    build(44100.0f);
    auto dump = keptDump(5);
    setEntry(dump, 69, 57, 0);
    instrument->HandleSysEx(dump.data(), dump.size());
    instrument->waitForStoredTunings();
    noteOn(69);
    Sorvelin_Instrument second(48000.0f);
    second.setSampleRate(48000.0f);
    EXPECT_NEAR(cents(heard(220.0), 220.0), 0.0, 3.0) << "the first plays on";
    EXPECT_EQ(second.tuningTables().tunedHz[69], second.tuningTables().equiTemperedHz[69]);
    ASSERT_TRUE(second.LoadTuning(5));
    EXPECT_EQ(second.tuningTables().tunedHz[69], second.tuningTables().equiTemperedHz[57]);
}

// A dump received and kept as tuning file n is the tuning that plays: the
// tuning dialog must open on n, not on the file loaded before it.
TEST_F(TuningPitch, AReceivedDumpIsTheTuningTheDialogOpensOn)
{
    struct Case {
        bool audioUnit;
        int program, number;  // the number the dialog opens on afterwards
    } cases[] = {{false, 5, 5}, {true, 5, 5}, {false, 0, 0}, {true, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.audioUnit) + " program " + std::to_string(c.program));
        build(44100.0f, c.audioUnit);
        auto loaded = keptDump(2);
        std::filesystem::create_directories(data.path + "Tunings");
        ASSERT_TRUE(storeTuningDump(data.path, 2, loaded.data(), loaded.size()));
        ASSERT_TRUE(instrument->LoadTuning(2));
        auto dump = keptDump(c.program);
        setEntry(dump, 69, 57, 0);
        instrument->HandleSysEx(dump.data(), dump.size());
        instrument->waitForStoredTunings();
        EXPECT_EQ(instrument->currentTuningNumber(), c.number);
    }
}
