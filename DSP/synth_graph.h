#pragma once

#include <cstring>
#include <memory>

#include "compiled_walk.h"
#include "UKT_Mk7_Filter.h"
#include "envelope.h"
#include "minblep.h"
#include "phasor.h"
#include "pull_plan.h"
#include "rate.h"
#include "ukt_signal.h"

class vco;
class UKT_Mk7_Filter;
class reverb;
struct kbd_trigger;
struct audio_out;
struct internal_clock;
struct lfo;
class UKT_NoiseFilter;

// Key sentinels: a lower note above every MIDI note and an upper note below
// them all mean no key held.
constexpr int NO_LOWER_NOTE = 129;
constexpr int NO_UPPER_NOTE = -1;

// Per-voice keyboard state kept for the instrument (hold pedal and the notes
// that each keyboard CV holds). The engine only initialises it.
struct VoiceKeyboardState {
    bool pedalDown = false;
    bool pedalPressed = false;
    bool pedalReleased = false;
    int upperNote = NO_UPPER_NOTE;
    int lowerNote = NO_LOWER_NOTE;
    int lastNote = 0;
    bool keyHeld = false;
    // The keys of the voice's own channel still down, oldest first (voice per
    // channel): a key-up sounds the latest one left, as a mono keyboard does.
    static constexpr int kMaxKeys = 128;
    unsigned char channelKeys[kMaxKeys] = {};
    int channelKeyCount = 0;

    void pressChannelKey(int note)
    {
        liftChannelKey(note);
        if (channelKeyCount < kMaxKeys)
            channelKeys[channelKeyCount++] = static_cast<unsigned char>(note);
    }
    // False when the key was not down on this channel.
    bool liftChannelKey(int note)
    {
        for (int i = 0; i < channelKeyCount; ++i) {
            if (channelKeys[i] != note)
                continue;
            for (int j = i + 1; j < channelKeyCount; ++j)
                channelKeys[j - 1] = channelKeys[j];
            --channelKeyCount;
            return true;
        }
        return false;
    }
    int latestChannelKey() const { return channelKeyCount > 0 ? channelKeys[channelKeyCount - 1] : -1; }
    bool holdsChannelKey(int note) const
    {
        for (int i = 0; i < channelKeyCount; ++i)
            if (channelKeys[i] == note)
                return true;
        return false;
    }
};

// Rows of the moving state of several voices' VCOs 1 to 3 (the phasors,
// pulses and sawtooths, one set per VCO number), filters and envelopes.
struct voice_state_rows {
    phasor_rows phasors[3];
    pulse_rows pulses[3];
    saw_rows saws[3];
    frame_flag_rows vco_flags[3];
    filter_rows filter;
    envelope_rows ar;
    envelope_rows adsr;
};

// Counts what may change, between two frames, whether voices' recorded
// walks and programs still hold, besides the frames' own steps: pulls made
// outside the lanes, flags written from outside, new records and inputs.
// The voices of one engine share one (in its synth_globals), so only the
// thread that runs the engine changes it.
struct walk_state_count {
    std::uint64_t changes = 0;
    void note() { ++changes; }
    // Counts, apart from those, what leaves a voice's per-frame bookkeeping
    // other than its last frame left it: frame steps (which clear the done
    // flags), owed flags paid, ramps started, oscillators reset, keyboard
    // triggers set. While
    // neither count moves, a steady frame may skip that bookkeeping.
    std::uint64_t touches = 0;
    void touch() { ++touches; }
};

// The twelve module records shared by every voice. Filled by the first
// voice's setupDefaultPatch; owns the shared module objects.
struct synth_globals {
    synth_module* noise = nullptr;
    synth_module* clock = nullptr;
    synth_module* audio_in1 = nullptr;
    synth_module* audio_in2 = nullptr;
    synth_module* pan = nullptr;
    synth_module* kbd_lfo = nullptr;
    synth_module* reverb_rec = nullptr;
    synth_module* plus10 = nullptr;
    synth_module* minus10 = nullptr;
    synth_module* zero = nullptr;
    synth_module* out_left = nullptr;
    synth_module* out_right = nullptr;
    // The objects step_globals steps, typed (set once the modules are made).
    struct stepped_objects {
        internal_clock* clock = nullptr;
        lfo* kbd_lfo = nullptr;
        audio_out* out_left = nullptr;
        audio_out* out_right = nullptr;
        UKT_NoiseFilter* noise = nullptr;
        reverb* reverb_object = nullptr;
    } stepped;
    walk_state_count walk_state;
    signal_change_counts value_changes;
    // The moving state of the voices' VCOs and filters as rows, lane k for
    // the k-th voice set up (while lanes last); made with the first voice.
    std::unique_ptr<voice_state_rows> state_rows;
    int state_lanes_taken = 0;

