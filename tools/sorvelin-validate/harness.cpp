/*
 * Gives the checks their common ground: failing with a reason, opening the plug-in, rendering
 * blocks and judging the output. GuardedBuffers::process marks each output channel with a canary
 * pattern, makes the audio calls and reads the marks back into a BlockReport; RenderTally adds the
 * reports up. renderFor repeats this over a span of time, with events from RandomMidi if wanted,
 * and playsANote builds a short pass-or-fail test on top. A broken rule reaches the caller either
 * as a CheckFailure or as a text of problems. The buffers must be built after the plug-in has
 * started, since they take its channel counts, precision and sample rate once, in the constructor.
 */
#include "tools/sorvelin-validate/audio_guard.h"
#include "tools/sorvelin-validate/validator.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace validate {

using vsthost::EventList;
using vsthost::PluginInstance;

// The exception unwinds the whole check; runHere in the main program turns it into a FAIL verdict
// with this text.
void fail(const std::string& reason)
{
    throw CheckFailure(reason);
}

// The reason is built by the caller before the call, even when the condition holds, so the
// expressions in it must be valid in the passing case too.
void require(bool condition, const std::string& reason)
{
    if (!condition)
        fail(reason);
}

// Text beyond 1023 characters is cut off: vsnprintf stops at the array's size and still writes the
// terminator.
std::string format(const char* fmt, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, fmt);
    std::vsnprintf(text, sizeof text, fmt, arguments);
    va_end(arguments);
    return text;
}

Session::Session(const Options& options, std::uint64_t seed, bool keepMapped)
    : options_(options), keepMapped_(keepMapped), random_(seed)
{
}

// The library is opened by the first call and kept in library_, so later instances in the session
// share it. Either step failing throws with the loader's text, so a caller does not get a null
// pointer.
std::unique_ptr<PluginInstance> Session::instantiate()
{
    std::string error;
    if (library_ == nullptr) {
        library_ = vsthost::PluginLibrary::open(options_.plugin, error, keepMapped_);
        if (library_ == nullptr)
            fail(error);
    }
    auto instance = PluginInstance::create(library_, error);
    if (instance == nullptr)
        fail(error);
    return instance;
}

std::unique_ptr<PluginInstance> Session::started(double rate, int block)
{
    auto instance = instantiate();
    instance->startUp(rate, block);
    return instance;
}

namespace {

// Quiet NaNs with a pattern no plug-in computes.
constexpr std::uint32_t kCanaryF = 0x7fc5a5a5u;
// The pattern has the width of a double, as kCanaryF has that of a float; fillCanary copies sizeof
// canary bytes into each sample, so the two must match.
constexpr std::uint64_t kCanaryD = 0x7ff8a5a5a5a5a5a5ull;

template <typename Sample, typename Bits>
void fillCanary(Sample* data, int count, Bits canary)
{
    for (int i = 0; i < count; ++i)
        std::memcpy(&data[i], &canary, sizeof canary);
}

// Compares bits, because the canary is a NaN and a NaN is unequal even to itself.
template <typename Sample, typename Bits>
bool isCanary(const Sample& s, Bits canary)
{
    Bits bits;
    std::memcpy(&bits, &s, sizeof bits);
    return bits == canary;
}

// Sorts each frame into unwritten, non-finite or finite. The canary test must come first: the
// canary is a NaN too and would otherwise count as non-finite output. A denormal is finite, so it
// is counted and still takes part in the peak.
template <typename Sample, typename Bits>
void inspect(const Sample* data, int frames, int guard, Bits canary, BlockReport& report)
{
    for (int i = 0; i < frames; ++i) {
        const Sample s = data[i];
        if (isCanary(s, canary)) {
            ++report.unwritten;
            continue;
        }
        if (!std::isfinite(s)) {
            ++report.nonFinite;
            continue;
        }
        if (std::fpclassify(s) == FP_SUBNORMAL)
            ++report.denormals;
        report.peak = std::max(report.peak, float(std::fabs(s)));
    }
    // The guard frames lie past the block and must still hold the canary; each changed one is a
    // write beyond the requested frames.
    for (int i = frames; i < frames + guard; ++i)
        if (!isCanary(data[i], canary))
            ++report.overrun;
}

}  // namespace

