// The default patch: the voice's module records, the normalled routings of
// the front panel (each tagged with the jack that overrides it) and the
// output sockets that patch cords start from.
#include "synth_graph.h"

#include <cstring>

#include "UKT_Mk7_Filter.h"
#include "UKT_NoiseFilter.h"
#include "electronic_switch.h"
#include "envelope.h"
#include "envelope_follower.h"
#include "internal_clock.h"
#include "keyboard.h"
#include "lag_processor.h"
#include "lfo.h"
#include "pan_control.h"
#include "reverb.h"
#include "ring_modulator.h"
#include "sample_hold.h"
#include "simple_modules.h"
#include "vca.h"
#include "vco.h"

namespace {

using module_slot = synth_module* synth_graph::*;
using signal_slot = ukt_signal* synth_graph::*;

// One row of the voice's record table. setupDefaultPatch passes name, type and number to
// createNewSynthModule and stores the returned record through slot.
struct record_spec {
    // A label, not a key: three rows are called "Electronic Switch 1" and are told apart by type
    // and slot.
    const char* name;
    // Picks the case in createNewSynthModule, so it decides both which object is built and whether
    // the record owns it or borrows one from an earlier row.
    int type;
    // A pointer to member rather than an address, so one constant table serves every graph; each
    // graph resolves it with this->*.
    module_slot slot;
    int number;  // VCO number
};

// The voice's own records, in index order 0 to 31.
const record_spec own_records[] = {
    {"OUTPUT", 12, &synth_graph::mod_output, 0},
    {"VCO 1", 1, &synth_graph::mod_vco1, 1},
    {"VCO 2", 1, &synth_graph::mod_vco2, 2},
    {"VCO2 PW", 21, &synth_graph::mod_vco2_pw, 0},
    {"VCO 3", 1, &synth_graph::mod_vco3, 3},
    {"ADSR 1", 6, &synth_graph::mod_adsr, 0},
    {"AR 1", 8, &synth_graph::mod_ar, 0},
    {"ADSR Trigger1", 28, &synth_graph::mod_adsr_trigger, 0},
    {"AR Trigger 1", 29, &synth_graph::mod_ar_trigger, 0},
    {"VCF 1", 2, &synth_graph::mod_vcf, 0},
    {"VCA 1", 3, &synth_graph::mod_vca, 0},
    {"VCA 1 Expl", 36, &synth_graph::mod_vca_expl, 0},
    {"Ring Modulator", 5, &synth_graph::mod_ring, 0},
    {"Ring Modulator In A", 37, &synth_graph::mod_ring_in_a, 0},
    {"Ring Modulator In B", 38, &synth_graph::mod_ring_in_b, 0},
    {"Mixer 1", 13, &synth_graph::mod_mixer, 0},
    {"Insert 1", 39, &synth_graph::mod_insert1, 0},
    {"Insert2", 39, &synth_graph::mod_insert2, 0},
    {"Multiple 1", 32, &synth_graph::mod_multiple, 0},
    {"Electronic Switch 1", 33, &synth_graph::mod_eswitch_a, 0},
    {"Electronic Switch 1", 34, &synth_graph::mod_eswitch_b, 0},
    {"Electronic Switch 1", 35, &synth_graph::mod_eswitch_c, 0},
    {"Envelope Follower 1", 18, &synth_graph::mod_env_follower, 0},
    {"Keyboard Lower CV", 20, &synth_graph::mod_kbd_cv_lower, 0},
    {"Keyboard Upper CV", 20, &synth_graph::mod_kbd_cv_upper, 0},
    {"Keyboard Gate", 25, &synth_graph::mod_kbd_gate, 0},
    {"Envelope Gate", 30, &synth_graph::mod_env_gate, 0},
    {"Keyboard Trigger", 26, &synth_graph::mod_kbd_trigger, 0},
    {"Inverter 1", 22, &synth_graph::mod_inverter1, 0},
    {"Inverter 2", 22, &synth_graph::mod_inverter2, 0},
    {"Lag Processor", 24, &synth_graph::mod_lag, 0},
    {"Sample and Hold", 10, &synth_graph::mod_sample_hold, 0},
};

// One row per module that all graphs with the same synth_globals share. The object is built once,
// then each graph enters a record of its own that points to it.
struct shared_spec {
    const char* name;
    int type;
    // Two destinations: global holds the one shared record in synth_globals, while slot holds this
    // graph's record of the same object.
    synth_module* synth_globals::*global;
    module_slot slot;
    // Read for type 23 alone, where it becomes the constant output: -10 gives new_voltage(-10.0f).
    // Other types ignore it.
    int volts;
};

// The shared modules in creation order; the voice's records of them follow
// the index order of the second list.
const shared_spec shared_creation[] = {
    {"Plus 10 Volts", 23, &synth_globals::plus10, &synth_graph::mod_plus10, 10},
    {"Minus 10 Volts", 23, &synth_globals::minus10, &synth_graph::mod_minus10, -10},
    {"Zero 0 Volts", 23, &synth_globals::zero, &synth_graph::mod_zero, 0},
    {"Keyboard LFO", 27, &synth_globals::kbd_lfo, &synth_graph::mod_lfo, 0},
    {"Audio In 1", 15, &synth_globals::audio_in1, &synth_graph::mod_audio_in1, 0},
    {"Audio In 2", 15, &synth_globals::audio_in2, &synth_graph::mod_audio_in2, 0},
    {"Pan Control 1", 17, &synth_globals::pan, &synth_graph::mod_pan, 0},
    {"Noise Generator", 9, &synth_globals::noise, &synth_graph::mod_noise, 0},
    {"Interal Clock 1", 14, &synth_globals::clock, &synth_graph::mod_clock, 0},
    {"Reverb 1", 19, &synth_globals::reverb_rec, &synth_graph::mod_reverb, 0},
    {"Left Input", 31, &synth_globals::out_left, &synth_graph::mod_out_left, 0},
    {"Right Input", 31, &synth_globals::out_right, &synth_graph::mod_out_right, 0},
};

// Indices into shared_creation, in the voice's record order 32 to 43.
const int shared_record_order[] = {3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11};

// These two names fill the cv column of normalled_signals, where a bare true or false would be
// hard to read across a long row.
constexpr bool CV = true;
constexpr bool AUDIO = false;

// One normalled connection. For example, sig_vco1_vcf joins mod_vco1, selector 4, to mod_vcf as
// audio with gain 0, under jack pl18.
struct signal_spec {
    signal_slot slot;
    // Not unique: pl32 tags both sig_vcf_mixer and sig_vcf_insert, and elfo tags two LFO signals,
    // so a lookup by jack has to expect several signals. JACK_NONE marks a connection that no jack
    // overrides.
    jack_id_t jack;
    module_slot source;
    // Tells apart the outputs of one source: mod_vco2 reaches mod_vcf with selector 6 as audio and
    // with selector 1 as CV. Only VCO and LFO rows use a value other than 0.
    int selector;
    module_slot dest;
    bool cv;
    // Either 0 or 1 in this table. A row with 0 still creates its signal and fills its slot; it
    // just starts without level.
    float gain;
};

using G = synth_graph;

// The 69 normalled signals in creation order.
const signal_spec normalled_signals[] = {
    {&G::sig_vco1_vcf, fourcc("pl18"), &G::mod_vco1, 4, &G::mod_vcf, AUDIO, 0},
    {&G::sig_vco2_vcf, fourcc("pl19"), &G::mod_vco2, 6, &G::mod_vcf, AUDIO, 0},
    {&G::sig_vco3_vcf, fourcc("pl20"), &G::mod_vco3, 2, &G::mod_vcf, AUDIO, 0},
    {&G::sig_noise_vcf, fourcc("pl21"), &G::mod_noise, 0, &G::mod_vcf, AUDIO, 0},
    {&G::sig_ring_vcf, fourcc("pl17"), &G::mod_ring, 0, &G::mod_vcf, AUDIO, 0},
    {&G::sig_noise_sh, fourcc("pl49"), &G::mod_noise, 0, &G::mod_sample_hold, AUDIO, 0},
    {&G::sig_vco1_ring, fourcc("plg2"), &G::mod_vco1, 2, &G::mod_ring_in_a, AUDIO, 0},
    {&G::sig_vco2_ring, fourcc("plg3"), &G::mod_vco2, 1, &G::mod_ring_in_b, AUDIO, 0},
    {&G::sig_ring_in_a, JACK_NONE, &G::mod_ring_in_a, 0, &G::mod_ring, AUDIO, 1},
    {&G::sig_ring_in_b, JACK_NONE, &G::mod_ring_in_b, 0, &G::mod_ring, AUDIO, 1},
    {&G::sig_vcf_vca, fourcc("pl28"), &G::mod_vcf, 0, &G::mod_vca, AUDIO, 0},
    {&G::sig_ring_vca, fourcc("pl29"), &G::mod_ring, 0, &G::mod_vca, AUDIO, 0},
    {&G::sig_follower_in, fourcc("plg1"), &G::mod_audio_in1, 0, &G::mod_env_follower, AUDIO, 0},
    {&G::sig_vcf_mixer, fourcc("pl32"), &G::mod_vcf, 0, &G::mod_mixer, AUDIO, 0},
    {&G::sig_vca_mixer, fourcc("pl33"), &G::mod_vca, 0, &G::mod_mixer, AUDIO, 0},
    {&G::sig_vcf_insert, fourcc("pl32"), &G::mod_vcf, 0, &G::mod_insert1, AUDIO, 0},
    {&G::sig_vca_insert, fourcc("pl33"), &G::mod_vca, 0, &G::mod_insert2, AUDIO, 0},
    {&G::sig_mixer_reverb, fourcc("pl34"), &G::mod_mixer, 0, &G::mod_reverb, AUDIO, 1},
    {&G::sig_mixer_output, fourcc("pl72"), &G::mod_mixer, 0, &G::mod_output, AUDIO, 1},
    {&G::sig_left_direct, fourcc("pl71"), &G::mod_zero, 0, &G::mod_out_left, AUDIO, 1},
    {&G::sig_right_direct, fourcc("pl75"), &G::mod_zero, 0, &G::mod_out_right, AUDIO, 1},
    {&G::sig_mlt1, fourcc("mlt1"), &G::mod_zero, 0, &G::mod_multiple, AUDIO, 1},
    {&G::sig_mlt2, fourcc("mlt2"), &G::mod_zero, 0, &G::mod_multiple, AUDIO, 1},
    {&G::sig_mlt3, fourcc("mlt3"), &G::mod_zero, 0, &G::mod_multiple, AUDIO, 1},
    {&G::sig_mlt4, fourcc("mlt4"), &G::mod_zero, 0, &G::mod_multiple, AUDIO, 1},
    {&G::sig_eswitch_a, fourcc("pl50"), &G::mod_zero, 0, &G::mod_eswitch_a, AUDIO, 1},
    {&G::sig_eswitch_b, fourcc("pl52"), &G::mod_zero, 0, &G::mod_eswitch_b, AUDIO, 1},
    {&G::sig_eswitch_c, fourcc("pl51"), &G::mod_zero, 0, &G::mod_eswitch_c, AUDIO, 1},
    {&G::sig_vp1_minus10, fourcc("pl36"), &G::mod_minus10, 0, &G::mod_inverter1, AUDIO, 1},
    {&G::sig_vp1_kbd, fourcc("pl37"), &G::mod_kbd_cv_lower, 0, &G::mod_inverter1, AUDIO, 1},
    {&G::sig_vp1_in1, fourcc("pl40"), &G::mod_zero, 0, &G::mod_inverter1, AUDIO, 1},
    {&G::sig_vp1_in2, fourcc("pl41"), &G::mod_zero, 0, &G::mod_inverter1, AUDIO, 1},
    {&G::sig_vp2_plus10, fourcc("pl38"), &G::mod_plus10, 0, &G::mod_inverter2, AUDIO, 1},
    {&G::sig_vp2_in, fourcc("pl42"), &G::mod_zero, 0, &G::mod_inverter2, AUDIO, 1},
    {&G::sig_lag_in, fourcc("pl39"), &G::mod_env_follower, 0, &G::mod_lag, AUDIO, 1},
    {&G::sig_vco2_vcf_cv, fourcc("pl25"), &G::mod_vco2, 1, &G::mod_vcf, CV, 0},
    {&G::sig_kbd_vcf, fourcc("pl22"), &G::mod_kbd_cv_lower, 0, &G::mod_vcf, CV, 1},
    {&G::sig_kbd_vco1, fourcc("plg5"), &G::mod_kbd_cv_lower, 0, &G::mod_vco1, CV, 1},
    {&G::sig_kbd_vco2, fourcc("plg8"), &G::mod_kbd_cv_lower, 0, &G::mod_vco2, CV, 1},
    {&G::sig_kbd_vco3, fourcc("pl13"), &G::mod_kbd_cv_lower, 0, &G::mod_vco3, CV, 1},
    {&G::sig_adsr_vcf, fourcc("pl23"), &G::mod_adsr, 0, &G::mod_vcf, CV, 0},
    {&G::sig_adsr_vco1, fourcc("plg6"), &G::mod_adsr, 0, &G::mod_vco1, CV, 0},
    {&G::sig_adsr_vco2, fourcc("pl10"), &G::mod_adsr, 0, &G::mod_vco2, CV, 0},
    {&G::sig_adsr_vco3, fourcc("pl15"), &G::mod_adsr, 0, &G::mod_vco3, CV, 0},
    {&G::sig_noise_vco3, fourcc("pl14"), &G::mod_noise, 0, &G::mod_vco3, CV, 0},
    {&G::sig_vco2_vco1, fourcc("plg7"), &G::mod_vco2, 1, &G::mod_vco1, CV, 0},
    {&G::sig_vco2_vco3, fourcc("pl16"), &G::mod_vco2, 1, &G::mod_vco3, CV, 0},
    {&G::sig_vco1_vco2, fourcc("pl11"), &G::mod_vco1, 4, &G::mod_vco2, CV, 0},
    {&G::sig_sh_vco1, fourcc("plg4"), &G::mod_sample_hold, 0, &G::mod_vco1, CV, 0},
    {&G::sig_sh_vco2, fourcc("plg9"), &G::mod_sample_hold, 0, &G::mod_vco2, CV, 0},
    {&G::sig_noise_pwm, fourcc("pl12"), &G::mod_noise, 0, &G::mod_vco2_pw, CV, 0},
    {&G::sig_pwm_vco2, JACK_NONE, &G::mod_vco2_pw, 0, &G::mod_vco2, CV, 1},
    {&G::sig_ar_vca, fourcc("pl31"), &G::mod_ar, 0, &G::mod_vca, CV, 0},
    {&G::sig_adsr_vca, fourcc("pl30"), &G::mod_adsr, 0, &G::mod_vca_expl, CV, 0},
    {&G::sig_expl_vca, JACK_NONE, &G::mod_vca_expl, 0, &G::mod_vca, CV, 1},
    {&G::sig_clock_sh, fourcc("pl46"), &G::mod_clock, 0, &G::mod_sample_hold, CV, 1},
    {&G::sig_clock_eswitch, JACK_NONE, &G::mod_clock, 0, &G::mod_eswitch_c, CV, 1},
    {&G::sig_a_to_c, JACK_NONE, &G::mod_eswitch_a, 0, &G::mod_eswitch_c, CV, 0},
    {&G::sig_b_to_c, JACK_NONE, &G::mod_eswitch_b, 0, &G::mod_eswitch_c, CV, 0},
    {&G::sig_c_to_a, JACK_NONE, &G::mod_eswitch_c, 0, &G::mod_eswitch_a, AUDIO, 0},
    {&G::sig_c_to_b, JACK_NONE, &G::mod_eswitch_c, 0, &G::mod_eswitch_b, AUDIO, 0},
    {&G::sig_envgate_ar, JACK_NONE, &G::mod_env_gate, 0, &G::mod_ar, CV, 1},
    {&G::sig_envgate_adsr, JACK_NONE, &G::mod_env_gate, 0, &G::mod_adsr, CV, 1},
    {&G::sig_kbdgate_envgate, JACK_NONE, &G::mod_kbd_gate, 0, &G::mod_env_gate, CV, 1},
    {&G::sig_ext_gate, fourcc("pl24"), &G::mod_zero, 0, &G::mod_kbd_gate, CV, 0},
    {&G::sig_lfo_envgate, JACK_NONE, &G::mod_lfo, 4, &G::mod_env_gate, CV, 0},
    {&G::sig_clock_envgate, fourcc("pl26"), &G::mod_clock, 0, &G::mod_env_gate, CV, 0},
    {&G::sig_lfo_kbd_lower, fourcc("elfo"), &G::mod_lfo, 1, &G::mod_kbd_cv_lower, CV, 0},
    {&G::sig_lfo_kbd_upper, fourcc("elfo"), &G::mod_lfo, 1, &G::mod_kbd_cv_upper, CV, 0},
};
// Adding or removing a row stops the build until this count is changed too, so a row cannot get
// lost unnoticed in an edit.
static_assert(sizeof normalled_signals / sizeof normalled_signals[0] == 69);

// One output a patch cord can start from. Several sockets may name the same output: mlt1 to mlt4
// all lead to mod_multiple with selector 0.
struct socket_spec {
    jack_id_t jack;
    module_slot module;
    int selector;
};

// Output sockets in registration order.
const socket_spec output_sockets[] = {
    {fourcc("pl58"), &G::mod_vco1, 2},         {fourcc("pl57"), &G::mod_vco1, 4},
    {fourcc("v1si"), &G::mod_vco1, 1},         {fourcc("pl60"), &G::mod_vco2, 5},
    {fourcc("pl59"), &G::mod_vco2, 1},         {fourcc("pl62"), &G::mod_vco2, 2},
    {fourcc("pl61"), &G::mod_vco2, 6},         {fourcc("pl64"), &G::mod_vco3, 2},
    {fourcc("pl63"), &G::mod_vco3, 6},         {fourcc("v3si"), &G::mod_vco3, 1},
    {fourcc("pl54"), &G::mod_audio_in1, 0},    {fourcc("pl53"), &G::mod_audio_in2, 0},
    {fourcc("pl56"), &G::mod_ring, 0},         {fourcc("pl65"), &G::mod_vcf, 0},
    {fourcc("pl67"), &G::mod_adsr, 0},         {fourcc("pl66"), &G::mod_ar, 0},
    {fourcc("pl68"), &G::mod_vca, 0},          {fourcc("pl35"), &G::mod_noise, 0},
    {fourcc("pl47"), &G::mod_sample_hold, 0},  {fourcc("pl55"), &G::mod_env_follower, 0},
    {fourcc("pl69"), &G::mod_insert1, 0},      {fourcc("pl70"), &G::mod_insert2, 0},
    {fourcc("pl45"), &G::mod_inverter1, 0},    {fourcc("pl44"), &G::mod_inverter2, 0},
    {fourcc("pl43"), &G::mod_lag, 0},          {fourcc("kbcv"), &G::mod_kbd_cv_lower, 0},
    {fourcc("ucv2"), &G::mod_kbd_cv_upper, 0}, {fourcc("ucv1"), &G::mod_kbd_cv_upper, 0},
    {fourcc("pl24"), &G::mod_env_gate, 0},     {fourcc("pl27"), &G::mod_kbd_trigger, 0},
    {fourcc("pl48"), &G::mod_clock, 0},        {fourcc("lfo1"), &G::mod_lfo, 5},
    {fourcc("lfo2"), &G::mod_lfo, 4},          {fourcc("lfo3"), &G::mod_lfo, 1},
    {fourcc("pl76"), &G::mod_reverb, 0},       {fourcc("mlt1"), &G::mod_multiple, 0},
    {fourcc("mlt2"), &G::mod_multiple, 0},     {fourcc("mlt3"), &G::mod_multiple, 0},
    {fourcc("mlt4"), &G::mod_multiple, 0},     {fourcc("pl50"), &G::mod_eswitch_a, 0},
    {fourcc("pl52"), &G::mod_eswitch_b, 0},    {fourcc("pl51"), &G::mod_eswitch_c, 0},
};
static_assert(sizeof output_sockets / sizeof output_sockets[0] == 42);

// Gives the object of a record made earlier, so that a second record can point to it. A null
// record yields a null object, which is what a row placed before its base module would get.
void* shared_object_of(const synth_module* m)
{
    return m ? m->object : nullptr;
}

}  // namespace

