// proc_module replays recorded walks of the voice graph. Here two identical
// engines play the same randomly changing patch: one through proc_module,
// the other through a plain recursive pull written from the graph's rules,
// using only the graph's public fields. Every frame both must give the same
// output bits and leave every record with the same flags, cached output and
// last CV, whatever changes between frames: ramps and instant switches of
// any signal, patch cords (feedback loops and the insert jacks included),
// new connections, callbacks swapped or removed, flags written from outside,
// and signals pulled outside proc_module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DSP/smoothed_param.h"
#include "render_rig.h"

namespace {

using render_golden::bits_of;
using render_golden::rig;

// ---- The graph's rules, written plainly ---------------------------------------

float flushed(float x)
{
    return flush_denormal(x);
}

jack_id_t fourcc_of(const char* s)
{
    return (jack_id_t(std::uint8_t(s[0])) << 24) | (jack_id_t(std::uint8_t(s[1])) << 16) |
           (jack_id_t(std::uint8_t(s[2])) << 8) | jack_id_t(std::uint8_t(s[3]));
}

float reference_pull(synth_graph& g, ukt_signal* s)
{
    synth_module* r = s->source;
    const bool generator = r->generate != nullptr;
    float out = 0.0f;
    if (generator) {
        out = r->generate(r->object, s->selector);
        if (r->cv_count == 0)
            return flushed(out) * s->value;
    }
    const int i = r->index;
    if (g.in_progress[i] != 1 && g.done[i] != 1) {
        g.in_progress[i] = 1;
        float cv = 0.0f;
        for (int k = 0; k < r->cv_count; ++k)
            if (!r->cv_in[k]->muted)
                cv += reference_pull(g, r->cv_in[k]);
        for (int k = 0; k < r->audio_count; ++k)
            if (!r->audio_in[k]->muted)
                out += reference_pull(g, r->audio_in[k]);
        g.in_progress[i] = 0;
        if (std::fabs(cv - r->last_cv) > 1e-6f) {
            if (r->set)
                r->set(r->object, cv);
            r->last_cv = cv;
        }
        if (r->process)
            out = r->process(r->object, out);
        g.done[i] = 1;
        r->cached_output = flushed(out);
        return r->cached_output * s->value;
    }
    if (generator)
        return flushed(out) * s->value;
    return r->cached_output * s->value;
}

float reference_proc_module(synth_graph& g)
{
    g.process_update_list();
    ukt_signal* main_in = g.mod_output->audio_in[0];
    const float main = reference_pull(g, main_in);
    auto* rv = static_cast<reverb*>(g.mod_reverb->object);
    ukt_signal* reverb_in = g.mod_reverb->audio_in[0];
    if (reverb_in->source == main_in->source)
        rv->add_to_override(main * 0.1f);
    else
        rv->add_to_override(reference_pull(g, reverb_in) * 0.1f);
    for (synth_module* out : {g.mod_out_left, g.mod_out_right}) {
        ukt_signal* in = out->audio_in[0];
        if (in->source != g.mod_zero)
            add_to_audio_out(static_cast<audio_out*>(out->object), reference_pull(g, in) * 0.1f);
    }
    return main;
}

// Voice v's part of a frame as the render loop runs it, voice by voice:
// voice 0 steps the shared modules too.
float reference_voice_frame(rig& r, int v)
{
    synth_graph& g = r.voice(v);
    if (v == 0)
        g.clearglobals();
    else
        g.step_oscillators();
    return reference_proc_module(g);
}

// ---- Two engines, one plan of changes -------------------------------------------

std::vector<ukt_signal*> signals_of(synth_graph& g)
{
    std::vector<ukt_signal*> list;
    for (ukt_signal* s = g.signals; s; s = s->next_signal)
        list.push_back(s);
    return list;
}

// Cords worth trying: feedback loops, the insert jacks, the direct inputs,
// the multiple and the switch, CV into pitches, gates and cut-off.
const char* const cord_pairs[][2] = {
    {"pl65", "pl17"}, {"pl68", "plg6"}, {"pl69", "pl29"}, {"pl70", "pl71"}, {"pl56", "pl75"},
    {"pl53", "mlt1"}, {"mlt2", "pl21"}, {"pl43", "pl23"}, {"pl45", "plg9"}, {"pl58", "pl50"},
    {"pl62", "pl52"}, {"pl51", "pl20"}, {"pl48", "pl24"}, {"pl65", "pl18"}, {"pl69", "pl28"},
    {"lfo2", "pl24"}, {"pl67", "pl13"}, {"pl57", "pl11"}, {"pl35", "pl49"}, {"pl47", "plg4"},
    {"pl68", "pl72"}, {"pl66", "pl34"}, {"pl51", "pl50"}, {"v1si", "plg7"}, {"pl64", "pl71"},
};

struct changes {
    std::mt19937 random;
    std::vector<generate_fn> generate;
    std::vector<set_fn> set;
    std::vector<process_fn> process;

    explicit changes(unsigned seed) : random(seed) {}

