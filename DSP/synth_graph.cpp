#include "synth_graph.h"

#include <cmath>
#include <cstring>

#include "UKT_Mk7_Filter.h"
#include "keyboard.h"
#include "module_types.h"
#include "vca.h"
#include "vco.h"

namespace {
bool is_muted(float value)
{
    return std::fabs(value) < 1e-6f;
}

// The callbacks that run on every frame of the default patch are recognised
// by address and run inline, which spares an indirect call; any other (or a
// replaced one) is called through its pointer.
inline float run_generate(generate_fn f, void* object, int selector)
{
    if (f == vco_generate_stub)
        return vco_generate_stub(object, selector);
    if (f == do_kbd_cv)
        return kbd_cv_output(static_cast<const kbd_cv*>(object));
    return f(object, selector);
}

inline float run_process(process_fn f, void* object, float audio_sum)
{
    if (f == filter_process_stub)
        return filter_process_stub(object, audio_sum);
    if (f == do_vca)
        return vca_output(static_cast<const vca*>(object), audio_sum);
    return f(object, audio_sum);
}
}  // namespace

synth_graph::synth_graph() = default;

synth_graph::~synth_graph()
{
    for (int i = 0; i < module_count; ++i) {
        if (owns_object[i])
            delete_module_object(module_type[i], objects[i]);
        delete records[i];
    }
    for (ukt_signal* s = signals; s;) {
        ukt_signal* next = s->next_signal;
        if (s < signal_pool || s >= signal_pool + SIGNAL_POOL_SIZE)
            delete s;
        s = next;
    }
    for (output_socket* o = sockets; o;) {
        output_socket* next = o->next;
        delete o;
        o = next;
    }
}

// ---- Ramps ----------------------------------------------------------------

void synth_graph::setAttenuation(ukt_signal* s, float target)
{
    setAttenuation(s, target, (target - s->value) * attenuation_speed / float(rate));
}

void synth_graph::setAttenuation(ukt_signal* s, float target, float step)
{
    s->target = target;
    s->step = step;
    add_to_update_list(s);
}

void synth_graph::add_to_update_list(ukt_signal* s)
{
    // ramp_done is false exactly while the signal is on the list.
    if (!s->ramp_done)
        return;
    s->ramp_done = false;
    s->next_update = update_list;
    update_list = s;
}

ukt_signal* synth_graph::remove_from_update_list(ukt_signal* s)
{
    ukt_signal* next = s->next_update;
    for (ukt_signal** link = &update_list; *link; link = &(*link)->next_update) {
        if (*link == s) {
            *link = next;
            break;
        }
    }
    s->next_update = nullptr;
    s->ramp_done = true;
    return next;
}

void synth_graph::process_update_list()
{
    ukt_signal** link = &update_list;
    while (ukt_signal* s = *link) {
        s->value = flush_denormal(s->value + s->step);
        s->muted = is_muted(s->value);
        const bool finished = std::fabs(s->step) < 1e-6f || (s->step > 0.0f && s->value > s->target) ||
                              (s->step < 0.0f && s->value < s->target);
        if (!finished) {
            link = &s->next_update;
            continue;
        }
        s->value = flush_denormal(s->target);
        s->muted = is_muted(s->value);
        s->ramp_done = true;
        *link = s->next_update;
        s->next_update = nullptr;
    }
}

// ---- Pull evaluation ------------------------------------------------------

// Sources that need no evaluation answer at once: generators without CV
// inputs, and records already evaluated this frame or under evaluation
// further up (a feedback loop closing here). A generator answers afresh (it
// keeps its own per-frame cache), any other record with its cached output.
inline float synth_graph::pull(ukt_signal* s)
{
    synth_module* r = s->source;
    const int i = r->index;
    const generate_fn generate = r->generate;
    if ((generate && r->cv_count == 0) || in_progress[i] == 1 || done[i] == 1) {
        if (generate)
            return flush_denormal(run_generate(generate, r->object, s->selector)) * s->value;
        return r->cached_output * s->value;
    }
    return evaluate(s);
}

float synth_graph::proc_signal(ukt_signal* s)
{
    return pull(s);
}

