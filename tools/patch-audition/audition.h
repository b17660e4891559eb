#pragma once

// Plays a patch through a loaded VST 2.4 plug-in and measures what comes out.

#include <string>
#include <vector>

#include "tools/vsthost/plugin_instance.h"

struct AuditionResult {
    double peak = 0.0;         // largest sample magnitude, both channels
    double rmsDb = -200.0;     // RMS over the held part, dBFS
    double dominantHz = 0.0;   // strongest partial of the left channel, 40 Hz..8 kHz
    bool finite = true;        // no NaN or infinity anywhere
    double seconds = 0.0;      // audio rendered
};

// Restores `patchText` as the plug-in's state (none when empty: the
// instance as it stands), holds `notes` for `hold`
// seconds (struck together at `velocity`), releases them and renders one
// more second. `plugin` must be started up.
// With `left`, the left channel of the whole audition is kept there. With
// `feedInputs`, both audio inputs carry kAuditionInputPeak loud chords (left
// 220 and 330 Hz, right 247 and 370 Hz, three harmonics each) from the start
// to the release, as a track feeds an effect.
AuditionResult auditionPatch(vsthost::PluginInstance& plugin, const std::string& patchText,
                             const std::vector<int>& notes, double hold,
                             std::vector<float>* left = nullptr, bool feedInputs = false,
                             int velocity = 100);

inline constexpr double kAuditionInputPeak = 0.9;

// A patch is usable when it sounds (RMS above -45 dBFS), never clips
// (peak below 1.0) and stays finite.
bool auditionPassed(const AuditionResult& result);

// The `count` strongest spectral peaks of `samples` (Hann window, power-of-two
// FFT), strongest first, as (frequency Hz, level dB relative to the strongest).
std::vector<std::pair<double, double>> strongestPartials(const std::vector<float>& samples, double rate,
                                                         int count);

// Power-weighted mean frequency of `samples` between lo and hi Hz (Hann
// window): where a sound's brightness sits. 0 when there is nothing there.
double spectralCentroid(const std::vector<float>& samples, double rate, double lo, double hi);

// Frequency of the strongest partial between lo and hi Hz (Hann window).
double dominantFrequency(const std::vector<float>& samples, double rate, double lo, double hi);