    synth_globals() = default;
    ~synth_globals();
    synth_globals(const synth_globals&) = delete;
    synth_globals& operator=(const synth_globals&) = delete;

    // Once per frame, before any voice is evaluated.
    void step_globals();
    // Takes the stepped objects from the modules.
    void link_stepped();
    // The shared modules' moving state (the reverb's) back at rest.
    void clear_module_states();
};

// Indexable view of one field of every record of a voice, so that the
// per-record tables read as arrays (graph.generate_cb[index] = ...) while the
// values live in the records themselves.
template <typename T, T synth_module::*Field>
class record_column {
public:
    explicit record_column(synth_module* const* records) : records_(records) {}
    T& operator[](int i) const { return records_[i]->*Field; }

private:
    synth_module* const* records_;
};

// A per-record flag table (done, in progress) that reads and writes like an
// int array. The graph works on the values directly; writes made through the
// table from outside are noted, so that the graph knows its own records'
// flags may no longer be the clear ones a frame step left.
//
// Voices run as lanes may leave their done flags owed: the records a run
// finished are noted rather than written, and written before anything reads
// or writes the table. Most frames nothing does before the next frame step
// clears them, so neither the writes nor the clearing happen.
class record_flags {
public:
    class reference {
    public:
        reference(record_flags& table, int index) : table_(table), index_(index) {}
        operator int() const { return table_.values[index_]; }
        reference& operator=(int v)
        {
            table_.values[index_] = v;
            table_.written = true;
            table_.dirty = true;
            table_.walk_state->note();
            return *this;
        }

    private:
        record_flags& table_;
        int index_;
    };
    reference operator[](int i)
    {
        pay();
        return {*this, i};
    }
    int operator[](int i) const
    {
        pay();
        return values[i];
    }

private:
    friend class synth_graph;
    // Notes the records a run finished (indices in descending order).
    void owe(const std::uint16_t* indices, int count)
    {
        pay();
        owed = indices;
        owed_count = count;
    }
    // Writes the owed flags.
    void pay() const
    {
        if (owed) [[unlikely]] {
            pay_from(0);
            dirty = true;
            walk_state->touch();
        }
    }
    // Writes the owed flags at index n and above and drops the others
    // (which the caller is about to clear).
    void pay_from(int n) const
    {
        for (int k = 0; k < owed_count && owed[k] >= n; ++k)
            values[owed[k]] = 1;
        owed = nullptr;
        owed_count = 0;
    }

    mutable int values[MAX_GRAPH_RECORDS] = {};
    bool written = false;  // written through operator[]
    // Some flag below the voice's own record count may be set.
    mutable bool dirty = false;
    mutable const std::uint16_t* owed = nullptr;
    mutable int owed_count = 0;
    walk_state_count* walk_state = nullptr;  // the voice's
};

// One voice: module records with their callbacks, the signals joining them,
// output sockets for patch cords, and the list of ramping signals. Each
// module computes its output at most once per frame, pulled from OUTPUT.
class synth_graph {
public:
    // Ramp speeds, in ramps a second (a ramp's step is its distance times the
    // speed over the rate): a normal ramp lasts 4000 frames at 44.1 kHz,
    // about 91 ms, and a fast one 40 frames, as long at every rate.
    static constexpr float NORMAL_RAMP_SPEED = float(44100.0 / 4000.0);
    static constexpr float FAST_RAMP_SPEED = float(44100.0 / 40.0);

    float attenuation_speed = 0.0f;

