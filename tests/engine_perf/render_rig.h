#pragma once

// The engine as the instrument's render loop drives it (shared modules, voice
// 0 clearing the frame flags, the other voices stepping their oscillators,
// then reverb, pan and the direct outputs), a set of playing configurations
// that reach every kind of route, and a digest of everything a render gives.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
#include "DSP/synth_graph.h"
#include "DSP/vca.h"
#include "DSP/vco.h"

namespace render_golden {

// FNV-1a over the bit patterns of the floats it is fed.
struct digest {
    std::uint64_t hash = 1469598103934665603ull;

    void add(std::uint32_t word)
    {
        for (int k = 0; k < 4; ++k) {
            hash ^= (word >> (8 * k)) & 0xFFu;
            hash *= 1099511628211ull;
        }
    }
    void add(float x)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        add(bits);
    }
};

inline std::uint32_t bits_of(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

struct rig {
    synth_globals globals;  // destroyed after the voices
    std::vector<std::unique_ptr<synth_graph>> voices;
    reverb* rv = nullptr;
    pan_control* pan = nullptr;
    audio_in* in1 = nullptr;
    audio_in* in2 = nullptr;
    audio_out* out_left = nullptr;
    audio_out* out_right = nullptr;
    long frame_number = 0;

    rig(int voice_count, float sample_rate)
    {
        for (int v = 0; v < voice_count; ++v) {
            voices.push_back(std::make_unique<synth_graph>());
            voices.back()->setupDefaultPatch(sample_rate, &globals);
        }
        for (auto& g : voices)
            g->proc_signal_setrate(g->mod_output, int(sample_rate));
        rv = static_cast<reverb*>(globals.reverb_rec->object);
        pan = static_cast<pan_control*>(globals.pan->object);
        in1 = static_cast<audio_in*>(globals.audio_in1->object);
        in2 = static_cast<audio_in*>(globals.audio_in2->object);
        out_left = static_cast<audio_out*>(globals.out_left->object);
        out_right = static_cast<audio_out*>(globals.out_right->object);
    }

    int count() const { return int(voices.size()); }
    synth_graph& voice(int v) { return *voices[size_t(v)]; }
    long at(double seconds) const { return long(seconds * double(rate)); }

    template <typename T>
    static T* object(synth_module* m)
    {
        return static_cast<T*>(m->object);
    }

    // A parameter change on every voice, at the fast speed of a patch load
    // or at the normal speed of a knob.
    void ramp_all(ukt_signal* synth_graph::*slot, float gain, bool fast = true)
    {
        for (auto& g : voices) {
            if (fast)
                g->setAttenuationSpeed(float(rate) / 40.0f);
            g->setAttenuation(g.get()->*slot, gain);
            g->setAttenuationSpeed(float(rate) / 4000.0f);
        }
    }
    // The instrument's instant switch of a signal (no ramp).
    void switch_all(ukt_signal* synth_graph::*slot, bool on)
    {
        for (auto& g : voices) {
            ukt_signal* s = g.get()->*slot;
            s->value = s->target = on ? 1.0f : 0.0f;
            s->muted = !on;
        }
    }
    void cord_all(const char (&a)[5], const char (&b)[5])
    {
        for (auto& g : voices)
            g->hookup(fourcc(a), fourcc(b));
    }
    void unplug_all(const char (&a)[5])
    {
        for (auto& g : voices)
            g->hookup(fourcc(a), 0);
    }

    void key(int v, float volts, bool on)
    {
        synth_graph& g = voice(v);
        if (on) {
            set_kbd_cv(object<kbd_cv>(g.mod_kbd_cv_lower), volts);
            set_kbd_cv(object<kbd_cv>(g.mod_kbd_cv_upper), volts);
            set_kbd_trigger(object<kbd_trigger>(g.mod_kbd_trigger));
        }
        set_kbd_gate(object<kbd_gate>(g.mod_kbd_gate), on ? 1 : 0);
    }

    // One frame; feeds the output, every voice's main output and the direct
    // output sums into d.
    void frame(float input_left, float input_right, digest& d, float* left_out)
    {
        setup_audio_in(in1, input_left);
        setup_audio_in(in2, input_right);
        globals.step_globals();
        synth_graph* graphs[MAX_WALK_LANES];
        float outputs[MAX_WALK_LANES];
        const int count = int(voices.size());
        for (int v = 0; v < count; ++v)
            graphs[v] = voices[size_t(v)].get();
        float left = synth_graph::run_frame(graphs, count, outputs);
        for (int v = 0; v < count; ++v)
            d.add(outputs[v]);
        const float dry = left * 0.1f;
        float right = 0.0f;
        rv->do_reverb_sample_stereo(&left, &right);
        left += dry * get_left_pan(pan);
        right += dry * get_right_pan(pan);
        d.add(do_audio_out(out_left, 0));
        d.add(do_audio_out(out_right, 0));
        left += do_audio_out(out_left, 0);
        right += do_audio_out(out_right, 0);
        d.add(left);
        d.add(right);
        *left_out = left;
        ++frame_number;
    }
};

// ---- Playing configurations --------------------------------------------------

// The three VCOs through the filter and the VCA, the envelopes on pitch,
// cut-off and the VCA, reverb and pan, as a patch load sets them.
inline void base_patch(rig& r)
{
    for (auto& gp : r.voices) {
        synth_graph& g = *gp;
        g.setAttenuationSpeed(float(rate) / 40.0f);
        for (ukt_signal* s : {g.sig_vco1_vcf, g.sig_vco2_vcf, g.sig_vco3_vcf})
            g.setAttenuation(s, 0.3f);
        g.setAttenuation(g.sig_vcf_vca, 1.0f);
        g.setAttenuation(g.sig_ar_vca, 1.0f);
        g.setAttenuation(g.sig_adsr_vca, 0.5f);
        g.setAttenuation(g.sig_adsr_vcf, 0.3f);
        g.setAttenuation(g.sig_vca_mixer, 0.8f);
        g.setAttenuation(g.sig_vca_insert, 0.8f);
        g.setAttenuation(g.sig_mixer_output, 1.0f);
        g.setAttenuation(g.sig_mixer_reverb, 1.0f);
        auto* filter = rig::object<UKT_Mk7_Filter>(g.mod_vcf);
        filter->setInitialCourseFreq(3.5f);
        filter->setInitialRes(0.6f);
        rig::object<vco>(g.mod_vco2)->setinitfinevoltage(0.01f);
        rig::object<vco>(g.mod_vco2)->setinitialpulsewidth(0.3f);
        rig::object<vco>(g.mod_vco3)->setinitcoursevoltage(-1.0f);
        auto* adsr = rig::object<envelope>(g.mod_adsr);
        setupEnvAttack(adsr, 0.004f);
        setupEnvDecay(adsr, 0.25f);
        setupEnvSustain(adsr, 5.0f);
        setupEnvRelease(adsr, 0.3f);
        auto* ar = rig::object<envelope>(g.mod_ar);
        setupEnvAttack(ar, 0.002f);
        setupEnvRelease(ar, 0.15f);
        g.setAttenuationSpeed(float(rate) / 4000.0f);
    }
    r.rv->set_left_level(0.5f);
    r.rv->set_right_level(0.4f);
    setup_pan_control(r.pan, 0.35f);
}

// A new note every 0.2 s on the next voice, released 0.15 s later.
inline void play_notes(rig& r, long n)
{
    const long step = r.at(0.2);
    const long hold = r.at(0.15);
    const float scale[] = {3.0f, 3.25f, 3.5833f, 3.8333f, 4.0f, 2.4167f, 4.25f};
    if (n % step == 0) {
        const long k = n / step;
        r.key(int(k % r.count()), scale[k % 7] + 0.0833f * float(k % 3), true);
    } else if (n % step == hold) {
        r.key(int((n / step) % r.count()), 0.0f, false);
    }
}

struct configuration {
    const char* name;
    int voices;
    float sample_rate;
    double seconds;
    void (*setup)(rig&);
    void (*events)(rig&, long frame);
    float (*input)(long frame, int channel);  // host audio input
};

inline float no_input(long, int) { return 0.0f; }

inline float two_tones(long n, int channel)
{
    constexpr double two_pi = 6.283185307179586;
    const double t = double(n) / double(rate);
    return channel == 0 ? float(0.5 * std::sin(two_pi * 220.0 * t)) : float(0.3 * std::sin(two_pi * 331.0 * t));
}

// Notes with pitch bend, portamento, knob ramps in flight and instant switches.
inline void notes_setup(rig& r)
{
    base_patch(r);
    for (auto& gp : r.voices) {
        synth_graph& g = *gp;
        g.setAttenuationSpeed(float(rate) / 40.0f);
        g.setAttenuation(g.sig_vco2_vcf_cv, 0.1f);
        g.setAttenuation(g.sig_noise_pwm, 0.2f);
        g.setAttenuationSpeed(float(rate) / 4000.0f);
    }
    rig::object<UKT_NoiseFilter>(r.globals.noise)->setGain(1.0f);
    auto* porta = rig::object<kbd_cv>(r.voice(1).mod_kbd_cv_lower);
    set_porta_on_off(porta, 1);
    set_porta_time(porta, 0.05f);
}

inline void notes_events(rig& r, long n)
{
    play_notes(r, n);
    if (n == r.at(0.9))
        set_pbend_cv(rig::object<kbd_cv>(r.voice(0).mod_kbd_cv_lower), 0.3f);
    if (n == r.at(1.1)) {
        for (auto& g : r.voices)
            rig::object<UKT_Mk7_Filter>(g->mod_vcf)->setInitialCourseFreq(5.5f);
        r.ramp_all(&synth_graph::sig_vco1_vcf, 0.6f, false);
        r.ramp_all(&synth_graph::sig_adsr_vco1, 0.05f, false);
    }
    if (n == r.at(1.4)) {
        for (auto& g : r.voices) {
            rig::object<UKT_Mk7_Filter>(g->mod_vcf)->setInitialRes(0.95f);
            setInitialGain(rig::object<vca>(g->mod_vca), 0.1f);
            rig::object<vco>(g->mod_vco1)->setinitcoursevoltage(0.5f);
        }
        r.switch_all(&synth_graph::sig_adsr_vco3, true);
    }
    if (n == r.at(1.8)) {
        r.switch_all(&synth_graph::sig_adsr_vco3, false);
        r.ramp_all(&synth_graph::sig_vco2_vcf, 0.0f, false);
        setup_pan_control(r.pan, 0.8f);
    }
}

// Patch cords: two feedback loops, both insert jacks, the direct outputs,
// the multiple, the electronic switch, the inverter, the envelope follower
// and the lag processor on the host's audio inputs.
inline void cords_setup(rig& r)
{
    base_patch(r);
    for (auto& gp : r.voices) {
        synth_graph& g = *gp;
        g.setAttenuationSpeed(float(rate) / 40.0f);
        g.setAttenuation(g.sig_ring_vcf, 0.2f);
        g.setAttenuation(g.sig_adsr_vco1, 0.05f);
        g.setAttenuation(g.sig_vcf_insert, 0.7f);
        g.setAttenuation(g.sig_ring_vca, 0.5f);
        g.setAttenuation(g.sig_vco1_ring, 1.0f);
        g.setAttenuation(g.sig_vco2_ring, 1.0f);
        g.setAttenuation(g.sig_noise_vcf, 0.2f);
        g.setAttenuation(g.sig_follower_in, 1.0f);
        g.setAttenuation(g.sig_sh_vco2, 0.1f);
        g.setAttenuationSpeed(float(rate) / 4000.0f);
        setup_lag_processor(rig::object<lag_processor>(g.mod_lag), 30.0f);
    }
    r.cord_all("pl65", "pl17");  // VCF output into its own ring input
    r.cord_all("pl68", "plg6");  // VCA output into VCO 1's pitch
    r.cord_all("pl69", "pl29");  // VCF insert into the VCA
    r.cord_all("pl70", "pl71");  // VCA insert to the left direct input
    r.cord_all("pl56", "pl75");  // ring modulator to the right direct input
    r.cord_all("pl53", "mlt1");  // audio in 2 into the multiple
    r.cord_all("mlt2", "pl21");  // and from it into the filter
    r.cord_all("pl43", "pl23");  // lag of the follower onto the cut-off
    r.cord_all("pl45", "plg9");  // voltage processor 1 onto VCO 2's pitch
    r.cord_all("pl58", "pl50");  // VCO 1 saw to switch A
    r.cord_all("pl62", "pl52");  // VCO 2 saw to switch B
    r.cord_all("pl51", "pl20");  // switch C into the filter
    setup_internal_clock(rig::object<internal_clock>(r.globals.clock), 0.01f);
}

inline void cords_events(rig& r, long n)
{
    play_notes(r, n);
    if (n == r.at(0.8)) {
        r.unplug_all("pl17");
        r.unplug_all("pl29");
        r.unplug_all("pl69");
    }
    if (n == r.at(1.1)) {
        r.cord_all("pl65", "pl18");  // VCF output into its VCO 1 input
        r.cord_all("pl69", "pl28");  // VCF insert into the VCA's VCF input
        r.unplug_all("pl51");
    }
    if (n == r.at(1.5)) {
        r.unplug_all("pl71");
        r.cord_all("pl51", "pl50");  // switch C becomes an input: mode 2
        r.cord_all("pl65", "pl51");
    }
}

// Noise, sample and hold, clock and LFO routes, the ring modulator, cross
// modulation of the VCOs, a low-range VCO, the external gate and the
// host-synchronised clock and LFO swapped in and out.
inline void modulation_setup(rig& r)
{
    base_patch(r);
    for (auto& gp : r.voices) {
        synth_graph& g = *gp;
        g.setAttenuationSpeed(float(rate) / 40.0f);
        g.setAttenuation(g.sig_noise_sh, 1.0f);
        g.setAttenuation(g.sig_sh_vco1, 0.3f);
        g.setAttenuation(g.sig_lfo_kbd_lower, 0.2f);
        g.setAttenuation(g.sig_lfo_kbd_upper, 0.2f);
        g.setAttenuation(g.sig_vco1_ring, 1.0f);
        g.setAttenuation(g.sig_vco2_ring, 1.0f);
        g.setAttenuation(g.sig_ring_vcf, 0.2f);
        g.setAttenuation(g.sig_noise_vco3, 0.05f);
        g.setAttenuation(g.sig_vco2_vco1, 0.2f);
        g.setAttenuation(g.sig_vco1_vco2, 0.1f);
        g.setAttenuation(g.sig_vco2_vco3, 0.1f);
        g.setAttenuation(g.sig_noise_vcf, 0.1f);
        g.setAttenuationSpeed(float(rate) / 4000.0f);
        rig::object<vco>(g.mod_vco3)->setrange(0);
        g.fix_kbdcv_vco(fourcc("pl13"), 0, false);
    }
    auto* noise = rig::object<UKT_NoiseFilter>(r.globals.noise);
    noise->setGain(1.0f);
    noise->setType(0.5f);
    setup_internal_clock(rig::object<internal_clock>(r.globals.clock), 0.05f);
    auto* l = rig::object<lfo>(r.globals.kbd_lfo);
    set_lfo_freq(l, 5.0f);
    set_lfo_delay(l, 0.1f);
}

inline void set_generators(rig& r, synth_module* synth_globals::*shared, generate_fn fn);

inline void modulation_events(rig& r, long n)
{
    play_notes(r, n);
    auto* l = rig::object<lfo>(r.globals.kbd_lfo);
    if (n % r.at(0.2) == 0)
        gate_lfo(l, 1);
    else if (n % r.at(0.2) == r.at(0.15))
        gate_lfo(l, 0);
    if (n == r.at(0.5)) {
        r.switch_all(&synth_graph::sig_clock_envgate, true);
        r.switch_all(&synth_graph::sig_kbdgate_envgate, false);
    }
    if (n == r.at(0.9)) {
        r.switch_all(&synth_graph::sig_clock_envgate, false);
        r.switch_all(&synth_graph::sig_lfo_envgate, true);
        for (auto& g : r.voices)
            setupRing(rig::object<ring_modulator>(g->mod_ring), 2);
    }
    if (n == r.at(1.3)) {
        r.switch_all(&synth_graph::sig_lfo_envgate, false);
        r.switch_all(&synth_graph::sig_kbdgate_envgate, true);
        set_generators(r, &synth_globals::clock, do_internal_clock_midi);
        set_generators(r, &synth_globals::kbd_lfo, lfo_generate_stub_midi);
        r.switch_all(&synth_graph::sig_lfo_envgate, true);
    }
    if (n >= r.at(1.3)) {
        const float beat = float(n - r.at(1.3)) / float(r.at(0.25));
        set_clock_value_midi(rig::object<internal_clock>(r.globals.clock), beat * 2.0f);
        set_square_midi(l, beat);
    }
    if (n == r.at(1.7)) {
        set_generators(r, &synth_globals::clock, do_internal_clock);
        set_generators(r, &synth_globals::kbd_lfo, lfo_generate_stub);
        r.switch_all(&synth_graph::sig_lfo_envgate, false);
        r.cord_all("pl48", "pl24");  // the clock as external gate
    }
}

inline const configuration configurations[] = {
    {"notes_48k", 4, 48000.0f, 2.2, notes_setup, notes_events, no_input},
    {"cords_48k", 3, 48000.0f, 2.0, cords_setup, cords_events, two_tones},
    {"modulation_44k1", 3, 44100.0f, 2.2, modulation_setup, modulation_events, no_input},
    {"notes_96k", 2, 96000.0f, 1.6, notes_setup, notes_events, no_input},
    {"cords_96k", 2, 96000.0f, 1.6, cords_setup, cords_events, two_tones},
};

// ---- Callback tracing ----------------------------------------------------------
// Every callback of every record can be replaced by a trampoline that feeds
// the call (kind, record, object, argument and result) into a digest before
// calling the original, so that the order and number of calls is checked.

struct call_trace {
    digest d;
    long calls = 0;
    std::unordered_map<const void*, int> object_ids;
    generate_fn generate[MAX_GRAPH_RECORDS] = {};
    set_fn set[MAX_GRAPH_RECORDS] = {};
    process_fn process[MAX_GRAPH_RECORDS] = {};

    int id(const void* object) const
    {
        auto it = object_ids.find(object);
        return it == object_ids.end() ? -1 : it->second;
    }
    void note(std::uint32_t kind, int index, const void* object, float argument, float result)
    {
        ++calls;
        d.add(kind);
        d.add(std::uint32_t(index));
        d.add(std::uint32_t(id(object)));
        d.add(argument);
        d.add(result);
    }
};

inline call_trace* active_trace = nullptr;

template <int I>
float traced_generate(void* o, int selector)
{
    const float y = active_trace->generate[I](o, selector);
    active_trace->note(1, I, o, float(selector), y);
    return y;
}
template <int I>
void traced_set(void* o, float cv)
{
    active_trace->set[I](o, cv);
    active_trace->note(2, I, o, cv, 0.0f);
}
template <int I>
float traced_process(void* o, float x)
{
    const float y = active_trace->process[I](o, x);
    active_trace->note(3, I, o, x, y);
    return y;
}

template <int... I>
constexpr auto trampolines(std::integer_sequence<int, I...>)
{
    struct table {
        generate_fn generate[sizeof...(I)];
        set_fn set[sizeof...(I)];
        process_fn process[sizeof...(I)];
    };
    return table{{traced_generate<I>...}, {traced_set<I>...}, {traced_process<I>...}};
}

inline constexpr auto trampoline_table = trampolines(std::make_integer_sequence<int, MAX_GRAPH_RECORDS>{});

// Installs the trampolines on every voice (all voices have the same
// callbacks per record index).
inline void install_trace(rig& r, call_trace& t)
{
    active_trace = &t;
    int next_id = 0;
    for (auto& gp : r.voices) {
        synth_graph& g = *gp;
        for (int i = 0; i < g.module_count; ++i) {
            if (g.objects[i] && !t.object_ids.count(g.objects[i]))
                t.object_ids[g.objects[i]] = next_id++;
            if (&g == r.voices[0].get()) {
                t.generate[i] = g.generate_cb[i];
                t.set[i] = g.set_cb[i];
                t.process[i] = g.process_cb[i];
            }
            if (g.generate_cb[i])
                g.generate_cb[i] = trampoline_table.generate[i];
            if (g.set_cb[i])
                g.set_cb[i] = trampoline_table.set[i];
            if (g.process_cb[i])
                g.process_cb[i] = trampoline_table.process[i];
        }
    }
}

// Swaps a shared module's generate callback on every voice, as the
// instrument does for host synchronisation (through the trace when tracing).
inline void set_generators(rig& r, synth_module* synth_globals::*shared, generate_fn fn)
{
    for (auto& g : r.voices) {
        synth_module* m = nullptr;
        for (int i = 0; i < g->module_count; ++i)
            if (g->objects[i] == (r.globals.*shared)->object)
                m = g->records[i];
        if (!m)
            continue;
        if (active_trace) {
            active_trace->generate[m->index] = fn;
            g->generate_cb[m->index] = trampoline_table.generate[m->index];
        } else {
            g->generate_cb[m->index] = fn;
        }
    }
}

// ---- Rendering -------------------------------------------------------------------

constexpr int PROBES = 16;

struct render_result {
    std::uint64_t hash = 0;
    std::uint32_t probes[PROBES] = {};  // left output at evenly spaced frames
    double rms = 0.0;
    std::uint64_t trace_hash = 0;
    long trace_calls = 0;
};

inline render_result render(const configuration& c, bool traced)
{
    rig r(c.voices, c.sample_rate);
    call_trace trace;
    if (traced)
        install_trace(r, trace);
    c.setup(r);
    const long frames = r.at(c.seconds);
    const long probe_step = frames / PROBES;
    digest d;
    render_result result;
    double energy = 0.0;
    for (long n = 0; n < frames; ++n) {
        c.events(r, n);
        float left = 0.0f;
        r.frame(c.input(n, 0), c.input(n, 1), d, &left);
        energy += double(left) * double(left);
        if (n % probe_step == probe_step - 1 && n / probe_step < PROBES)
            result.probes[n / probe_step] = bits_of(left);
    }
    active_trace = nullptr;
    result.hash = d.hash;
    result.rms = std::sqrt(energy / double(frames));
    result.trace_hash = trace.d.hash;
    result.trace_calls = trace.calls;
    return result;
}

}  // namespace render_golden
