// Patch cords: re-point the signals of a cord's input jack to its output
// socket, or restore their normalled source when the cord is removed.
#include "synth_graph.h"

#include <algorithm>

#include "electronic_switch.h"
#include "vco.h"

namespace {
constexpr jack_id_t INSERT_VCF_OUT = fourcc("pl69");
constexpr jack_id_t INSERT_VCA_OUT = fourcc("pl70");
constexpr jack_id_t ENVELOPE_GATE = fourcc("pl24");
constexpr jack_id_t SWITCH_C = fourcc("pl51");

// Jacks with both a signal and a socket.
bool is_bidirectional(jack_id_t j)
{
    return j == fourcc("mlt1") || j == fourcc("mlt2") || j == fourcc("mlt3") || j == fourcc("mlt4") ||
           j == fourcc("pl50") || j == fourcc("pl52") || j == SWITCH_C || j == ENVELOPE_GATE;
}

bool is_multiple(jack_id_t j)
{
    return j == fourcc("mlt1") || j == fourcc("mlt2") || j == fourcc("mlt3") || j == fourcc("mlt4");
}
}  // namespace

bool synth_graph::jack_range(jack_id_t jack, const jack_entry*& from, const jack_entry*& to)
{
    if (!jack_index_built || jack_index_head != signals) {
        jack_index_built = true;
        jack_index_head = signals;
        jack_index_whole = true;
        int n = 0;
        for (ukt_signal* s = signals; s; s = s->next_signal) {
            if (n == JACK_INDEX_SIZE) {
                jack_index_whole = false;
                break;
            }
            // Insertion sort, stable, allocating nothing: this may run on
            // the audio thread.
            int at = n++;
            for (; at > 0 && jack_index[at - 1].jack > s->jack_id; --at)
                jack_index[at] = jack_index[at - 1];
            jack_index[at] = {s->jack_id, s};
        }
        jack_index_count = jack_index_whole ? n : 0;
    }
    if (!jack_index_whole)
        return false;
    const jack_entry* const begin = jack_index;
    const jack_entry* const end = jack_index + jack_index_count;
    from = std::lower_bound(begin, end, jack, [](const jack_entry& e, jack_id_t j) { return e.jack < j; });
    to = from;
    while (to != end && to->jack == jack)
        ++to;
    return true;
}

ukt_signal* synth_graph::first_signal_of(jack_id_t jack)
{
    const jack_entry *from, *to;
    if (jack_range(jack, from, to))
        return from != to ? from->signal : nullptr;
    return find_signal_by_id(signals, jack);
}

void synth_graph::restore_signals(jack_id_t jack)
{
    const jack_entry *from, *to;
    if (jack_range(jack, from, to)) {
        for (; from != to; ++from) {
            from->signal->source = from->signal->default_source;
            from->signal->selector = from->signal->default_selector;
        }
        return;
    }
    for (ukt_signal* s = find_signal_by_id(signals, jack); s; s = find_signal_by_id(s->next_signal, jack)) {
        s->source = s->default_source;
        s->selector = s->default_selector;
    }
}

void synth_graph::repoint_signals(jack_id_t jack, const output_socket* socket)
{
    const jack_entry *from, *to;
    if (jack_range(jack, from, to)) {
        for (; from != to; ++from) {
            from->signal->source = socket->module;
            from->signal->selector = socket->selector;
        }
        return;
    }
    for (ukt_signal* s = find_signal_by_id(signals, jack); s; s = find_signal_by_id(s->next_signal, jack)) {
        s->source = socket->module;
        s->selector = socket->selector;
    }
}

// Whether a cord still takes its signal from `m` (an insert record).
bool synth_graph::feeds_a_cord(const synth_module* m) const
{
    for (const ukt_signal* s = signals; s; s = s->next_signal)
        if (s->source == m && s->default_source != m)
            return true;
    return false;
}

// Removes every cord from the socket at `jack`: its inputs go back to their
// normalled sources.
void synth_graph::unplug_cords_from(jack_id_t jack)
{
    const output_socket* socket = find_unconnected_socket(jack);
    if (!socket)
        return;
    for (ukt_signal* s = signals; s; s = s->next_signal) {
        if (s->jack_id == JACK_NONE || s->source != socket->module || s->selector != socket->selector ||
            (s->default_source == socket->module && s->default_selector == socket->selector))
            continue;
        const jack_id_t input = s->jack_id;
        restore_signals(input);
        fix_kbdcv_vco(input, 0, false);
    }
}

// An insert whose output feeds no cord any more sends its signal to the
// mixer directly again, at the level it has had all along.
void synth_graph::release_unused_inserts()
{
    struct insert {
        int synth_graph::*patched;
        synth_module* synth_graph::*record;
        ukt_signal* synth_graph::*direct;
        ukt_signal* synth_graph::*through;
    };
    for (const insert& i : {insert{&synth_graph::insert1_patched, &synth_graph::mod_insert1,
                                   &synth_graph::sig_vcf_mixer, &synth_graph::sig_vcf_insert},
                            insert{&synth_graph::insert2_patched, &synth_graph::mod_insert2,
                                   &synth_graph::sig_vca_mixer, &synth_graph::sig_vca_insert}}) {
        if (!(this->*i.patched) || feeds_a_cord(this->*i.record))
            continue;
        this->*i.patched = 0;
        ukt_signal* direct = this->*i.direct;
        const float level = (this->*i.through)->target;
        if (direct->target != level)
            setAttenuation(direct, level);
    }
}

