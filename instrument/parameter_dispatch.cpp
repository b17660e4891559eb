// Every parameter change ends here: host value to engine units, stored in
// parValues, then applied to the shared modules, to the cords of all nine
// voices, or to each voice's modules.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "DSP/UKT_Mk7_Filter.h"
#include "DSP/UKT_NoiseFilter.h"
#include "DSP/envelope.h"
#include "DSP/internal_clock.h"
#include "DSP/keyboard.h"
#include "DSP/lag_processor.h"
#include "DSP/lfo.h"
#include "DSP/pan_control.h"
#include "DSP/reverb.h"
#include "DSP/ring_modulator.h"
#include "DSP/simple_modules.h"
#include "DSP/vca.h"
#include "DSP/vco.h"
#include "instrument/engine_access.h"
#include "instrument/instrument.h"

namespace {

// Text queries write at most this many bytes, terminator included.
constexpr size_t kParameterTextBytes = 24;

void copyParameterText(char* text, const char* source)
{
    size_t n = strnlen(source, kParameterTextBytes - 1);
    std::memcpy(text, source, n);
    text[n] = '\0';
}

void switchSignal(ukt_signal* s, bool on)
{
    s->value = s->target = on ? 1.0f : 0.0f;
    // A ramp still running on it ends here instead of moving it on.
    s->step = 0.0f;
    s->ramp_frames = 0;
    s->muted = !on;
}

// A cord's host value is its jack position / 1000. Scaling back in double
// precision and rounding to single gives every whole position n from n / 1000
// exactly (0.047 * 1000 lies just below 47 in binary, but rounds to 47); a
// value between positions keeps its fraction, and the jack is the position
// it truncates to.
float cordPositionFromHost(float hostValue)
{
    return static_cast<float>(static_cast<double>(hostValue) * 1000.0);
}

// The host shows the display beside the row's unit label, so the number is
// given in that unit: a level labelled dB as the decibels it plays at, the
// coarse and fine pitches as the volts they add, a fraction labelled percent
// as a percentage. Every other row shows its value as it stands.
enum class Shown { AsIs, Decibels, DecibelsLessHundredth, TimesTen, LessHalf, Percent };

Shown shownAs(int id)
{
    switch (id) {
    case 2: case 3: case 4: case 16:
    case 26: case 27: case 28: case 29: case 30: case 31: case 32:
    case 41: case 42: case 43: case 44: case 46: case 47: case 48: case 49:
    case 52: case 53: case 54: case 56: case 70: case 72: case 75:
        return Shown::Decibels;
    case 7: case 8: case 9: case 13: case 14: case 15: case 20: case 21: case 22: case 67:
        return Shown::DecibelsLessHundredth;  // these reach the engine 0.01 lower
    case 5: case 10: case 17: case 23:
        return Shown::TimesTen;
    case 6: case 11: case 18:
        return Shown::LessHalf;  // the VCOs centre their fine pitch on 0 V
    case 12: case 19: case 73: case 74:
        return Shown::Percent;
    default:
        return Shown::AsIs;
    }
}

void writeDisplay(char* text, int id, float e)
{
    double shown = e;
    switch (shownAs(id)) {
    case Shown::AsIs: break;
    case Shown::Decibels:
    case Shown::DecibelsLessHundredth: {
        const float level = shownAs(id) == Shown::Decibels ? e : e - 0.01f;
        if (!(level > 0.0f)) {
            copyParameterText(text, "-inf");
            return;
        }
        shown = 20.0 * std::log10(double(level));
        break;
    }
    case Shown::TimesTen: shown = double(e) * 10.0; break;
    case Shown::LessHalf: shown = double(e) - 0.5; break;
    case Shown::Percent:
        // The VCOs' pulse is never narrower than their limit.
        if ((id == 12 || id == 19) && e < vco::MIN_PULSE_WIDTH)
            e = vco::MIN_PULSE_WIDTH;
        shown = double(e) * 100.0;
        break;
    }
    if (std::fabs(shown) < 5e-7)
        shown = 0.0;  // never "-0.000000"
    std::snprintf(text, kParameterTextBytes, "%f", shown);
}

}  // namespace