// Builds the graph in order of dependence: rate, shared state, own records, shared records,
// signals, sockets. The rate is truncated to an integer and set first, because the constructors
// below read it. globals_ptr must point to a synth_globals that outlives this graph, since the
// graph keeps pointers into it.
void synth_graph::setupDefaultPatch(float r, void* globals_ptr)
{
    ::rate = int(r);
    // Placed ahead of the check below, so a repeated call resets the speed as well.
    attenuation_speed = NORMAL_RAMP_SPEED;
    // A nonzero record count is the sign that the tables have already been run.
    if (module_count != 0) {
        // Already built: a second set-up would duplicate every record. Only
        // follow the new rate.
        proc_signal_setrate(mod_output, ::rate);
        // Leaving here keeps the insert and jack flags as they stand and avoids taking a second
        // state lane for the same graph.
        return;
    }
    insert1_patched = 0;
    insert2_patched = 0;
    for (bool& corded : kbd_jack_corded)
        corded = false;

    auto* globals = static_cast<synth_globals*>(globals_ptr);
    use_walk_state(&globals->walk_state);
    value_changes = &globals->value_changes;
    // The first graph allocates the rows; later ones find them here and share them. synth_globals
    // keeps ownership and the graph holds a plain pointer.
    if (!globals->state_rows)
        globals->state_rows = std::make_unique<voice_state_rows>();
    // Must come before the own records, as the filter and both envelopes receive their rows and
    // lane when constructed. Once the lanes run out, this graph takes none, and a null row pointer
    // makes an envelope allocate its own rows.
    if (globals->state_lanes_taken < phasor_rows::LANES) {
        state_rows = globals->state_rows.get();
        // The old count is the lane: the first graph gets lane 0 and leaves the count at 1.
        state_lane = globals->state_lanes_taken++;
    }
    // The noise pointer stands for the whole set: while it is null, no graph has built the shared
    // modules yet. Later graphs skip this block and reuse them.
    if (globals->noise == nullptr) {
        for (const shared_spec& s : shared_creation)
            globals->*s.global = createNewGlobalModuleObject(s.name, s.type, JACK_NONE, s.volts);
        // Called once per synth_globals, after the loop has filled each of the shared pointers.
        globals->link_stepped();
    }

    // Each result is stored before the next row runs, and borrowing rows rely on that. Row 2 sets
    // mod_vco2, then row 3, "VCO2 PW", takes its object. Keep such rows after their base module.
    for (const record_spec& rec : own_records)
        this->*rec.slot = createNewSynthModule(rec.name, rec.type, JACK_NONE, rec.number);
    // Taken before the shared records are added, so it marks the border: 0 to 31 belong to the
    // voice, and records from 32 on point to shared objects.
    own_count = module_count;

    // The first index is 3, so the keyboard LFO gets record 32 although it was created fourth;
    // plus, minus and zero volts follow as 33 to 35.
    for (int k : shared_record_order) {
        const shared_spec& s = shared_creation[k];
        this->*s.slot = addGlobalSynthModule(globals->*s.global, s.name, s.type, JACK_NONE, s.volts);
    }

    // Every source and dest slot must be filled by now, as the pointers are read here and not
    // looked up again later in this function.
    for (const signal_spec& s : normalled_signals) {
        synth_module* source = this->*s.source;
        synth_module* dest = this->*s.dest;
        // The cv flag only chooses the connecting function; both take the same arguments.
        this->*s.slot = s.cv ? connect_cv_modules(source, dest, s.jack, s.gain, s.selector, true)
                             : connect_audio_modules(source, dest, s.jack, s.gain, s.selector, true);
    }

    // Needs the finished records too, since each socket is registered with the module pointer
    // itself.
    for (const socket_spec& o : output_sockets)
        add_unconnected_socket(o.jack, o.selector, this->*o.module);
    link_frame();
}

