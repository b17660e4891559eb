#pragma once

// Audio fed to a plug-in's inputs while rendering, as a host feeds an
// effect the audio of its track.

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct InputAudio {
    int channels = 0;
    double sampleRate = 0.0;
    std::vector<float> interleaved;

    std::int64_t frames() const
    {
        return channels > 0 ? std::int64_t(interleaved.size()) / channels : 0;
    }
    double seconds() const { return sampleRate > 0.0 ? double(frames()) / sampleRate : 0.0; }

    // The sample for plug-in input `input` at `frame`: a mono file feeds
    // every input, a file with more channels than inputs feeds its first
    // ones, and past the end of the file the input is silent.
    float sample(int input, std::int64_t frame) const
    {
        if (channels <= 0 || frame < 0 || frame >= frames())
            return 0.0f;
        const int channel = channels == 1 ? 0 : input;
        if (channel >= channels)
            return 0.0f;
        return interleaved[std::size_t(frame) * std::size_t(channels) + std::size_t(channel)];
    }
};

// Reads a sound file (WAV, AIFF, FLAC... whatever libsndfile reads) as
// floats. False with a message when it cannot be read or holds no audio.
bool readInputAudio(const std::string& path, InputAudio& audio, std::string& error);

}  // namespace render