float Sorvelin_Instrument::hostValueFromEngine(int id, float engineValue) const
{
    if (id >= kFirstCordParameter)
        return static_cast<float>(engineValue / 1000.0);
    const ParInfoRecord& row = parInfo[id];
    float span = row.maxValue - row.minValue;
    if (span == 0.0f)
        return engineValue;
    return (engineValue - row.minValue) / span;
}

void Sorvelin_Instrument::setParameter(int32_t id, float hostValue)
{
    if (id < 1 || id > kLastCordParameter || !std::isfinite(hostValue))
        return;
    hostValue = std::clamp(hostValue, 0.0f, 1.0f);
    std::lock_guard lock(renderLock);
    float engineValue;
    if (hostValue == hostValueFromEngine(id, parValues[id])) {
        // The value the host reads, sent back (automation rewriting it, a
        // state restored through parameter sets), is the setting it came
        // from: scaled back it can land an ulp away (0.5 of a 0.1 to 0.9
        // range comes back as 0.50000006).
        engineValue = parValues[id];
    } else if (id < kFirstCordParameter) {
        const ParInfoRecord& row = parInfo[id];
        engineValue = hostValue * (row.maxValue - row.minValue) + row.minValue;
        // A count's host value is what getParameter reports for a whole
        // count; scaled back in single precision it can land just below it
        // (pulses 32 as 31.999998, which truncates to 31 and puts the synced
        // clock out of step with the beat). A value between counts keeps its
        // fraction.
        if (row.unit == 1) {
            const float whole = static_cast<float>(
                std::nearbyint(static_cast<double>(hostValue) * (row.maxValue - row.minValue) + row.minValue));
            if (hostValueFromEngine(id, whole) == hostValue)
                engineValue = whole;
        }
    } else {
        engineValue = cordPositionFromHost(hostValue);
    }
    applyParameter(id, engineValue);
}

void Sorvelin_Instrument::setFromEngineValue(int id, float e, bool tellHost)
{
    if (id < 1 || id > kLastCordParameter || !std::isfinite(e))
        return;
    if (id < kFirstCordParameter)
        e = std::clamp(e, parInfo[id].minValue, parInfo[id].maxValue);
    else
        e = cordPositionFromHost(hostValueFromEngine(id, std::clamp(e, 0.0f, 1000.0f)));
    {
        std::lock_guard lock(renderLock);
        // Applied as given, not through the host value: a value read from a
        // patch comes back exactly when the patch is captured again.
        applyParameter(id, e);
        if (deferringReports) {
            const std::uint64_t bit = std::uint64_t(1) << (id % 64);
            deferredReports[id / 64] |= bit;
            if (tellHost)
                deferredTells[id / 64] |= bit;
            return;
        }
    }
    onParameterChanged(id, hostValueFromEngine(id, parValues[id]), tellHost);
}

void Sorvelin_Instrument::reportDeferredChanges()
{
    std::uint64_t ids[3], tells[3];
    {
        std::lock_guard lock(renderLock);
        for (int w = 0; w < 3; ++w) {
            ids[w] = std::exchange(deferredReports[w], 0);
            tells[w] = std::exchange(deferredTells[w], 0);
        }
    }
    // Each id once, with the value it holds now: the unplug-all that precedes
    // a patch's cords is not recorded as a move of its own.
    for (int w = 0; w < 3; ++w) {
        for (std::uint64_t bits = ids[w]; bits; bits &= bits - 1) {
            const int bit = __builtin_ctzll(bits);
            const int id = w * 64 + bit;
            onParameterChanged(id, hostValueFromEngine(id, parValues[id]), (tells[w] >> bit) & 1);
        }
    }
}

void Sorvelin_Instrument::setParameterDenormal(int id, float engineValue)
{
    setFromEngineValue(id, engineValue, false);
}

void Sorvelin_Instrument::setParameterDenormalAutomated(int id, float engineValue)
{
    setFromEngineValue(id, engineValue, true);
}

