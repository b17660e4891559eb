// The render call: per frame the due MIDI, the audio inputs, the shared
// modules, every active voice, reverb, pan and output jacks, DC blocker and
// meters; after the last frame the patch-change fade.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <thread>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "DSP/UKT_Mk7_Filter.h"
#include "DSP/internal_clock.h"
#include "DSP/lfo.h"
#include "DSP/pan_control.h"
#include "DSP/rate.h"
#include "DSP/reverb.h"
#include "DSP/simple_modules.h"
#include "DSP/vco.h"
#include "instrument/denormal_guard.h"
#include "instrument/engine_access.h"
#include "instrument/instrument.h"
#include "instrument/synced_phase.h"

namespace {

// Initial-exec: the plug-in libraries are loaded with dlopen, and a pointer in
// the static TLS block keeps them clear of dynamic TLS, which leak checkers
// scan unreliably.
__attribute__((tls_model("initial-exec"))) thread_local const Sorvelin_Instrument* tl_renderingInstrument =
    nullptr;

// Marks this thread as inside `instrument`'s render call.
class RenderThreadMark {
public:
    explicit RenderThreadMark(const Sorvelin_Instrument* instrument) : previous(tl_renderingInstrument)
    {
        tl_renderingInstrument = instrument;
    }
    ~RenderThreadMark() { tl_renderingInstrument = previous; }

private:
    const Sorvelin_Instrument* previous;
};

uint64_t microseconds()
{
#if defined(__linux__)
    // steady_clock's clock, read without the library's call around it and its
    // conversion through nanoseconds (the same whole microseconds).
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
#else
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<std::chrono::microseconds>(
                                     steady_clock::now().time_since_epoch())
                                     .count());
#endif
}

// Above this a host's tempo is taken for none (the phases then stand at each
// call's position): moved on at a tempo of millions, the synced clock would
// toggle at random every frame. Far above any tempo a host offers.
constexpr double kHighestHostTempo = 10000.0;

// The level meters of both channels as the lanes of one frame's vector: the
// sums of squares of a call's samples and the peaks that decay under them,
// the same operations lane by lane as one channel's.
using MeterBits = std::uint32_t __attribute__((vector_size(16)));

// (The constants' unused lanes 0: a vector of one value repeated would be
// broadcast from a scalar again every frame, these are one load each.)
constexpr StereoLanes kFlushOffset = {DENORMAL_FLUSH_OFFSET, DENORMAL_FLUSH_OFFSET, 0.0f, 0.0f};
constexpr StereoLanes kMeterDecay = {0.9999f, 0.9999f, 0.0f, 0.0f};
constexpr MeterBits kMagnitudeBits = {0x7fffffffu, 0x7fffffffu, 0u, 0u};
constexpr StereoLanes kCeiling = {kOutputCeiling, kOutputCeiling, 0.0f, 0.0f};

StereoLanes magnitude(StereoLanes x)
{
    return reinterpret_cast<StereoLanes>(reinterpret_cast<MeterBits>(x) & kMagnitudeBits);
}

void meterFrame(StereoLanes& sums, StereoLanes& levels, StereoLanes frame)
{
    sums += frame * frame;
    levels = ((levels + kFlushOffset) - kFlushOffset) * kMeterDecay;  // flush_denormal, then the decay
    const StereoLanes size = magnitude(sums);
    levels = size > levels ? size : levels;
}

// Both channels within the output ceiling (a NaN is not).
bool withinCeiling(StereoLanes frame)
{
    const auto within = magnitude(frame) <= kCeiling;
#if defined(__SSE__)
    return (_mm_movemask_ps(reinterpret_cast<__m128>(within)) & 3) == 3;
#else
    return (within[0] & within[1]) != 0;
#endif
}

// The pan's gains (get_pan brought up to date) as the frame's lanes, one load.
StereoLanes panLanes(const pan_control& pan)
{
    static_assert(offsetof(pan_control, right_gain) == offsetof(pan_control, left_gain) + sizeof(float));
    using Pair = float __attribute__((vector_size(8)));
    Pair gains;
    std::memcpy(&gains, &pan.left_gain, sizeof gains);
    return __builtin_shufflevector(gains, Pair{}, 0, 1, 2, 3);
}

}  // namespace

uint64_t Sorvelin_Instrument::clockMicros() const
{
    return microseconds();
}

void Sorvelin_Instrument::pauseForRenderLoop()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool Sorvelin_Instrument::onRenderThread() const
{
    return tl_renderingInstrument == this;
}