    int below(int n) { return int(random() % unsigned(n)); }
    bool chance(int percent) { return below(100) < percent; }
};

// Draws one change and applies it to every voice of both engines alike.
void apply_change(changes& c, rig& a, rig& b)
{
    const int kind = c.below(10);
    const int which = c.below(1000);
    const float gains[] = {0.0f, 1.0f, 0.4f, -0.7f, 2e-7f, 1.5f};
    const float gain = gains[c.below(6)];
    const bool flag = c.chance(50);
    for (rig* r : {&a, &b}) {
        for (int v = 0; v < r->count(); ++v) {
            synth_graph& g = r->voice(v);
            std::vector<ukt_signal*> all = signals_of(g);
            ukt_signal* s = all[size_t(which) % all.size()];
            synth_module* m = g.records[which % g.module_count];
            const int i = m->index;
            switch (kind) {
            case 0:  // the instrument's instant switch, sometimes with a gain not 0 or 1
                s->value = s->target = gain;
                s->muted = std::fabs(gain) < 1e-6f;
                break;
            case 1:  // a ramp at the normal or the fast speed
                g.setAttenuationSpeed(float(rate) / (flag ? 40.0f : 4000.0f));
                g.setAttenuation(s, gain);
                g.setAttenuationSpeed(float(rate) / 4000.0f);
                break;
            case 2: {  // a cord, or a cord removed
                const auto& pair = cord_pairs[size_t(which) % (sizeof cord_pairs / sizeof cord_pairs[0])];
                if (flag)
                    g.hookup(fourcc_of(pair[0]), fourcc_of(pair[1]));
                else
                    g.hookup(fourcc_of(pair[1]), 0);
                break;
            }
            case 3:  // a generate callback removed or restored
                g.generate_cb[i] = g.generate_cb[i] ? nullptr : c.generate[size_t(i)];
                break;
            case 4:  // a set or process callback removed or restored
                if (flag)
                    g.set_cb[i] = g.set_cb[i] ? nullptr : c.set[size_t(i)];
                else
                    g.process_cb[i] = g.process_cb[i] ? nullptr : c.process[size_t(i)];
                break;
            case 5:  // host synchronisation swapped in or out
                g.generate_cb[g.mod_clock->index] = flag ? do_internal_clock_midi : do_internal_clock;
                g.generate_cb[g.mod_lfo->index] = flag ? lfo_generate_stub_midi : lfo_generate_stub;
                break;
            case 6:  // a key
                if (flag)
                    r->key(v, 2.0f + float(which % 24) / 12.0f, true);
                else
                    r->key(v, 0.0f, false);
                break;
            case 7:  // a knob on a module
                rig::object<UKT_Mk7_Filter>(g.mod_vcf)->setInitialCourseFreq(float(which % 9));
                rig::object<vco>(g.mod_vco3)->setrange(flag ? 1 : 0);
                set_offset_cv(rig::object<kbd_cv>(g.mod_kbd_cv_lower), float(which % 3) - 1.0f);
                setup_internal_clock(rig::object<internal_clock>(g.mod_clock), 0.001f * float(1 + which % 50));
                break;
            case 8:  // a selector moved by hand
                s->selector = which % 7;
                break;
            default: {  // a new connection, or an existing signal read by one more record
                synth_module* source = g.records[(which / 7) % g.module_count];
                if (which % 3 == 0)
                    g.link_audio_in(m, s);
                else if (flag)
                    g.connect_cv_modules(source, m, JACK_NONE, gain, which % 7, true);
                else
                    g.connect_audio_modules(source, m, JACK_NONE, gain, which % 7, true);
                break;
            }
            }
        }
    }
}

void save_callbacks(changes& c, synth_graph& g)
{
    for (int i = 0; i < g.module_count; ++i) {
        c.generate.push_back(g.generate_cb[i]);
        c.set.push_back(g.set_cb[i]);
        c.process.push_back(g.process_cb[i]);
    }
}

// One frame of both engines; between the frame step and the pulls, the
// same flags may be written from outside or a signal pulled by hand.
void frame_both(changes& c, rig& a, rig& b, std::vector<float>& out_a, std::vector<float>& out_b)
{
    const int poke = c.chance(3) ? c.below(4) : -1;
    const int which = c.below(1000);
    for (rig* r : {&a, &b}) {
        const bool plain = r == &b;
        std::vector<float>& out = plain ? out_b : out_a;
        out.clear();
        setup_audio_in(r->in1, 0.25f);
        setup_audio_in(r->in2, -0.5f);
        r->globals.step_globals();
        for (int v = 0; v < r->count(); ++v) {
            synth_graph& g = r->voice(v);
            if (v == 0)
                g.clearglobals();
            else
                g.step_oscillators();
            const int i = which % g.module_count;
            if (poke == 0)
                g.done[i] = 1;
            else if (poke == 1)
                g.in_progress[i] = 1;
            else if (poke == 2)
                g.in_progress[i] = 0;
            else if (poke == 3) {
                std::vector<ukt_signal*> all = signals_of(g);
                ukt_signal* s = all[size_t(which) % all.size()];
                out.push_back(plain ? reference_pull(g, s) : g.proc_signal(s));
            }
            out.push_back(plain ? reference_proc_module(g) : g.proc_module());
        }
        float left = 0.0f, right = 0.0f;
        r->rv->do_reverb_sample_stereo(&left, &right);
        out.push_back(left);
        out.push_back(right);
        out.push_back(do_audio_out(r->out_left, 0));
        out.push_back(do_audio_out(r->out_right, 0));
    }
}

// The records as the voices' next pulls would find them (with the cached
// outputs that frames run as lanes leave in their rows written in).
std::string record_state_difference(rig& a, rig& b)
{
    for (int v = 0; v < a.count(); ++v) {
        synth_graph& ga = a.voice(v);
        synth_graph& gb = b.voice(v);
        ga.pay_cached_outputs();
        gb.pay_cached_outputs();
        for (int i = 0; i < ga.module_count; ++i) {
            const synth_module* ra = ga.records[i];
            const synth_module* rb = gb.records[i];
            if (ga.done[i] != gb.done[i] || ga.in_progress[i] != gb.in_progress[i] ||
                bits_of(ra->cached_output) != bits_of(rb->cached_output) ||
                bits_of(ra->last_cv) != bits_of(rb->last_cv))
                return "voice " + std::to_string(v) + " record " + ra->name;
        }
        // What the pulse-width callbacks set, which the outputs show only
        // at the edges.
        for (synth_module* synth_graph::*m : {&synth_graph::mod_vco1, &synth_graph::mod_vco2, &synth_graph::mod_vco3}) {
            const vco& oa = *rig::object<vco>(ga.*m);
            const vco& ob = *rig::object<vco>(gb.*m);
            if (bits_of(oa.getpulsewidth()) != bits_of(ob.getpulsewidth()) ||
                bits_of(oa.pulsegenerator().getWidth()) != bits_of(ob.pulsegenerator().getWidth()) ||
                bits_of(oa.pulsegenerator().getEffectiveWidth()) != bits_of(ob.pulsegenerator().getEffectiveWidth()))
                return "voice " + std::to_string(v) + " VCO " + std::to_string(oa.getnumber()) + " pulse width";
            // ... and the pitch callbacks.
            const Phasor& pa = oa.getphasor();
            const Phasor& pb = ob.getphasor();
            if (bits_of(oa.getfrequency()) != bits_of(ob.getfrequency()) ||
                bits_of(pa.getNormFreq()) != bits_of(pb.getNormFreq()) ||
                bits_of(pa.getInvNormFreq()) != bits_of(pb.getInvNormFreq()) ||
                bits_of(pa.get1MinusNormFreq()) != bits_of(pb.get1MinusNormFreq()) ||
                (oa.trianglegenerator() &&
                 oa.trianglegenerator()->usesAdditive() != ob.trianglegenerator()->usesAdditive()))
                return "voice " + std::to_string(v) + " VCO " + std::to_string(oa.getnumber()) + " pitch";
        }
    }
    return {};
}

// `count` frames of `a`'s lanes against the plain pull of `b`, every voice
// bit for bit; with `records`, their records too every fifth frame and at the
// last. Does nothing once the test has failed fatally.
void expect_frames_as_plain(rig& a, rig& b, int voices, int count, const char* phase, bool records)
{
    synth_graph* graphs[MAX_WALK_LANES];
    for (int v = 0; v < voices; ++v)
        graphs[v] = &a.voice(v);
    for (int n = 0; n < count && !::testing::Test::HasFatalFailure(); ++n) {
        for (rig* r : {&a, &b})
            r->globals.step_globals();
        float outputs[MAX_WALK_LANES];
        synth_graph::run_frame(graphs, voices, outputs);
        for (int v = 0; v < voices; ++v)
            ASSERT_EQ(bits_of(outputs[v]), bits_of(reference_voice_frame(b, v)))
                << phase << ", frame " << n << " voice " << v;
        if (records && (n % 5 == 4 || n == count - 1)) {
            ASSERT_EQ(record_state_difference(a, b), "") << phase << ", frame " << n;
        }
    }
}

class PullEquivalence : public ::testing::TestWithParam<unsigned> {};

TEST_P(PullEquivalence, ProcModuleMatchesThePlainPullUnderRandomChanges)
{
    const unsigned seed = GetParam();
    const float sample_rate = seed % 2 ? 44100.0f : 48000.0f;
    rig a(3, sample_rate);
    rig b(3, sample_rate);
    render_golden::base_patch(a);
    render_golden::base_patch(b);
    changes c(seed);
    save_callbacks(c, a.voice(0));

    std::vector<float> out_a, out_b;
    for (long n = 0; n < 12000; ++n) {
        if (n % 600 == 0)
            for (int v = 0; v < 3; ++v) {
                a.key(v, 3.0f + 0.25f * float(v), true);
                b.key(v, 3.0f + 0.25f * float(v), true);
            }
        if (c.chance(4))
            apply_change(c, a, b);
        frame_both(c, a, b, out_a, out_b);
        ASSERT_EQ(out_a.size(), out_b.size());
        for (size_t k = 0; k < out_a.size(); ++k)
            ASSERT_EQ(bits_of(out_a[k]), bits_of(out_b[k]))
                << "frame " << n << " value " << k << ": " << out_a[k] << " vs " << out_b[k];
        const std::string difference = record_state_difference(a, b);
        ASSERT_TRUE(difference.empty()) << "frame " << n << ": " << difference;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PullEquivalence, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

// ---- Whole frames: replay, compiled programs and lanes ---------------------------

// run_frame over nine voices on every path against the plain pulls, under the
// same random changes; flags may be written and signals pulled by hand
// between frames.
struct frame_path_case {
    walk_path path;
    bool baseline_kernels;
    unsigned seed;
    int voices = 9;  // the instrument's full polyphony has kernels of its own
    // The lowest key; high keys keep two or more band-limited steps of a
    // pulse, and of a saw, pending at once.
    float lowest_key = 3.0f;
    // Voices set up after those, holding keys too, that no frame runs until
    // the last 1000 frames, when all run: as in the instrument, whose voices
    // past its Voices count keep their state in the same rows. A frame of
    // the others must leave theirs alone.
    int idle = 0;
};

class FramePaths : public ::testing::TestWithParam<frame_path_case> {
protected:
    void TearDown() override
    {
        set_walk_path(walk_path::lanes);
        force_baseline_kernels(false);
    }
};

TEST_P(FramePaths, RunFrameMatchesThePlainPullUnderRandomChanges)
{
    const frame_path_case param = GetParam();
    set_walk_path(param.path);
    force_baseline_kernels(param.baseline_kernels);
    const float rates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f};
    const float sample_rate = rates[param.seed % 4];
    rig a(param.voices + param.idle, sample_rate);
    rig b(param.voices + param.idle, sample_rate);
    render_golden::base_patch(a);
    render_golden::base_patch(b);
    changes c(param.seed);
    save_callbacks(c, a.voice(0));
    synth_graph* graphs[MAX_WALK_LANES];
    for (int v = 0; v < a.count(); ++v)
        graphs[v] = &a.voice(v);

    for (long n = 0; n < 6000; ++n) {
        const int voice_count = n < 5000 ? param.voices : a.count();
        if (n % 500 == 0)
            for (int v = 0; v < a.count(); ++v) {
                a.key(v, param.lowest_key + 0.25f * float(v), true);
                b.key(v, param.lowest_key + 0.25f * float(v), true);
            }
        if (c.chance(4))
            apply_change(c, a, b);
        // Flags written from outside between frames, alike in both engines.
        if (c.chance(2)) {
            const int v = c.below(voice_count);
            const int i = c.below(a.voice(v).module_count);
            const int value = c.below(2);
            a.voice(v).in_progress[i] = value;
            b.voice(v).in_progress[i] = value;
        }
        float outputs[MAX_WALK_LANES];
        float expected[MAX_WALK_LANES];
        for (rig* r : {&a, &b}) {
            setup_audio_in(r->in1, 0.25f);
            setup_audio_in(r->in2, -0.5f);
            r->globals.step_globals();
        }
        const float sum = synth_graph::run_frame(graphs, voice_count, outputs);
        float expected_sum = 0.0f;
        for (int v = 0; v < voice_count; ++v) {
            expected[v] = reference_voice_frame(b, v);
            expected_sum = v == 0 ? expected[0] : expected_sum + expected[v];
        }
        for (int v = 0; v < voice_count; ++v)
            ASSERT_EQ(bits_of(outputs[v]), bits_of(expected[v])) << "frame " << n << " voice " << v;
        ASSERT_EQ(bits_of(sum), bits_of(expected_sum)) << "frame " << n;
        float shared[2][4];
        for (rig* r : {&a, &b}) {
            float* x = shared[r == &a ? 0 : 1];
            r->rv->do_reverb_sample_stereo(&x[0], &x[1]);
            x[2] = do_audio_out(r->out_left, 0);
            x[3] = do_audio_out(r->out_right, 0);
        }
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(bits_of(shared[0][k]), bits_of(shared[1][k])) << "frame " << n << " shared value " << k;
        // Not every frame: a pull by hand, a flag written or the next frame
        // must find the outputs that the lanes keep.
        if (n % 5 == 4) {
            const std::string difference = record_state_difference(a, b);
            ASSERT_TRUE(difference.empty()) << "frame " << n << ": " << difference;
        }
        // A signal pulled by hand after the frame.
        if (c.chance(3)) {
            const int v = c.below(voice_count);
            const int k = c.below(1000);
            std::vector<ukt_signal*> sa = signals_of(a.voice(v)), sb = signals_of(b.voice(v));
            ASSERT_EQ(bits_of(a.voice(v).proc_signal(sa[size_t(k) % sa.size()])),
                      bits_of(reference_pull(b.voice(v), sb[size_t(k) % sb.size()])));
        }
    }
}

// Tests that pick a kernel set per case leave the engine on the best one.
template <typename Case>
class KernelSetTest : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { force_baseline_kernels(false); }
};

// The keyboard LFO's three waves and both inverters patched into a VCO's
// pitch, so that they run as operations of the lanes; nine voices against the
// plain pulls, on both kernel sets.
class KnownOperations : public KernelSetTest<bool> {};

TEST_P(KnownOperations, LanesMatchThePlainPull)
{
    force_baseline_kernels(GetParam());
    const char* const patches[][2][2] = {
        {{"lfo1", "pl36"}, {"pl45", "pl13"}},  // triangle into inverter 1
        {{"lfo2", "pl37"}, {"pl45", "pl13"}},  // square
        {{"lfo3", "pl38"}, {"pl44", "pl13"}},  // sine into inverter 2
        // VCO 1's square read twice a frame (by the filter and by the VCA),
        // and VCO 3's saw (twice by the filter)
        {{"pl57", "pl29"}, {"pl64", "pl17"}},
        // The keyboard CV into its own LFO input (the loop's gain set below)
        // and, inverted, into VCO 3: the CV is taken inside its own
        // evaluation, its set callback then moves it, and the later takes
        // must see the moved value.
        {{"kbcv", "elfo"}, {"pl45", "pl13"}},
        // The sine into inverter 2 again, now with the noise moving VCO 2's
        // pulse width every sample (its set callbacks run on every lane); led
        // by voice 0, in every other voice only faintly, by less than a move
        // counts. (Led by another voice, the noise's gain ramp, which voice 0
        // steps, would lag a frame behind the plain pulls in voices that run
        // outside the lanes.)
        {{"lfo3", "pl38"}, {"pl44", "pl13"}},
        // The same with high keys and the ADSR moving VCO 2's pitch every
        // sample, across the frequency where its triangle turns additive.
        {{"lfo3", "pl38"}, {"pl44", "pl13"}},
    };
    const auto* const noisy_width = &patches[std::size(patches) - 2];
    const auto* const sweeping_pitch = &patches[std::size(patches) - 1];
    constexpr int VOICES = 9;
    for (const auto& cords : patches) {
        // The noisy width also with the voices in the lanes out of order (led
        // by voice 3): their VCOs' states are then gathered lane by lane.
        for (const int first : {0, 3}) {
            if (first != 0 && &cords != noisy_width)
                continue;
            SCOPED_TRACE(std::string(cords[0][0]) + " into " + cords[1][0] +
                         (&cords == noisy_width ? ", noisy width" : "") +
                         (&cords == sweeping_pitch ? ", sweeping pitch" : "") + (first ? ", led by voice 3" : ""));
            rig a(VOICES, 48000.0f);
            rig b(VOICES, 48000.0f);
            render_golden::base_patch(a);
            render_golden::base_patch(b);
            if (&cords == noisy_width)
                for (rig* r : {&a, &b})
                    static_cast<UKT_NoiseFilter*>(r->globals.noise->object)->setGain(5.0f);
            synth_graph* graphs[VOICES];
            for (int v = 0; v < VOICES; ++v) {
                graphs[v] = &a.voice((first + v) % VOICES);
                for (rig* r : {&a, &b}) {
                    for (const auto& cord : cords)
                        r->voice(v).hookup(fourcc_of(cord[0]), fourcc_of(cord[1]));
                    // (heard only where cords feed these inputs)
                    r->voice(v).setAttenuation(r->voice(v).sig_ring_vca, 0.5f);
                    r->voice(v).setAttenuation(r->voice(v).sig_ring_vcf, 0.5f);
                    if (std::string(cords[0][0]) == "kbcv")
                        r->voice(v).setAttenuation(r->voice(v).sig_lfo_kbd_lower, 0.5f);
                    if (&cords == noisy_width)
                        r->voice(v).setAttenuation(r->voice(v).sig_noise_pwm, first == 0 && v % 2 ? 2e-6f : 0.6f);
                    if (&cords == sweeping_pitch) {
                        r->voice(v).setAttenuation(r->voice(v).sig_adsr_vco2, 0.2f);
                        r->key(v, 8.4f + 0.05f * float(v), true);
                    } else {
                        r->key(v, 3.0f + 0.25f * float(v), true);
                    }
                }
            }
            for (long n = 0; n < 3000; ++n) {
                for (rig* r : {&a, &b})
                    r->globals.step_globals();
                float outputs[VOICES];
                synth_graph::run_frame(graphs, VOICES, outputs);
                float wanted[VOICES];
                for (int v = 0; v < VOICES; ++v)
                    wanted[v] = reference_voice_frame(b, v);
                for (int p = 0; p < VOICES; ++p) {
                    const int v = (first + p) % VOICES;
                    ASSERT_EQ(bits_of(outputs[p]), bits_of(wanted[v])) << "frame " << n << " voice " << v;
                }
                // Not every frame: between looks the lanes keep the outputs.
                if (n % 5 == 4) {
                    ASSERT_EQ(record_state_difference(a, b), "") << "frame " << n;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KnownOperations, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "baseline" : "best");
                         });

// No module type has both a generate and a process callback, and the
// compiled walks have no code for a leaf that would run both. A record given
// both (here the filter, every input silenced so that it is a leaf; its
// generated 0.25 V passes it as DC and is heard through the VCA) must still
// play as the plain pulls do, on every path: one lane, a masked vector and
// nine lanes.
float quarter_volt(void*, int) { return 0.25f; }

void silence(ukt_signal* s)
{
    s->value = s->target = 0.0f;
    s->muted = true;
}

class LeafWithBothCallbacks : public ::testing::Test {
protected:
    void TearDown() override
    {
        set_walk_path(walk_path::lanes);
        force_baseline_kernels(false);
    }
};

TEST_F(LeafWithBothCallbacks, PlaysAsThePlainPullDoes)
{
    const struct {
        walk_path path;
        bool baseline;
    } ways[] = {{walk_path::lanes, false}, {walk_path::lanes, true}, {walk_path::compiled, false}};
    for (const auto& way : ways) {
        set_walk_path(way.path);
        force_baseline_kernels(way.baseline);
        for (const int voices : {1, 4, 9}) {
            SCOPED_TRACE(std::to_string(voices) + " voices, " + walk_path_name(way.path) +
                         (way.baseline ? ", baseline kernels" : ""));
            rig a(voices, 48000.0f);
            rig b(voices, 48000.0f);
            synth_graph* graphs[MAX_WALK_LANES];
            for (rig* r : {&a, &b}) {
                render_golden::base_patch(*r);
                for (int v = 0; v < voices; ++v) {
                    synth_graph& g = r->voice(v);
                    synth_module* vcf = g.mod_vcf;
                    for (int k = 0; k < vcf->audio_count; ++k)
                        silence(vcf->audio_in[k]);
                    for (int k = 0; k < vcf->cv_count; ++k)
                        silence(vcf->cv_in[k]);
                    g.generate_cb[vcf->index] = quarter_volt;
                    r->key(v, 3.0f + 0.25f * float(v), true);
                }
            }
            for (int v = 0; v < voices; ++v)
                graphs[v] = &a.voice(v);
            for (long n = 0; n < 2000; ++n) {
                for (rig* r : {&a, &b})
                    r->globals.step_globals();
                float outputs[MAX_WALK_LANES];
                synth_graph::run_frame(graphs, voices, outputs);
                for (int v = 0; v < voices; ++v)
                    ASSERT_EQ(bits_of(outputs[v]), bits_of(reference_voice_frame(b, v)))
                        << "frame " << n << " voice " << v;
            }
        }
    }
}

// The lanes keep their gains and last CV sums side by side, and the
// keyboards' outputs and the VCAs' gains from frame to frame. Here they must
// follow whatever else changes them between frames: CVs that creep in steps
// under the change threshold, a gain set at once, frames evaluated on another
// path (which keep the lanes held but move CVs behind their back), an octave
// switch and a key released.
struct lane_copies_case {
    bool baseline_kernels;
    int voices;
    // The keyboard LFO's cords into both keyboard CVs open: the keyboard CVs
    // then run as operations of their own (LFO input taken, then set), not
    // as kept leaves.
    bool keyboard_lfo;
};

class LaneCopies : public ::testing::TestWithParam<lane_copies_case> {
protected:
    void TearDown() override
    {
        set_walk_path(walk_path::lanes);
        force_baseline_kernels(false);
    }
};

TEST_P(LaneCopies, FollowChangesMadeElsewhere)
{
    const lane_copies_case param = GetParam();
    force_baseline_kernels(param.baseline_kernels);
    const int voices = param.voices;
    rig a(voices, 48000.0f);
    rig b(voices, 48000.0f);
    render_golden::base_patch(a);
    render_golden::base_patch(b);
    if (param.keyboard_lfo)
        for (rig* r : {&a, &b})
            for (int v = 0; v < voices; ++v) {
                r->voice(v).setAttenuation(r->voice(v).sig_lfo_kbd_lower, 0.5f);
                r->voice(v).setAttenuation(r->voice(v).sig_lfo_kbd_upper, 0.5f);
            }
    const auto keys = [&](float base) {
        for (int v = 0; v < voices; ++v)
            for (rig* r : {&a, &b})
                r->key(v, base + 0.25f * float(v), true);
    };
    const auto frames = [&](int count, const char* phase) {
        expect_frames_as_plain(a, b, voices, count, phase, true);
    };
    // The patch's knobs settled, so that no ramp moves the gains.
    for (rig* r : {&a, &b})
        for (int v = 0; v < voices; ++v)
            while (r->voice(v).update_list)
                r->voice(v).process_update_list();
    keys(3.0f);
    frames(100, "held");
    // A gain switched at once, as the instrument's switches do.
    for (rig* r : {&a, &b})
        for (int v = 0; v < voices; ++v)
            r->voice(v).sig_vco2_vcf->value = 0.55f;
    frames(50, "gain switched");
    // Another note played on the plain path, then the first one on the lanes.
    set_walk_path(walk_path::replay);
    keys(4.0f);
    frames(50, "replay");
    set_walk_path(walk_path::lanes);
    keys(3.0f);
    frames(100, "lanes again");
    // The keyboard CVs creeping up 4e-7 V a frame: the VCOs' set callbacks
    // run only once their sums are 1e-6 away from the ones they last took.
    for (int n = 0; n < 40; ++n) {
        for (rig* r : {&a, &b})
            for (int v = 0; v < voices; ++v) {
                synth_graph& g = r->voice(v);
                const float volts = 3.0f + 0.25f * float(v) + 4e-7f * float(n);
                set_kbd_cv(rig::object<kbd_cv>(g.mod_kbd_cv_lower), volts);
                set_kbd_cv(rig::object<kbd_cv>(g.mod_kbd_cv_upper), volts);
            }
        frames(1, "creeping CV");
    }
    // One voice alone slides to another note: the last, then one of the
    // first eight. The keyboard alone drives the filters' cut-off, so that
    // their CVs hold still until then.
    for (rig* r : {&a, &b}) {
        r->switch_all(&synth_graph::sig_kbd_vcf, true);
        r->switch_all(&synth_graph::sig_adsr_vcf, false);
    }
    frames(20, "keyboard to filter");
    // Then it slides back to the note it left, whose CVs the lanes' copies
    // held before the slide.
    const auto slide = [&](int v, float volts) {
        for (rig* r : {&a, &b}) {
            synth_graph& g = r->voice(v);
            set_kbd_cv(rig::object<kbd_cv>(g.mod_kbd_cv_lower), volts);
            set_kbd_cv(rig::object<kbd_cv>(g.mod_kbd_cv_upper), volts);
        }
    };
    for (const int v : {voices - 1, 2}) {
        slide(v, 2.5f);
        frames(20, v == voices - 1 ? "last voice alone" : "one voice alone");
        slide(v, 3.0f + 0.25f * float(v) + 4e-7f * 39.0f);
        frames(20, v == voices - 1 ? "last voice back" : "one voice back");
    }
    // The lanes keep the keyboards' outputs and the VCAs' gains while
    // nothing moves. With the ADSR off the VCA, one voice's octave switched,
    // then its key released (its AR alone then moves its VCA's gain), with
    // nothing else changed.
    for (rig* r : {&a, &b})
        r->switch_all(&synth_graph::sig_adsr_vca, false);
    frames(20, "ADSR off the VCA");
    for (const int v : {voices - 1, 2}) {
        for (rig* r : {&a, &b}) {
            set_offset_cv(rig::object<kbd_cv>(r->voice(v).mod_kbd_cv_lower), 1.0f);
            set_offset_cv(rig::object<kbd_cv>(r->voice(v).mod_kbd_cv_upper), 1.0f);
        }
        frames(20, v == voices - 1 ? "last voice's octave" : "one voice's octave");
        for (rig* r : {&a, &b})
            r->key(v, 0.0f, false);
        frames(20, v == voices - 1 ? "last voice released" : "one voice released");
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, LaneCopies,
                         ::testing::Values(lane_copies_case{false, 9, false}, lane_copies_case{true, 9, false},
                                           lane_copies_case{false, 9, true}, lane_copies_case{true, 9, true},
                                           lane_copies_case{false, 6, true}),
                         [](const ::testing::TestParamInfo<lane_copies_case>& info) {
                             const lane_copies_case& p = info.param;
                             return std::string(p.baseline_kernels ? "baseline" : "best") +
                                    (p.voices == 9 ? "" : "_" + std::to_string(p.voices) + "_voices") +
                                    (p.keyboard_lfo ? "_keyboard_lfo" : "");
                         });

// Vibrato from the keyboard LFO (one module all the voices share) moves the
// keyboard CVs' LFO inputs and so the VCOs' pitches every frame, in every
// lane at once; then it stops (the LFO gated off) and the sums hold still.
class LaneVibrato : public ::testing::TestWithParam<int> {};

TEST_P(LaneVibrato, MovesEveryLaneAsThePlainPullDoes)
{
    const int voices = GetParam();
    rig a(voices, 48000.0f);
    rig b(voices, 48000.0f);
    for (rig* r : {&a, &b}) {
        render_golden::base_patch(*r);
        for (int v = 0; v < voices; ++v) {
            r->voice(v).setAttenuation(r->voice(v).sig_lfo_kbd_lower, 0.5f);
            r->voice(v).setAttenuation(r->voice(v).sig_lfo_kbd_upper, 0.5f);
            while (r->voice(v).update_list)
                r->voice(v).process_update_list();
            r->key(v, 3.0f + 0.25f * float(v), true);
        }
        auto* l = rig::object<lfo>(r->globals.kbd_lfo);
        set_lfo_freq(l, 7.0f);
        set_lfo_delay(l, 0.0f);
        gate_lfo(l, 1);
    }
    const auto frames = [&](int count, const char* phase) {
        expect_frames_as_plain(a, b, voices, count, phase, false);
    };
    frames(3000, "vibrato");
    for (rig* r : {&a, &b})
        gate_lfo(rig::object<lfo>(r->globals.kbd_lfo), 0);
    frames(3000, "vibrato stopped");
}

INSTANTIATE_TEST_SUITE_P(Kernels, LaneVibrato, ::testing::Values(2, 8, 9),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_voices";
                         });

// A knob turned, or automation, moves a gain in every voice frame by frame;
// the lanes then refresh their copies of the gains those ramps moved alone.
// Every moved gain must still reach them: one in every voice, several in one
// voice, more at once than the engine lists, a gain set at once mid-ramp,
// ramps moving while frames run on another path, a gain the lanes do not
// hold (the sample-and-hold's input, nothing reading its output), fewer
// voices and more again.
class RampedGains : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override
    {
        set_walk_path(walk_path::lanes);
        force_baseline_kernels(false);
    }
};

TEST_P(RampedGains, ReachTheLanesCopies)
{
    force_baseline_kernels(GetParam());
    constexpr int VOICES = 9;
    rig a(VOICES, 48000.0f);
    rig b(VOICES, 48000.0f);
    render_golden::base_patch(a);
    render_golden::base_patch(b);
    synth_graph* graphs[MAX_WALK_LANES];
    for (int v = 0; v < VOICES; ++v)
        graphs[v] = &a.voice(v);
    int running = VOICES;
    const auto frames = [&](int count, const char* phase) {
        for (int n = 0; n < count && !HasFatalFailure(); ++n) {
            for (rig* r : {&a, &b})
                r->globals.step_globals();
            float outputs[MAX_WALK_LANES];
            synth_graph::run_frame(graphs, running, outputs);
            for (int v = 0; v < running; ++v)
                ASSERT_EQ(bits_of(outputs[v]), bits_of(reference_voice_frame(b, v)))
                    << phase << ", frame " << n << " voice " << v;
            // Copies no frame read may be wrong unheard until one does: those
            // the lanes hold as gathered at the counts now must be right.
            const walk_lanes& held = a.voice(0).lanes_led();
            if (!held.side_rows || held.gains_at != signal_gain_changes_of(a.globals.value_changes))
                continue;
            for (int k = 0; k < held.op_count; ++k)
                for (int l = 0; l < held.lanes && held.ops[k].rows.gain; ++l)
                    if (const ukt_signal* via = held.ops[k].lanes[l].via) {
                        ASSERT_EQ(bits_of(held.ops[k].rows.gain[l]), bits_of(float(via->value)))
                            << phase << ", frame " << n << ": operation " << k << " lane " << l;
                    }
        }
    };
    // (Fast ramps, so that each ends within its phase.)
    const auto ramp = [&](ukt_signal* synth_graph::*slot, float gain) {
        for (rig* r : {&a, &b})
            r->ramp_all(slot, gain, true);
    };
    for (rig* r : {&a, &b})
        for (int v = 0; v < VOICES; ++v) {
            while (r->voice(v).update_list)
                r->voice(v).process_update_list();
            r->key(v, 3.0f + 0.25f * float(v), true);
            r->voice(v).sig_noise_sh->value = 0.5f;
        }
    frames(100, "held");
    // (The count at which the VCOs last matched their parameters: gains
    // moving leave it, as the VCOs follow none.)
    const std::uint64_t& vco_params_seen = a.voice(0).vco_rows_of(1).flags->params_seen[0];
    const std::uint64_t params_seen = vco_params_seen;
    // A gain no lanes hold has no copies to refresh: its ramp must not
    // gather the whole row again every frame.
    const std::uint64_t& gathering = a.voice(0).lanes_led().gains_stamp;
    const std::uint64_t gathered = gathering;
    ramp(&synth_graph::sig_noise_sh, 0.9f);
    frames(100, "a gain the lanes do not hold");
    EXPECT_LE(gathering - gathered, 1u) << "the gains row was gathered again and again";
    ramp(&synth_graph::sig_adsr_vca, 0.3f);
    frames(100, "one gain in every voice");
    EXPECT_EQ(vco_params_seen, params_seen);
    for (rig* r : {&a, &b}) {
        synth_graph& g = r->voice(4);
        g.setAttenuationSpeed(48000.0f / 40.0f);
        g.setAttenuation(g.sig_vco1_vcf, 0.1f);
        g.setAttenuation(g.sig_vco2_vcf, 0.1f);
        g.setAttenuationSpeed(48000.0f / 4000.0f);
    }
    frames(100, "two gains in one voice");
    for (ukt_signal* synth_graph::*slot :
         {&synth_graph::sig_adsr_vca, &synth_graph::sig_vco1_vcf, &synth_graph::sig_vco2_vcf,
          &synth_graph::sig_vco3_vcf, &synth_graph::sig_noise_vcf, &synth_graph::sig_adsr_vcf,
          &synth_graph::sig_ring_vca, &synth_graph::sig_ring_vcf})
        ramp(slot, 0.8f);
    // A host automating a whole patch moves dozens of gains in every voice:
    // the lanes refresh those alone, not the whole row every frame.
    const std::uint64_t before_many = gathering;
    frames(100, "eight gains in every voice");
    EXPECT_LE(gathering - before_many, 1u) << "the gains row was gathered again and again";
    // More than the engine lists: the whole row, every frame.
    int ramped = 0;
    for (rig* r : {&a, &b})
        for (int v = 0; v < VOICES; ++v) {
            synth_graph& g = r->voice(v);
            g.setAttenuationSpeed(48000.0f / 40.0f);
            for (ukt_signal* s = g.signals; s; s = s->next_signal)
                if (!s->module_param) {
                    g.setAttenuation(s, 0.25f + 0.5f * float(s->value));
                    ramped += r == &a;
                }
            g.setAttenuationSpeed(48000.0f / 4000.0f);
        }
    ASSERT_GT(ramped, signal_change_counts::MOVED_GAINS_KEPT) << "the list never overflows here";
    frames(100, "every gain in every voice");
    ramp(&synth_graph::sig_adsr_vca, 0.2f);
    frames(10, "ramping");
    for (rig* r : {&a, &b})
        for (int v = 0; v < VOICES; ++v)
            r->voice(v).sig_vco2_vcf->value = 0.55f;
    frames(100, "a gain set at once mid-ramp");
    ramp(&synth_graph::sig_adsr_vca, 0.9f);
    frames(10, "ramping");
    set_walk_path(walk_path::replay);
    frames(20, "ramping on another path");
    set_walk_path(walk_path::lanes);
    frames(100, "the lanes again");
    ramp(&synth_graph::sig_adsr_vca, 0.4f);
    frames(10, "ramping");
    running = 6;
    frames(20, "six voices");
    running = VOICES;
    frames(100, "nine again");
    for (int v = 0; v < VOICES; ++v)
        EXPECT_EQ(a.voice(v).update_list, nullptr) << "voice " << v << "'s ramps still move";
}

INSTANTIATE_TEST_SUITE_P(Kernels, RampedGains, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "baseline" : "best");
                         });