    synth_module* mod_vco1 = nullptr;
    synth_module* mod_vco2 = nullptr;
    synth_module* mod_vco2_pw = nullptr;
    synth_module* mod_vco3 = nullptr;
    synth_module* mod_adsr = nullptr;
    synth_module* mod_ar = nullptr;
    synth_module* mod_adsr_trigger = nullptr;
    synth_module* mod_ar_trigger = nullptr;
    synth_module* mod_sample_hold = nullptr;
    synth_module* mod_ring = nullptr;
    synth_module* mod_ring_in_a = nullptr;
    synth_module* mod_ring_in_b = nullptr;
    synth_module* mod_vcf = nullptr;
    synth_module* mod_vca = nullptr;
    synth_module* mod_vca_expl = nullptr;
    synth_module* mod_mixer = nullptr;
    synth_module* mod_insert1 = nullptr;
    synth_module* mod_insert2 = nullptr;
    synth_module* mod_output = nullptr;
    synth_module* mod_env_follower = nullptr;
    synth_module* mod_kbd_cv_lower = nullptr;
    synth_module* mod_kbd_cv_upper = nullptr;
    synth_module* mod_kbd_gate = nullptr;
    synth_module* mod_env_gate = nullptr;
    synth_module* mod_kbd_trigger = nullptr;
    synth_module* mod_inverter1 = nullptr;
    synth_module* mod_inverter2 = nullptr;
    synth_module* mod_lag = nullptr;
    synth_module* mod_noise = nullptr;
    synth_module* mod_clock = nullptr;
    synth_module* mod_audio_in1 = nullptr;
    synth_module* mod_audio_in2 = nullptr;
    synth_module* mod_pan = nullptr;
    synth_module* mod_lfo = nullptr;
    synth_module* mod_reverb = nullptr;
    synth_module* mod_plus10 = nullptr;
    synth_module* mod_minus10 = nullptr;
    synth_module* mod_zero = nullptr;
    synth_module* mod_out_left = nullptr;
    synth_module* mod_out_right = nullptr;
    synth_module* mod_multiple = nullptr;
    synth_module* mod_eswitch_a = nullptr;
    synth_module* mod_eswitch_b = nullptr;
    synth_module* mod_eswitch_c = nullptr;

    // Named normalled signals; parameters ramp them by name.
    ukt_signal* sig_vco1_vcf = nullptr;
    ukt_signal* sig_vco2_vcf = nullptr;
    ukt_signal* sig_vco3_vcf = nullptr;
    ukt_signal* sig_kbd_vcf = nullptr;
    ukt_signal* sig_adsr_vcf = nullptr;
    ukt_signal* sig_vco2_vcf_cv = nullptr;
    ukt_signal* sig_vcf_vca = nullptr;
    ukt_signal* sig_ring_vca = nullptr;
    ukt_signal* sig_ar_vca = nullptr;
    ukt_signal* sig_adsr_vca = nullptr;
    ukt_signal* sig_expl_vca = nullptr;
    ukt_signal* sig_kbd_vco1 = nullptr;
    ukt_signal* sig_kbd_vco2 = nullptr;
    ukt_signal* sig_kbd_vco3 = nullptr;
    ukt_signal* sig_adsr_vco1 = nullptr;
    ukt_signal* sig_adsr_vco2 = nullptr;
    ukt_signal* sig_adsr_vco3 = nullptr;
    ukt_signal* sig_vco2_vco1 = nullptr;
    ukt_signal* sig_vco2_vco3 = nullptr;
    ukt_signal* sig_vco1_vco2 = nullptr;
    ukt_signal* sig_noise_pwm = nullptr;
    ukt_signal* sig_pwm_vco2 = nullptr;
    ukt_signal* sig_noise_vco3 = nullptr;
    ukt_signal* sig_noise_vcf = nullptr;
    ukt_signal* sig_vcf_mixer = nullptr;
    ukt_signal* sig_vca_mixer = nullptr;
    ukt_signal* sig_vcf_insert = nullptr;
    ukt_signal* sig_vca_insert = nullptr;
    ukt_signal* sig_mixer_reverb = nullptr;
    ukt_signal* sig_mixer_output = nullptr;
    ukt_signal* sig_left_direct = nullptr;
    ukt_signal* sig_right_direct = nullptr;
    ukt_signal* sig_mlt1 = nullptr;
    ukt_signal* sig_mlt2 = nullptr;
    ukt_signal* sig_mlt3 = nullptr;
    ukt_signal* sig_mlt4 = nullptr;
    ukt_signal* sig_eswitch_a = nullptr;
    ukt_signal* sig_eswitch_b = nullptr;
    ukt_signal* sig_eswitch_c = nullptr;
    ukt_signal* sig_clock_eswitch = nullptr;
    ukt_signal* sig_a_to_c = nullptr;
    ukt_signal* sig_b_to_c = nullptr;
    ukt_signal* sig_c_to_a = nullptr;
    ukt_signal* sig_c_to_b = nullptr;
    ukt_signal* sig_noise_sh = nullptr;
    ukt_signal* sig_sh_vco1 = nullptr;
    ukt_signal* sig_sh_vco2 = nullptr;
    ukt_signal* sig_vco1_ring = nullptr;
    ukt_signal* sig_vco2_ring = nullptr;
    ukt_signal* sig_ring_in_a = nullptr;
    ukt_signal* sig_ring_in_b = nullptr;
    ukt_signal* sig_ring_vcf = nullptr;
    ukt_signal* sig_clock_sh = nullptr;
    ukt_signal* sig_envgate_ar = nullptr;
    ukt_signal* sig_envgate_adsr = nullptr;
    ukt_signal* sig_kbdgate_envgate = nullptr;
    ukt_signal* sig_ext_gate = nullptr;
    ukt_signal* sig_lfo_envgate = nullptr;
    ukt_signal* sig_clock_envgate = nullptr;
    ukt_signal* sig_follower_in = nullptr;
    ukt_signal* sig_vp1_minus10 = nullptr;
    ukt_signal* sig_vp1_kbd = nullptr;
    ukt_signal* sig_vp2_plus10 = nullptr;
    ukt_signal* sig_vp1_in1 = nullptr;
    ukt_signal* sig_vp1_in2 = nullptr;
    ukt_signal* sig_vp2_in = nullptr;
    ukt_signal* sig_lag_in = nullptr;
    ukt_signal* sig_lfo_kbd_lower = nullptr;
    ukt_signal* sig_lfo_kbd_upper = nullptr;