bool Sorvelin_Instrument::limitFrame(float& left, float& right)
{
    if (std::fabs(left) <= kRunawayLevel && std::fabs(right) <= kRunawayLevel) {
        left = std::clamp(left, -kOutputCeiling, kOutputCeiling);
        right = std::clamp(right, -kOutputCeiling, kOutputCeiling);
        return false;
    }
    left = right = 0.0f;
    dcIn = dcOut = StereoLanes{};
    return true;
}

void Sorvelin_Instrument::process(float** inputs, float** outputs, int32_t frames)
{
    // A call of 0 frames still counts the MIDI light down and reports its
    // length; it writes no sample and moves no fade.
    if (!outputs || frames < 0)
        return;
    // The readouts every call writes are polled one by one by the editor:
    // plain stores, without the full fence of a sequentially consistent one.
    const auto publish = [this](InternalParameterSlot slot, float value) {
        internalParams.slot[slot].store(value, std::memory_order_relaxed);
    };
    DenormalGuard flushToZero;
    const uint64_t start = clockMicros();
    std::lock_guard lock(renderLock);
    RenderThreadMark mark(this);
    ++renderCallSerial;
    // A call of 0 frames (a host flushing events while stopped) moves no
    // fade: a load must not wait on it.
    if (frames > 0)
        renderingSuspended = false;
    if (cordsNeedRewiring) [[unlikely]]
        rewireCords();
    onRenderCallStart();

    float* outLeft = outputs[0];
    float* outRight = outputs[1];
    float* inLeft = inputs ? inputs[0] : nullptr;
    float* inRight = inputs ? inputs[1] : nullptr;

    if (shuttingDown) {
        if (outLeft)
            std::memset(outLeft, 0, sizeof(float) * frames);
        if (outRight)
            std::memset(outRight, 0, sizeof(float) * frames);
        internalParams.slot[kLeftLevel] = 0.0f;
        internalParams.slot[kRightLevel] = 0.0f;
        powerGain = 0.0f;
    } else if (!ready || (bypass && powerGain <= 0.0f)) {
        // The sound comes back from silence through the power fade.
        powerGain = 0.0f;
        if (outLeft)
            std::memset(outLeft, 0, sizeof(float) * frames);
        if (outRight)
            std::memset(outRight, 0, sizeof(float) * frames);
        internalParams.slot[kLeftLevel] = 0.0f;
        internalParams.slot[kRightLevel] = 0.0f;
        // Keep the keyboard in step while silent: a note-off swallowed here
        // would leave its key hanging once the sound returns.
        if (ready && frames > 0) {
            handleMIDIpackets(frames - 1, true);
            releaseRefusedKeys(frames - 1);
        }
    } else {
        synth_graph& lead = voice[0];
        // The host gives its position once per call; the synced phases move
        // on from it at the call's tempo frame by frame, so pulses fall on
        // the beat whatever the block size. A tempo change takes effect from
        // the call that reports it. A call the host gives no position (some
        // report one only now and then) carries on from where the last one
        // left off at its tempo: held there, the pulses would stall for the
        // call and miss the beats that fall in it.
        HostBeat position;
        const bool synced = clockSync || lfoSync;
        if (synced && readHostBeat(&position) && std::isfinite(position.quarterNotes)) {
            lastHostBeat = position.quarterNotes;
            const bool moving = position.playing && position.tempo > 0.0 && position.tempo <= kHighestHostTempo;
            const double beatsPerSecond = moving ? position.tempo / 60.0 : 0.0;
            // A host that does not end its call at the loop's end jumps back
            // within it: moved on past the end, the pulses after the jump
            // would fall where the beats after the end lie, not where the
            // loop's start lies (a loop that is no whole number of cycles
            // lost or doubled a pulse at every pass).
            const bool looping = moving && std::isfinite(position.loopStart) && std::isfinite(position.loopEnd) &&
                                 position.loopStart <= position.quarterNotes &&
                                 position.quarterNotes < position.loopEnd;
            // The host moved the beat on at tempos that changed within the
            // calls since its last position, where the phases kept the old
            // one: a step back from where they stand would play the pulses
            // since again, a step on would skip them. A gap that such a
            // change can make is closed over this call, the phases never
            // moving back; a larger one is a locate or a loop's jump.
            const double reach = syncFramesSincePosition * std::max(syncBeatsPerSecond, beatsPerSecond) /
                                     static_cast<double>(rate) * 1.01 +
                                 syncLead + 1e-9;
            double gap = position.quarterNotes - wrapIntoHostLoop(syncNextBeat);
            if (looping)  // the loop's end and its start are one place
                gap = std::remainder(gap, position.loopEnd - position.loopStart);
            syncBeatsPerSecond = beatsPerSecond;
            syncBeatsPerFrame = beatsPerSecond / static_cast<double>(rate);
            syncBeat = position.quarterNotes;
            syncLead = 0.0;
            if (moving && syncToHost && frames > 0 && std::isfinite(gap) && std::fabs(gap) <= reach) {
                const double framesNow = static_cast<double>(frames);
                syncBeat = position.quarterNotes - gap;
                syncBeatsPerFrame = std::max(0.0, syncBeatsPerFrame + gap / framesNow);
                syncLead = std::max(0.0, -gap - framesNow * (beatsPerSecond / static_cast<double>(rate)));
            }
            syncLoopStart = looping ? position.loopStart : 0.0;
            syncLoopLength = looping ? position.loopEnd - position.loopStart : 0.0;
            syncFramesSincePosition = 0.0;
            syncToHost = true;
        } else if (synced && syncToHost) {
            syncBeat = wrapIntoHostLoop(syncNextBeat);
            syncBeatsPerFrame = syncBeatsPerSecond / static_cast<double>(rate);
            // Still ahead of the host (its tempo fell within the calls before
            // the last position), the phases stand until it has caught up:
            // moved on at the tempo, every pulse until the next position
            // would come early by the lead, and a host that answers only now
            // and then takes many positions to close it.
            if (syncLead > 0.0 && frames > 0) {
                const double taken = std::min(syncLead, static_cast<double>(frames) * syncBeatsPerFrame);
                syncBeatsPerFrame = std::max(0.0, syncBeatsPerFrame - taken / static_cast<double>(frames));
                syncLead -= taken;
            }
        } else {
            syncToHost = false;
        }
        // Synced, the clock and LFO run freely at their own rates until the
        // host gives a position: a sync phase nobody sets would hold the
        // clock high and the LFO still.
        if (syncToHost != followingHost) {
            followingHost = syncToHost;
            swapSyncGenerators();
        }
        if (syncToHost) {
            syncNextBeat = syncBeat + static_cast<double>(frames) * syncBeatsPerFrame;
            syncFramesSincePosition += static_cast<double>(frames);
        }

        audio_in* in1 = shared_audio_in(lead, 1);
        audio_in* in2 = shared_audio_in(lead, 2);
        reverb* room = shared_reverb(lead);
        pan_control* pan = shared_pan(lead);
        audio_out* directLeft = shared_out_left(lead);
        audio_out* directRight = shared_out_right(lead);

        StereoLanes sums = {}, levels = {internalParams.slot[kLeftLevel], internalParams.slot[kRightLevel], 0.0f, 0.0f};
        bool mixRanAway = false;

        const int32_t lastFrame = frames - 1;
        // The power fade moves frame by frame (a MIDI-mapped switch may turn
        // it round within the call); 5 ms each way.
        const float powerStep = 1.0f / (kPowerFadeSeconds * static_cast<float>(rate));
        const bool powerFading = powerGain != (bypass ? 0.0f : 1.0f);
        // Plain: both outputs given, no host beat to follow, no pedal edges
        // kept per channel, no power fade (most calls); the frames then test
        // none of these.
        const auto renderFrames = [&]<bool Plain>() {
            for (int32_t i = 0; i < frames; ++i) {
                if (!Plain && variant.voicePerChannelKeyboards && pedalEdgesPending)
                    pedalEdgesPending = clearPedalEdges(voices);
                // Most frames have no message due: look before the call.
                if (const MidiQueueEntry* next = midiQueue.front(); next && (next->offset <= i || i == lastFrame))
                    handleMIDIpackets(i, i == lastFrame);
                renderFrame = i;
                if (!Plain && syncToHost)
                    followHostBeat(i);
                globals.step_globals();
                const float dry = synth_graph::run_frame(voiceList, renderedVoices() + 1, nullptr, true) * 0.1f;
                // A dropped voice stops at the frame its fade ends, not at the
                // end of the host's call: what it still sends to the output
                // jacks and shared modules must not last as long as the call.
                if (fadingVoices > voices) [[unlikely]]
                    endFinishedVoiceFades();
                float wetLeft = 0.0f, wetRight = 0.0f;
                room->do_reverb_sample_stereo(&wetLeft, &wetRight);
                get_pan(pan);
                StereoLanes frame = StereoLanes{wetLeft, wetRight, 0.0f, 0.0f} + dry * panLanes(*pan);
                frame += StereoLanes{do_audio_out(directLeft, 0), do_audio_out(directRight, 0), 0.0f, 0.0f};
                frame = filter_dc(frame);
                if (!withinCeiling(frame)) [[unlikely]] {
                    float left = frame[0], right = frame[1];
                    mixRanAway |= limitFrame(left, right);
                    frame = StereoLanes{left, right, 0.0f, 0.0f};
                }
                if (!Plain && powerFading) {
                    powerGain = bypass ? std::max(0.0f, powerGain - powerStep) : std::min(1.0f, powerGain + powerStep);
                    frame *= powerGain;
                }
                if (Plain || outLeft)
                    outLeft[i] = frame[0];
                if (Plain || outRight)
                    outRight[i] = frame[1];
                meterFrame(sums, levels, frame);
                // Switched off, the engine stands still from the frame its
                // fade ends, as in the calls after: run on to the call's end,
                // the state it comes back with would hang on the call size.
                if (!Plain && powerFading && bypass && powerGain <= 0.0f) [[unlikely]]
                    return i + 1;
            }
            return frames;
        };
        // The inputs read the host's buffers at renderFrame, and keep their
        // last samples after the call.
        if (inLeft)
            attach_audio_in(in1, inLeft, &renderFrame, lastFrame);
        if (inRight)
            attach_audio_in(in2, inRight, &renderFrame, lastFrame);
        const int32_t rendered = outLeft && outRight && !syncToHost && !variant.voicePerChannelKeyboards && !powerFading
                                     ? renderFrames.operator()<true>()
                                     : renderFrames.operator()<false>();
        if (rendered < frames) {
            for (float* out : {outLeft, outRight})
                if (out)
                    std::fill(out + rendered, out + frames, 0.0f);
            sums = StereoLanes{};
            levels = StereoLanes{};
            handleMIDIpackets(lastFrame, true);
        }
        if (inLeft)
            detach_audio_in(in1);
        if (inRight)
            detach_audio_in(in2);
        if (frames > 0)
            releaseRefusedKeys(lastFrame);
        const float sumLeft = sums[0], sumRight = sums[1];
        float levelLeft = levels[0], levelRight = levels[1];
        if (variant.perCallMeters) {
            levelLeft = std::max(std::fabs(sumLeft), 0.9f * flush_denormal(internalParams.slot[kLeftLevel]));
            levelRight = std::max(std::fabs(sumRight), 0.9f * flush_denormal(internalParams.slot[kRightLevel]));
        }
        publish(kLeftLevel, levelLeft);
        publish(kRightLevel, levelRight);
        // A module whose state ran away starts again from rest, so the next
        // block sounds: at the end of a call, or of the first call that
        // reaches kRunawayScanFrames when the host calls with fewer frames.
        // The scan reads every record of every voice, several times a
        // frame's work, and a host calling a frame at a time paid it at
        // every frame. A mix that ran away is cleared at once.
        framesSinceRunawayScan += frames;
        if (mixRanAway || framesSinceRunawayScan >= kRunawayScanFrames) {
            framesSinceRunawayScan = 0;
            clearRunawayState(mixRanAway, renderedVoices());
        }
        endFinishedVoiceFades();
        if (variant.callerAppliesPatch)
            advanceFadePerSample(outputs, frames);
        else if (pendingPatch || fadeGain < 1.0f)  // else no fade moves
            advanceFade(outputs, frames);
    }

    if (midiLedCountdown >= 1) {
        publish(kMidiLed, 1.0f);
        --midiLedCountdown;
    } else {
        publish(kMidiLed, 0.0f);
        publish(kLastMidiController, 0.0f);
        midiLedCountdown = 0;
    }

    const uint64_t end = clockMicros();
    if (frames > 0)
        lastRenderEndMicros = end;
    if ((start >> 32) == (end >> 32)) {
        publish(kRenderMicros, static_cast<float>(static_cast<uint32_t>(end) - static_cast<uint32_t>(start)));
        publish(kRenderFrames, static_cast<float>(frames));
    }
}

