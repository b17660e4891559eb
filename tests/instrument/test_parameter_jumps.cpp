// A knob thrown from one end to the other while a note holds must glide:
// the part of the output above a few kHz at the throw stays near what the
// held sound has anyway, not a step.

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "tests/instrument/instrument_fixture.h"

namespace {

class ParameterJumps : public InstrumentTest {
protected:
    // Renders in 256-frame calls, with a 220 Hz sine at both host inputs.
    std::vector<float> play(int frames)
    {
        std::vector<float> left(frames), right(frames), inLeft(256), inRight(256);
        for (int done = 0; done < frames; done += 256) {
            const int n = std::min(256, frames - done);
            for (int i = 0; i < n; ++i, ++inputFrame)
                inLeft[i] = inRight[i] = 0.5f * float(std::sin(2.0 * M_PI * 220.0 * double(inputFrame) / 44100.0));
            float* inputs[2] = {inLeft.data(), inRight.data()};
            float* outputs[2] = {left.data() + done, right.data() + done};
            instrument->process(inputs, outputs, n);
        }
        return left;
    }

    // A low held note through a dark filter (little of it above 4 kHz), and
    // audio input 1 patched into the filter's VCO 1 input.
    void holdNote(bool audioUnit)
    {
        makeBuild(audioUnit);
        inputFrame = 0;
        loadCleanPatch(*instrument, readFixture("tone.qyx"));
        set(23, 0.3f);  // cut-off low
        set(36, 1.0f);  // a slow release: a lifted key fades by itself
        set(kFirstCordParameter - 1 + cablePosition("pl18"), float(cablePosition("pl54")));
        noteOn(48);
        play(22016);
    }

    long inputFrame = 0;
};

// The preamplifier's gain moved by every entry point that reaches it.
TEST_F(ParameterJumps, ThePreampGainGlidesFromEveryEntryPoint)
{
    struct Case {
        const char* name;
        bool audioUnit;
        std::function<void(Sorvelin_Instrument&, float engineValue)> set;
    };
    const Case cases[] = {
        {"host parameter (VST)", false,
         [](Sorvelin_Instrument& t, float e) { t.setParameter(70, e / 10.0f); }},
        {"engine value (Audio Unit parameter, editor)", true,
         [](Sorvelin_Instrument& t, float e) { t.setParameterDenormal(70, e); }},
        {"MIDI controller through the map", false,
         [](Sorvelin_Instrument& t, float e) {
             const float ranges[8] = {0, 127, 0, 127, 0, 127, 0, 127};
             const int curves[8] = {};
             t.mapControllerFromEditor(21, 0, 70, SOURCE_CONTROLLER, ranges, curves);
             t.queueMidiEvent(0, 0xB0, 21, e > 0.0f ? 127 : 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        holdNote(c.audioUnit);
        c.set(*instrument, 0.0f);
        std::vector<float> out = play(4096);
        const float held = highBandPeak(out, 1024, out.size());
        for (float to : {10.0f, 0.0f}) {
            c.set(*instrument, to);
            const size_t at = out.size();
            std::vector<float> after = play(8192);
            out.insert(out.end(), after.begin(), after.end());
            EXPECT_LT(highBandPeak(out, at, out.size()), held * 2.0f + 1e-4f) << "to " << to;
        }
        EXPECT_FLOAT_EQ(value(70), 0.0f);
    }
}

// A patch chosen in the Audio Unit's editor while a key is held: the sound
// goes down with the tenth-of-a-second fade, not cut off in its first
// milliseconds.
TEST_F(ParameterJumps, APatchChangeInTheAudioUnitFadesWithoutACut)
{
    holdNote(true);
    std::vector<float> out = play(4096);
    const float held = highBandPeak(out, 1024, out.size());
    const size_t at = out.size();
    std::thread loader([this] { instrument->LoadPatch(kResetPatch, false); });
    for (int i = 0; i < 5000 && !instrument->isPatchPending(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The fade-out and the patch's arrival; the new patch's own sound comes later.
    for (int call = 0; call < 200 && instrument->isPatchPending(); ++call) {
        std::vector<float> block = play(256);
        out.insert(out.end(), block.begin(), block.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loader.join();
    ASSERT_FALSE(instrument->isPatchPending());
    ASSERT_GE(out.size(), at + 4096);
    EXPECT_LT(highBandPeak(out, at, at + 4096), held * 2.0f + 1e-4f);
}

}  // namespace
