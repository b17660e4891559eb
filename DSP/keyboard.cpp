/*
 * Turns key strikes, portamento, pitch bend and an external gate input into control voltages.
 * Setters store state in the three structs, and the do_ functions only read it back through a void
 * pointer, so repeated reads with no write between them agree. Bends and gliding notes go through
 * the stored graph pointer, which must be valid when they are set.
 */
#include "keyboard.h"

#include <algorithm>
#include <iterator>

#include "envelope.h"
#include "rate.h"
#include "synth_graph.h"

kbd_cv* new_kbd_cv(synth_graph* graph)
{
    auto* m = new kbd_cv;
    m->graph = graph;
    m->note_voltage.module_param = m->pitch_bend.module_param = true;
    m->note_voltage.key_param = m->pitch_bend.key_param = true;
    return m;
}

void set_kbd_cv(kbd_cv* m, float volts)
{
    // The keyboard CV sits one volt below the note voltage.
    const float target = volts - 1.0f;
    ukt_signal& note = m->note_voltage;
    if (!m->porta_on) {
        // Setting the target and dropping the step too ends a glide still
        // running from a time when portamento was on, so it cannot drag the
        // new note away.
        note.value = target;
        note.target = target;
        note.step = 0.0f;
        note.ramp_frames = 0;
        return;
    }
    // Linear in volts over 1 + time x rate frames.
    float frames = 1.0f + m->porta_time * float(rate);
    if (!(frames >= 1.0f))  // a negative or NaN time glides in one frame
        frames = 1.0f;
    // With a rate of 48000, a 0.5 s glide takes 24001 frames, so a 1 V rise moves about 0.00004 V
    // per frame. The added 1 keeps a zero time from dividing by zero.
    const float step = (target - note.value) / frames;
    m->graph->setAttenuation(&note, target, step);
}

void set_offset_cv(kbd_cv* m, float volts)
{
    m->offset = volts;
    keyboard_state_changes.fetch_add(1, std::memory_order_relaxed);
}

void set_pbend_cv(kbd_cv* m, float volts)
{
    m->graph->setAttenuation(&m->pitch_bend, volts);
}

void set_porta_time(kbd_cv* m, float seconds)
{
    m->porta_time = seconds;
}

void set_porta_on_off(kbd_cv* m, int on)
{
    // Just the lowest bit counts: 1 and 3 switch portamento on, 0 and 2 switch it off.
    m->porta_on = on & 1;
}

int get_porta_on_off(kbd_cv* m)
{
    return m->porta_on;
}

void set_lfo_cv(void* object, float cv_sum)
{
    static_cast<kbd_cv*>(object)->lfo_input = cv_sum;
}

float do_kbd_cv(void* object, int)
{
    return kbd_cv_output(static_cast<kbd_cv*>(object));
}

kbd_gate* new_kbd_gate()
{
    auto* g = new kbd_gate;
    set_kbd_gate_rate(g, float(rate));
    return g;
}

void set_kbd_gate_rate(kbd_gate* g, float r)
{
    g->history.set_rate(r, g->history.latest());
}

void set_kbd_gate(kbd_gate* g, int on)
{
    g->note_gate = on;
    g->note_gate_voltage = on ? 10.0f : 0.0f;
    keyboard_state_changes.fetch_add(1, std::memory_order_relaxed);
}

void set_kbd_gate_sample(void* object, float cv_sum)
{
    auto* g = static_cast<kbd_gate*>(object);
    if (!is_gate_cv(cv_sum))
        return;
    g->history.push(cv_sum);
    // Compared with the oldest sample held, not the previous one, so an edge spread over several
    // samples still counts. A change of exactly 5 V does not.
    const double change = double(cv_sum) - double(g->history.oldest());
    if (change < -5.0)
        g->external_level = 0.0f;
    else if (change > 5.0)
        g->external_level = 10.0f;
    else
        return;
    keyboard_state_changes.fetch_add(1, std::memory_order_relaxed);
    // Restarts the window at the new level, so one edge is not detected again: after a jump from 0
    // to 10 V, another 10 V sample gives a change of 0.
    g->history.fill(cv_sum);
}

void clear_kbd_gate(kbd_gate* g)
{
    g->external_level = 0.0f;
    keyboard_state_changes.fetch_add(1, std::memory_order_relaxed);
    g->history.fill(0.0f);
}

float do_kbd_gate(void* object, int)
{
    return kbd_gate_output(static_cast<const kbd_gate*>(object));
}

kbd_trigger* new_kbd_trigger()
{
    return new kbd_trigger;
}

void set_kbd_trigger(kbd_trigger* t)
{
    // Not audible yet: step_kbd_trigger moves this to output and zeroes it, so the next step ends
    // the pulse.
    t->pending = 15.0f;
    if (t->touched)
        t->touched->touch();
}


float do_kbd_trigger(void* object, int)
{
    return static_cast<kbd_trigger*>(object)->output;
}