    // A cord is plugged into the mixer's VCF / VCA insert output jack.
    int insert1_patched = 0;
    int insert2_patched = 0;
    // A cord feeds the keyboard jack of VCO 1, 2, 3 ('plg5', 'plg8', 'pl13'),
    // whichever end named it: the VCO's range switch must leave it sounding.
    bool kbd_jack_corded[3] = {false, false, false};

    // Per-record tables, indexed by synth_module::index. Objects, callbacks
    // and cached values are views onto the records.
    record_flags done;
    record_flags in_progress;
    int is_generator[MAX_GRAPH_RECORDS] = {};
    int module_type[MAX_GRAPH_RECORDS] = {};
    synth_module* records[MAX_GRAPH_RECORDS] = {};
    record_column<float, &synth_module::cached_output> cached_output{records};
    record_column<float, &synth_module::last_cv> last_cv{records};
    record_column<void*, &synth_module::object> objects{records};

    int module_count = 0;
    int own_count = 0;

    record_column<routing_field<set_fn>, &synth_module::set> set_cb{records};
    record_column<routing_field<process_fn>, &synth_module::process> process_cb{records};
    record_column<routing_field<generate_fn>, &synth_module::generate> generate_cb{records};

    ukt_signal* update_list = nullptr;
    ukt_signal* signals = nullptr;
    output_socket* sockets = nullptr;

    // Keyboard state the instrument keeps with each voice.
    VoiceKeyboardState key_state;

    synth_graph();
    ~synth_graph();
    synth_graph(const synth_graph&) = delete;
    synth_graph& operator=(const synth_graph&) = delete;

    // Builds the voice: records, normalled signals and output sockets.
    // Voice 0 first: it creates the shared modules into `globals`.
    void setupDefaultPatch(float rate, void* globals);

    // Linear ramps of a signal's gain.
    void setAttenuation(ukt_signal* s, float target);
    void setAttenuation(ukt_signal* s, float target, float step);
    void setAttenuationSpeed(float speed) { attenuation_speed = speed; }
    void add_to_update_list(ukt_signal* s);
    ukt_signal* remove_from_update_list(ukt_signal* s);
    // One step of every ramp on the list (most frames there is none).
    void process_update_list()
    {
        if (update_list)
            step_update_list();
    }

    // Pull evaluation.
    float proc_signal(ukt_signal* s);
    float proc_module();
    // Writes the cached outputs that run_frame's lanes still hold for this
    // voice into its records; the pulls do it themselves, so only code that
    // reads the records directly needs it.
    void pay_cached_outputs() { cached_owed.pay(); }
    // The three VCOs back at their start (vco::reset); what the lanes
    // generated for them this frame is dropped, not paid later.
    void reset_oscillators();
    // Whether every record's cached output and last CV sum is a number no
    // larger than `limit` (the lanes' outputs paid first): a state beyond it
    // has run away. Reads nothing but the records.
    bool signals_within(float limit);
    // Every module of the voice back at rest as when it was made, its
    // settings and the keys' gates kept: the objects' moving state cleared,
    // each record's set callback given 0 V (which resets what the CV sum
    // drives) and its cached output 0. For a voice whose state ran away.
    void clear_module_states();
    // The filter at rest (UKT_Mk7_Filter::clear, which sets its CV to 0 V)
    // and its CV sum sent again at the next frame, so that it follows a CV
    // that has not moved.
    void clear_filter();

    // Frame stepping: voice 0 calls clearglobals, the others step_oscillators.
    void clearglobals();
    void step_oscillators();

