/*
 * Drives a plug-in block by block through a song and optional input audio, hands the output to a
 * sink and gathers level and timing figures. The length comes from renderFrames, which also serves
 * the size check made before a render. For each block, events, transport and input are prepared
 * before processing; the output is then interleaved, measured and passed on. The statistics must
 * be reset before the first block, because the channel count set there shapes the sums.
 */
#include "tools/sorvelin-render/render_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace render {

double Stats::rms(int channel) const
{
    if (frames <= 0 || channel < 0 || channel >= int(sumSquares.size()))
        return 0.0;
    // Samples of 0.5, -0.5, 0.5 and -0.5 sum to 1 when squared; over 4 frames that is 0.25, and
    // the root is 0.5.
    return std::sqrt(sumSquares[std::size_t(channel)] / double(frames));
}

double Stats::realTimeFactor() const
{
    const double audio = audioSeconds();
    // 2 s of CPU time for 10 s of audio gives 0.2; with no audio the result is 0 instead of a
    // division by zero.
    return audio > 0.0 ? processCpuSeconds / audio : 0.0;
}

double Stats::wallRealTimeFactor() const
{
    const double audio = audioSeconds();
    return audio > 0.0 ? processSeconds / audio : 0.0;
}

// Counts the calling thread alone: work in threads the plug-in starts is left out, and so is time
// spent waiting.
double Stats::threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Stats::wallSeconds()
{
    // The clock's starting point is arbitrary, so only differences between two readings mean
    // anything. It does not jump when the system time is changed.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Stats::reset(int channelCount, double rate)
{
    *this = Stats{};
    channels = channelCount;
    sampleRate = rate;
    sumSquares.assign(std::size_t(channelCount), 0.0);
}

void Stats::addBlock(const float* interleaved, std::int64_t start, int blockFrames)
{
    for (int i = 0; i < blockFrames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const float s = interleaved[std::size_t(i) * std::size_t(channels) + std::size_t(c)];
            // A single NaN would spoil the channel's sum for good, so such samples are counted and
            // skipped.
            if (!std::isfinite(s)) {
                ++nonFinite;
                continue;
            }
            sumSquares[std::size_t(c)] += double(s) * double(s);
            // One peak serves all channels, and the strict comparison keeps the earliest frame
            // that reached it.
            if (std::fabs(s) > peak) {
                peak = std::fabs(s);
                peakFrame = start + i;
            }
        }
    }
    // Set from the block's position and not added up, so blocks have to arrive in order.
    frames = start + blockFrames;
}

namespace {

double toDb(double linear)
{
    // 1.0 gives 0 dB and 0.5 about -6.02 dB; silence gives minus infinity.
    return linear > 0.0 ? 20.0 * std::log10(linear) : -INFINITY;
}

}  // namespace

void printSummary(const Stats& stats, const std::string& path, const char* integerFormat)
{
    std::printf("rendered %.3f s (%lld frames, %d channels) to %s\n", stats.audioSeconds(),
                static_cast<long long>(stats.frames), stats.channels, path.c_str());
    std::printf("peak %.2f dBFS (%.4f) at %.3f s\n", toDb(stats.peak), double(stats.peak),
                stats.sampleRate > 0.0 ? double(stats.peakFrame) / stats.sampleRate : 0.0);
    std::printf("RMS");
    for (int c = 0; c < stats.channels; ++c)
        std::printf("%s ch%d %.2f dBFS", c > 0 ? "," : "", c + 1, toDb(stats.rms(c)));
    std::printf("\n");
    const double rtf = stats.realTimeFactor();
    std::printf("real-time factor %.4f (CPU time of the rendering thread over audio time; "
                "%.1fx faster than real time)\n",
                rtf, rtf > 0.0 ? 1.0 / rtf : 0.0);
    std::printf("wall-clock real-time factor %.4f\n", stats.wallRealTimeFactor());
    if (stats.nonFinite > 0)
        std::printf("warning: %lld samples were NaN or infinite\n", static_cast<long long>(stats.nonFinite));
    if (stats.peak > 1.0f && integerFormat != nullptr)
        std::printf("warning: the output clips in %s\n", integerFormat);
}

