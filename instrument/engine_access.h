/*
 * Each accessor picks one named slot of a synth_graph and hands back what sits there as a concrete
 * type. The module accessors all pass their slot through object_of, which does the cast;
 * vco_keyboard_signal returns the graph's signal pointer directly. Nothing is stored or created
 * here, so the pointers stay owned elsewhere.
 */
#pragma once

// Typed access to the module objects of a voice graph's named slots.

#include "DSP/synth_graph.h"

// Declarations are enough to form the pointers; a caller that uses a module's members includes
// that module's own header.
class vco;
class UKT_Mk7_Filter;
class UKT_NoiseFilter;
class reverb;
struct envelope;
struct vca;
struct lag_processor;
struct ring_modulator;
struct kbd_cv;
struct kbd_gate;
struct kbd_trigger;
struct lfo;
struct pan_control;
struct internal_clock;
struct audio_in;
struct audio_out;

// The cast is unchecked and m is dereferenced at once: m must not be null, and T must be the type
// the slot's object really has.
template <typename T>
inline T* object_of(const synth_module* m)
{
    return static_cast<T*>(m->object);
}

inline vco* voice_vco(const synth_graph& g, int index)
{
    // Zero-based: 0 gives mod_vco1, 1 gives mod_vco2, and any other value, 2 or not, gives
    // mod_vco3.
    const synth_module* m = index == 0 ? g.mod_vco1 : (index == 1 ? g.mod_vco2 : g.mod_vco3);
    return object_of<vco>(m);
}

inline ukt_signal* vco_keyboard_signal(const synth_graph& g, int index)
{
    // Same index mapping as voice_vco, so one index yields an oscillator and its keyboard signal.
    return index == 0 ? g.sig_kbd_vco1 : (index == 1 ? g.sig_kbd_vco2 : g.sig_kbd_vco3);
}

inline UKT_Mk7_Filter* voice_vcf(const synth_graph& g) { return object_of<UKT_Mk7_Filter>(g.mod_vcf); }
// Both envelope slots yield the same type, so the compiler won't notice if they are swapped.
inline envelope* voice_adsr(const synth_graph& g) { return object_of<envelope>(g.mod_adsr); }
inline envelope* voice_ar(const synth_graph& g) { return object_of<envelope>(g.mod_ar); }
inline vca* voice_vca(const synth_graph& g) { return object_of<vca>(g.mod_vca); }
inline lag_processor* voice_lag(const synth_graph& g) { return object_of<lag_processor>(g.mod_lag); }
inline ring_modulator* voice_ring(const synth_graph& g) { return object_of<ring_modulator>(g.mod_ring); }
inline kbd_cv* voice_kbd_lower(const synth_graph& g) { return object_of<kbd_cv>(g.mod_kbd_cv_lower); }
inline kbd_cv* voice_kbd_upper(const synth_graph& g) { return object_of<kbd_cv>(g.mod_kbd_cv_upper); }
inline kbd_gate* voice_kbd_gate(const synth_graph& g) { return object_of<kbd_gate>(g.mod_kbd_gate); }
inline kbd_trigger* voice_kbd_trigger(const synth_graph& g) { return object_of<kbd_trigger>(g.mod_kbd_trigger); }

// Shared modules, reached through a voice's records of them.
inline lfo* shared_lfo(const synth_graph& g) { return object_of<lfo>(g.mod_lfo); }
inline reverb* shared_reverb(const synth_graph& g) { return object_of<reverb>(g.mod_reverb); }
inline UKT_NoiseFilter* shared_noise(const synth_graph& g) { return object_of<UKT_NoiseFilter>(g.mod_noise); }
inline pan_control* shared_pan(const synth_graph& g) { return object_of<pan_control>(g.mod_pan); }
inline internal_clock* shared_clock(const synth_graph& g) { return object_of<internal_clock>(g.mod_clock); }
inline audio_in* shared_audio_in(const synth_graph& g, int number)
{
    // One-based, unlike the oscillator index: 1 gives the first input, and anything else, 0
    // included, the second.
    return object_of<audio_in>(number == 1 ? g.mod_audio_in1 : g.mod_audio_in2);
}
inline audio_out* shared_out_left(const synth_graph& g) { return object_of<audio_out>(g.mod_out_left); }
inline audio_out* shared_out_right(const synth_graph& g) { return object_of<audio_out>(g.mod_out_right); }