GuardedBuffers::GuardedBuffers(const PluginInstance& plugin, int maxFrames, bool feedInputs)
    : inputs_(plugin.numInputs()), outputs_(plugin.numOutputs()),
      maxFrames_(std::max(maxFrames, 1)), double_(plugin.usesDouble()), feed_(feedInputs),
      rate_(plugin.sampleRate() > 0.0 ? plugin.sampleRate() : 44100.0)
{
    // Channels lie one after another in a single vector, each with room for maxFrames_ plus the
    // guard, so channel c starts at c * stride. sample() and fillInputs() compute the same layout.
    const std::size_t stride = std::size_t(maxFrames_ + kGuard);
    inF_.assign(stride * std::size_t(std::max(inputs_, 1)), 0.0f);
    inD_.assign(stride * std::size_t(std::max(inputs_, 1)), 0.0);
    outF_.assign(stride * std::size_t(std::max(outputs_, 1)), 0.0f);
    outD_.assign(stride * std::size_t(std::max(outputs_, 1)), 0.0);
    // With no channels the pointer array still gets one entry, a null one, so that data() points
    // at something when it is handed to the plug-in.
    for (int c = 0; c < std::max(inputs_, 1); ++c) {
        inPtrF_.push_back(c < inputs_ ? inF_.data() + stride * std::size_t(c) : nullptr);
        inPtrD_.push_back(c < inputs_ ? inD_.data() + stride * std::size_t(c) : nullptr);
    }
    for (int c = 0; c < std::max(outputs_, 1); ++c) {
        outPtrF_.push_back(c < outputs_ ? outF_.data() + stride * std::size_t(c) : nullptr);
        outPtrD_.push_back(c < outputs_ ? outD_.data() + stride * std::size_t(c) : nullptr);
    }
}

void GuardedBuffers::fillInputs(int frames)
{
    const std::size_t stride = std::size_t(maxFrames_ + kGuard);
    for (int c = 0; c < inputs_; ++c) {
        // Even channels get 441 Hz and odd ones 661.5 Hz, so neighbouring channels differ. At
        // 44100 Hz the first repeats every 100 frames.
        const double hz = c % 2 == 0 ? 441.0 : 661.5;
        float* f = inF_.data() + stride * std::size_t(c);
        double* d = inD_.data() + stride * std::size_t(c);
        for (int i = 0; i < frames; ++i) {
            const double s = feed_ ? 0.25 * std::sin(2.0 * M_PI * hz * double(fed_ + i) / rate_) : 0.0;
            f[i] = float(s);
            d[i] = s;
        }
    }
    // Moved on after all channels are filled, so they share one start position and the sine
    // continues without a jump into the next block.
    if (feed_)
        fed_ += frames;
}

// Renders one block and reports on it. The canaries are written anew before each call, so samples
// from the previous block cannot pass as fresh output.
BlockReport GuardedBuffers::process(PluginInstance& plugin, EventList& events, int frames)
{
    // Larger requests are cut to the size the buffers were built for. With 0 frames the calls are
    // still made, and a sample written then counts as overrun.
    frames = std::clamp(frames, 0, maxFrames_);
    fillInputs(frames);
    // The guard starts right after the requested frames, not after maxFrames_: with room for 512
    // and a block of 100, a write to frame 100 is already caught.
    const int span = frames + kGuard;
    for (int c = 0; c < outputs_; ++c) {
        if (double_)
            fillCanary(outPtrD_[std::size_t(c)], span, kCanaryD);
        else
            fillCanary(outPtrF_[std::size_t(c)], span, kCanaryF);
    }
    {
        // The braces end the scope before the output is inspected, so that it spans the plug-in
        // calls and not the harness's own work.
        audio_guard::AudioCallScope audioCall;
        plugin.sendEvents(events);
        if (double_)
            plugin.processDoubleReplacing(inPtrD_.data(), outPtrD_.data(), frames);
        else
            plugin.processReplacing(inPtrF_.data(), outPtrF_.data(), frames);
    }
    BlockReport report;
    for (int c = 0; c < outputs_; ++c) {
        if (double_)
            inspect(outPtrD_[std::size_t(c)], frames, kGuard, kCanaryD, report);
        else
            inspect(outPtrF_[std::size_t(c)], frames, kGuard, kCanaryF, report);
    }
    return report;
}

// Reads the block most recently processed, in the precision that was rendered. Channel and frame
// must lie within the buffers.
float GuardedBuffers::sample(int channel, int frame) const
{
    const std::size_t at = std::size_t(channel) * std::size_t(maxFrames_ + kGuard) + std::size_t(frame);
    return double_ ? float(outD_[at]) : outF_[at];
}

void RenderTally::add(const BlockReport& r)
{
    ++blocks;
    unwritten += r.unwritten;
    nonFinite += r.nonFinite;
    denormals += r.denormals;
    overrun += r.overrun;
    peak = std::max(peak, r.peak);
}

