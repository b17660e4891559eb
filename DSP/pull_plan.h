#pragma once

#include <cstdint>

#include "ukt_signal.h"

// One pull of a voice's frame (the main output, the reverb send or a direct
// input), recorded as the graph evaluated it, so that later frames can run
// the same evaluation without walking the inputs and deciding every step.
//
// A recorded walk holds for a frame while nothing it decided on has changed:
// which signals are muted, where they come from and which records have a
// generate callback (counted for the whole process by
// signal_routing_changes), the records and their input lists (which only
// grow, through the graph, counted by its structure epoch), and the
// in-progress and done flags, when the pull started, of every record it
// pulled: a walk recorded with the voice's own records' flags all clear (as
// after every frame step) needs them known clear again, any other record's
// flags are compared one by one. Module callbacks only touch their own
// objects, never signals, records or flags, so nothing changes these facts
// while a walk runs. Callbacks, objects, selectors and gains are read afresh.
struct pull_plan {
    enum step_kind : unsigned char {
        TAKE,         // add a source that answers at once: a generator's output or a cached output
        BEGIN,        // start evaluating a record: its generate callback, then its CV sum
        BEGIN_AUDIO,  // the same for a record without audible CV inputs: its audio sum starts
        CV_DONE,      // the CV sum is complete; the audio sum starts from the generated output
        FINISH,       // set and process callbacks, done flag, cached output; add it to the caller's sum
        FINISH_CV,    // the same for a record without audible audio inputs, its CV sum just complete
        LEAF,         // the whole evaluation of a record without audible inputs
    };
    struct step {
        synth_module* record;  // the record evaluated, or the source taken
        ukt_signal* via;       // the signal that pulled it
        step_kind kind;
    };
    struct record_check {
        const synth_module* record;
        int index;  // the record's index, fixed for its life
        int state;  // record_state() when the pull started
    };

    static constexpr int MAX_STEPS = 3 * 44 + 69;

    // The flags that decide a pull of a record.
    static int record_state(int in_progress, int done) { return (in_progress == 1 ? 1 : 0) | (done == 1 ? 2 : 0); }

    const ukt_signal* top = nullptr;   // the signal pulled
    std::uint64_t routing = 0;         // signal_routing_changes when recorded
    unsigned epoch = 0;                // the graph's structure epoch when recorded
    bool own_flags_clear = false;      // recorded with all own records' flags clear
    bool usable = false;
    bool too_large = false;            // recording ran out of room under this epoch

    int step_count = 0;
    int record_count = 0;
    step steps[MAX_STEPS];
    record_check records[MAX_GRAPH_RECORDS];
};