// Builds the object for a type, or borrows one, and enters the record in this graph. The jack
// argument is ignored, and number matters to type 1 alone.
synth_module* synth_graph::createNewSynthModule(const char* name, int type, jack_id_t, int number)
{
    void* object = nullptr;
    // Cleared for borrowed objects, so that just one record answers for each object.
    bool owns = true;
    switch (type) {
    case 1: object = new vco(number, 0.0f, 1, ::rate, this); break;
    case 2:
        object = new UKT_Mk7_Filter(float(::rate), this, state_rows ? &state_rows->filter : nullptr, state_lane);
        break;
    case 3: object = newVCA(this, 0.0f); break;
    case 5: object = newRingMod(1); break;
    case 6:
        // Attack, decay, sustain in volts, release; times are in seconds. At 44100 Hz the 0.01 s
        // attack spans 441 frames, giving a coefficient of (1 - 2/441)^2, about 0.99095.
        object = newEnvelope(6, 0.01f, 0.5f, 7.0f, 0.2f, state_rows ? &state_rows->adsr : nullptr, state_lane);
        break;
    case 8:
        // The AR stepping uses only the attack and release coefficients, so the 0.5 s decay and 10
        // V sustain do not shape its level.
        object = newEnvelope(8, 0.01f, 0.5f, 10.0f, 0.2f, state_rows ? &state_rows->ar : nullptr, state_lane);
        break;
    case 10: object = newSampleAndHold(); break;
    case 13: object = newMixer(); break;
    case 18: object = new_envelope_follower(); break;
    case 20: object = new_kbd_cv(this); break;
    case 22: object = new_inverter(); break;
    case 24: object = new_lag_processor(float(::rate)); break;
    case 25: object = new_kbd_gate(); break;
    case 26: object = new_kbd_trigger(); break;
    case 30: object = new_env_gate(); break;
    case 32: object = newMultiple(); break;
    // Starts in mode 0, in which its three plugs return silence until set_switch_mode gives a
    // direction.
    case 33: object = newElectronic_switch(); break;
    case 39: object = newInsert(); break;
    // Extra inputs or outputs of a module made just before.
    case 21: object = shared_object_of(mod_vco2), owns = false; break;
    case 28: object = shared_object_of(mod_adsr), owns = false; break;
    case 29: object = shared_object_of(mod_ar), owns = false; break;
    // Jacks B and C must share the object of A, because the switch passes audio between jacks
    // through the inputs stored in it.
    case 34:
    case 35: object = shared_object_of(mod_eswitch_a), owns = false; break;
    case 36: object = shared_object_of(mod_vca), owns = false; break;
    case 37:
    case 38: object = shared_object_of(mod_ring), owns = false; break;
    // An unknown type also lands here and gets a record with a null object, without any error.
    default: owns = false; break;  // OUTPUT has no object
    }
    return enter_record(name, type, object, owns);
}