double renderFrames(const smf::Song& song, const Settings& settings, const InputAudio* input)
{
    // A 1.5 s song with a 2 s tail at 44100 Hz takes 154350 frames. An input of 200000 frames plus
    // its 88200 of tail is longer and wins. The result stays a double, so that fitsInWav can judge
    // a huge length before it is cast to an integer.
    double frames = std::ceil((song.lengthSeconds + settings.tailSeconds) * settings.sampleRate);
    if (input != nullptr)
        frames = std::max(frames, double(input->frames()) + std::ceil(settings.tailSeconds * settings.sampleRate));
    return frames;
}

bool fitsInWav(double frames, int channels, int bytesPerSample, double sampleRate, std::string& error)
{
    // Room left for the header chunks in front of the data.
    constexpr double kMostDataBytes = 4294967295.0 - 4096.0;
    // Stereo float takes 8 bytes a frame, so at 44100 Hz the limit is about 12174 s.
    const double frameBytes = double(channels) * bytesPerSample;
    if (frames * frameBytes <= kMostDataBytes)
        return true;
    char text[200];
    std::snprintf(text, sizeof text,
                  "the render would last %.0f s; a WAV file holds at most %.0f s of %d channels at %.0f Hz "
                  "in this format (4 GiB)",
                  frames / sampleRate, std::floor(kMostDataBytes / frameBytes) / sampleRate, channels, sampleRate);
    error = text;
    return false;
}

bool renderSong(vsthost::PluginInstance& plugin, const smf::Song& song, const Settings& settings,
                const BlockSink& sink, const Progress& progress, Stats& stats, std::string& error,
                const InputAudio* input)
{
    const double rate = settings.sampleRate;
    const int block = settings.blockSize;
    const int channels = plugin.numOutputs();
    const std::int64_t total = std::int64_t(renderFrames(song, settings, input));

    stats.reset(channels, rate);

    vsthost::AudioBuffers buffers(plugin.numInputs(), channels, block);
    vsthost::EventList events;
    std::vector<float> interleaved(std::size_t(block) * std::size_t(channels));
    // Carried from block to block so that each event is sent once; this needs the song's events in
    // time order.
    std::size_t next = 0;
    vsthost::Transport& transport = plugin.transport();
    transport.playing = true;

    for (std::int64_t start = 0; start < total; start += block) {
        // The last block may be shorter: 1200 frames in blocks of 512 run as 512, 512 and 176.
        const int frames = int(std::min<std::int64_t>(block, total - start));
        const std::int64_t end = start + frames;

        events.clear();
        for (; next < song.events.size(); ++next) {
            const smf::MidiEvent& e = song.events[next];
            // At 44100 Hz an event at 0.02 s falls on frame 882, which is offset 370 in the block
            // starting at 512.
            const std::int64_t frame = std::llround(e.seconds * rate);
            if (frame >= end)
                break;
            // An event earlier than the block is played on its first frame, as an offset must not
            // be negative.
            const auto offset = VstInt32(frame > start ? frame - start : 0);
            if (e.status == 0xF0)
                events.addSysex(offset, e.sysex.data(), e.sysex.size());
            else
                events.addMidi(offset, e.status, e.data1, e.data2);
        }

        // The transport describes the block's first frame, so a tempo change inside a block shows
        // from the next one. Working from the frame number avoids adding up rounding errors.
        const double seconds = double(start) / rate;
        transport.samplePos = double(start);
        transport.ppqPos = song.quartersAt(seconds);
        transport.tempo = song.tempoAt(seconds);
        const smf::TimeSignature& signature = song.signatureAt(transport.ppqPos);
        transport.timeSigNumerator = signature.numerator;
        transport.timeSigDenominator = signature.denominator;
        transport.barStartPos = song.barStartAt(transport.ppqPos);

        if (input != nullptr) {
            for (int c = 0; c < buffers.inputs(); ++c)
                for (int i = 0; i < frames; ++i) {
                    const float s = input->sample(c, start + i);
                    if (plugin.usesDouble())
                        buffers.inDouble()[c][i] = s;
                    else
                        buffers.in()[c][i] = s;
                }
        }

        // Only the plug-in's processing is timed, not the input copying, interleaving or file
        // writing around it.
        stats.timeProcessing([&] { buffers.process(plugin, events, frames); });
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[std::size_t(i) * std::size_t(channels) + std::size_t(c)] = buffers.sample(plugin, c, i);
        stats.addBlock(interleaved.data(), start, frames);
        if (!sink(interleaved.data(), frames, channels)) {
            error = "writing the audio failed";
            return false;
        }
        // The last call has end equal to total, which the progress display needs to finish its
        // line.
        if (progress)
            progress(end, total);
    }
    return true;
}

}  // namespace render