    // One frame of `count` voices as the render loop runs it (voice 0's
    // clearglobals and proc_module, then each other voice's step_oscillators
    // and proc_module), with the same results; returns the sum of the
    // proc_module results in voice order. Voices whose main pulls run
    // programs of one shape evaluate them together, as lanes.
    // With `outputs`, each voice's proc_module result is stored there too.
    // With `list_kept`, the caller keeps the array `voices` as it is at this
    // address from frame to frame (an instrument's own list of its voices):
    // a frame then need not compare it with the last frame's.
    // (In line: each way on its own, so that neither pays for the other's
    // set-up, nor the caller for a call between them.)
    static float run_frame(synth_graph* const* voices, int count, float* outputs = nullptr, bool list_kept = false)
    {
        return count == 1 ? run_lone_frame(voices, outputs) : run_group_frame(voices, count, outputs, list_kept);
    }
    // What run_frame runs the voices' main pulls with: "replay", "compiled"
    // or "lanes", and for lanes the kernels ("lanes/x86-64-v3").
    static const char* frame_path_name();

    // Changes the engine rate; with a non-null argument also re-rates this
    // voice's modules (and the shared ones).
    void proc_signal_setrate(synth_module* output, int rate);

    ukt_signal* find_signal_by_id(ukt_signal* from, jack_id_t id);
    output_socket* find_unconnected_socket(jack_id_t id);

    // Patch cords (hookup.cpp).
    int hookup(jack_id_t a, jack_id_t b);
    void fix_kbdcv_vco(jack_id_t a, jack_id_t b, bool connected);

    // Record, signal and socket makers (default_patch.cpp).
    synth_module* createNewSynthModule(const char* name, int type, jack_id_t jack, int number);
    synth_module* createNewGlobalModuleObject(const char* name, int type, jack_id_t jack, int volts);
    synth_module* addGlobalSynthModule(synth_module* shared, const char* name, int type, jack_id_t jack,
                                       int volts);
    ukt_signal* createNewSignal(float gain, int selector);
    void setSignalModule(ukt_signal* s, synth_module* m) { s->source = m; }
    ukt_signal* connect_audio_modules(synth_module* source, synth_module* dest, jack_id_t jack, float gain,
                                      int selector, bool keepDefaults);
    ukt_signal* connect_cv_modules(synth_module* source, synth_module* dest, jack_id_t jack, float gain,
                                   int selector, bool keepDefaults);
    void link_audio_in(synth_module* m, ukt_signal* s);
    void link_cv_in(synth_module* m, ukt_signal* s);
    void add_unconnected_socket(jack_id_t jack, int selector, synth_module* m);

private:
    void step_update_list();
    // Enters a new record into the tables (object and callbacks by type).
    synth_module* enter_record(const char* name, int type, void* object, bool owns_object);
    void restore_signals(jack_id_t jack);
    void repoint_signals(jack_id_t jack, const output_socket* socket);
    // The signals of `jack` as a range of jack_index (false when the index
    // cannot hold the list; the caller then walks the list).
    struct jack_entry {
        jack_id_t jack;
        ukt_signal* signal;
    };
    bool jack_range(jack_id_t jack, const jack_entry*& from, const jack_entry*& to);
    ukt_signal* first_signal_of(jack_id_t jack);
    int hookup_cord(jack_id_t a, jack_id_t b);
    bool feeds_a_cord(const synth_module* m) const;
    void unplug_cords_from(jack_id_t jack);
    void release_unused_inserts();

    // The pull of proc_signal.
    float pull(ukt_signal* s);
    // The walk, telling a recorder every step it takes: a pull answers at
    // once or evaluates the source for this frame (sums its inputs, calls
    // its set and process callbacks and caches the output).
    struct no_recorder;
    struct plan_recorder;
    template <typename Recorder>
    float pull_with(ukt_signal* s, Recorder& recorder);
    template <typename Recorder>
    float evaluate_with(ukt_signal* s, Recorder& recorder);
    // The end of evaluating r: the set callback on a CV change, the process
    // callback, the done flag and the cached output, returned as via carries it.
    float finish(synth_module* r, float cv, float out, const ukt_signal* via);

