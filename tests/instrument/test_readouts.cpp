// What the panel's value texts and the host's display say against what the
// instrument plays: levels and pulse widths measured on rendered sound,
// envelope times on the envelope that drives the VCA.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CAUGui/CAUGuiValueText.h"
#include "DSP/envelope.h"
#include "instrument/engine_access.h"
#include "tests/instrument/instrument_fixture.h"

namespace {

// The number at the start of a parameter's text, in both the slider's tip and
// the control's own text (which the MIDI range dialog shows), formed as the
// controls form them; the two must agree.
double shownNumber(int id, float value)
{
    double numbers[2] = {};
    const ValueTextStyle styles[2] = {ValueTextStyle::Tip, ValueTextStyle::Control};
    for (int s = 0; s < 2; ++s) {
        char text[128] = {};
        formatValueText(sliderMetricFor(id), valueAsPlayed(id, value), styles[s], text, sizeof text);
        EXPECT_EQ(std::sscanf(text, "%lf", &numbers[s]), 1) << "id " << id << ": " << text;
    }
    EXPECT_NEAR(numbers[0], numbers[1], 0.01) << "id " << id << " tip and control text";
    return numbers[0];
}

}  // namespace

class Readouts : public InstrumentTest {};

// A level's "dB" is the level heard relative to the setting that reads 0 dB.
TEST_F(Readouts, LevelsReadTheDecibelsHeard)
{
    const struct {
        const char* what;
        int id;
        float full, value;
    } cases[] = {
        {"master volume", 75, 1.0f, 0.5f},
        {"master volume", 75, 1.0f, 0.1f},
        {"mixer VCA level", 47, 1.0f, 0.25f},
        {"VCA initial gain", 40, 10.0f, 5.0f},
        {"VCA initial gain", 40, 10.0f, 1.0f},
        {"noise level", 51, 10.0f, 5.0f},
        {"noise level", 51, 10.0f, 1.0f},
        {"noise level", 51, 10.0f, 0.05f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.value));
        make();
        loadCleanPatch(*instrument, readFixture("tone.qyx"));
        keyDefaults();
        if (c.id == 40)
            set(44, 0.0f);  // only the initial gain opens the VCA
        if (c.id == 51) {
            set(27, 0.0f);  // white noise into the filter instead of VCO 1
            set(30, 1.0f);
            set(50, 0.0f);
        }
        set(c.id, c.full);
        noteOn(60);
        render(16384);
        const double full = rms(render(44100).left);
        set(c.id, c.value);
        render(16384);
        const double heard = rms(render(44100).left);
        ASSERT_GT(full, 1e-3);
        ASSERT_GT(heard, 0.0);
        EXPECT_NEAR(shownNumber(c.id, c.full), 0.0, 0.25);
        EXPECT_NEAR(shownNumber(c.id, c.value), 20.0 * std::log10(heard / full), 0.25);
        // The host's display, beside a "dB" label, reads the same.
        if (std::string(asParInfo[c.id].unitLabel) == "dB" || std::string(asParInfo[c.id].unitLabel) == "db") {
            char shown[64] = {};
            instrument->getParameterDisplay(c.id, shown);
            EXPECT_NEAR(std::atof(shown), 20.0 * std::log10(heard / full), 0.25) << "host display " << shown;
        }
    }
}

