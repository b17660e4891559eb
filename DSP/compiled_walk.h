#pragma once

#include <cstdint>

#include "pull_plan.h"

// A recorded walk (pull_plan) turned into straight operations on float
// registers: each step's callbacks decided once (the ones the engine knows
// run as direct, inlined code, any other through its pointer), the replay's
// stack of partial sums turned into fixed registers. Running it does what
// replaying the walk does, bit for bit and callback for callback.
//
// The same program shape in several voices runs as one: every operation once
// for all those voices (the lanes) before the next, the per-frame values of
// the lanes side by side. Voices only share the shared modules, whose
// generate callbacks give the same value to every caller within a frame, so
// the order between voices does not matter; within a voice it is the walk's.
//
// What a program bakes in besides the walk's own facts: the records' objects
// (fixed for a record's life), their callbacks and the signals' selectors
// (both counted in signal_routing_changes, so a change ends the walk too).
// What one lane of an operation works on.
struct walk_ref {
    synth_module* record = nullptr;
    const ukt_signal* via = nullptr;
    int* done = nullptr;  // the voice's done flag of the record
    void* object = nullptr;  // the record's object, fixed for its life
};

struct walk_op {
    enum op_kind : std::uint8_t {
        BEGIN,        // R[a] = the record's generated output (0 without a generate callback); R[dst] = 0
        GENERATE,     // R[dst] = the generated output
        TAKE,         // R[dst] += flushed generated output x gain
        TAKE_CACHED,  // R[dst] += the record's cached output x gain
        FINISH,       // y = finish(cv R[a] or 0, out R[b]); R[dst] += y, or = y for the pull's own result
        LEAF,         // y = finish(cv 0, out generated); the same
        TAKE_KEEP,    // TAKE, and the flushed generated output kept in R[b]
        TAKE_KEPT,    // R[dst] += R[a] x gain: a later TAKE of an output kept this frame
    };
    // What the generate callback is.
    enum gen_kind : std::uint8_t {
        GEN_NONE, GEN_VCO_SQUARE, GEN_VCO_SAW, GEN_VCO_SINE, GEN_VCO_TRIANGLE, GEN_ZERO,
        GEN_KBD_CV, GEN_ENVELOPE, GEN_ENV_GATE, GEN_KBD_GATE, GEN_VOLTAGE, GEN_LFO_SINE, GEN_LFO_SQUARE,
        GEN_LFO_TRIANGLE, GEN_OTHER,
    };
    // What the process callback is.
    enum proc_kind : std::uint8_t { PROC_NONE, PROC_FILTER, PROC_VCA, PROC_INVERTER, PROC_OTHER };

    op_kind kind = GENERATE;
    gen_kind gen = GEN_NONE;
    proc_kind proc = PROC_NONE;
    bool assign = false;   // FINISH / LEAF: the pull's result, not a sum term
    bool cv_zero = false;  // FINISH: the record has no audible CV input
    std::uint16_t dst = 0, a = 0, b = 0;
    int selector = 0;
    walk_ref at;  // the record, the signal that pulled it, its done flag
    void* object = nullptr;
    generate_fn generate = nullptr;
    set_fn set = nullptr;
    process_fn process = nullptr;

    // The fields that must agree for voices to run this operation as lanes.
    std::uint64_t shape() const
    {
        return std::uint64_t(kind) | std::uint64_t(gen) << 8 | std::uint64_t(proc) << 16 |
               std::uint64_t(assign) << 24 | std::uint64_t(cv_zero) << 25 | std::uint64_t(dst) << 32 |
               std::uint64_t(a) << 48 | std::uint64_t(b) << 56;
    }
};

struct walk_program {
    static constexpr int MAX_OPS = 2 * pull_plan::MAX_STEPS;
    // Registers: two per level of the walk.
    static constexpr int MAX_REGISTERS = 2 * (MAX_GRAPH_RECORDS + 2);

    bool usable = false;
    // Tells compilations apart: unique within the process, so that a
    // program freed and another made at its address never look the same.
    std::uint64_t version = 0;
    // Every callback is the one its record's type gives, or the host-sync
    // variant, all of them touching only their own objects or giving the
    // same value to every voice within a frame: the program may run as lanes.
    bool lane_safe = false;
    int op_count = 0;
    int register_count = 0;
    std::uint64_t shape_hash = 0;
    // The records the program finishes (sets done), highest index first.
    int done_count = 0;
    std::uint16_t done_indices[MAX_GRAPH_RECORDS];
    walk_op ops[MAX_OPS];
};

// A new walk_program::version.
std::uint64_t next_program_version();

// Builds `program` from a usable plan of the voice whose done flags are `done`.
void compile_walk(const pull_plan& plan, int* done, walk_program& program);

// The record's callbacks are the ones its type gives (or the host-sync
// variants of the clock's and the LFO's generate).
bool callbacks_are_the_types(const synth_module* record);

// Whether two programs can run as lanes of one pass.
bool same_walk_shape(const walk_program& x, const walk_program& y);

// Most voices run as lanes of one pass; registers available per lane then.
constexpr int MAX_WALK_LANES = 16;
constexpr int MAX_LANE_REGISTERS = 48;

// Runs one program: its pull's result.
float run_walk(const walk_program& program);

