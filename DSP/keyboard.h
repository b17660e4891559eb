#pragma once

#include "change_window.h"
#include "ukt_signal.h"

class synth_graph;

// Keyboard control voltage of one key of the duophonic keyboard, with
// portamento, pitch bend, octave offset and the LFO's vibrato input.
struct alignas(64) kbd_cv {
    float offset = 0.0f;       // octave switch, volts
    float lfo_input = 0.0f;    // CV sum: the keyboard LFO's sine x its gain
    float porta_time = 0.0f;   // seconds
    int porta_on = 0;
    synth_graph* graph = nullptr;
    ukt_signal pitch_bend;     // value = bend voltage
    ukt_signal note_voltage;   // value = current note voltage
};

// Writes of the keyboards' own state that no signal count sees (the key's
// gate, the external gate's level, the octave offset), counted over the whole
// process: lanes that keep a keyboard's output from one frame to the next
// look at it (with the signal counts, which see the note voltage and the
// bend) before they do.
inline std::atomic<std::uint64_t> keyboard_state_changes{0};

// Key gate, with the external gate input ('pl24') detected by edges.
struct kbd_gate {
    float note_gate_voltage = 0.0f;
    int note_gate = 0;
    float external_level = 0.0f;
    change_window history;  // the external gate input's, for its edges
};

// One-frame 15 V pulse on every key strike.
struct walk_state_count;

struct kbd_trigger {
    float pending = 0.0f;
    float output = 0.0f;
    // The count of the voice's engine that a trigger set touches: frames
    // that find every trigger quiet may leave them unstepped until then.
    walk_state_count* touched = nullptr;
};

kbd_cv* new_kbd_cv(synth_graph* graph);
void set_kbd_cv(kbd_cv* m, float volts);
void set_offset_cv(kbd_cv* m, float volts);
void set_pbend_cv(kbd_cv* m, float volts);
void set_porta_time(kbd_cv* m, float seconds);
void set_porta_on_off(kbd_cv* m, int on);
int get_porta_on_off(kbd_cv* m);
void set_lfo_cv(void* object, float cv_sum);
float do_kbd_cv(void* object, int selector);
// What do_kbd_cv returns: note, octave offset, bend and the LFO's input.
// (Always in line: the nine-lane kernels read a ninth voice's this way.)
__attribute__((always_inline)) inline float kbd_cv_output(const kbd_cv* m)
{
    return m->note_voltage.value + m->offset + m->pitch_bend.value + m->lfo_input;
}

kbd_gate* new_kbd_gate();
void set_kbd_gate_rate(kbd_gate* g, float rate);
void set_kbd_gate(kbd_gate* g, int on);
void set_kbd_gate_sample(void* object, float cv_sum);
float do_kbd_gate(void* object, int selector);
// The external gate's level and edge history back to 0 V (the key's gate kept).
void clear_kbd_gate(kbd_gate* g);
// What do_kbd_gate returns: 10 V while a key holds the gate, else the
// external gate's level.
inline float kbd_gate_output(const kbd_gate* g)
{
    return g->note_gate ? 10.0f : g->external_level;
}

kbd_trigger* new_kbd_trigger();
void set_kbd_trigger(kbd_trigger* t);
inline void step_kbd_trigger(kbd_trigger* t)
{
    t->output = t->pending;
    t->pending = 0.0f;
}
float do_kbd_trigger(void* object, int selector);
