#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

struct synth_module;

// Module callbacks, held per record in each voice's tables.
// set: receives the sum of the record's CV inputs (called only when it changes).
// process: receives the sum of the audio inputs, returns the record's output.
// generate: returns the output for one selector (a generator's outputs).
using set_fn = void (*)(void* object, float cv_sum);
using process_fn = float (*)(void* object, float audio_sum);
using generate_fn = float (*)(void* object, int selector);

// The outputs a selector names on the generators that have several (VCOs,
// LFO): the pulse is the square's jack of its own.
enum output_selector : int {
    OUTPUT_SINE = 1,
    OUTPUT_SAWTOOTH = 2,
    OUTPUT_SQUARE = 4,
    OUTPUT_TRIANGLE = 5,
    OUTPUT_PULSE = 6,
};

// Jack ids and patch item codes: four characters, first one in the most
// significant byte.
using jack_id_t = std::uint32_t;

constexpr jack_id_t fourcc(const char (&s)[5])
{
    return (jack_id_t(std::uint8_t(s[0])) << 24) | (jack_id_t(std::uint8_t(s[1])) << 16) |
           (jack_id_t(std::uint8_t(s[2])) << 8) | jack_id_t(std::uint8_t(s[3]));
}

constexpr jack_id_t JACK_NONE = fourcc("none");

// Changes of where signals come from, which of their source's outputs they
// read, which are muted and of the records' callbacks, counted over the
// whole process. A voice replays the walk
// it recorded for a frame only while this count is the one it recorded (see
// pull_plan.h). A change of the walk path or of the kernel set counts too:
// a settled frame group, checked at this count, was checked on both.
inline std::atomic<std::uint64_t> signal_routing_changes{0};

// A signal field that reads and writes like the plain field, and counts
// every change of its value in signal_routing_changes.
template <typename T>
class routing_field {
public:
    constexpr routing_field(T v = T()) noexcept : value_(v) {}
    routing_field(const routing_field& other) noexcept : value_(other.value_) {}
    routing_field& operator=(const routing_field& other) noexcept { return *this = other.value_; }
    routing_field& operator=(T v) noexcept
    {
        if (v != value_) {
            value_ = v;
            signal_routing_changes.fetch_add(1, std::memory_order_relaxed);
        }
        return *this;
    }
    operator T() const noexcept { return value_; }
    T operator->() const noexcept
        requires std::is_pointer_v<T>
    {
        return value_;
    }

private:
    T value_;
};

// Writes of signal gains through the gain field below (cords, parameters,
// set-ups: writers that know no engine), counted over the whole process.
// Voices run as lanes keep their signals' gains side by side and gather them
// again when this count or their engine's own (signal_change_counts) moved.
inline std::atomic<std::uint64_t> signal_gain_changes{0};

class gain_field {
public:
    constexpr gain_field(float v = 0.0f) noexcept : value_(v) {}
    gain_field(const gain_field& other) noexcept : value_(other.value_) {}
    gain_field& operator=(const gain_field& other) noexcept { return *this = other.value_; }
    gain_field& operator=(float v) noexcept
    {
        if (__builtin_bit_cast(std::uint32_t, v) != __builtin_bit_cast(std::uint32_t, value_))
            signal_gain_changes.fetch_add(1, std::memory_order_relaxed);
        value_ = v;
        return *this;
    }
    // For a writer that counts its changes itself (the ramps, once per frame).
    void set_uncounted(float v) noexcept { value_ = v; }
    operator float() const noexcept { return value_; }

private:
    float value_;
};

struct ukt_signal;

// The moves an engine's own frames make, counted per engine (the voices of
// one engine share one, written only by the thread that runs it), so that
// one engine's moving ramps leave another engine's steady voices steady.
struct signal_change_counts {
    // Frames whose ramps moved gains of signals between records.
    std::uint64_t gains = 0;
    // The signals those ramps moved since `gains` was moved_gains_from, so
    // that lanes holding copies of their gains refresh those alone (a knob
    // or automation ramping one gain in every voice need not make them
    // gather all of them). Past MOVED_GAINS_KEPT the list is not whole:
    // moved_gain_count then stays at MOVED_GAINS_KEPT + 1.
    // Sized for a whole patch automated at once: its ramps move a few dozen
    // gains in each of nine voices every frame, and a list that overflows
    // has the lanes gather every gain every frame of the ramps.
    static constexpr int MOVED_GAINS_KEPT = 512;
    std::uint64_t moved_gains_from = 0;
    int moved_gain_count = 0;
    // Frames whose ramps moved modules' own smoothed parameters
    // (ukt_signal::module_param).
    std::uint64_t params = 0;
    // The same less the keyboards' note voltage and bend (key_param): what
    // the VCOs and filters follow, which a glide need not make them look at.
    std::uint64_t own_params = 0;
    // CV sums kept in records (synth_module::last_cv) by any evaluation
    // other than lanes: the lanes keep their own copies of those sums and
    // gather them again when this moved.
    std::uint64_t cvs = 0;
    // (The list last, so that the counts stay in one cache line.)
    const ukt_signal* moved_gains[MOVED_GAINS_KEPT] = {};
    void gain_moved(const ukt_signal* s) noexcept
    {
        if (moved_gain_count < MOVED_GAINS_KEPT)
            moved_gains[moved_gain_count] = s;
        if (moved_gain_count <= MOVED_GAINS_KEPT)
            ++moved_gain_count;
    }
    // The list starts again at the count now.
    void forget_moved_gains() noexcept
    {
        moved_gains_from = gains;
        moved_gain_count = 0;
    }
};

