#include "synth_graph.h"

#include <algorithm>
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

synth_graph::synth_graph()
{
    use_walk_state(&own_walk_state);
}

synth_graph::~synth_graph()
{
    cached_owed.pay();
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
    const float step = (target - s->value) * attenuation_speed / float(rate);
    // The same target again keeps a ramp's pace when that is the faster: a
    // value set again before the frame that jumps to it (an immediate patch
    // load) would otherwise glide there from the old one, and one set again
    // mid-ramp would slow.
    if (!s->ramp_done && target == s->target && std::fabs(s->step) > std::fabs(step))
        return;
    setAttenuation(s, target, step);
}

namespace {
// Added each frame, a float step drifts by up to half a unit in the last
// place of the value a frame, and one under half a unit stalls. A step of at
// least 2^-14 of the larger end (and 1e-6) keeps the ramp's length within
// 0.1 %; those ramps keep adding theirs. A smaller one is counted instead.
constexpr float SUMMED_STEP_MIN = 1e-6f;
constexpr float SUMMED_STEP_PER_REACH = 1.0f / 16384.0f;
constexpr double COUNTED_FRAMES_MAX = double(1 << 30);
}  // namespace

void synth_graph::setAttenuation(ukt_signal* s, float target, float step)
{
    s->target = target;
    s->step = step;
    s->ramp_frames = 0;
    const float size = std::fabs(step);
    const float reach = std::max(std::fabs(target), std::fabs(float(s->value)));
    if (!(size >= SUMMED_STEP_MIN && size >= reach * SUMMED_STEP_PER_REACH)) {
        const double distance = double(target) - double(s->value);
        const double frames = distance / double(step);
        // A zero or backward step ends at the next frame, as a summed one
        // does. The caller's step is rounded: a length a hair over a whole
        // number of frames is that number, not one more.
        if (distance != 0.0 && frames > 0.0 && frames <= COUNTED_FRAMES_MAX) {
            const double count = std::max(1.0, std::ceil(frames * (1.0 - 1e-6)));
            s->ramp_frames = int(count);
            s->step = float(distance / count);
        }
    }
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
    walk_state->touch();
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

void synth_graph::step_update_list()
{
    // Changes are counted once for the whole list: gains of signals between
    // records (what lanes read) apart from modules' own parameters.
    bool gains_moved = false;
    bool params_moved = false;
    bool own_params_moved = false;
    ukt_signal** link = &update_list;
    while (ukt_signal* s = *link) {
        gains_moved |= !s->module_param;
        params_moved |= s->module_param;
        own_params_moved |= s->module_param && !s->key_param;
        if (!s->module_param)
            value_changes->gain_moved(s);
        bool finished;
        if (s->ramp_frames == 0) {
            // Only a zero step (a jump) is this small: setAttenuation counts
            // the frames of any other that is.
            s->value.set_uncounted(flush_denormal(s->value + s->step));
            finished = std::fabs(s->step) < SUMMED_STEP_MIN || (s->step > 0.0f && s->value > s->target) ||
                       (s->step < 0.0f && s->value < s->target);
        } else {
            // Placed back from the target, so nothing piles up and the last
            // frame lands on it.
            const int left = --s->ramp_frames;
            s->value.set_uncounted(flush_denormal(s->target - float(left) * s->step));
            finished = left == 0;
        }
        s->muted = is_muted(s->value);
        if (!finished) {
            link = &s->next_update;
            continue;
        }
        s->value.set_uncounted(flush_denormal(s->target));
        s->muted = is_muted(s->value);
        s->ramp_done = true;
        *link = s->next_update;
        s->next_update = nullptr;
    }
    value_changes->gains += gains_moved;
    value_changes->params += params_moved;
    value_changes->own_params += own_params_moved;
}

// ---- Pull evaluation ------------------------------------------------------

// The plain walk records nothing.
struct synth_graph::no_recorder {
    void muted(const ukt_signal*) {}
    void take(synth_module*, ukt_signal*) {}
    void begin(synth_module*, ukt_signal*) {}
    void cv_done(synth_module*) {}
    void finish(synth_module*, ukt_signal*) {}
};

// Sources that need no evaluation answer at once: generators without CV
// inputs, and records already evaluated this frame or under evaluation
// further up (a feedback loop closing here). A generator answers afresh (it
// keeps its own per-frame cache), any other record with its cached output.
template <typename Recorder>
inline float synth_graph::pull_with(ukt_signal* s, Recorder& recorder)
{
    synth_module* r = s->source;
    const int i = r->index;
    const generate_fn generate = r->generate;
    if ((generate && r->cv_count == 0) || in_progress.values[i] == 1 || done.values[i] == 1) {
        recorder.take(r, s);
        if (generate)
            return flush_denormal(run_generate(generate, r->object, s->selector)) * s->value;
        return r->cached_output * s->value;
    }
    return evaluate_with(s, recorder);
}

inline float synth_graph::pull(ukt_signal* s)
{
    flags_cleared = false;
    done.pay();
    done.dirty = true;
    leave_lanes();
    no_recorder none;
    return pull_with(s, none);
}

float synth_graph::proc_signal(ukt_signal* s)
{
    return pull(s);
}

template <typename Recorder>
float synth_graph::evaluate_with(ukt_signal* s, Recorder& recorder)
{
    synth_module* const r = s->source;
    const int i = r->index;

    // A generator's output is taken before its inputs are summed and its set
    // callback runs, so it reflects the previous frame's CV.
    recorder.begin(r, s);
    float out = r->generate ? run_generate(r->generate, r->object, s->selector) : 0.0f;

    in_progress.values[i] = 1;
    float cv = 0.0f;
    const int cv_count = r->cv_count;
    for (int k = 0; k < cv_count; ++k) {
        ukt_signal* in = r->cv_in[k];
        if (!in->muted)
            cv += pull_with(in, recorder);
    }
    recorder.cv_done(r);
    const int audio_count = r->audio_count;
    for (int k = 0; k < audio_count; ++k) {
        ukt_signal* in = r->audio_in[k];
        if (!in->muted)
            out += pull_with(in, recorder);
    }
    in_progress.values[i] = 0;
    recorder.finish(r, s);
    return finish(r, cv, out, s);
}

inline float synth_graph::finish(synth_module* r, float cv, float out, const ukt_signal* via)
{
    if (std::fabs(cv - r->last_cv) > 1e-6f) {
        if (r->set)
            r->set(r->object, cv);
        r->last_cv = cv;
        ++value_changes->cvs;
    }
    if (r->process)
        out = run_process(r->process, r->object, out);
    done.values[r->index] = 1;
    const float cached = flush_denormal(out);
    r->cached_output = cached;
    return cached * via->value;
}

// ---- Recorded pulls -------------------------------------------------------

// Writes a walk into a plan as it happens: its steps, and the flags, when the
// pull started, of the records it pulled.
struct synth_graph::plan_recorder {
    pull_plan& plan;
    const synth_graph& graph;
    int in_progress_at_start[MAX_GRAPH_RECORDS];
    int done_at_start[MAX_GRAPH_RECORDS];
    bool full = false;

    plan_recorder(pull_plan& p, const synth_graph& g, ukt_signal* top) : plan(p), graph(g)
    {
        for (int i = 0; i < g.module_count; ++i) {
            in_progress_at_start[i] = g.in_progress.values[i];
            done_at_start[i] = g.done.values[i];
        }
        plan.usable = false;
        plan.too_large = false;
        plan.top = top;
        plan.routing = signal_routing_changes.load(std::memory_order_relaxed);
        plan.epoch = g.structure_epoch;
        plan.own_flags_clear = g.own_flags_clear();
        plan.step_count = 0;
        plan.record_count = 0;
    }

    void pulled(const synth_module* r)
    {
        const int i = r->index;
        if (plan.own_flags_clear && i < graph.own_count && graph.records[i] == r)
            return;  // covered by the check that all own flags are clear
        for (int k = 0; k < plan.record_count; ++k)
            if (plan.records[k].record == r)
                return;
        if (plan.record_count == MAX_GRAPH_RECORDS) {
            full = true;
            return;
        }
        plan.records[plan.record_count++] = {r, i, pull_plan::record_state(in_progress_at_start[i], done_at_start[i])};
    }
    void add(pull_plan::step_kind kind, synth_module* r, ukt_signal* via)
    {
        if (plan.step_count == pull_plan::MAX_STEPS) {
            full = true;
            return;
        }
        plan.steps[plan.step_count++] = {r, via, kind};
    }
    pull_plan::step* last(const synth_module* r)
    {
        if (full || plan.step_count == 0 || plan.steps[plan.step_count - 1].record != r)
            return nullptr;
        return &plan.steps[plan.step_count - 1];
    }

    void take(synth_module* r, ukt_signal* via)
    {
        // A generator without CV inputs answers at once whatever its flags
        // (both facts are part of the plan's routing and epoch checks), so
        // its flags need no check each frame.
        if (!(r->generate && r->cv_count == 0))
            pulled(r);
        add(pull_plan::TAKE, r, via);
    }
    void begin(synth_module* r, ukt_signal* via)
    {
        pulled(r);
        add(pull_plan::BEGIN, r, via);
    }
    void cv_done(synth_module* r)
    {
        if (pull_plan::step* s = last(r); s && s->kind == pull_plan::BEGIN)
            s->kind = pull_plan::BEGIN_AUDIO;  // no audible CV input
        else
            add(pull_plan::CV_DONE, r, nullptr);
    }
    void finish(synth_module* r, ukt_signal* via)
    {
        pull_plan::step* s = last(r);
        if (s && s->kind == pull_plan::BEGIN_AUDIO) {
            *s = {r, via, pull_plan::LEAF};  // no audible input at all
        } else if (s && s->kind == pull_plan::CV_DONE) {
            *s = {r, via, pull_plan::FINISH_CV};  // no audible audio input
        } else {
            add(pull_plan::FINISH, r, via);
        }
    }

    void close()
    {
        plan.usable = !full;
        plan.too_large = full;
    }
};

bool synth_graph::plan_holds(const pull_plan& plan, const ukt_signal* s) const
{
    done.pay();  // callers go on to read the flags
    if (!plan.usable || plan.top != s || plan.epoch != structure_epoch ||
        plan.routing != signal_routing_changes.load(std::memory_order_relaxed))
        return false;
    return plan_flags_hold(plan);
}

// The recorded walk without its decisions. It leaves the in-progress flags
// alone: set and cleared again within the walk, no callback can see them.
float synth_graph::replay(const pull_plan& plan)
{
    struct level {
        float partial;    // the caller's sum so far
        float generated;  // the record's generated output
        float cv;         // its CV sum, once complete
    };
    level levels[MAX_GRAPH_RECORDS + 1];
    level* top = levels;  // levels[0] is the pull's own caller
    float sum = 0.0f;
    auto generated = [](synth_module* r, const ukt_signal* via) {
        return r->generate ? run_generate(r->generate, r->object, via->selector) : 0.0f;
    };
    for (const pull_plan::step* step = plan.steps;; ++step) {
        synth_module* const r = step->record;
        ukt_signal* const via = step->via;
        float y;
        switch (step->kind) {
        case pull_plan::TAKE:
            if (r->generate)
                sum += flush_denormal(run_generate(r->generate, r->object, via->selector)) * via->value;
            else
                sum += r->cached_output * via->value;
            continue;
        case pull_plan::BEGIN:
            top[1].generated = generated(r, via);
            top->partial = sum;
            ++top;
            sum = 0.0f;
            continue;
        case pull_plan::BEGIN_AUDIO: {
            const float out = generated(r, via);
            top->partial = sum;
            ++top;
            top->cv = 0.0f;
            sum = out;
            continue;
        }
        case pull_plan::CV_DONE:
            top->cv = sum;
            sum = top->generated;
            continue;
        case pull_plan::FINISH:
            y = finish(r, top->cv, sum, via);
            --top;
            break;
        case pull_plan::FINISH_CV:
            y = finish(r, sum, top->generated, via);
            --top;
            break;
        case pull_plan::LEAF:
            y = finish(r, 0.0f, generated(r, via), via);
            if (top == levels)
                return y;
            sum += y;
            continue;
        default:
            __builtin_unreachable();
        }
        if (top == levels)
            return y;
        sum = top->partial + y;
    }
}

float synth_graph::planned_pull(int which, ukt_signal* s)
{
    pull_plan& plan = plans[which];
    walk_program& program = programs[which];
    done.dirty = true;  // whichever way it goes, the walk sets flags
    leave_lanes();
    if (plan_holds(plan, s)) {
        flags_cleared = false;
        // The lanes path runs single voices by replay, which is the quicker.
        if (program.usable && current_walk_path() == walk_path::compiled)
            return run_walk(program, value_changes->cvs);
        return replay(plan);
    }
    synth_module* r = s->source;
    const int i = r->index;
    if ((r->generate && r->cv_count == 0) || in_progress.values[i] == 1 || done.values[i] == 1 ||
        (plan.too_large && plan.epoch == structure_epoch))
        return pull(s);
    plan_recorder recorder(plan, *this, s);
    flags_cleared = false;
    const float y = evaluate_with(s, recorder);
    recorder.close();
    if (plan.usable)
        compile_walk(plan, done.values, program);
    else {
        program.usable = false;
        program.version = next_program_version();  // the plan changed with it
    }
    return y;
}

const walk_program* synth_graph::lane_program()
{
    const walk_program& program = programs[PLAN_MAIN];
    if (!program.usable || !program.lane_safe || program.register_count > MAX_LANE_REGISTERS ||
        !plan_holds(plans[PLAN_MAIN], frame_.main_in))
        return nullptr;
    return &program;
}

bool synth_graph::recheck_callbacks_typed(std::uint64_t routing)
{
    typed = true;
    for (int i = 0; i < module_count; ++i)
        if (!callbacks_are_the_types(records[i]))
            typed = false;
    typed_routing = routing;
    typed_epoch = structure_epoch;
    typed_known = true;
    return typed;
}

bool synth_graph::same_shape_as(const walk_program& own, const walk_program& other)
{
    shape_check& c = shape_checked;
    if (c.other != &other || c.own_version != own.version || c.other_version != other.version) {
        c.other = &other;
        c.own_version = own.version;
        c.other_version = other.version;
        c.same = same_walk_shape(own, other);
    }
    return c.same;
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
    done.values[i] = 0;
    in_progress.values[i] = 0;
    records[i] = m;
    is_generator[i] = info.generator ? 1 : 0;
    m->set = info.set;
    m->process = info.process;
    m->generate = info.generate;
    owns_object[i] = owns;
    ++module_count;
    structure_changed();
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
    structure_changed();
}

void synth_graph::link_cv_in(synth_module* m, ukt_signal* s)
{
    if (m->cv_count < MAX_MODULE_INPUTS)
        m->cv_in[m->cv_count++] = s;
    structure_changed();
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