// Makes a record that lives in synth_globals. It does not go through enter_record, so module_count
// stays unchanged; each graph adds its own entry with addGlobalSynthModule.
synth_module* synth_graph::createNewGlobalModuleObject(const char* name, int type, jack_id_t, int volts)
{
    void* object = nullptr;
    switch (type) {
    // Noise, audio in, pan and reverb are handed the graph that happens to build the shared set,
    // which is the first one set up.
    case 9: object = new UKT_NoiseFilter(float(::rate), this); break;
    case 14: object = new_internal_clock(0.5f); break;
    case 15: object = new_audio_in(this); break;
    case 17: object = new_pan_control(this); break;
    case 19: {
        auto* room = new reverb(0.5f, 0.5f, 1.0f / 3.0f, 0.0f, 1.0f, this);
        // Its delay lines start at their 44.1 kHz lengths: an engine made at
        // another rate would otherwise keep them until told a new one.
        room->set_samplerate(float(::rate));
        object = room;
        break;
    }
    case 23: object = new_voltage(float(volts)); break;
    case 27: object = new_lfo(float(::rate)); break;
    case 31: object = new_audio_out(); break;
    default: break;
    }
    auto* m = new synth_module;
    // A name too long for the array is cut, and its last byte is not written here.
    std::strncpy(m->name, name, sizeof m->name - 1);
    m->type = type;
    m->object = object;
    return m;
}

// Enters a record for an object that already exists. The false marks it as not owned, as other
// graphs use the same object. shared must not be null.
synth_module* synth_graph::addGlobalSynthModule(synth_module* shared, const char* name, int type, jack_id_t, int)
{
    return enter_record(name, type, shared->object, false);
}