// Programs of one shape (lane_safe, at most MAX_LANE_REGISTERS registers
// and MAX_LANE_OPS operations) gathered to run as lanes: each operation's
// kernel and register rows once, its lanes' records and signals side by side.
constexpr int MAX_LANE_OPS = 96;
// The register rows an operation works on, each at its lane 0, and for
// lanes the rows of its lanes' gains and last CV sums (see walk_lanes) and,
// where the lanes keep them, of the cached outputs the operation settles.
struct walk_rows {
    float* dst;
    float* a;
    float* b;
    float* gain = nullptr;
    float* last_cv = nullptr;
    float* cached = nullptr;
};

struct walk_lanes;
// A voice whose records' cached outputs are still in the rows of a lane of
// a walk_lanes, not yet in its records (see walk_lanes::owe_cached).
struct cached_output_debt {
    walk_lanes* lanes = nullptr;
    int lane = 0;
    // Writes the outputs into the records, if any are owed.
    void pay();
};

struct walk_lanes {
    using ref = walk_ref;
    using kernel = void (*)(const walk_rows& rows, const ref* lanes, int lane_count);

    int lanes = 0;
    int op_count = 0;
    const walk_program* held[MAX_WALK_LANES] = {};
    std::uint64_t versions[MAX_WALK_LANES] = {};
    // Each operation's code, chosen by its shape, its lanes' first entry in
    // `refs` and its rows in `storage`, side by side for the run's loop.
    struct lane_op {
        kernel run;
        const ref* lanes;
        walk_rows rows;
    };
    lane_op ops[MAX_LANE_OPS];
    bool kernels_avx2 = false;  // which set they come from
    ref refs[MAX_LANE_OPS * MAX_WALK_LANES];
    // The registers: one row of MAX_WALK_LANES lanes each.
    alignas(64) float storage[MAX_LANE_REGISTERS * MAX_WALK_LANES] = {};
    // Per operation, a row of its lanes' signal gains and one of their
    // records' last CV sums, so that the vector kernels load them at once.
    // The kernels keep the CV row as they keep the records' sums; both rows
    // are gathered again from the signals and records when another writer
    // may have changed them (signal_gain_changes, record_cv_changes).
    alignas(64) float gains[MAX_LANE_OPS * MAX_WALK_LANES] = {};
    alignas(64) float last_cvs[MAX_LANE_OPS * MAX_WALK_LANES] = {};
    std::uint64_t gains_at = 0, last_cvs_at = 0;
    bool side_rows_known = false;

    // The cached outputs that the finishes of the vector lanes settled,
    // one row per operation: the records get them only when someone may
    // read them (a voice's records are read by that voice's pulls alone).
    // Not for programs that read a cached output themselves.
    alignas(64) float cached_rows[MAX_LANE_OPS * MAX_WALK_LANES] = {};
    int cached_lanes = 0;  // the lanes whose finishes keep them here
    cached_output_debt* debtors[MAX_WALK_LANES] = {};
    int debtor_count = 0;

    walk_lanes() = default;
    ~walk_lanes() { pay_all_cached(); }
    walk_lanes(const walk_lanes&) = delete;  // rows point into storage
    walk_lanes& operator=(const walk_lanes&) = delete;

    // Gathers the programs unless they are the ones held (same versions);
    // false when they cannot run as lanes.
    bool hold(const walk_program* const* programs, int lanes);
    // Results go to results[lane]. The done flags of the records the
    // programs finish are not written: the caller owes them (see
    // walk_program::done_indices).
    void run(float* results);
    // The kernels held are of the set in use (see force_baseline_kernels).
    bool kernels_current() const;
    // After run: the lane's voice owes its records the cached outputs left
    // in the rows (nothing when the lane keeps none there). The voice must
    // pay before anything reads or writes its records' cached outputs, and
    // before a run that may give it another lane.
    void owe_cached(cached_output_debt& debt, int lane)
    {
        if (lane < cached_lanes) {
            debt.lanes = this;
            debt.lane = lane;
            debtor_count += debtors[lane] == nullptr;
            debtors[lane] = &debt;
        }
    }
    // The number of first lanes whose voices all owe their outputs here
    // (the lanes held since, none paid): those need no new debt after a
    // run, nor a check of their debt before one.
    int lanes_owing() const { return debtor_count == cached_lanes ? cached_lanes : 0; }
    void pay_cached(int lane);
    void pay_all_cached();

private:
    float* row(int reg) { return storage + reg * MAX_WALK_LANES; }
    void gather_gains();
    void gather_last_cvs();
};

// Which lane kernels (and the filters' and the reverb's vector kernels) run:
// the x86-64-v3 (AVX2) ones when the CPU has them,
// unless SORVELIN_ENGINE_SIMD=baseline is set in the environment or
// force_baseline_kernels was called.
const char* lane_kernel_name();
void force_baseline_kernels(bool baseline);

// How voices evaluate their recorded walks: replaying the steps, running
// each voice's program, or running programs of one shape as lanes (the
// default). SORVELIN_ENGINE_PATH=replay|compiled|lanes in the environment
// chooses at load time; tests switch it with set_walk_path.
enum class walk_path { replay, compiled, lanes };
walk_path current_walk_path();
void set_walk_path(walk_path path);
const char* walk_path_name(walk_path path);