// Moves whenever a gain an engine's lanes read may have changed (both counts
// only grow, so their sum moves when either does).
inline std::uint64_t signal_gain_changes_of(const signal_change_counts& engine) noexcept
{
    return signal_gain_changes.load(std::memory_order_relaxed) + engine.gains;
}

// Moves whenever any signal's value in an engine may have changed.
inline std::uint64_t signal_value_changes(const signal_change_counts& engine) noexcept
{
    return signal_gain_changes_of(engine) + engine.params;
}

// Moves whenever a module's own smoothed parameter in an engine may have
// changed: written through the gain field, or moved by the engine's ramps.
// A module that found its parameters settled at one count need not read them
// again until it moves (the gains between records moving leave it be, and so
// do the keyboards' glides and bends, which no other module reads).
inline std::uint64_t module_param_changes(const signal_change_counts& engine) noexcept
{
    return signal_gain_changes.load(std::memory_order_relaxed) + engine.own_params;
}
// The same for a module outside any graph, whose parameters only writes
// through the gain field move.
inline std::uint64_t module_param_changes() noexcept
{
    return signal_gain_changes.load(std::memory_order_relaxed);
}
// A count no module has seen: its parameters are read at the next frame.
constexpr std::uint64_t SIGNAL_VALUES_UNSEEN = ~std::uint64_t(0);

// One connection from a source record's output into an input of another
// record, carrying source output x value. Module objects also embed it as a
// linearly smoothed parameter, using only the ramp fields.
struct ukt_signal {
    routing_field<synth_module*> source = nullptr;
    jack_id_t jack_id = JACK_NONE;
    gain_field value = 0.0f;
    routing_field<bool> muted = true;  // |value| < 1e-6: skipped without evaluating the source
    bool ramp_done = true;   // false while on the graph's update list
    bool module_param = false;  // a module's own smoothed parameter, never between records
    bool key_param = false;     // ... that only the keyboard's own output reads (note voltage, bend)
    routing_field<int> selector = 0;  // which output of the source
    synth_module* default_source = nullptr;  // normalled routing, restored on unplug
    int default_selector = 0;
    ukt_signal* next_signal = nullptr;  // graph's list of all signals
    ukt_signal* next_update = nullptr;  // graph's update (ramping) list
    float target = 0.0f;
    float step = 0.0f;
    // Frames left of a counted ramp (0: the step is added each frame). A
    // step too small for the float sum to keep its pace is counted instead,
    // the value placed from the frames left, so it neither drifts nor stalls.
    int ramp_frames = 0;
    // The copies of this gain that the lanes which last gathered all their
    // gains keep (the first of that gathering's list of them), and that
    // gathering's stamp (see walk_lanes::gather_gains).
    mutable int lane_gain_copy = 0;
    mutable std::uint64_t lane_gain_stamp = 0;
};

constexpr int MAX_MODULE_INPUTS = 20;
constexpr int MAX_GRAPH_RECORDS = 100;

// One module record of a voice graph. Besides the record's own fields it
// holds the voice's per-record callbacks and cached values (the graph's
// tables are views onto them), so that evaluating a record needs one cache
// line for all of them (the record starts on a line); the input lists
// follow and the name comes last.
struct alignas(64) synth_module {
    void* object = nullptr;
    routing_field<generate_fn> generate = nullptr;
    routing_field<set_fn> set = nullptr;
    routing_field<process_fn> process = nullptr;
    int index = 0;
    int type = 0;
    int cv_count = 0;
    int audio_count = 0;
    float cached_output = 0.0f;
    float last_cv = 0.0f;
    ukt_signal* cv_in[MAX_MODULE_INPUTS] = {};
    ukt_signal* audio_in[MAX_MODULE_INPUTS] = {};
    char name[104] = {};
};

// An output jack that cords start from.
struct output_socket {
    synth_module* module = nullptr;
    int selector = 0;
    jack_id_t jack_id = JACK_NONE;
    output_socket* next = nullptr;
};