// Voices pass over their operations whose inputs only the keyboard, fixed
// voltages and their own set callbacks move (the envelope gate from the
// key's gate, the inverted fixed voltage) while none of those moves: a lone
// voice, and voices run as lanes in one function (a vector of eight, some
// lanes masked; nine, the ninth on its own). Keys released and pressed in
// one voice at a time (the gate's set callback runs in the frame that finds
// the gate moved, after its output was read), a gain switched at once and
// frames on the plain path between them must each be followed, in every
// lane.
struct steady_span_case {
    bool baseline_kernels;
    int voices;
};

class SteadySpans : public ::testing::TestWithParam<steady_span_case> {
protected:
    void TearDown() override
    {
        set_walk_path(walk_path::lanes);
        force_baseline_kernels(false);
    }
};

TEST_P(SteadySpans, FollowKeysGainsAndOtherPaths)
{
    const steady_span_case c = GetParam();
    force_baseline_kernels(c.baseline_kernels);
    rig a(c.voices, 48000.0f);
    rig b(c.voices, 48000.0f);
    for (rig* r : {&a, &b}) {
        render_golden::base_patch(*r);
        for (int v = 0; v < c.voices; ++v)
            while (r->voice(v).update_list)
                r->voice(v).process_update_list();
    }
    std::vector<synth_graph*> graphs;
    for (int v = 0; v < c.voices; ++v)
        graphs.push_back(&a.voice(v));
    const auto frames = [&](int count, const char* phase) {
        for (int n = 0; n < count && !HasFatalFailure(); ++n) {
            for (rig* r : {&a, &b})
                r->globals.step_globals();
            float outputs[MAX_WALK_LANES] = {};
            synth_graph::run_frame(graphs.data(), c.voices, outputs);
            for (int v = 0; v < c.voices; ++v)
                ASSERT_EQ(bits_of(outputs[v]), bits_of(reference_voice_frame(b, v)))
                    << phase << ", frame " << n << " voice " << v;
            if (n % 5 == 4 || n == count - 1) {
                ASSERT_EQ(record_state_difference(a, b), "") << phase << ", frame " << n;
            }
        }
    };
    const auto key = [&](int v, float volts, bool on) {
        for (rig* r : {&a, &b})
            r->key(v, volts, on);
    };
    for (int v = 0; v < c.voices; ++v)
        key(v, 3.0f + 0.25f * float(v), true);
    frames(50, "held");
    if (!c.baseline_kernels || c.voices == 1) {
        ASSERT_GT(a.voice(0).lanes_led().steady_span_count, 0) << "no steady span to look at";
    }
    // The first voice, then the last (the ninth of nine on its own).
    for (int v : {0, c.voices - 1}) {
        for (int k = 0; k < 2; ++k) {
            key(v, 0.0f, false);
            frames(30, "released");
            key(v, 3.5f + 0.5f * float(k), true);
            frames(30, "pressed");
        }
    }
    for (rig* r : {&a, &b})
        for (int v = 0; v < c.voices; ++v) {
            r->voice(v).sig_vco2_vcf->value = 0.55f;
            r->voice(v).sig_ar_vca->value = 0.7f;
        }
    frames(30, "gains switched");
    // A lone voice's width input with nothing to take, whose CV sum as its
    // record keeps it is not 0 (as a cord's last sum left it): its set
    // callback runs again, with 0. The same for the mixer, which has no CV
    // input, twice: the second time, the row of the sum it takes its input
    // from holds what the first left. (Lanes of several voices keep their
    // own copies of the sums.)
    if (c.voices == 1) {
        for (rig* r : {&a, &b})
            r->voice(0).mod_vco2_pw->last_cv = 0.3f;
        frames(10, "width's sum left moved");
        for (int n = 0; n < 2; ++n) {
            for (rig* r : {&a, &b})
                r->voice(0).mod_mixer->last_cv = 0.3f;
            frames(10, "mixer's sum left moved");
        }
    }
    set_walk_path(walk_path::replay);
    key(c.voices - 1, 0.0f, false);
    frames(10, "released on the plain path");
    set_walk_path(walk_path::lanes);
    frames(30, "lanes again");
    key(c.voices - 1, 4.0f, true);
    frames(30, "pressed on the lanes");
    // VCO 3 on the upper keyboard CV with the vibrato in it: a lone voice
    // runs the two records as one operation. The LFO moves both CV sums
    // every frame, then (faint) by less than a move counts.
    for (rig* r : {&a, &b})
        for (int v = 0; v < c.voices; ++v) {
            r->voice(v).hookup(fourcc_of("ucv1"), fourcc_of("pl13"));
            r->voice(v).setAttenuation(r->voice(v).sig_lfo_kbd_upper, 0.5f);
        }
    frames(300, "VCO 3 on the upper CV, vibrato");
    for (rig* r : {&a, &b})
        for (int v = 0; v < c.voices; ++v)
            r->voice(v).setAttenuation(r->voice(v).sig_lfo_kbd_upper, 1e-6f);
    frames(300, "VCO 3 on the upper CV, faint vibrato");
    // The inverted fixed voltage into the filter's input, while the ADSR
    // moves the cut-off every frame: a lone voice sets the cut-off where its
    // CV sum is complete, with the span between that place and the filter.
    for (rig* r : {&a, &b})
        for (int v = 0; v < c.voices; ++v) {
            r->voice(v).hookup(fourcc_of("pl21"), fourcc_of("pl44"));
            r->voice(v).setAttenuation(r->voice(v).sig_noise_vcf, 0.4f);
            r->voice(v).setAttenuation(r->voice(v).sig_lfo_kbd_upper, 0.0f);
            while (r->voice(v).update_list)
                r->voice(v).process_update_list();
        }
    for (int v = 0; v < c.voices; ++v)
        key(v, 0.0f, false);
    frames(10, "inverter into the filter, keys up");
    for (int v = 0; v < c.voices; ++v)
        key(v, 2.5f + 0.25f * float(v), true);
    frames(300, "inverter into the filter, ADSR on the cut-off");
    if (!c.baseline_kernels || c.voices == 1) {
        ASSERT_GT(a.voice(0).lanes_led().steady_span_count, 0) << "no steady span to look at";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SteadySpans,
                         ::testing::Values(steady_span_case{false, 1}, steady_span_case{true, 1},
                                           steady_span_case{false, 3}, steady_span_case{false, 8},
                                           steady_span_case{false, 9}, steady_span_case{true, 9}),
                         [](const ::testing::TestParamInfo<steady_span_case>& info) {
                             return std::string(info.param.baseline_kernels ? "baseline_" : "best_") +
                                    std::to_string(info.param.voices) + "_voices";
                         });

// A lone voice gliding (portamento on both keyboard CVs) while another ramp
// moves: its frames step the ramps on top of a settled frame's work, and go
// the general way from the middle of a frame when a ramp mutes or unmutes its
// signal (a level turned to 0, back up, through 0 to a negative gain, and
// slowly up from 0, so that it unmutes frames after its ramp began) or a
// module's own knob turns (VCO 1's fine tune, the filter's cut-off).
struct lone_glide_case {
    const char* name;
    bool baseline_kernels;
    // A cord plugged before the glides, or none.
    const char* cord_from = nullptr;
    const char* cord_to = nullptr;
    // The level turned during each glide, at `up` before and after, or none...
    ukt_signal* synth_graph::*level = nullptr;
    float up = 0.0f;
    // ... else a knob turned to `turn` (0 to 3) during each glide.
    void (*knob)(synth_graph& g, int turn) = nullptr;
};

class LoneGlides : public KernelSetTest<lone_glide_case> {};

TEST_P(LoneGlides, FollowRampsThatMuteOrMoveParametersMidGlide)
{
    const lone_glide_case c = GetParam();
    force_baseline_kernels(c.baseline_kernels);
    rig a(1, 48000.0f);
    rig b(1, 48000.0f);
    for (rig* r : {&a, &b}) {
        render_golden::base_patch(*r);
        synth_graph& g = r->voice(0);
        for (synth_module* m : {g.mod_kbd_cv_lower, g.mod_kbd_cv_upper}) {
            set_porta_on_off(rig::object<kbd_cv>(m), 1);
            set_porta_time(rig::object<kbd_cv>(m), 0.05f);  // 2401 frames
        }
        if (c.cord_from)
            g.hookup(fourcc_of(c.cord_from), fourcc_of(c.cord_to));
        if (c.level) {
            g.setAttenuationSpeed(48000.0f / 40.0f);
            g.setAttenuation(g.*c.level, c.up);
            g.setAttenuationSpeed(48000.0f / 4000.0f);
        }
        r->key(0, 3.0f, true);
    }
    const auto frames = [&](int count, const char* phase) { expect_frames_as_plain(a, b, 1, count, phase, true); };
    // (A fast turn takes 40 frames, well inside the glide.)
    const auto turn = [&](float to, int knob_turn, bool fast = true) {
        for (rig* r : {&a, &b}) {
            synth_graph& g = r->voice(0);
            g.setAttenuationSpeed(48000.0f / (fast ? 40.0f : 4000.0f));
            if (c.level)
                g.setAttenuation(g.*c.level, to);
            else
                c.knob(g, knob_turn);
            g.setAttenuationSpeed(48000.0f / 4000.0f);
        }
    };
    frames(2000, "held");
    const float keys[] = {4.0f, 2.5f, 3.25f};
    for (int k = 0; k < 3 && !HasFatalFailure(); ++k) {
        for (rig* r : {&a, &b})
            r->key(0, keys[k], true);
        if (k == 2)
            turn(0.0f, 1);  // in the key's own frame
        else
            frames(20, "gliding");
        turn(0.0f, 1);
        frames(100, "turned down mid-glide");
        turn(c.up, 2);
        frames(100, "turned up mid-glide");
        turn(-c.up, 3);
        frames(100, "turned through 0 mid-glide");
        turn(c.up, 0);
        frames(100, "turned back through 0 mid-glide");
        turn(0.0f, 1);
        frames(100, "turned down again");
        // Past the mute threshold 334 frames on (in a frame that follows no
        // read of the records, which would send it the general way).
        turn(1.2e-5f, 2, false);
        frames(600, "turned up slowly from 0 mid-glide");
        turn(c.up, 0);
        frames(1500, "the glide's end");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, LoneGlides,
    ::testing::ValuesIn([] {
        const lone_glide_case rows[] = {
            {"vco1_level", false, nullptr, nullptr, &synth_graph::sig_vco1_vcf, 0.3f},
            {"mixer_level", false, nullptr, nullptr, &synth_graph::sig_vca_mixer, 0.8f},
            // The inverted fixed voltage into the filter's input.
            {"cord_gain", false, "pl21", "pl44", &synth_graph::sig_noise_vcf, 0.4f},
            // The upper keyboard CV, gliding too, into VCO 3's pitch.
            {"key_cord_gain", false, "ucv1", "pl13", &synth_graph::sig_kbd_vco3, 1.0f},
            {"vco1_fine_tune", false, nullptr, nullptr, nullptr, 0.0f,
             [](synth_graph& g, int k) { rig::object<vco>(g.mod_vco1)->setinitfinevoltage(0.1f * float(k)); }},
            {"cutoff", false, nullptr, nullptr, nullptr, 0.0f,
             [](synth_graph& g, int k) {
                 rig::object<UKT_Mk7_Filter>(g.mod_vcf)->setInitialCourseFreq(3.5f + 0.75f * float(k));
             }},
        };
        std::vector<lone_glide_case> all;
        for (bool baseline : {false, true})
            for (lone_glide_case row : rows) {
                row.baseline_kernels = baseline;
                all.push_back(row);
            }
        return all;
    }()),
    [](const ::testing::TestParamInfo<lone_glide_case>& info) {
        return std::string(info.param.baseline_kernels ? "baseline_" : "best_") + info.param.name;
    });

// The vector kernel set is built for AVX2 and FMA: it runs only where the
// processor has both, and never when the baseline set is asked for.
TEST(KernelSets, TheVectorSetRunsOnlyWhereTheProcessorHasAvx2AndFma)
{
    const bool was_baseline = std::string(lane_kernel_name()) == "baseline";
    __builtin_cpu_init();
    const bool fits = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    force_baseline_kernels(false);
    EXPECT_STREQ(lane_kernel_name(), fits ? "x86-64-v3" : "baseline");
    force_baseline_kernels(true);
    EXPECT_STREQ(lane_kernel_name(), "baseline");
    force_baseline_kernels(was_baseline);
}

// Two instances of the instrument in one host are two engines in one
// process. One engine's ramp and CV sums moving every frame must leave the
// other's steady lanes as they are: their copies of gains and CV sums not
// gathered again, their output the same bits as alone.
TEST(TwoEngines, OneEnginesMovingRampLeavesTheOthersSteadyLanesAlone)
{
    if (std::string(lane_kernel_name()) == "baseline")
        GTEST_SKIP() << "only the vector kernels keep copies of gains and CV sums";
    constexpr int VOICES = 9;
    rig moving(1, 48000.0f), steady(VOICES, 48000.0f), alone(VOICES, 48000.0f);
    for (rig* r : {&moving, &steady, &alone}) {
        render_golden::base_patch(*r);
        for (int v = 0; v < r->count(); ++v)
            r->key(v, 3.0f + 0.25f * float(v), true);
    }
    render_golden::digest d;
    const auto frame = [&d](rig& r) {
        float left = 0.0f;
        r.frame(0.0f, 0.0f, d, &left);
        return left;
    };
    for (int n = 0; n < 4800; ++n)
        for (rig* r : {&moving, &steady, &alone})
            frame(*r);
    const walk_lanes& held = steady.voice(0).lanes_led();
    const std::uint64_t gains_at = held.gains_at, last_cvs_at = held.last_cvs_at;
    // (The count at which the VCOs last matched their parameters.)
    const std::uint64_t& vco_values_seen = steady.voice(0).vco_rows_of(1).flags->params_seen[0];
    const std::uint64_t values_seen = vco_values_seen;
    // A knob turned on the moving engine: its cut-off depth ramps for a
    // while, and its filter's CV sum with it.
    moving.ramp_all(&synth_graph::sig_adsr_vcf, 0.9f, false);
    for (int n = 0; n < 1000; ++n) {
        ASSERT_NE(moving.voice(0).update_list, nullptr) << "the ramp ended at frame " << n;
        frame(moving);
        ASSERT_EQ(bits_of(frame(steady)), bits_of(frame(alone))) << "frame " << n;
    }
    EXPECT_EQ(held.gains_at, gains_at);
    EXPECT_EQ(held.last_cvs_at, last_cvs_at);
    EXPECT_EQ(vco_values_seen, values_seen);
}

// Nine voices run as lanes leave the cached outputs of most of their records
// in the lanes' rows. Whatever runs a voice next must find them there: lanes
// led by another voice, with the voices in other lanes; the voice alone; a
// pull by hand. The records are looked at only after such a change, the
// frames before it leaving the outputs owed.
TEST(LaneCachedOutputs, FollowTheVoicesWhereverTheyRunNext)
{
    constexpr int VOICES = 9;
    rig a(VOICES, 48000.0f);
    rig b(VOICES, 48000.0f);
    render_golden::base_patch(a);
    render_golden::base_patch(b);
    for (int v = 0; v < VOICES; ++v)
        for (rig* r : {&a, &b})
            r->key(v, 3.0f + 0.25f * float(v), true);
    int order[VOICES];
    const auto lead_with = [&](int first) {
        for (int p = 0; p < VOICES; ++p)
            order[p] = (first + p) % VOICES;
    };
    const auto frames = [&](int count, const char* phase) {
        for (int n = 0; n < count && !HasFatalFailure(); ++n) {
            for (rig* r : {&a, &b})
                r->globals.step_globals();
            synth_graph* graphs[VOICES];
            for (int p = 0; p < VOICES; ++p)
                graphs[p] = &a.voice(order[p]);
            float outputs[VOICES];
            synth_graph::run_frame(graphs, VOICES, outputs);
            for (int p = 0; p < VOICES; ++p) {
                synth_graph& g = b.voice(order[p]);
                if (p == 0)
                    g.clearglobals();
                else
                    g.step_oscillators();
                ASSERT_EQ(bits_of(outputs[p]), bits_of(reference_proc_module(g)))
                    << phase << ", frame " << n << " voice " << order[p];
            }
            if (n == 0) {
                ASSERT_EQ(record_state_difference(a, b), "") << phase;
            }
        }
    };
    lead_with(0);
    frames(10, "in order");
    lead_with(3);
    frames(10, "led by voice 3");
    lead_with(0);
    frames(10, "in order again");
    // A flag written from outside in voices 1 to 8 ends their walks: voice 0
    // runs alone for a frame.
    const auto vca_in_progress = [&](int value) {
        for (rig* r : {&a, &b})
            for (int v = 1; v < VOICES; ++v)
                r->voice(v).in_progress[r->voice(v).mod_vca->index] = value;
    };
    vca_in_progress(1);
    frames(1, "voice 0 alone");
    vca_in_progress(0);
    frames(10, "in order after the flags");
    // Voices 1 to 8 patched alike, voice 0 not: it runs apart.
    for (rig* r : {&a, &b})
        for (int v = 1; v < VOICES; ++v)
            r->voice(v).hookup(fourcc_of("lfo1"), fourcc_of("pl36"));
    frames(10, "voice 0 patched apart");
    for (rig* r : {&a, &b})
        r->voice(0).hookup(fourcc_of("lfo1"), fourcc_of("pl36"));
    frames(10, "all patched alike");
    // A pull by hand in each voice.
    for (int v = 0; v < VOICES; ++v) {
        ukt_signal* const sa = a.voice(v).sig_vcf_vca;
        ukt_signal* const sb = b.voice(v).sig_vcf_vca;
        ASSERT_EQ(bits_of(a.voice(v).proc_signal(sa)), bits_of(reference_pull(b.voice(v), sb))) << "voice " << v;
    }
    ASSERT_EQ(record_state_difference(a, b), "") << "after the pulls by hand";

    // The squares and sawtooths the lanes generate stay in their rows too:
    // a VCO read by hand after a frame finds this frame's output, and after
    // the oscillators are reset it finds a new one, not the rows'.
    const auto read_vcos = [&](const char* phase) {
        for (int v = 0; v < VOICES && !HasFatalFailure(); ++v)
            for (ukt_signal* synth_graph::*s : {&synth_graph::sig_vco1_vcf, &synth_graph::sig_vco2_vcf,
                                                &synth_graph::sig_vco3_vcf}) {
                const float got = a.voice(v).proc_signal(a.voice(v).*s);
                ASSERT_EQ(bits_of(got), bits_of(reference_pull(b.voice(v), b.voice(v).*s))) << phase << ", voice " << v;
            }
        ASSERT_EQ(record_state_difference(a, b), "") << phase;
    };
    frames(10, "before the VCOs are read");
    read_vcos("VCOs read after a frame");
    frames(10, "after the VCOs were read");
    for (rig* r : {&a, &b})
        for (int v = 0; v < VOICES; ++v)
            r->voice(v).reset_oscillators();
    read_vcos("VCOs read after a reset");
    frames(10, "after the reset");
}

// Steady frames whose voices nothing touched since the last one skip the
// voices' flag, ramp and trigger bookkeeping. Whatever touches a voice
// between such frames must be followed as on every other frame: a ramp
// started, a key pressed (its trigger), the done flags read, the cached
// outputs read, the oscillators reset, a frame stepped by hand, a voice run
// apart. The patch's own ramps have ended, so that the frames before each
// touch are of that kind.
struct settled_case {
    bool baseline_kernels;
    int voices;
    // The frames pass their lists of voices as kept (run_frame's list_kept).
    bool kept_lists = false;
};

// One frame of voice v alone, as a frame of its own (or, plain, pulled).
void run_voice_apart(rig& r, int v, bool plain)
{
    synth_graph* voice = &r.voice(v);
    r.globals.step_globals();
    if (plain) {
        voice->clearglobals();
        reference_proc_module(*voice);
    } else {
        synth_graph::run_frame(&voice, 1);
    }
}

class SettledFrames : public KernelSetTest<settled_case> {};

TEST_P(SettledFrames, FollowWhatTouchesTheVoicesBetweenThem)
{
    const settled_case param = GetParam();
    force_baseline_kernels(param.baseline_kernels);
    const int voice_count = param.voices;
    rig a(voice_count, 48000.0f);
    rig b(voice_count, 48000.0f);
    for (rig* r : {&a, &b}) {
        render_golden::base_patch(*r);
        for (int v = 0; v < voice_count; ++v) {
            r->key(v, 3.0f + 0.25f * float(v), true);
            while (r->voice(v).update_list)
                r->voice(v).process_update_list();
        }
    }
    // Two lists of the voices: in order, and with the last two swapped.
    int orders[2][MAX_WALK_LANES];
    synth_graph* lists[2][MAX_WALK_LANES];
    for (int k = 0; k < 2; ++k) {
        for (int v = 0; v < voice_count; ++v)
            orders[k][v] = v;
        if (k == 1 && voice_count >= 3)  // (the lead stays)
            std::swap(orders[k][voice_count - 2], orders[k][voice_count - 1]);
        for (int v = 0; v < voice_count; ++v)
            lists[k][v] = &a.voice(orders[k][v]);
    }
    int list = 0;
    const auto frames = [&](int count, const char* phase) {
        for (int n = 0; n < count && !HasFatalFailure(); ++n) {
            for (rig* r : {&a, &b})
                r->globals.step_globals();
            float outputs[MAX_WALK_LANES];
            synth_graph::run_frame(lists[list], voice_count, outputs, param.kept_lists);
            for (int at = 0; at < voice_count; ++at) {
                const int v = orders[list][at];
                synth_graph& g = b.voice(v);
                if (at == 0)
                    g.clearglobals();
                else
                    g.step_oscillators();
                ASSERT_EQ(bits_of(outputs[at]), bits_of(reference_proc_module(g)))
                    << phase << ", frame " << n << " voice " << v;
                const kbd_trigger& ta = *rig::object<kbd_trigger>(a.voice(v).mod_kbd_trigger);
                const kbd_trigger& tb = *rig::object<kbd_trigger>(b.voice(v).mod_kbd_trigger);
                ASSERT_TRUE(ta.output == tb.output && ta.pending == tb.pending)
                    << phase << ", frame " << n << " voice " << v << " trigger";
            }
        }
    };
    const auto read_vcos = [&](const char* phase) {
        for (int v = 0; v < voice_count && !HasFatalFailure(); ++v)
            for (ukt_signal* synth_graph::*s : {&synth_graph::sig_vco1_vcf, &synth_graph::sig_vco2_vcf,
                                                &synth_graph::sig_vco3_vcf}) {
                const float got = a.voice(v).proc_signal(a.voice(v).*s);
                ASSERT_EQ(bits_of(got), bits_of(reference_pull(b.voice(v), b.voice(v).*s))) << phase << ", voice " << v;
            }
    };
    struct touch {
        const char* name;
        void (*apply)(rig& r, bool plain);
    };
    const touch touches[] = {
        {"a ramp started", [](rig& r, bool) { r.ramp_all(&synth_graph::sig_vcf_vca, 0.5f); }},
        // Set at once, by a writer that knows no engine: only the count of
        // signal values moves (away from 0, so that no mute flag, and with it
        // the routing count, moves), and the VCO and the filter must follow.
        {"a pitch and a cut-off set at once",
         [](rig& r, bool) {
             for (int v = 0; v < r.count(); ++v)
                 for (ukt_signal* s : {&rig::object<vco>(r.voice(v).mod_vco2)->initial_pitch_signal,
                                       &rig::object<UKT_Mk7_Filter>(r.voice(v).mod_vcf)->initial_frequency_signal})
                     set_param_now(*s, s->value + (s->value < 0.0f ? -0.5f : 0.5f));
         }},
        {"a key pressed again",
         [](rig& r, bool) {
             for (int v = 0; v < r.count(); ++v)
                 r.key(v, 3.5f + 0.25f * float(v), true);
         }},
        {"the done flags read",
         [](rig& r, bool) {
             int any = 0;
             for (int v = 0; v < r.count(); ++v)
                 for (int i = 0; i < r.voice(v).module_count; ++i)
                     any |= r.voice(v).done[i];
             EXPECT_NE(any, 0);
         }},
        {"the cached outputs read",
         [](rig& r, bool) {
             for (int v = 0; v < r.count(); ++v)
                 EXPECT_TRUE(r.voice(v).signals_within(1e6f));
         }},
        {"the oscillators reset",
         [](rig& r, bool) {
             for (int v = 0; v < r.count(); ++v)
                 r.voice(v).reset_oscillators();
         }},
        {"a frame stepped by hand",
         [](rig& r, bool) {
             r.voice(0).clearglobals();
             for (int v = 1; v < r.count(); ++v)
                 r.voice(v).step_oscillators();
         }},
        {"the last voice run apart", [](rig& r, bool plain) { run_voice_apart(r, r.count() - 1, plain); }},
        // (A lone frame of the group's lead: its group is not a lone one.)
        {"the first voice run apart", [](rig& r, bool plain) { run_voice_apart(r, 0, plain); }},
    };
    frames(4, "settled");
    for (const touch& t : touches) {
        // The ramp's end, then frames that settle again before the touch.
        for (int n = 0; n < 200 && a.voice(0).update_list; ++n)
            frames(1, "ramping");
        frames(3, t.name);
        t.apply(a, false);
        t.apply(b, true);
        frames(3, t.name);
        // The touch's effect shows when the voices are read by hand, after
        // frames that let nothing else touch them.
        read_vcos(t.name);
        ASSERT_EQ(record_state_difference(a, b), "") << t.name;
    }
    // The same voices in another order, from settled frames, and back.
    for (const char* phase : {"the voices reordered", "the first order again"}) {
        frames(3, phase);
        list = 1 - list;
        frames(3, phase);
        ASSERT_EQ(record_state_difference(a, b), "") << phase;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SettledFrames,
                         ::testing::Values(settled_case{false, 9}, settled_case{true, 9}, settled_case{false, 1},
                                           settled_case{false, 4}, settled_case{false, 9, true},
                                           settled_case{true, 3, true}),
                         [](const ::testing::TestParamInfo<settled_case>& info) {
                             return std::string(info.param.baseline_kernels ? "baseline_" : "best_") +
                                    std::to_string(info.param.voices) + "_voices" +
                                    (info.param.kept_lists ? "_kept_lists" : "");
                         });

std::string frame_path_case_name(const ::testing::TestParamInfo<frame_path_case>& info)
{
    const frame_path_case& p = info.param;
    std::string name = walk_path_name(p.path);
    if (p.path == walk_path::lanes)
        name += p.baseline_kernels ? "_baseline" : "_best";
    name += "_" + std::to_string(p.seed);
    if (p.lowest_key != 3.0f)
        name += "_high_keys";
    if (p.idle)
        name += "_" + std::to_string(p.voices) + "_voices_of_" + std::to_string(p.voices + p.idle);
    return p.voices == 9 || p.idle ? name : name + "_" + std::to_string(p.voices) + "_voices";
}

INSTANTIATE_TEST_SUITE_P(Paths, FramePaths,
                         ::testing::Values(frame_path_case{walk_path::replay, false, 11},
                                           frame_path_case{walk_path::compiled, false, 12},
                                           frame_path_case{walk_path::compiled, false, 13},
                                           frame_path_case{walk_path::lanes, false, 14},
                                           frame_path_case{walk_path::lanes, false, 15},
                                           frame_path_case{walk_path::lanes, false, 16},
                                           frame_path_case{walk_path::lanes, false, 23, 1},
                                           frame_path_case{walk_path::lanes, true, 24, 1},
                                           frame_path_case{walk_path::lanes, false, 25, 8},
                                           frame_path_case{walk_path::lanes, false, 26, 8, 8.0f},
                                           frame_path_case{walk_path::lanes, false, 19, 6},
                                           frame_path_case{walk_path::lanes, false, 20, 13},
                                           frame_path_case{walk_path::lanes, true, 17},
                                           frame_path_case{walk_path::lanes, true, 18},
                                           frame_path_case{walk_path::lanes, false, 21, 9, 8.0f},
                                           frame_path_case{walk_path::lanes, true, 22, 9, 8.0f},
                                           // Two to seven voices of nine.
                                           frame_path_case{walk_path::lanes, false, 27, 2, 3.0f, 7},
                                           frame_path_case{walk_path::lanes, false, 28, 3, 8.0f, 6},
                                           frame_path_case{walk_path::lanes, false, 29, 4, 3.0f, 5},
                                           frame_path_case{walk_path::lanes, false, 30, 5, 3.0f, 4},
                                           frame_path_case{walk_path::lanes, false, 31, 6, 8.0f, 3},
                                           frame_path_case{walk_path::lanes, false, 32, 7, 3.0f, 2},
                                           frame_path_case{walk_path::lanes, true, 33, 3, 3.0f, 6}),
                         frame_path_case_name);

}  // namespace
