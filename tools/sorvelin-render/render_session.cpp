#include "tools/sorvelin-render/render_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace render {

double Stats::rms(int channel) const
{
    if (frames <= 0 || channel < 0 || channel >= int(sumSquares.size()))
        return 0.0;
    return std::sqrt(sumSquares[std::size_t(channel)] / double(frames));
}

double Stats::realTimeFactor() const
{
    const double audio = audioSeconds();
    return audio > 0.0 ? processCpuSeconds / audio : 0.0;
}

double Stats::wallRealTimeFactor() const
{
    const double audio = audioSeconds();
    return audio > 0.0 ? processSeconds / audio : 0.0;
}

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

bool renderSong(vsthost::PluginInstance& plugin, const smf::Song& song, const Settings& settings,
                const BlockSink& sink, const Progress& progress, Stats& stats, std::string& error,
                const InputAudio* input)
{
    const double rate = settings.sampleRate;
    const int block = settings.blockSize;
    const int channels = plugin.numOutputs();
    std::int64_t total = std::int64_t(std::ceil((song.lengthSeconds + settings.tailSeconds) * rate));
    if (input != nullptr)
        total = std::max(total, input->frames() + std::int64_t(std::ceil(settings.tailSeconds * rate)));

    stats = Stats{};
    stats.channels = channels;
    stats.sampleRate = rate;
    stats.sumSquares.assign(std::size_t(channels), 0.0);

    vsthost::AudioBuffers buffers(plugin.numInputs(), channels, block);
    vsthost::EventList events;
    std::vector<float> interleaved(std::size_t(block) * std::size_t(channels));
    std::size_t next = 0;
    vsthost::Transport& transport = plugin.transport();
    transport.playing = true;

    for (std::int64_t start = 0; start < total; start += block) {
        const int frames = int(std::min<std::int64_t>(block, total - start));
        const std::int64_t end = start + frames;

        events.clear();
        for (; next < song.events.size(); ++next) {
            const smf::MidiEvent& e = song.events[next];
            const std::int64_t frame = std::llround(e.seconds * rate);
            if (frame >= end)
                break;
            const auto offset = VstInt32(frame > start ? frame - start : 0);
            if (e.status == 0xF0)
                events.addSysex(offset, e.sysex.data(), e.sysex.size());
            else
                events.addMidi(offset, e.status, e.data1, e.data2);
        }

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

        const auto before = std::chrono::steady_clock::now();
        const double cpuBefore = threadCpuSeconds();
        buffers.process(plugin, events, frames);
        stats.processCpuSeconds += threadCpuSeconds() - cpuBefore;
        stats.processSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();

        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                const float s = buffers.sample(plugin, c, i);
                interleaved[std::size_t(i) * std::size_t(channels) + std::size_t(c)] = s;
                if (!std::isfinite(s)) {
                    ++stats.nonFinite;
                    continue;
                }
                stats.sumSquares[std::size_t(c)] += double(s) * double(s);
                if (std::fabs(s) > stats.peak) {
                    stats.peak = std::fabs(s);
                    stats.peakFrame = start + i;
                }
            }
        }
        stats.frames = end;
        if (!sink(interleaved.data(), frames, channels)) {
            error = "writing the audio failed";
            return false;
        }
        if (progress)
            progress(end, total);
    }
    return true;
}

}  // namespace render