// The host's display is a number in the unit of the label it shows beside it.
TEST_F(Readouts, HostDisplayIsInTheUnitOfItsLabel)
{
    const struct {
        int id;
        float value;
        const char* label;
        const char* text;
    } cases[] = {
        {75, 1.0f, "db", "0.000000"},       // master volume: full
        {75, 0.5f, "db", "-6.020600"},
        {75, 0.0f, "db", "-inf"},           // silent
        {42, 0.1f, "dB", "-20.000000"},     // ring modulator into the VCA, inverted
        {70, 10.0f, "dB", "20.000000"},     // preamp gain of ten
        {7, 0.01f, "dB", "-inf"},           // CV levels start 0.01 up
        {7, 1.01f, "dB", "0.000000"},
        {67, 0.51f, "dB", "-6.020600"},
        {5, 0.2f, "Volts", "2.000000"},     // coarse pitch: ten volts a knob
        {23, 1.0f, "Volts", "10.000000"},
        {6, 0.5f, "Volts", "0.000000"},     // VCO fine pitch centred on 0 V
        {18, 0.0f, "Volts", "-0.500000"},
        {24, 0.5f, "Volts", "0.500000"},    // the filter adds its fine volts as they stand
        {12, 0.1f, "%", "11.000000"},      // the narrowest pulse the VCOs play
        {19, 0.5f, "%", "50.000000"},
        {73, -0.5f, "percent", "-50.000000"},
        {74, 0.0f, "percent", "0.000000"},
        {35, 4.0f, "Volts", "4.000000"},    // as they stand
        {65, 100.0f, "Hertz", "100.000000"},
        {33, 2.0f, "seconds", "2.000000"},
        {83, 24.0f, "ticks", "24.000000"},
    };
    for (const auto& c : cases) {
        set(c.id, c.value);
        char label[64] = {}, text[64] = {};
        instrument->getParameterLabel(c.id, label);
        instrument->getParameterDisplay(c.id, text);
        EXPECT_STREQ(label, c.label) << "id " << c.id;
        EXPECT_STREQ(text, c.text) << "id " << c.id << " at " << c.value;
    }
}

// An envelope time's readout is in proportion to the time the ADSR takes
// (which the VCA follows linearly): a longer setting never reads shorter, and
// twice the reading takes twice as long.
TEST_F(Readouts, EnvelopeTimesReadInProportionToTheTimeTaken)
{
    const float times[] = {0.5f, 0.9f, 1.1f, 3.0f};
    const int block = 32;
    for (int id : {33, 36}) {
        double firstRatio = 0;
        for (float t : times) {
            SCOPED_TRACE("id " + std::to_string(id) + " at " + std::to_string(t) + " s");
            make();
            keyDefaults();
            set(35, 10.0f);  // sustain at the top: the attack runs into a flat hold
            set(33, 0.003f);
            set(34, 0.003f);
            set(36, 0.003f);
            set(id, t);
            render(4096);
            const envelope* adsr = voice_adsr(instrument->voiceGraph(0));
            noteOn(60);
            if (id == 36) {  // full first, then the release from there
                render(22050, block);
                noteOff(60);
            }
            const float from = adsr->level();
            // Frames until the level has gone half way to where it heads.
            const float goal = id == 33 ? 5.0f : 0.5f * from;
            int frames = 0;
            while (frames < 44100 * 3 && (id == 33 ? adsr->level() < goal : adsr->level() > goal)) {
                render(block, block);
                frames += block;
            }
            ASSERT_LT(frames, 44100 * 3);
            const double ratio = frames / 44100.0 / shownNumber(id, t);
            if (firstRatio == 0)
                firstRatio = ratio;
            EXPECT_NEAR(ratio / firstRatio, 1.0, 0.03);
        }
    }
}

// A pulse width's readout is the share of each cycle the pulse stays high,
// measured on the pulse output, down to the narrowest pulse the VCOs play.
TEST_F(Readouts, PulseWidthsReadTheShareOfTheCycleHeard)
{
    const struct {
        int id, jack;  // the width row and its VCO's pulse output
        const char* out;
    } vcos[] = {{12, 150, "pl61"}, {19, 152, "pl63"}};
    for (const auto& v : vcos) {
        for (float width : {0.1f, 0.105f, 0.2f, 0.5f, 0.9f}) {
            SCOPED_TRACE("id " + std::to_string(v.id) + " at " + std::to_string(width));
            make();
            keyDefaults();
            set(v.id, width);
            set(v.jack, float(cablePosition("pl71")));  // the pulse straight into the left output
            noteOn(48);
            render(22050);
            const Stereo out = render(44100);
            const auto [low, high] = std::minmax_element(out.left.begin(), out.left.end());
            ASSERT_GT(*high - *low, 0.1f);
            const float middle = 0.5f * (*low + *high);
            const double heard =
                double(std::count_if(out.left.begin(), out.left.end(), [&](float x) { return x > middle; })) /
                double(out.left.size());
            EXPECT_NEAR(shownNumber(v.id, width) / 100.0, heard, 0.004);
            char shown[64] = {};
            instrument->getParameterDisplay(v.id, shown);
            EXPECT_NEAR(std::atof(shown) / 100.0, heard, 0.004) << "host display " << shown;
        }
    }
}
