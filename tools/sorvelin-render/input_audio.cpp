/*
 * Loads a whole sound file into one interleaved float buffer through libsndfile, so that samples
 * can later be looked up by frame. The header is checked before memory is taken, and the samples
 * are scanned once the file is closed. A failure found late leaves audio already filled, so
 * callers must go by the result.
 */
#include "tools/sorvelin-render/input_audio.h"

#include <sndfile.h>

#include <cmath>

namespace render {

bool readInputAudio(const std::string& path, InputAudio& audio, std::string& error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // Held in memory whole: at most 2^28 samples (1 GiB, about 50 minutes of
    // stereo at 44.1 kHz).
    constexpr sf_count_t kMostSamples = sf_count_t(1) << 28;
    // Dividing the limit avoids overflow in frames times channels, and testing channels first
    // avoids dividing by zero. Stereo may have 134217728 frames.
    if (info.channels <= 0 || info.frames <= 0 || info.samplerate <= 0 ||
        info.frames > kMostSamples / info.channels) {
        sf_close(file);
        error = path + (info.frames <= 0 || info.channels <= 0 ? " holds no audio"
                                                                : " is too long (at most 2^28 samples)");
        return false;
    }
    audio.channels = info.channels;
    audio.sampleRate = double(info.samplerate);
    audio.interleaved.assign(std::size_t(info.frames) * std::size_t(info.channels), 0.0f);
    const sf_count_t read = sf_readf_float(file, audio.interleaved.data(), info.frames);
    sf_close(file);
    if (read != info.frames) {
        error = "cannot read " + path + ": the file ends early";
        return false;
    }
    for (float s : audio.interleaved)
        if (!std::isfinite(s)) {
            error = path + " holds NaN or infinite samples";
            return false;
        }
    return true;
}

}  // namespace render