    // proc_module's pulls run the walk they recorded while it holds, and
    // record a new one when it does not.
    float planned_pull(int which, ukt_signal* s);
    bool plan_holds(const pull_plan& plan, const ukt_signal* s) const;
    // The part of plan_holds that changes from frame to frame: the flags.
    bool plan_flags_hold(const pull_plan& plan) const;
    float replay(const pull_plan& plan);
    enum { PLAN_MAIN, PLAN_REVERB, PLAN_LEFT, PLAN_RIGHT, PLAN_COUNT };
    std::unique_ptr<pull_plan[]> plans{new pull_plan[PLAN_COUNT]};
    // Each plan compiled, rebuilt whenever the plan is recorded again.
    std::unique_ptr<walk_program[]> programs{new walk_program[PLAN_COUNT]};
    // The main pull's program when it may run as a lane this frame.
    const walk_program* lane_program();
    // When this voice leads a run_frame: the lanes it last gathered.
    std::unique_ptr<walk_lanes> lanes_held{new walk_lanes};
    // The cached outputs the lanes may still hold for this voice's records
    // (paid before its pulls read or write them).
    cached_output_debt cached_owed;
    // The engine's walk state count once the voice is set up, its own before.
    walk_state_count own_walk_state;
    walk_state_count* walk_state = nullptr;
    void use_walk_state(walk_state_count* count)
    {
        walk_state = done.walk_state = in_progress.walk_state = count;
    }
    // The engine's counts of moved values once the voice is set up, its own
    // before.
    signal_change_counts own_value_changes;
    signal_change_counts* value_changes = &own_value_changes;
    // A pull outside the lanes is about to read and write this voice's
    // records and flags.
    void leave_lanes()
    {
        cached_owed.pay();
        walk_state->note();
    }
    // A record or an input was added.
    void structure_changed()
    {
        ++structure_epoch;
        walk_state->note();
    }
    // Before a run of `held` with this voice in `lane`: a debt to any other
    // lanes paid, so that no older output overwrites the run's.
    void pay_cached_before(const walk_lanes& held, int lane)
    {
        if (cached_owed.lanes && (cached_owed.lanes != &held || cached_owed.lane != lane)) [[unlikely]]
            cached_owed.pay();
    }
    // ... and the voices it last ran all as lanes of one pass, with what
    // their checks depended on: the routing count, each voice's structure
    // epoch (with it, whether its callbacks are its types') and the version
    // of its main program (with it, its plan, which a recording replaces
    // only together with the program, and its shape).
    struct frame_group {
        int count = 0;
        std::uint64_t routing = 0;
        synth_graph* members[MAX_WALK_LANES] = {};
        unsigned epochs[MAX_WALK_LANES] = {};
        std::uint64_t versions[MAX_WALK_LANES] = {};
        // The members' walk state count (when they share one) at the last
        // check passed in full: while it stands, the epochs, programs and
        // flags are as they were then (the frames in between, all run as
        // these lanes, leave the same flags).
        const walk_state_count* walk_state = nullptr;
        std::uint64_t checked_at = ~std::uint64_t(0);
        bool unchanged_since_check() const { return walk_state && walk_state->changes == checked_at; }

        // Every member's only send is its main output into the one reverb,
        // at the group's routing count (worked out once per group).
        // (Known in line: every settled frame asks.)
        bool sends_only_mains_to_reverb(synth_graph* const* voices)
        {
            if (mains_to_reverb_known) [[likely]]
                return mains_to_reverb_only;
            return work_out_sends(voices);
        }
        bool work_out_sends(synth_graph* const* voices);
        bool mains_to_reverb_known = false;
        bool mains_to_reverb_only = false;