int synth_graph::hookup(jack_id_t a, jack_id_t b)
{
    const int joined = hookup_cord(a, b);
    // Whichever end named the cord, and a cord moved from an insert's output
    // to another source too, leave the mixer path as it was before the cord.
    release_unused_inserts();
    return joined;
}

int synth_graph::hookup_cord(jack_id_t a, jack_id_t b)
{
    if (!mod_output)
        return 0;  // no default patch yet: no jacks
    ukt_signal* sa = a ? first_signal_of(a) : nullptr;
    ukt_signal* sb = b ? first_signal_of(b) : nullptr;

    // The multiple's jacks are one junction: a cord between two of them
    // changes nothing. Taken as output and input it would add the sum back
    // into itself every frame and run it away.
    if (is_multiple(a) && is_multiple(b)) {
        restore_signals(a);
        restore_signals(b);
        return 0;
    }

    // Two inputs: a bidirectional end acts as the output (a first).
    if (sa && sb) {
        if (is_bidirectional(a)) {
            restore_signals(a);
            sa = nullptr;
        } else if (is_bidirectional(b)) {
            restore_signals(b);
            sb = nullptr;
        }
    }

    if (a == 0 || b == 0) {
        const jack_id_t other = a ? a : b;
        if (other == INSERT_VCF_OUT || other == INSERT_VCA_OUT) {
            // Unplugged at the insert's output: its cords go, so nothing
            // keeps reading the insert once the mixer path is back.
            unplug_cords_from(other);
        } else if (other == ENVELOPE_GATE) {
            setAttenuation(sig_ext_gate, 0.0f);
        }
    }

    if (a == 0 && sb) {
        restore_signals(b);
        fix_kbdcv_vco(a, b, false);
        return 0;
    }
    if (b == 0 && sa) {
        restore_signals(a);
        fix_kbdcv_vco(a, b, false);
        return 0;
    }

    output_socket* oa = nullptr;
    output_socket* ob = nullptr;
    if (!sa) {
        oa = find_unconnected_socket(a);
        if (!oa) {
            restore_signals(b);
            fix_kbdcv_vco(a, b, false);
            return 0;
        }
    }
    if (!sb) {
        ob = find_unconnected_socket(b);
        if (!ob) {
            restore_signals(a);
            fix_kbdcv_vco(a, b, false);
            return 0;
        }
    }

    if ((sa && ob) || (sb && oa)) {
        const jack_id_t in = sa ? a : b;
        const jack_id_t out = sa ? b : a;
        const output_socket* socket = sa ? ob : oa;

        void* eswitch = mod_eswitch_a->object;
        if (out == SWITCH_C) {
            setAttenuation(sig_c_to_a, 0.0f);
            setAttenuation(sig_c_to_b, 0.0f);
            set_switch_mode(eswitch, 1);
            setAttenuation(sig_a_to_c, 1.0f);
            setAttenuation(sig_b_to_c, 1.0f);
        } else if (in == SWITCH_C) {
            setAttenuation(sig_a_to_c, 0.0f);
            setAttenuation(sig_b_to_c, 0.0f);
            set_switch_mode(eswitch, 2);
            setAttenuation(sig_c_to_a, 1.0f);
            setAttenuation(sig_c_to_b, 1.0f);
        }
        if (a == INSERT_VCF_OUT || b == INSERT_VCF_OUT) {
            insert1_patched = 1;
            setAttenuation(sig_vcf_mixer, 0.0f);
        }
        if (a == INSERT_VCA_OUT || b == INSERT_VCA_OUT) {
            insert2_patched = 1;
            setAttenuation(sig_vca_mixer, 0.0f);
        }
        if (a == ENVELOPE_GATE || b == ENVELOPE_GATE)
            setAttenuation(sig_ext_gate, 1.0f);

        repoint_signals(in, socket);
        fix_kbdcv_vco(a, b, true);
        return 1;
    }

    // Two plain inputs or two outputs.
    if (sa)
        restore_signals(a);
    if (sb)
        restore_signals(b);
    fix_kbdcv_vco(a, b, false);
    return 0;
}

void synth_graph::fix_kbdcv_vco(jack_id_t a, jack_id_t b, bool connected)
{
    struct rule {
        jack_id_t jack;
        ukt_signal* synth_graph::*signal;
        synth_module* synth_graph::*vco_record;
    };
    static constexpr rule rules[] = {
        {fourcc("plg5"), &synth_graph::sig_kbd_vco1, &synth_graph::mod_vco1},
        {fourcc("plg8"), &synth_graph::sig_kbd_vco2, &synth_graph::mod_vco2},
        {fourcc("pl13"), &synth_graph::sig_kbd_vco3, &synth_graph::mod_vco3},
    };
    for (const rule& r : rules) {
        if (a != r.jack && b != r.jack)
            continue;
        kbd_jack_corded[&r - rules] = connected;
        // In the low-frequency range the keyboard only reaches the VCO
        // through a cord.
        if (connected)
            setAttenuation(this->*r.signal, 1.0f);
        else if (static_cast<vco*>((this->*r.vco_record)->object)->getrange() != 1)
            setAttenuation(this->*r.signal, 0.0f);
        return;
    }
}