float Sorvelin_Instrument::getParameter(int32_t id) const
{
    if (id < 0 || id > kLastCordParameter)
        return 0.0f;
    return hostValueFromEngine(id, parValues[id]);
}

void Sorvelin_Instrument::getParameterName(int32_t id, char* text) const
{
    copyParameterText(text, id >= 1 && id <= kLastCordParameter ? parInfo[id].name : "");
}

void Sorvelin_Instrument::getParameterLabel(int32_t id, char* text) const
{
    copyParameterText(text, id >= 1 && id <= kLastCordParameter ? parInfo[id].unitLabel : "");
}

void Sorvelin_Instrument::getParameterDisplay(int32_t id, char* text) const
{
    if (id < 1 || id > kLastCordParameter) {
        copyParameterText(text, "");
        return;
    }
    writeDisplay(text, id, parValues[id]);
}

void Sorvelin_Instrument::applyParameter(int id, float e)
{
    e = switchPositionThatPlays(id, e, variant.latchAboveHalf);
    parValues[id] = e;
    const int whole = static_cast<int>(e);  // truncated toward zero
    switch (id) {
    case 1:
        bypass = (e == 0.0f) ? 1 : 0;
        return;
    case 45:
        setup_pan_control(shared_pan(voice[0]), e);
        return;
    case 48:
        shared_reverb(voice[0])->set_left_level(e - 0.001f);
        return;
    case 49:
        shared_reverb(voice[0])->set_right_level(e - 0.001f);
        return;
    case 50:
        shared_noise(voice[0])->setType(e);
        return;
    case 51:
        shared_noise(voice[0])->setGain(e);
        return;
    case 65:
        set_lfo_freq(shared_lfo(voice[0]), e);
        return;
    case 66:
        set_lfo_delay(shared_lfo(voice[0]), e);
        return;
    case kParamClockBeatOffset:
        clockBeatOffset = e;
        return;
    case kParamLfoBeatOffset:
        lfoBeatOffset = e;
        return;
    case kParamIntervalLatch: {
        // The interval is taken when the latch is switched on. Set on again
        // (a host or controller repeating the value) it keeps it: the keys
        // now held need not be that interval apart (one near the top).
        const bool wasOn = latchOn;
        latchOn = variant.latchAboveHalf ? e > 0.5f : e != 0.0f;
        if (latchOn && (!wasOn || applyingPatch)) {
            // With no key down the keyboard state holds its "none" marks
            // (NO_UPPER_NOTE, NO_LOWER_NOTE): that is no interval, not -130.
            const int upper = variant.voicePerChannelKeyboards ? voice[0].key_state.upperNote : keyState.upperNote;
            const int lower = variant.voicePerChannelKeyboards ? voice[0].key_state.lowerNote : keyState.lowerNote;
            const bool keysDown = upper >= 0 && lower < kNumNotes;
            latchInterval = keysDown ? upper - lower : 0;
        }
        return;
    }
    case kParamVoices: {
        const int count = std::clamp(whole, 0, kNumVoices - 1);
        // The duophonic keyboard and the polyphonic one release their voices
        // each their own way: the other's note-offs would leave them sounding.
        // The polyphonic keyboard moves voice 0's lower voltage without the
        // duophonic keyboard's notes, which would then skip a key it thinks
        // it already holds.
        if ((voices == 0) != (count == 0)) {
            liftKeysForKeyboardChange();
            forgetKeyVoltages();
        }
        // Voices beyond the count are not rendered, so they stand still in
        // whatever state they had; ones that come back start from silence
        // instead of finishing an old note.
        for (int k = voices + 1; k <= count; ++k)
            silenceVoice(k);
        // Dropped while they sound, cut off at once they would click: they
        // fade out first, then stand still. A patch's own Voices needs no
        // fade, its load is faded out (or, immediate, a jump anyway).
        if (!applyingPatch)
            for (int k = count + 1; k <= voices; ++k)
                fadeOutDroppedVoice(k);
        if (!applyingPatch && count < voices)
            fadingVoices = std::max(fadingVoices, voices);
        if (applyingPatch || count >= fadingVoices)
            fadingVoices = 0;
        voices = count;
        return;
    }
    case kParamClockSync:
        clockSync = whole;
        swapSyncGenerators();
        return;
    case kParamClockPulses:
        setClockPulses(whole);
        return;
    case kParamLfoSync:
        lfoSync = whole;
        swapSyncGenerators();
        return;
    case kParamLfoPulses:
        setLfoPulses(whole);
        return;
    case 89:
        return;
    default:
        break;
    }
    if (isCordParameter(id)) {
        applyCord(id, e);
        return;
    }
    for (int v = 0; v < kNumVoices; ++v)
        setParameterObject(v, id, e);
}