float synth_graph::evaluate(ukt_signal* s)
{
    synth_module* const r = s->source;
    const int i = r->index;

    // A generator's output is taken before its inputs are summed and its set
    // callback runs, so it reflects the previous frame's CV.
    float out = r->generate ? run_generate(r->generate, r->object, s->selector) : 0.0f;

    in_progress[i] = 1;
    float cv = 0.0f;
    const int cv_count = r->cv_count;
    for (int k = 0; k < cv_count; ++k) {
        ukt_signal* in = r->cv_in[k];
        if (!in->muted)
            cv += pull(in);
    }
    const int audio_count = r->audio_count;
    for (int k = 0; k < audio_count; ++k) {
        ukt_signal* in = r->audio_in[k];
        if (!in->muted)
            out += pull(in);
    }
    in_progress[i] = 0;

    if (std::fabs(cv - r->last_cv) > 1e-6f) {
        if (r->set)
            r->set(r->object, cv);
        r->last_cv = cv;
    }
    if (r->process)
        out = run_process(r->process, r->object, out);
    done[i] = 1;
    const float cached = flush_denormal(out);
    r->cached_output = cached;
    return cached * s->value;
}

// ---- Lookup ---------------------------------------------------------------

ukt_signal* synth_graph::find_signal_by_id(ukt_signal* from, jack_id_t id)
{
    for (ukt_signal* s = from; s; s = s->next_signal)
        if (s->jack_id == id)
            return s;
    return nullptr;
}

output_socket* synth_graph::find_unconnected_socket(jack_id_t id)
{
    for (output_socket* o = sockets; o; o = o->next)
        if (o->jack_id == id)
            return o;
    return nullptr;
}

// ---- Records, signals and sockets -----------------------------------------

synth_module* synth_graph::enter_record(const char* name, int type, void* object, bool owns)
{
    if (module_count >= MAX_GRAPH_RECORDS) {
        if (owns)
            delete_module_object(type, object);
        return nullptr;
    }
    auto* m = new synth_module;
    std::strncpy(m->name, name, sizeof m->name - 1);
    m->type = type;
    m->index = module_count;
    m->object = object;

    const int i = module_count;
    const module_type_info info = module_type_callbacks(type);
    module_type[i] = type;
    done[i] = 0;
    in_progress[i] = 0;
    records[i] = m;
    is_generator[i] = info.generator ? 1 : 0;
    m->set = info.set;
    m->process = info.process;
    m->generate = info.generate;
    owns_object[i] = owns;
    ++module_count;
    return m;
}

ukt_signal* synth_graph::createNewSignal(float gain, int selector)
{
    ukt_signal* s = signals_pooled < SIGNAL_POOL_SIZE ? &signal_pool[signals_pooled++] : new ukt_signal;
    s->selector = selector;
    s->value = flush_denormal(gain);
    s->muted = is_muted(s->value);
    // A zero-step ramp: the first frame takes the signal off the list.
    setAttenuation(s, s->value);
    s->next_signal = signals;
    signals = s;
    return s;
}

static ukt_signal* connect(synth_graph& g, synth_module* source, jack_id_t jack, float gain, int selector,
                           bool keepDefaults)
{
    ukt_signal* s = g.createNewSignal(gain, selector);
    s->jack_id = jack;
    g.setSignalModule(s, source);
    if (keepDefaults) {
        s->default_source = source;
        s->default_selector = selector;
    }
    return s;
}

ukt_signal* synth_graph::connect_audio_modules(synth_module* source, synth_module* dest, jack_id_t jack,
                                               float gain, int selector, bool keepDefaults)
{
    ukt_signal* s = connect(*this, source, jack, gain, selector, keepDefaults);
    link_audio_in(dest, s);
    return s;
}

ukt_signal* synth_graph::connect_cv_modules(synth_module* source, synth_module* dest, jack_id_t jack,
                                            float gain, int selector, bool keepDefaults)
{
    ukt_signal* s = connect(*this, source, jack, gain, selector, keepDefaults);
    link_cv_in(dest, s);
    return s;
}

void synth_graph::link_audio_in(synth_module* m, ukt_signal* s)
{
    if (m->audio_count < MAX_MODULE_INPUTS)
        m->audio_in[m->audio_count++] = s;
}

void synth_graph::link_cv_in(synth_module* m, ukt_signal* s)
{
    if (m->cv_count < MAX_MODULE_INPUTS)
        m->cv_in[m->cv_count++] = s;
}

void synth_graph::add_unconnected_socket(jack_id_t jack, int selector, synth_module* m)
{
    auto* o = new output_socket;
    o->module = m;
    o->selector = selector;
    o->jack_id = jack;
    o->next = sockets;
    sockets = o;
}