double Sorvelin_Instrument::wrapIntoHostLoop(double beat) const
{
    if (syncLoopLength > 0.0 && beat >= syncLoopStart + syncLoopLength)
        beat = syncLoopStart + std::fmod(beat - syncLoopStart, syncLoopLength);
    return beat;
}

void Sorvelin_Instrument::followHostBeat(int32_t frame)
{
    const double beat = wrapIntoHostLoop(syncBeat + static_cast<double>(frame) * syncBeatsPerFrame);
    synth_graph& lead = voice[0];
    if (clockSync)
        set_clock_value_midi(shared_clock(lead), syncedPhase(beat, clockPulseScale, clockBeatOffset));
    if (lfoSync)
        set_square_midi(shared_lfo(lead), syncedPhase(beat, lfoPulseScale, lfoBeatOffset));
}

// The gain moves by 10 / rate a frame (0.1 s each way), ramped across the
// call from where the last call left it: a constant gain a call would step
// at every call's start, and cut the sound off in a block of 0.1 s or more.
void Sorvelin_Instrument::advanceFade(float** outputs, int32_t frames)
{
    const float step = static_cast<float>(frames) / static_cast<float>(rate) * 10.0f;
    const float from = fadeGain;
    if (pendingPatch) {
        // The call whose ramp reaches silence applies the patch at its end:
        // a further call kept silent for it would leave a hole of a whole
        // block (0.19 s at the 8192-frame blocks of an offline export) where
        // playback at small blocks has next to none.
        fadeGain = std::max(0.0f, fadeGain - step);
        if (fadeGain <= 0.0f) {
            for (synth_graph& g : voice)
                g.setAttenuationSpeed(synth_graph::FAST_RAMP_SPEED);
            fadedOut = true;
            DoLoad();
        }
    } else if (fadeGain < 1.0f) {
        fadeGain += step;
        if (fadeGain >= 1.0f) {
            for (synth_graph& g : voice)
                g.setAttenuationSpeed(synth_graph::NORMAL_RAMP_SPEED);
            fadeGain = 1.0f;
        }
    } else {
        return;
    }
    const float to = fadeGain;
    const float perFrame = frames > 0 ? (to - from) / static_cast<float>(frames) : 0.0f;
    for (int channel = 0; channel < 2; ++channel) {
        float* out = outputs[channel];
        if (!out)
            continue;
        for (int32_t i = 0; i < frames; ++i)
            out[i] *= i + 1 < frames ? from + perFrame * static_cast<float>(i + 1) : to;
    }
}