void Sorvelin_Instrument::silenceVoice(int voiceIndex)
{
    synth_graph& g = voice[voiceIndex];
    set_kbd_gate(voice_kbd_gate(g), 0);
    if (repeatMode == 0)
        setLfoRepeat(voiceIndex, false);  // it repeats while its key is down
    voice_kbd_trigger(g)->pending = 0.0f;
    resetEnvelope(voice_ar(g));
    resetEnvelope(voice_adsr(g));
    g.clear_filter();
    voiceNote[voiceIndex] = 0;
    // Its channel's key-ups and pedal went unheard while it was out: a pedal
    // kept down here would hold every later note of the channel.
    voice[voiceIndex].key_state = VoiceKeyboardState{};
    restoreDroppedVoice(voiceIndex);
}

void Sorvelin_Instrument::fadeOutDroppedVoice(int voiceIndex)
{
    synth_graph& g = voice[voiceIndex];
    if (droppedMixerGain[voiceIndex] < 0.0f)
        droppedMixerGain[voiceIndex] = g.sig_mixer_output->target;
    // As fast as a normal ramp from full level, whatever the speed the voice
    // ramps at now (fast through a patch change).
    const float step = -synth_graph::NORMAL_RAMP_SPEED / static_cast<float>(rate);
    // What a cord sends to the output jacks goes with it: stopped unfaded,
    // it would step there at the frame the voice stops.
    for (ukt_signal* s : {g.sig_mixer_output, g.sig_mixer_reverb, g.sig_left_direct, g.sig_right_direct})
        g.setAttenuation(s, 0.0f, s->value > 0.0f ? step : 0.0f);
}

// Back at once: the voice returns silenced.
void Sorvelin_Instrument::restoreDroppedVoice(int voiceIndex)
{
    const float gain = droppedMixerGain[voiceIndex];
    if (gain < 0.0f)
        return;
    droppedMixerGain[voiceIndex] = -1.0f;
    synth_graph& g = voice[voiceIndex];
    for (ukt_signal* s : {g.sig_mixer_output, g.sig_mixer_reverb}) {
        s->value = gain;
        g.setAttenuation(s, gain, 0.0f);
    }
    // The output jacks' inputs always pass at unit gain.
    for (ukt_signal* s : {g.sig_left_direct, g.sig_right_direct}) {
        s->value = 1.0f;
        g.setAttenuation(s, 1.0f, 0.0f);
    }
}

// A load sets every voice's mixer gains itself: no fade is left to finish.
void Sorvelin_Instrument::endDroppedVoiceFades()
{
    for (int k = 0; k < kNumVoices; ++k)
        restoreDroppedVoice(k);
    fadingVoices = 0;
}

void Sorvelin_Instrument::setClockPulses(int pulses)
{
    clockPulses = std::max(1, pulses);  // a zero count would divide by zero
    clockPulseScale = 24.0 / clockPulses;
}

void Sorvelin_Instrument::setLfoPulses(int pulses)
{
    lfoPulses = std::max(1, pulses);
    lfoPulseScale = 24.0 / lfoPulses;
}

void Sorvelin_Instrument::swapSyncGenerators()
{
    for (synth_graph& g : voice) {
        g.generate_cb[g.mod_clock->index] = clockSync && followingHost ? do_internal_clock_midi : do_internal_clock;
        g.generate_cb[g.mod_lfo->index] = lfoSync && followingHost ? lfo_generate_stub_midi : lfo_generate_stub;
    }
}