        // The address of the members' list when its caller keeps it (see
        // run_frame), else null.
        synth_graph* const* kept_list = nullptr;
        bool same_list(synth_graph* const* voices, int n, bool list_kept) const
        {
            if (list_kept && voices == kept_list) [[likely]]
                return true;
            // (A lone voice's without the call.)
            return n == 1 ? voices[0] == members[0]
                          : std::memcmp(voices, members, sizeof *voices * std::size_t(n)) == 0;
        }
        bool same_voices(synth_graph* const* voices, int n, std::uint64_t routing_now, bool list_kept) const;
        // After the ramps: the routing count, the programs and each plan's flags.
        bool still_holds(synth_graph* const* voices, const walk_lanes& held);
        void remember(synth_graph* const* voices, int n, std::uint64_t routing_before, bool list_kept);
        void forget()
        {
            count = 0;
            unsettle();
        }
        // The last frame ran the members as these lanes and left each of
        // them as the frame before had (flags owed, outputs owed, no ramp
        // on its list), at these counts of the members' walk state: while
        // they stand, a frame needs none of that bookkeeping again.
        // (Only settled after a frame that found every member's only send
        // its main into the one reverb: settled, that stands while the
        // routing count does.)
        bool settled = false;
        std::uint64_t settled_changes = 0, settled_touches = 0;
        bool settled_now() const
        {
            return settled && walk_state && walk_state->changes == settled_changes &&
                   walk_state->touches == settled_touches;
        }
        // Settled, and the group of a lone voice whose state is in lane 0
        // of the rows, last checked in full at the settled count: what
        // run_lone_frame asks of it every frame, known when settling (the
        // fields it depends on change only with the group's forget or
        // remember, or in a frame that unsettles it first).
        bool lone_settled = false;
        bool lone_settled_now() const
        {
            return lone_settled && walk_state->changes == settled_changes && walk_state->touches == settled_touches;
        }
        void settle()
        {
            settled = walk_state != nullptr;
            if (settled) {
                settled_changes = walk_state->changes;
                settled_touches = walk_state->touches;
            }
            lone_settled = settled && count == 1 && rows_in_lanes && checked_at == settled_changes;
            rows_settled = settled && count > 1 && rows_in_lanes && checked_at == settled_changes;
            lone_ramping = false;
        }
        // A lone voice's frame that would have settled but for the ramps
        // still on its list: while the counts stand, the next frame needs
        // only those ramps stepped on top of a settled frame's work
        // (run_lone_ramping).
        bool lone_ramping = false;
        bool lone_ramping_now() const
        {
            return lone_ramping && walk_state->changes == settled_changes && walk_state->touches == settled_touches;
        }
        void settle_ramping()
        {
            settle();
            lone_ramping = lone_settled;
            settled = lone_settled = rows_settled = false;
        }
        void unsettle()
        {
            settled = false;
            lone_settled = false;
            rows_settled = false;
            lone_ramping = false;
        }
        // The same for a group of two or more voices (run_group_frame).
        bool rows_settled = false;
        bool rows_settled_now() const
        {
            return rows_settled && walk_state->changes == settled_changes && walk_state->touches == settled_touches;
        }
        // Member v's VCOs 1 to 3 and filter keep their moving state in lane
        // v of the lead's rows: the frame steps them as rows.
        bool rows_in_lanes = false;
    } group_held;
    // No voice's keyboard trigger has an output now or one to come, so that
    // stepping them changes nothing.
    static bool triggers_quiet(synth_graph* const* voices, int count);
    // A steady group's frame step of its VCOs', filters' and envelopes'
    // rows; the rest of a settled frame of the group (run_frame).
    static void step_group_rows(synth_graph* const* voices, int count);
    static float run_settled(synth_graph* const* voices, int count, float* outputs);
    // run_frame for one voice (its parts apart: see there), and for any
    // other count.
    static float run_lone_frame(synth_graph* const* voices, float* outputs);
    static float run_lone_following(synth_graph* const* voices, float* outputs, std::uint64_t params);
    static float run_lone_rest(synth_graph* const* voices, float* outputs, std::uint64_t values);
    static float run_lone_ramping(synth_graph* const* voices, float* outputs);
    static float run_lone_regrouped(synth_graph* const* voices, float* outputs);
    static float send_lone_rerouted(synth_graph& lone, float main, float* outputs);
    static float run_group_frame(synth_graph* const* voices, int count, float* outputs, bool list_kept);
    static float run_frame_general(synth_graph* const* voices, int count, float* outputs, bool list_kept = false);
    // Its part after the group was found not to hold: the voices gathered
    // into lanes again (their frame steps done, and their ramps when
    // `ramped`).
    static float run_regrouped(synth_graph* const* voices, int count, float* outputs, bool list_kept,
                               std::uint64_t routing, bool ramped);
    static float send_all(synth_graph* const* voices, int count, const float* mains, float* outputs);
    // The same when every voice's only send is its main into the one reverb.
    static float send_mains_to_reverb(synth_graph* const* voices, int count, const float* mains, float* outputs);
    // proc_module's pulls after the main one: reverb send, direct inputs.
    void send_pulls(float main);
    void send_pulls_at(float main, std::uint64_t routing);
    // Which of those pulls the routing asks for.
    void know_sends(std::uint64_t routing);
    // Every record's callbacks are its type's (see callbacks_are_the_types),
    // known again when the routing count or the structure epoch moved.
    bool callbacks_typed(std::uint64_t routing)
    {
        if (typed_known && typed_routing == routing && typed_epoch == structure_epoch) [[likely]]
            return typed;
        return recheck_callbacks_typed(routing);
    }
    bool recheck_callbacks_typed(std::uint64_t routing);
    bool typed_known = false;
    bool typed = false;
    std::uint64_t typed_routing = 0;
    unsigned typed_epoch = 0;
    // The last check of this voice's main program against another's shape.
    struct shape_check {
        const walk_program* other = nullptr;
        std::uint64_t own_version = 0;
        std::uint64_t other_version = 0;
        bool same = false;
    } shape_checked;
    bool same_shape_as(const walk_program& own, const walk_program& other);
    // Counts every record made and every input added to a record.
    unsigned structure_epoch = 0;
    // No own record is done or in progress: a frame step cleared them, no
    // walk ran since and nothing wrote them from outside.
    bool own_flags_clear() const { return flags_cleared && !done.written && !in_progress.written; }
    bool flags_cleared = false;  // set by the frame step, cleared by every walk

