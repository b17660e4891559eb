#pragma once

// Plays a Standard MIDI File through a started plug-in, block by block:
// each event at its frame within its block, the host's transport following
// the song's tempo map and time signatures, then a tail of silence input.

#include "tools/sorvelin-render/input_audio.h"
#include "tools/sorvelin-render/smf_reader.h"
#include "tools/vsthost/plugin_instance.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace render {

struct Settings {
    double sampleRate = 44100.0;
    int blockSize = 512;
    double tailSeconds = 2.0;
};

struct Stats {
    std::int64_t frames = 0;
    int channels = 0;
    double sampleRate = 0.0;
    float peak = 0.0f;
    std::int64_t peakFrame = 0;
    std::int64_t nonFinite = 0;        // NaN or infinite samples the plug-in produced
    std::vector<double> sumSquares;    // per channel
    double processSeconds = 0.0;       // wall time inside the plug-in's calls
    double processCpuSeconds = 0.0;    // CPU time of the rendering thread inside them

    // Starts counting a render of `channelCount` channels at `rate`.
    void reset(int channelCount, double rate);
    // Counts a rendered block of interleaved samples that starts at frame `start`.
    void addBlock(const float* interleaved, std::int64_t start, int blockFrames);
    // Runs one processing call, adding its wall and CPU time.
    template <class Call>
    void timeProcessing(Call&& call)
    {
        const double wallBefore = wallSeconds(), cpuBefore = threadCpuSeconds();
        call();
        processCpuSeconds += threadCpuSeconds() - cpuBefore;
        processSeconds += wallSeconds() - wallBefore;
    }
    static double threadCpuSeconds();
    static double wallSeconds();

    double audioSeconds() const { return sampleRate > 0.0 ? double(frames) / sampleRate : 0.0; }
    double rms(int channel) const;
    // Processing time over audio time: below 1 is faster than real time.
    // The CPU figure moves less with other load on the machine; the wall
    // figure also counts work a plug-in hands to threads of its own.
    double realTimeFactor() const;
    double wallRealTimeFactor() const;
};

// Prints what was written to `path`: length, peak and each channel's RMS in
// dBFS, the real-time factors, and warnings for samples that were not finite
// or that clip in an integer format (`integerFormat`, e.g. "pcm16"; null for
// float).
void printSummary(const Stats& stats, const std::string& path, const char* integerFormat);

// Frames a render lasts: the longer of song and input, then the tail. A
// double, so that a song of absurd length cannot overflow it.
double renderFrames(const smf::Song& song, const Settings& settings, const InputAudio* input = nullptr);

// A WAV file's sizes are 32-bit. False with a message when `frames` of
// `channels` at `bytesPerSample` would not fit, e.g. a few bytes of MIDI
// whose deltas and tempo put a note centuries away.
bool fitsInWav(double frames, int channels, int bytesPerSample, double sampleRate, std::string& error);

// Receives each rendered block, interleaved; false stops the render.
using BlockSink = std::function<bool(const float* interleaved, int frames, int channels)>;
using Progress = std::function<void(std::int64_t framesDone, std::int64_t framesTotal)>;

// The plug-in must be started at settings' rate and block size. With
// `input`, its audio is fed to the plug-in's inputs from the first frame
// (at the plug-in's rate, frame for frame) and the render lasts until the
// longer of song and input has ended, then the tail. Returns false with a
// message when the sink refused a block.
bool renderSong(vsthost::PluginInstance& plugin, const smf::Song& song, const Settings& settings,
                const BlockSink& sink, const Progress& progress, Stats& stats,
                std::string& error, const InputAudio* input = nullptr);

}  // namespace render