void Sorvelin_Instrument::applyCord(int id, float e)
{
    const jack_id_t jack = cablemap[id - (kFirstCordParameter - 1)];
    const jack_id_t otherEnd = cordEnd(e);
    if (!otherEnd && !(e > -1.0f && e < 1.0f))
        parValues[id] = 0.0f;  // a value beyond the last jack unplugs
    if (applyingPatch)
        return;  // a load wires every cord once, at its end
    for (synth_graph& g : voice)
        g.hookup(jack, otherEnd == jack ? 0 : otherEnd);
    // Wired cord by cord, the last one set wins where two claim one input
    // (one kept at each end, or a cord between two inputs that unplugs the
    // other's), a cord taken away at its source's end leaves its input on
    // that source, and what a cord changes beside its own jacks depends on
    // the order. So every cord is wired again in the order a load plugs
    // them, once, at the start of the next render call: a host restoring
    // its cords one parameter at a time pays for it once.
    cordsNeedRewiring = true;
}

jack_id_t Sorvelin_Instrument::cordEnd(float e)
{
    // (Compared as a float first: a NaN or a huge value makes no index.)
    if (!(e >= 1.0f && e < static_cast<float>(kNumCablePositions)))
        return 0;
    return cablemap[static_cast<int>(e)];
}

void Sorvelin_Instrument::rewireCords()
{
    cordsNeedRewiring = false;
    for (synth_graph& g : voice) {
        for (int id = kFirstCordParameter; id <= kLastCordParameter; ++id)
            g.hookup(cablemap[id - (kFirstCordParameter - 1)], 0);
        for (int id = kFirstCordParameter; id <= kLastCordParameter; ++id) {
            const jack_id_t jack = cablemap[id - (kFirstCordParameter - 1)];
            const jack_id_t otherEnd = cordEnd(parValues[id]);
            if (otherEnd && otherEnd != jack)
                g.hookup(jack, otherEnd);
        }
    }
}

void Sorvelin_Instrument::setLfoRepeat(int voiceIndex, bool on)
{
    switchSignal(voice[voiceIndex].sig_lfo_envgate, on);
}

void Sorvelin_Instrument::applyEnvelopeGateSource(int voiceIndex, float e)
{
    synth_graph& g = voice[voiceIndex];
    if (e > 0.5f) {
        switchSignal(g.sig_kbdgate_envgate, true);
        switchSignal(g.sig_lfo_envgate, repeatMode == 2 || (repeatMode == 0 && voice_kbd_gate(g)->note_gate != 0));
        switchSignal(g.sig_clock_envgate, false);
        kbdGatesEnvelopes = true;
    } else {
        switchSignal(g.sig_kbdgate_envgate, false);
        switchSignal(g.sig_lfo_envgate, false);
        switchSignal(g.sig_clock_envgate, true);
        kbdGatesEnvelopes = false;
    }
}

void Sorvelin_Instrument::applyKeyboardRepeat(int voiceIndex, float e)
{
    if (e >= 2.0f) {
        repeatMode = 0;
    } else if (e < 1.0f) {
        // Moved to this position the LFO starts its cycle again; set again
        // where it stands (automation holding it, a controller repeating its
        // value) it runs on. A load restarts it as it always has.
        if (repeatMode != 2 || applyingPatch)
            for (int v = 0; v <= voices; ++v)
                set_lfo_phase(shared_lfo(voice[v]), 0.0f);
        repeatMode = 2;
    } else {
        repeatMode = 1;
    }
    // While keys are held the repeat is the voices' whose keys are down: an
    // idle voice's would open its envelopes with no key-up left to stop it.
    const bool keyDown = voice_kbd_gate(voice[voiceIndex])->note_gate != 0;
    setLfoRepeat(voiceIndex, kbdGatesEnvelopes && (repeatMode == 2 || (repeatMode == 0 && keyDown)));
}