    // Gathers the pointers of frame_links once the voice is built.
    void link_frame();
    // The frame step's clearing of the done flags of the first n records.
    void clear_flags(int n);
    // Steps VCOs, VCF, envelopes and trigger (part of both frame steps).
    // Without the VCOs, the filter and the envelopes when the caller steps
    // their rows.
    template <bool Rowed = true>
    void step_voice_modules();
    // The rows of the voice's VCO and filter state (null before set-up or
    // when the engine's lanes ran out) and its lane in them.
    voice_state_rows* state_rows = nullptr;
    int state_lane = 0;

public:
    // Where VCO `number` of this voice keeps its moving state: a lane of
    // rows, or null rows for its own.
    vco_lane_rows vco_rows_of(int number) const
    {
        if (!state_rows || number < 1 || number > 3)
            return {};
        const int k = number - 1;
        return {&state_rows->phasors[k], &state_rows->pulses[k], &state_rows->saws[k], &state_rows->vco_flags[k],
                state_lane};
    }
    // module_param_changes() of the engine of a module's graph (which may be
    // null: a module alone).
    static std::uint64_t param_changes_of(const synth_graph* graph)
    {
        return graph ? module_param_changes(*graph->value_changes) : module_param_changes();
    }
    // The lanes this voice last gathered when it led a run_frame.
    const walk_lanes& lanes_led() const { return *lanes_held; }

private:
    // step_oscillators, in line where the frame loop wants it; without the
    // VCOs and the filter when the caller steps their rows.
    template <bool Rowed = true>
    void step_own_modules();
    // VCO n (1 to 3) keeps its moving state in lane `lane` of the rows of
    // VCO n, and the filter and the envelopes in lane `lane` of theirs.
    bool state_is_lane(const voice_state_rows* rows, int lane) const;
    // Of the voices' VCOs, those in the sets of rows marked in `stale` whose
    // parameters were last matched at another count of module parameter
    // changes (module_param_changes) follow them.
    __attribute__((noinline)) static void follow_vco_parameters(synth_graph* const* voices, int count, int stale,
                                                               std::uint64_t params);
    // The same for the VCO sets and (bit 3) the filters marked in `stale`.
    static void follow_stale_parameters(synth_graph* const* voices, int count, int stale, std::uint64_t params);
    // A lone voice's phasors and envelopes one frame on (lane 0 of its rows).
    static void step_lone_rows(voice_state_rows& rows);

    // What the per-frame stepping and proc_module reach every frame, gathered
    // once so they need not be reloaded through the records.
    struct frame_links {
        vco* vco1 = nullptr;
        vco* vco2 = nullptr;
        vco* vco3 = nullptr;
        UKT_Mk7_Filter* vcf = nullptr;
        envelope* ar = nullptr;
        envelope* adsr = nullptr;
        kbd_trigger* trigger = nullptr;
        ukt_signal* main_in = nullptr;
        ukt_signal* reverb_in = nullptr;
        ukt_signal* left_in = nullptr;
        ukt_signal* right_in = nullptr;
        reverb* rv = nullptr;
        audio_out* out_left = nullptr;
        audio_out* out_right = nullptr;
        // proc_module's choice of pulls, and the routing count it was made at.
        bool routes_known = false;
        bool reverb_shares_main = false;
        bool left_fed = false;
        bool right_fed = false;
        std::uint64_t routing = 0;
    } frame_;

    // Records whose object this voice must delete.
    bool owns_object[MAX_GRAPH_RECORDS] = {};

    // The voice's signals live here, one cache line each, contiguous in
    // creation order; any beyond the pool come from the heap.
    static constexpr int SIGNAL_POOL_SIZE = 80;
    alignas(64) ukt_signal signal_pool[SIGNAL_POOL_SIZE];
    int signals_pooled = 0;

    // The signal list sorted by jack id (list order kept within a jack), for
    // hookup: a patch load plugs every cord into every voice, and walking
    // the list for each end made that one render call several times a
    // steady one. Built again when the list has grown (new signals go in at
    // its head); a list longer than the index is walked.
    static constexpr int JACK_INDEX_SIZE = 128;
    jack_entry jack_index[JACK_INDEX_SIZE];
    int jack_index_count = 0;
    const ukt_signal* jack_index_head = nullptr;  // the list's head when built
    bool jack_index_built = false;
    bool jack_index_whole = false;
};

inline bool synth_graph::plan_flags_hold(const pull_plan& plan) const
{
    done.pay();
    if (plan.own_flags_clear && !own_flags_clear())
        return false;
    for (int k = 0; k < plan.record_count; ++k) {
        const pull_plan::record_check& c = plan.records[k];
        const int i = c.index;
        if (pull_plan::record_state(in_progress.values[i], done.values[i]) != c.state)
            return false;
    }
    return true;
}
