#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "instrument/instrument.h"
#include "tests/instrument/fixture_files.h"
#include "tools/patch-audition/audition.h"

// A fresh data folder for each test and an instrument built on it.
class TempDataFolder {
public:
    TempDataFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvelin-inst-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        path += "/";
        ::setenv("SORVELIN_DATA_DIR", path.c_str(), 1);
    }
    ~TempDataFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

struct Stereo {
    std::vector<float> left, right;
};

class InstrumentTest : public ::testing::Test {
protected:
    void SetUp() override { make(); }

    void make(float rate = 44100.0f)
    {
        instrument.reset();
        instrument = std::make_unique<Sorvelin_Instrument>(rate);
    }
    // The VST build's instrument, or the Audio Unit build's.
    void makeBuild(bool audioUnit)
    {
        instrument.reset();
        instrument = audioUnit ? std::make_unique<Sorvelin_Instrument>(44100.0f, InstrumentVariant::audioUnit())
                               : std::make_unique<Sorvelin_Instrument>(44100.0f);
    }

    // Renders `frames` frames in calls of `block` frames.
    Stereo render(int frames, int block = 512)
    {
        Stereo out;
        out.left.resize(frames);
        out.right.resize(frames);
        for (int done = 0; done < frames; done += block) {
            int n = std::min(block, frames - done);
            float* outputs[2] = {out.left.data() + done, out.right.data() + done};
            instrument->process(nullptr, outputs, n);
        }
        return out;
    }

    void noteOn(int note, int velocity = 100, int offset = 0)
    {
        instrument->queueMidiEvent(offset, 0x90, uint8_t(note), uint8_t(velocity));
    }
    void noteOff(int note, int offset = 0) { instrument->queueMidiEvent(offset, 0x80, uint8_t(note), 0); }

    // Sets a parameter in engine units.
    void set(int id, float engineValue) { instrument->setParameterDenormal(id, engineValue); }
    // Keyboard settings that let the key voltages be read at once.
    void keyDefaults()
    {
        set(69, 1.0f);  // portamento off: the key voltages jump
        set(38, 1.0f);  // keys gate the envelopes
        set(62, 1.0f);  // single trigger
        set(76, 0.0f);  // no interval latch
    }
    float value(int id) const { return instrument->parameterValue(id); }

    TempDataFolder data;
    std::unique_ptr<Sorvelin_Instrument> instrument;
};

inline double rms(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

inline double peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    double p = 0;
    for (size_t i = from; i < to; ++i)
        p = std::max(p, double(std::fabs(x[i])));
    return p;
}

// Peak of what lies above about 4 kHz in x[from, to) (two high-pass
// biquads at 44.1 kHz, run from the start so that their state has settled).
inline float highBandPeak(const std::vector<float>& x, size_t from, size_t to)
{
    const double w = 2.0 * M_PI * 4000.0 / 44100.0;
    const double alpha = std::sin(w) / (2.0 * 0.7071), c = std::cos(w), a0 = 1.0 + alpha;
    const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
    double state[2][4] = {};
    float largest = 0.0f;
    for (size_t i = 0; i < std::min(to, x.size()); ++i) {
        double v = x[i];
        for (auto& s : state) {
            const double y = b0 * v + b1 * s[0] + b0 * s[1] - a1 * s[2] - a2 * s[3];
            s[1] = s[0], s[0] = v, s[3] = s[2], s[2] = y, v = y;
        }
        if (i >= from)
            largest = std::max(largest, float(std::fabs(v)));
    }
    return largest;
}

// Frequency of the strongest partial between lo and hi Hz.
inline double dominantHz(const std::vector<float>& x, double rate, double lo = 20, double hi = 5000)
{
    return dominantFrequency(x, rate, lo, hi);
}

// The cord value of the jack named by code (-1: none).
inline int cablePosition(const char (&code)[5])
{
    for (int p = 0; p < kNumCablePositions; ++p)
        if (cablemap[p] == fourcc(code))
            return p;
    return -1;
}

// Every setting back to the table's default and every cord unplugged, then
// the patch text applied at once: a complete, known sound.
inline void loadCleanPatch(Sorvelin_Instrument& instrument, const std::string& text)
{
    for (int id = 2; id <= kLastCordParameter; ++id)
        if (id < 82 || id > 89)
            instrument.setParameterDenormal(id, asParInfo[id].defaultValue);
    ASSERT_TRUE(instrument.restoreStateText(text.data(), text.size()));
}