void Sorvelin_Instrument::applyKeyboardOverride(int voiceIndex, int vcoIndex, float e)
{
    static constexpr int kCoarse[3] = {5, 10, 17};
    static constexpr int kFine[3] = {6, 11, 18};
    synth_graph& g = voice[voiceIndex];
    vco* osc = voice_vco(g, vcoIndex);
    ukt_signal* keyboard = vco_keyboard_signal(g, vcoIndex);
    if (e > 0.5f) {
        osc->setrange(1);
        g.setAttenuation(keyboard, 1.0f);
    } else {
        // Thrown to the low-frequency position the VCO starts its cycle
        // again; set again where it stands (a host or controller repeating
        // the value) it runs on, or a VCO used as an LFO would restart mid-note.
        if (osc->getrange() != 2 || applyingPatch)
            osc->setPhase(0.0f);
        osc->setrange(2);
        // A cord into the jack may have been plugged from its other end,
        // which leaves this jack's own cord parameter at 0: ask the wiring.
        if (!g.kbd_jack_corded[vcoIndex])
            g.setAttenuation(keyboard, 0.0f);
    }
    osc->setinitcoursevoltage(static_cast<float>(parValues[kCoarse[vcoIndex]] * 10.0));
    osc->setinitfinevoltage(static_cast<float>(parValues[kFine[vcoIndex]] - 0.5));
}