// The fade of the variant callerAppliesPatch: the gain moves by 10 / rate per
// sample (0.1 s each way), never below 0 or above 1. Faded out, the render
// loop only reports it; the thread that asked for the patch applies it.
void Sorvelin_Instrument::advanceFadePerSample(float** outputs, int32_t frames)
{
    const float step = 10.0f / static_cast<float>(rate);
    float gain = fadeGain;
    if (pendingPatch) {
        for (int32_t i = 0; i < frames; ++i) {
            gain = std::max(0.0f, gain - step);
            if (outputs[0])
                outputs[0][i] *= gain;
            if (outputs[1])
                outputs[1][i] *= gain;
        }
        if (gain < 0.3f)
            internalParams.slot[kPatchFadingOut] = 1.0f;
        fadeGain = gain;
        if (gain <= 0.0f && !fadedOut) {
            for (synth_graph& g : voice)
                g.setAttenuationSpeed(synth_graph::FAST_RAMP_SPEED);
            fadedOut = true;
        }
        return;
    }
    if (gain >= 1.0f)
        return;
    for (int32_t i = 0; i < frames; ++i) {
        if (outputs[0])
            outputs[0][i] *= gain;
        if (outputs[1])
            outputs[1][i] *= gain;
        gain = std::min(1.0f, gain + step);
    }
    if (gain > 0.3f) {
        internalParams.slot[kPatchFadingOut] = 0.0f;
        internalParams.slot[kPatchFadedIn] = 1.0f;
    }
    fadeGain = gain;
}

void Sorvelin_Instrument::endFinishedVoiceFades()
{
    for (int k = voices + 1; k <= fadingVoices; ++k) {
        const synth_graph& g = voice[k];
        if (!g.sig_mixer_output->ramp_done || !g.sig_mixer_reverb->ramp_done || !g.sig_left_direct->ramp_done ||
            !g.sig_right_direct->ramp_done)
            return;
    }
    fadingVoices = 0;
}

void Sorvelin_Instrument::clearRunawayState(bool mixRanAway, int lastVoice)
{
    std::lock_guard lock(renderLock);
    // A feedback loop through cords, or a module's own recurrence, keeps a
    // NaN or a runaway value for good: in records' cached outputs and CV
    // sums (a NaN sum never differs from the next, so the set callback that
    // would replace a NaN gain never runs again) and in module objects. Any
    // of them silences the voice until it is cleared.
    for (int k = 0; k <= lastVoice; ++k)
        if (mixRanAway || !voice[k].signals_within(kRunawayLevel))
            voice[k].clear_module_states();
    if (mixRanAway) {
        globals.clear_module_states();
        dcIn = dcOut = StereoLanes{};
    }
}