void RenderTally::merge(const RenderTally& other)
{
    blocks += other.blocks;
    unwritten += other.unwritten;
    nonFinite += other.nonFinite;
    denormals += other.denormals;
    overrun += other.overrun;
    peak = std::max(peak, other.peak);
}

// Empty when the four counts are zero; otherwise a list such as "3 denormal samples, 12 samples
// left unwritten".
std::string RenderTally::problems() const
{
    std::string text;
    auto add = [&](long n, const char* what) {
        if (n > 0)
            text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(nonFinite, "NaN or infinite samples");
    add(denormals, "denormal samples");
    add(unwritten, "samples left unwritten");
    add(overrun, "samples written past the block");
    return text;
}

// A peak of 0.5 reads as -6.0 dBFS. Zero is given as "silent" because its logarithm is minus
// infinity.
std::string RenderTally::cleanSummary() const
{
    const std::string level =
        peak > 0.0f ? format("peak %.1f dBFS", 20.0 * std::log10(double(peak))) : std::string("silent");
    return "output clean (finite, no denormals, every frame written, nothing past the block; " + level +
           ")";
}

// Adds count events to what the list already holds. The offsets are drawn first and sorted, so
// that the events go in by time and a note's release does not come before its start.
void RandomMidi::fill(EventList& events, int frames, int count, bool controllers)
{
    if (frames <= 0 || count <= 0)
        return;
    std::uniform_int_distribution<int> offsetOf(0, frames - 1);
    std::vector<int> offsets(static_cast<std::size_t>(count));
    for (int& o : offsets)
        o = offsetOf(random_);
    std::sort(offsets.begin(), offsets.end());
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> note(36, 84);
    std::uniform_int_distribution<int> value(0, 127);
    static constexpr int kControllers[] = {1, 7, 10, 11, 71, 74};
    std::uniform_int_distribution<int> controller(0, int(std::size(kControllers)) - 1);
    for (int offset : offsets) {
        // Out of 100 draws, 0 to 59 make a note, 60 to 84 a controller, 85 to 94 a pitch wheel
        // move and 95 to 99 channel pressure. Without controllers each draw makes a note.
        const int kind = percent(random_);
        if (!controllers || kind < 60) {
            const int n = note(random_);
            // A drawn note that is already held is released instead of struck again, so held_
            // matches what the plug-in has been sent.
            if (held_[0][n]) {
                events.addMidi(offset, 0x80, std::uint8_t(n), 64);
                held_[0][n] = false;
            } else {
                // The velocity stays within 1 to 127 (a draw of 0 gives 1, 126 gives 127, 127
                // gives 1), because a note-on with velocity 0 means note-off in MIDI.
                events.addMidi(offset, 0x90, std::uint8_t(n), std::uint8_t(1 + value(random_) % 127));
                held_[0][n] = true;
            }
        } else if (kind < 85) {
            events.addMidi(offset, 0xB0, std::uint8_t(kControllers[controller(random_)]),
                           std::uint8_t(value(random_)));
        } else if (kind < 95) {
            events.addMidi(offset, 0xE0, std::uint8_t(value(random_)), std::uint8_t(value(random_)));
        } else {
            events.addMidi(offset, 0xD0, std::uint8_t(value(random_)));
        }
    }
}

void RandomMidi::releaseAll(EventList& events)
{
    for (int channel = 0; channel < 16; ++channel)
        for (int n = 0; n < 128; ++n)
            if (held_[channel][n]) {
                events.addMidi(0, std::uint8_t(0x80 | channel), std::uint8_t(n), 64);
                held_[channel][n] = false;
            }
    // The low seven bits come first: 0 + 64 * 128 = 8192, the middle of 0 to 16383. Channel 0 is
    // the one fill() bends.
    events.addMidi(0, 0xE0, 0, 64);  // pitch wheel back to centre
}

bool RandomMidi::anyHeld() const
{
    for (const auto& channel : held_)
        for (bool h : channel)
            if (h)
                return true;
    return false;
}

// Cuts the time into blocks, the last one shorter if needed: 0.3 s at 44100 Hz is 13230 frames, or
// 25 blocks of 512 and one of 430. A null midi renders without events.
RenderTally renderFor(PluginInstance& plugin, GuardedBuffers& buffers, double seconds, int block,
                      RandomMidi* midi, int eventsPerSecond, bool controllers)
{
    RenderTally tally;
    const double rate = plugin.sampleRate() > 0.0 ? plugin.sampleRate() : 44100.0;
    const long total = long(seconds * rate);
    EventList events;
    // Seeded from the length and block size, so the number of events in each block is the same for
    // the same call, whatever the session's seed.
    std::mt19937_64 poissonSource(std::uint64_t(total) * 7919u + std::uint64_t(block));
    for (long done = 0; done < total; done += block) {
        const int frames = int(std::min<long>(block, total - done));
        events.clear();
        if (midi != nullptr && eventsPerSecond > 0) {
            // The mean follows the block's length: 100 events per second and 512 frames at 44100
            // Hz give about 1.16 per block.
            std::poisson_distribution<int> count(double(frames) * eventsPerSecond / rate);
            midi->fill(events, frames, count(poissonSource), controllers);
        }
        tally.add(buffers.process(plugin, events, frames));
        plugin.transport().advance(frames, rate);
    }
    return tally;
}

// An effect must process a test signal cleanly; an instrument must play a note cleanly and
// audibly. False comes with the reason in why, which stays as it was on success.
bool playsANote(PluginInstance& plugin, std::string& why, bool effect)
{
    const int block = plugin.blockSize() > 0 ? std::min(plugin.blockSize(), 4096) : 512;
    if (effect) {
        GuardedBuffers buffers(plugin, block, true);
        const RenderTally tally = renderFor(plugin, buffers, 0.3, block);
        if (!tally.clean()) {
            why = "processing its inputs: " + tally.problems();
            return false;
        }
        return true;
    }
    GuardedBuffers buffers(plugin, block);
    EventList events;
    events.addMidi(0, 0x90, 60, 100);
    RenderTally tally;
    tally.add(buffers.process(plugin, events, block));
    tally.merge(renderFor(plugin, buffers, 0.3, block));
    // The note-on has to go first, or it would be sent a second time together with the note-off.
    events.clear();
    events.addMidi(0, 0x80, 60, 64);
    tally.add(buffers.process(plugin, events, block));
    if (!tally.clean()) {
        why = "playing a note: " + tally.problems();
        return false;
    }
    // The limit 1e-4 is -80 dBFS. The peak covers the held note as well as the block that releases
    // it.
    if (tally.peak < 1e-4f) {
        why = format("a note is not audible (peak %.2g)", double(tally.peak));
        return false;
    }
    return true;
}

// Returns when the silence began, not when it was confirmed. At 44100 Hz with blocks of 512, 0.2 s
// needs 8820 frames, or 18 quiet blocks. If the first ten blocks sound, the answer is 5120 /
// 44100, about 0.12 s. It is -1 when no such stretch ends within maxSeconds.
double secondsToSilence(PluginInstance& plugin, GuardedBuffers& buffers, int block,
                        double maxSeconds)
{
    const double rate = plugin.sampleRate();
    EventList none;
    long quiet = 0;
    const long needed = long(0.2 * rate);
    const long limit = long(maxSeconds * rate);
    for (long done = 0; done < limit; done += block) {
        const BlockReport r = buffers.process(plugin, none, block);
        plugin.transport().advance(block, rate);
        // NaN and unwritten samples do not enter the peak, so without the two extra tests a block
        // full of them would pass for silence.
        quiet = (r.peak < 1e-5f && r.nonFinite == 0 && r.unwritten == 0) ? quiet + block : 0;
        if (quiet >= needed)
            return double(done + block - quiet) / rate;
    }
    return -1.0;
}

// The plug-in writes into a space larger than query.buffer and filled with 0xA5, so an overlong
// string lands in memory held here, where it can be seen.
std::string checkedText(PluginInstance& plugin, const TextQuery& query, VstInt32 index)
{
    constexpr std::size_t kSpace = 1024;
    std::vector<unsigned char> buffer(kSpace, 0xA5);
    plugin.dispatch(query.opcode, index, 0, buffer.data());
    const auto end = std::find(buffer.begin(), buffer.end(), 0);
    const std::size_t length = std::size_t(end - buffer.begin());
    const std::string where = query.opcode == effGetEffectName || query.opcode == effGetVendorString ||
                                      query.opcode == effGetProductString
                                  ? std::string(query.what)
                                  : format("%s %d", query.what, int(index));
    // The terminator needs a place of its own: an 8-byte buffer holds at most 7 characters.
    require(length < query.buffer,
            where + format(": not terminated within its %zu-byte buffer", query.buffer));
    for (std::size_t i = query.buffer; i < kSpace; ++i)
        require(buffer[i] == 0xA5, where + format(": wrote past its %zu-byte buffer", query.buffer));
    std::string text(buffer.begin(), end);
    // The unsigned type matters: bytes from 0x80 up, as in UTF-8 text, would be negative in a
    // signed char and fail the test.
    for (unsigned char c : text)
        require(c >= 0x20 && c != 0x7f, where + ": holds control characters");
    return text;
}

}  // namespace validate