void Sorvelin_Instrument::setParameterObject(int voiceIndex, int id, float e)
{
    if (voiceIndex < 0 || voiceIndex >= kNumVoices)
        return;
    synth_graph& g = voice[voiceIndex];
    auto ramp = [&g](ukt_signal* s, float target) { g.setAttenuation(s, target); };
    const double coarse = static_cast<double>(e) * 10.0;
    const double fine = static_cast<double>(e) - 0.5;
    switch (id) {
    case 2: ramp(g.sig_follower_in, e); break;
    case 3: ramp(g.sig_vco1_ring, e); break;
    case 4: ramp(g.sig_vco2_ring, e); break;
    case 5: voice_vco(g, 0)->setinitcoursevoltage(static_cast<float>(coarse)); break;
    case 6: voice_vco(g, 0)->setinitfinevoltage(static_cast<float>(fine)); break;
    case 7: ramp(g.sig_sh_vco1, e - 0.01f); break;
    case 8: ramp(g.sig_adsr_vco1, e - 0.01f); break;
    case 9: ramp(g.sig_vco2_vco1, e - 0.01f); break;
    case 10: voice_vco(g, 1)->setinitcoursevoltage(static_cast<float>(coarse)); break;
    case 11: voice_vco(g, 1)->setinitfinevoltage(static_cast<float>(fine)); break;
    case 12: voice_vco(g, 1)->setinitialpulsewidth(e); break;
    case 13: ramp(g.sig_sh_vco2, e - 0.01f); break;
    case 14: ramp(g.sig_adsr_vco2, e - 0.01f); break;
    case 15: ramp(g.sig_vco1_vco2, e - 0.01f); break;
    case 16: ramp(g.sig_noise_pwm, e); break;
    case 17: voice_vco(g, 2)->setinitcoursevoltage(static_cast<float>(coarse)); break;
    case 18: voice_vco(g, 2)->setinitfinevoltage(static_cast<float>(fine)); break;
    case 19: voice_vco(g, 2)->setinitialpulsewidth(e); break;
    case 20: ramp(g.sig_noise_vco3, e - 0.01f); break;
    case 21: ramp(g.sig_adsr_vco3, e - 0.01f); break;
    case 22: ramp(g.sig_vco2_vco3, e - 0.01f); break;
    case 23: voice_vcf(g)->setInitialCourseFreq(e * 10.0f); break;
    case 24: voice_vcf(g)->setInitialFineFreq(e); break;
    case 25: voice_vcf(g)->setInitialRes(e); break;
    case 26: ramp(g.sig_ring_vcf, e); break;
    case 27: ramp(g.sig_vco1_vcf, e); break;
    case 28: ramp(g.sig_vco2_vcf, e); break;
    case 29: ramp(g.sig_vco3_vcf, e); break;
    case 30: ramp(g.sig_noise_vcf, e); break;
    case 31: ramp(g.sig_adsr_vcf, e); break;
    case 32: ramp(g.sig_vco2_vcf_cv, e); break;
    case 33: setupEnvAttack(voice_adsr(g), e); break;
    case 34: setupEnvDecay(voice_adsr(g), e); break;
    case 35: setupEnvSustain(voice_adsr(g), e); break;
    case 36: setupEnvRelease(voice_adsr(g), e); break;
    case 37: setupEnvAttack(voice_ar(g), e); break;
    case 38: applyEnvelopeGateSource(voiceIndex, e); break;
    case 39: setupEnvRelease(voice_ar(g), e); break;
    case 40:
        // The knob reads 0 to 10 V; the VCA takes its initial gain as the
        // open fraction, 10 V fully open like 10 V at its CV input.
        setInitialGain(voice_vca(g), e * 0.1f);
        break;
    case 41: ramp(g.sig_vcf_vca, e); break;
    case 42: ramp(g.sig_ring_vca, -e); break;  // the ring modulator enters the VCA inverted
    case 43: ramp(g.sig_ar_vca, e); break;
    case 44: ramp(g.sig_adsr_vca, e); break;
    case 46:
        if (!g.insert1_patched)
            ramp(g.sig_vcf_mixer, e);
        ramp(g.sig_vcf_insert, e);
        break;
    case 47:
        if (!g.insert2_patched)
            ramp(g.sig_vca_mixer, e);
        ramp(g.sig_vca_insert, e);
        break;
    case 52: ramp(g.sig_vp1_minus10, e); break;
    case 53: ramp(g.sig_vp1_kbd, e); break;
    case 54: ramp(g.sig_vp2_plus10, e); break;
    case 55: setup_lag_processor(voice_lag(g), e); break;
    case 56: ramp(g.sig_noise_sh, e); break;
    case 57: setup_internal_clock(shared_clock(g), e); break;
    case 58: applyKeyboardOverride(voiceIndex, 0, e); break;
    case 59: applyKeyboardOverride(voiceIndex, 1, e); break;
    case 60: applyKeyboardOverride(voiceIndex, 2, e); break;
    case 61: {
        // setupRing also clears the modulator's filter memory: only a switch
        // that moves (or a load) does that, a repeated value would click.
        const int mode = e > 0.5f ? 1 : 2;
        if (voice_ring(g)->mode != mode || applyingPatch)
            setupRing(voice_ring(g), mode);
        break;
    }
    case 62: multipleTrigger = !(e > 0.5f); break;
    case 63: applyKeyboardRepeat(voiceIndex, e); break;
    case 64: {
        float octave = e < -0.1f ? -2.0f : (e < 1.9f ? 0.0f : 2.0f);
        set_offset_cv(voice_kbd_lower(g), octave);
        set_offset_cv(voice_kbd_upper(g), octave);
        break;
    }
    case 67:
        ramp(g.sig_lfo_kbd_lower, e - 0.01f);
        ramp(g.sig_lfo_kbd_upper, e - 0.01f);
        break;
    case 68:
        set_porta_time(voice_kbd_lower(g), e);
        set_porta_time(voice_kbd_upper(g), e);
        break;
    case 69: {
        int on = e < 0.5f ? 1 : 0;
        set_porta_on_off(voice_kbd_lower(g), on);
        set_porta_on_off(voice_kbd_upper(g), on);
        break;
    }
    case 70: set_gain(shared_audio_in(g, 1), e); break;
    case 71:
        set_pbend_cv(voice_kbd_lower(g), e);
        set_pbend_cv(voice_kbd_upper(g), e);
        break;
    case 72: ramp(g.sig_kbd_vcf, e); break;
    case 75:
        // A dropped voice takes the level back with it when it returns.
        if (droppedMixerGain[voiceIndex] >= 0.0f) {
            droppedMixerGain[voiceIndex] = e;
            break;
        }
        ramp(g.sig_mixer_output, e);
        ramp(g.sig_mixer_reverb, e);
        break;
    default:
        break;  // handled by setParameter, or only stored
    }
}
