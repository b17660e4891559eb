// Engine benchmark: nine voices of the default patch, all three VCOs through
// the filter and the VCA, the shared reverb and pan, rendered frame by frame
// as the instrument's render loop does. Prints the real-time factor (render
// time / audio time), nanoseconds per voice-sample, the number of heap
// allocations made inside the render loop (which must be 0) and the path the
// voices ran (SORVELIN_ENGINE_PATH, SORVELIN_ENGINE_SIMD choose it).
//
//   engine_bench [seconds=60] [sample_rate=48000] [voices=9] [modulated]
//   engine_bench ... --voices 1,2,4,8,9 [--rounds R]   one line per voice count
//   engine_bench ... --two-instances[=PHASE] [--rounds R]   two engines, one thread
//
// "modulated" also sends the ADSR to the cut-off and the noise to VCO 2's
// pulse width, so that set callbacks run every sample as in patches that
// modulate (the engine's profile-feedback training runs it this way too).
// --automated turns a knob all the time: VCO 1's level into the filter is
// set every 128 frames, as a host's automation or a controller sets it,
// swinging four times a second, so that it ramps in every voice.
// --glide turns portamento on (50 ms), so that every key glides to its pitch.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "DSP/UKT_Mk7_Filter.h"
#include "DSP/UKT_NoiseFilter.h"
#include "DSP/keyboard.h"
#include "DSP/pan_control.h"
#include "DSP/reverb.h"
#include "DSP/simple_modules.h"
#include "DSP/synth_graph.h"
#include "DSP/vco.h"

// ---- Allocation counting ----------------------------------------------------
// Every allocation of the program goes through these while counting is on.

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void note_allocation()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t n)
{
    note_allocation();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    note_allocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    note_allocation();
    return __libc_realloc(p, n);
}
}
#define SORVELIN_COUNTS_MALLOC 1
#else
#define SORVELIN_COUNTS_MALLOC 0
#endif

// The replacements below pair malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

static void* counted_new(size_t n)
{
#if !SORVELIN_COUNTS_MALLOC
    note_allocation();
#endif
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new(size_t n) { return counted_new(n); }
void* operator new[](size_t n) { return counted_new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    try {
        return counted_new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(size_t n, std::align_val_t a)
{
#if !SORVELIN_COUNTS_MALLOC
    note_allocation();
#endif
    const size_t align = size_t(a);
    if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

// ---- The engine as the instrument drives it ---------------------------------

namespace {

constexpr int MAX_VOICES = 9;

// Portamento time of every keyboard CV (--glide), 0 for none.
float glide_seconds = 0.0f;

struct engine {
    const int voice_count;
    const bool modulated;
    synth_globals globals;
    std::vector<std::unique_ptr<synth_graph>> voices;
    synth_graph* graphs[MAX_VOICES] = {};
    reverb* rv = nullptr;
    pan_control* pan = nullptr;
    audio_in* in1 = nullptr;
    audio_in* in2 = nullptr;
    audio_out* out_left = nullptr;
    audio_out* out_right = nullptr;

    engine(float sample_rate, int voice_count_, bool modulated_) : voice_count(voice_count_), modulated(modulated_)
    {
        for (int v = 0; v < voice_count; ++v) {
            voices.push_back(std::make_unique<synth_graph>());
            voices.back()->setupDefaultPatch(sample_rate, &globals);
        }
        for (auto& g : voices)
            g->proc_signal_setrate(g->mod_output, rate);
        rv = static_cast<reverb*>(globals.reverb_rec->object);
        pan = static_cast<pan_control*>(globals.pan->object);
        in1 = static_cast<audio_in*>(globals.audio_in1->object);
        in2 = static_cast<audio_in*>(globals.audio_in2->object);
        out_left = static_cast<audio_out*>(globals.out_left->object);
        out_right = static_cast<audio_out*>(globals.out_right->object);
        for (int v = 0; v < voice_count; ++v)
            graphs[v] = voices[size_t(v)].get();
    }

    // The default patch's parameters at their defaults except what makes the
    // three VCOs sound: their filter levels, the VCA's VCF input opened by
    // the AR, the mixer's VCA level, and the reverb on both sides.
    void apply_patch()
    {
        for (auto& gp : voices) {
            synth_graph& g = *gp;
            g.setAttenuationSpeed(float(rate) / 40.0f);
            for (ukt_signal* s : {g.sig_vco1_vcf, g.sig_vco2_vcf, g.sig_vco3_vcf})
                g.setAttenuation(s, 0.3f);
            g.setAttenuation(g.sig_vcf_vca, 1.0f);
            g.setAttenuation(g.sig_ar_vca, 1.0f);
            g.setAttenuation(g.sig_vca_mixer, 0.8f);
            g.setAttenuation(g.sig_vca_insert, 0.8f);
            g.setAttenuation(g.sig_mixer_output, 1.0f);
            g.setAttenuation(g.sig_mixer_reverb, 1.0f);
            if (modulated) {
                g.setAttenuation(g.sig_adsr_vcf, 0.1f);
                g.setAttenuation(g.sig_noise_pwm, 0.6f);
            }
            auto* filter = static_cast<UKT_Mk7_Filter*>(g.mod_vcf->object);
            filter->setInitialCourseFreq(3.0f);
            filter->setInitialRes(0.5f);
            static_cast<vco*>(g.mod_vco2->object)->setinitfinevoltage(0.01f);
            static_cast<vco*>(g.mod_vco3->object)->setinitcoursevoltage(-1.0f);
            g.setAttenuationSpeed(float(rate) / 4000.0f);
        }
        if (glide_seconds > 0.0f)
            for (auto& g : voices)
                for (synth_module* m : {g->mod_kbd_cv_lower, g->mod_kbd_cv_upper}) {
                    set_porta_on_off(static_cast<kbd_cv*>(m->object), 1);
                    set_porta_time(static_cast<kbd_cv*>(m->object), glide_seconds);
                }
        if (modulated)
            static_cast<UKT_NoiseFilter*>(globals.noise->object)->setGain(5.0f);
        rv->set_left_level(0.5f);
        rv->set_right_level(0.5f);
        setup_pan_control(pan, 0.5f);
    }

    void key(int v, float volts, bool on)
    {
        synth_graph& g = *voices[size_t(v)];
        if (on) {
            set_kbd_cv(static_cast<kbd_cv*>(g.mod_kbd_cv_lower->object), volts);
            set_kbd_cv(static_cast<kbd_cv*>(g.mod_kbd_cv_upper->object), volts);
            set_kbd_trigger(static_cast<kbd_trigger*>(g.mod_kbd_trigger->object));
        }
        set_kbd_gate(static_cast<kbd_gate*>(g.mod_kbd_gate->object), on ? 1 : 0);
    }

    // One frame of the render loop; returns left + right.
    float frame()
    {
        setup_audio_in(in1, 0.0f);
        setup_audio_in(in2, 0.0f);
        globals.step_globals();
        float sum = synth_graph::run_frame(graphs, voice_count, nullptr, true);
        float left = 0.0f, right = 0.0f;
        rv->do_reverb_sample_stereo(&left, &right);
        const float dry = sum * 0.1f;
        left += dry * get_left_pan(pan) + do_audio_out(out_left, 0);
        right += dry * get_right_pan(pan) + do_audio_out(out_right, 0);
        return left + right;
    }
};

// Keyboard voltages of the chord, low to high; a run of N voices plays the
// lowest N, so one voice plays a one-key line.
constexpr float CHORD[MAX_VOICES] = {3.0f, 3.25f, 3.5833f, 3.8333f, 4.0f, 4.25f, 4.5833f, 4.8333f, 5.0f};

// A new chord every half second, held for four fifths of it, moving through
// three transpositions.
void play_chord_keys(engine& e, long n)
{
    const long note_length = rate / 2;
    const long in_note = n % note_length;
    if (in_note == 0)
        for (int v = 0; v < e.voice_count; ++v)
            e.key(v, CHORD[v] + float((n / note_length) % 3) * 0.1667f, true);
    else if (in_note == note_length * 4 / 5)
        for (int v = 0; v < e.voice_count; ++v)
            e.key(v, 0.0f, false);
}

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? NAN : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct chord_run {
    int voices = 0;
    long frames = 0;
    double render_s = 0.0, wall_s = 0.0, energy = 0.0;
    long allocations = 0;
    bool finite = true;

    double audio_s() const { return double(frames) / double(rate); }
    double rtf() const { return render_s / audio_s(); }
    double ns_per_frame() const { return render_s * 1e9 / double(frames); }
    double ns_per_voice_sample() const { return ns_per_frame() / voices; }
};

// The automated knob: one set every 128 frames, swinging four times a second
// (slower moves end their ramps within the 128 frames).
void turn_knob(engine& e, long n)
{
    if (n % 128 != 0)
        return;
    const float level = 0.3f + 0.2f * float(std::sin(2.0 * M_PI * 4.0 * double(n) / double(rate)));
    for (auto& g : e.voices)
        g->setAttenuation(g->sig_vco1_vcf, level);
}

// Renders `seconds` of chords through a fresh engine of `voices` voices,
// timing the rendering thread's CPU and counting allocations in the loop.
chord_run render_chords(float sample_rate, int voices, bool modulated, double seconds, bool automated = false)
{
    engine e(sample_rate, voices, modulated);
    e.apply_patch();

    chord_run r;
    r.voices = voices;
    r.frames = long(seconds * double(rate));
    allocations = 0;
    counting = true;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    for (long n = 0; n < r.frames; ++n) {
        play_chord_keys(e, n);
        if (automated)
            turn_knob(e, n);
        const float out = e.frame();
        r.finite = r.finite && std::isfinite(out);
        r.energy += double(out) * out;
    }
    const double cpu_stop = thread_cpu_seconds();
    const auto stop = std::chrono::steady_clock::now();
    counting = false;
    // Render time is the CPU time of the rendering thread, so that other
    // load on the machine does not count; the wall time is shown beside it.
    r.render_s = cpu_stop - cpu_start;
    r.wall_s = std::chrono::duration<double>(stop - start).count();
    r.allocations = allocations.load();
    return r;
}

// ---- Two instances in one process --------------------------------------------
// A host with two tracks of the instrument runs two engines in one process.
// One plays a modulated patch (a one-key line whose cut-off depth the host
// automates, so ramps and CV sums move every frame), the other holds a steady
// chord. Their frames alternate, as two tracks processed side by side see
// each other's work every frame.

enum class pairing { modulated_alone, steady_alone, both };

struct pair_run {
    long frames = 0;
    double modulated_ns = NAN, steady_ns = NAN;  // CPU ns per frame of each instance
    long allocations = 0;
    bool finite = true;
};

pair_run render_pair(float sample_rate, int steady_voices, double seconds, pairing which)
{
    const bool run_modulated = which != pairing::steady_alone;
    const bool run_steady = which != pairing::modulated_alone;
    engine lead(sample_rate, 1, true);
    engine pad(sample_rate, steady_voices, false);
    lead.apply_patch();
    pad.apply_patch();
    for (int v = 0; v < pad.voice_count; ++v)
        pad.key(v, CHORD[v], true);

    synth_graph& lead_voice = *lead.voices[0];
    const long note_length = rate / 4;
    const long automation_block = 512;
    constexpr float line[] = {4.0f, 4.1667f, 4.3333f, 4.5833f, 4.4167f, 4.25f, 4.1667f, 3.9167f};

    pair_run r;
    r.frames = long(seconds * double(rate));
    using clock = std::chrono::steady_clock;
    clock::duration lead_time{}, pad_time{};
    allocations = 0;
    counting = true;
    const double cpu_start = thread_cpu_seconds();
    for (long n = 0; n < r.frames; ++n) {
        float out = 0.0f;
        if (run_modulated) {
            const auto t0 = clock::now();
            const long in_note = n % note_length;
            if (in_note == 0)
                lead.key(0, line[(n / note_length) % 8], true);
            else if (in_note == note_length * 9 / 10)
                lead.key(0, 0.0f, false);
            if (n % automation_block == 0)
                lead_voice.setAttenuation(lead_voice.sig_adsr_vcf,
                                          0.1f + 0.08f * std::sin(float(n) * 6.2831853f * 0.5f / float(rate)));
            out += lead.frame();
            lead_time += clock::now() - t0;
        }
        if (run_steady) {
            const auto t0 = clock::now();
            out += pad.frame();
            pad_time += clock::now() - t0;
        }
        r.finite = r.finite && std::isfinite(out);
    }
    const double cpu = thread_cpu_seconds() - cpu_start;
    counting = false;
    r.allocations = allocations.load();
    // The thread's CPU time shared between the two by their measured spans.
    const double spans = std::chrono::duration<double>(lead_time + pad_time).count();
    const double per_frame = cpu * 1e9 / double(r.frames);
    if (spans > 0.0) {
        if (run_modulated)
            r.modulated_ns = per_frame * std::chrono::duration<double>(lead_time).count() / spans;
        if (run_steady)
            r.steady_ns = per_frame * std::chrono::duration<double>(pad_time).count() / spans;
    }
    return r;
}

const char* const usage =
    "usage: engine_bench [SECONDS=60] [SAMPLE_RATE=48000] [VOICES=9] [modulated] [--automated] [--glide]\n"
    "       engine_bench [SECONDS=60] [SAMPLE_RATE=48000] [modulated] --voices LIST [--rounds R] [--automated]\n"
    "                    [--glide]\n"
    "       engine_bench [SECONDS=60] [SAMPLE_RATE=48000] [VOICES=9] --two-instances[=PHASE] [--rounds R]\n"
    "Renders SECONDS of audio (a chord every half second) through VOICES voices of\n"
    "the default patch with the reverb, on one thread (modulated: the ADSR also moves\n"
    "the cut-off and noise VCO 2's pulse width; --automated: VCO 1's level into the\n"
    "filter is set every 128 frames, swinging four times a second, as a host\n"
    "automates a knob; --glide: portamento on, each key gliding to its pitch over\n"
    "50 ms), and prints:\n"
    "  rtf                  CPU seconds of the rendering thread per second of audio\n"
    "                       (0.05 = 5% of one core; lower is better, must stay below 1)\n"
    "  ns_per_voice_sample  CPU nanoseconds per voice per sample frame (lower is better)\n"
    "  allocs               heap allocations inside the render loop (must be 0)\n"
    "--voices LIST (e.g. 1,2,4,8,9) renders once per voice count, R rounds in turn\n"
    "(default 1), and prints one line per count with the medians: ns_per_frame,\n"
    "ns_per_voice_sample and per_voice_vs_nine (its ns_per_voice_sample over nine\n"
    "voices', when 9 is in the list). One voice plays a one-key line.\n"
    "--two-instances runs two engines in this thread, frames alternating: one a\n"
    "modulated one-key line whose cut-off depth moves (automated every 512 frames),\n"
    "one holding a steady chord of VOICES voices. Each runs alone, then both, R rounds\n"
    "in turn; it prints each one's CPU ns per frame alone and beside the other and\n"
    "their ratio. PHASE (modulated, steady or both) runs that phase alone, once.\n"
    "Run it on one core (taskset -c N) for steady figures.\n"
    "Exit status: 0 done, 1 the output was not finite or the loop allocated (sweep and\n"
    "two instances), 2 usage error.\n";

// A whole argument as a number, or NaN.
double number_argument(const char* text)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && *end == '\0' ? value : NAN;
}

bool whole_in(double value, double low, double high)
{
    return value >= low && value <= high && value == std::floor(value);
}

// "1,2,4,8,9": voice counts in 1..9.
bool parse_voice_list(const char* text, std::vector<int>& counts)
{
    std::string list = text;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const double v = number_argument(list.substr(start, comma - start).c_str());
        if (!whole_in(v, 1, MAX_VOICES))
            return false;
        counts.push_back(int(v));
        start = comma + 1;
    }
    return !counts.empty();
}

int run_sweep(float sample_rate, bool modulated, bool automated, double seconds, const std::vector<int>& counts,
              int rounds)
{
    std::vector<std::vector<chord_run>> runs(counts.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < counts.size(); ++i)
            runs[i].push_back(render_chords(sample_rate, counts[i], modulated, seconds, automated));

    auto median_of = [&](size_t i, double (chord_run::*figure)() const) {
        std::vector<double> values;
        for (const chord_run& r : runs[i])
            values.push_back((r.*figure)());
        return median(values);
    };
    double nine = NAN;
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i] == MAX_VOICES)
            nine = median_of(i, &chord_run::ns_per_voice_sample);

    bool sound = true;
    std::printf("units: CPU ns of the rendering thread, medians of %d round%s; per_voice_vs_nine = "
                "ns_per_voice_sample over nine voices' (lower is better)\n",
                rounds, rounds == 1 ? "" : "s");
    for (size_t i = 0; i < counts.size(); ++i) {
        long allocs = 0;
        bool finite = true;
        for (const chord_run& r : runs[i]) {
            allocs += r.allocations;
            finite = finite && r.finite;
        }
        sound = sound && finite && allocs == 0;
        const double per_voice = median_of(i, &chord_run::ns_per_voice_sample);
        std::printf("engine_bench voices=%d%s%s: ns_per_frame=%.1f ns_per_voice_sample=%.1f per_voice_vs_nine=%.2f "
                    "rtf=%.5f allocs=%ld finite=%s path=%s\n",
                    counts[i], modulated ? " modulated" : "", automated ? " automated" : "",
                    median_of(i, &chord_run::ns_per_frame), per_voice, per_voice / nine,
                    median_of(i, &chord_run::rtf), allocs, finite ? "yes" : "no", synth_graph::frame_path_name());
    }
    return sound ? 0 : 1;
}

int run_two_instances(float sample_rate, int steady_voices, double seconds, const char* phase, int rounds)
{
    std::vector<pairing> phases = {pairing::modulated_alone, pairing::steady_alone, pairing::both};
    if (phase) {
        const std::string p = phase;
        phases = {p == "modulated" ? pairing::modulated_alone
                  : p == "steady"  ? pairing::steady_alone
                                   : pairing::both};
        rounds = 1;
    }
    std::vector<double> modulated_alone, steady_alone, modulated_beside, steady_beside;
    long allocs = 0;
    bool finite = true;
    for (int round = 0; round < rounds; ++round)
        for (pairing which : phases) {
            const pair_run r = render_pair(sample_rate, steady_voices, seconds, which);
            allocs += r.allocations;
            finite = finite && r.finite;
            if (which == pairing::modulated_alone)
                modulated_alone.push_back(r.modulated_ns);
            else if (which == pairing::steady_alone)
                steady_alone.push_back(r.steady_ns);
            else {
                modulated_beside.push_back(r.modulated_ns);
                steady_beside.push_back(r.steady_ns);
            }
        }
    const double ma = median(modulated_alone), sa = median(steady_alone);
    const double mb = median(modulated_beside), sb = median(steady_beside);
    std::printf("units: CPU ns per frame of each instance (the thread's CPU time shared by their timed "
                "spans), medians of %d round%s; beside/alone above 1: the other instance makes it dearer\n",
                rounds, rounds == 1 ? "" : "s");
    std::printf("engine_bench two_instances: modulated_alone=%.1f modulated_beside=%.1f modulated_ratio=%.3f "
                "steady_voices=%d steady_alone=%.1f steady_beside=%.1f steady_ratio=%.3f allocs=%ld finite=%s "
                "path=%s\n",
                ma, mb, mb / ma, steady_voices, sa, sb, sb / sa, allocs, finite ? "yes" : "no",
                synth_graph::frame_path_name());
    return finite && allocs == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<const char*> positional;
    std::vector<int> sweep;
    bool two_instances = false, automated = false;
    const char* phase = nullptr;
    double rounds_argument = 1.0;
    bool options_ok = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(arg, "--voices") == 0 && i + 1 < argc)
            options_ok = options_ok && parse_voice_list(argv[++i], sweep);
        else if (std::strcmp(arg, "--rounds") == 0 && i + 1 < argc)
            rounds_argument = number_argument(argv[++i]);
        else if (std::strcmp(arg, "--two-instances") == 0)
            two_instances = true;
        else if (std::strcmp(arg, "--automated") == 0)
            automated = true;
        else if (std::strcmp(arg, "--glide") == 0)
            glide_seconds = 0.05f;
        else if (std::strncmp(arg, "--two-instances=", 16) == 0) {
            two_instances = true;
            phase = arg + 16;
            options_ok = options_ok && (std::strcmp(phase, "modulated") == 0 ||
                                        std::strcmp(phase, "steady") == 0 || std::strcmp(phase, "both") == 0);
        } else if (arg[0] == '-' && arg[1] == '-')
            options_ok = false;
        else
            positional.push_back(arg);
    }
    const size_t count = positional.size();
    const double seconds = count > 0 ? number_argument(positional[0]) : 60.0;
    const double rate_argument = count > 1 ? number_argument(positional[1]) : 48000.0;
    // With --voices the third word may be "modulated" in place of VOICES.
    const bool modulated_third = !sweep.empty() && count > 2 && std::strcmp(positional[2], "modulated") == 0;
    const double voices_argument = count > 2 && !modulated_third ? number_argument(positional[2]) : MAX_VOICES;
    const bool modulated = modulated_third || (count > 3 && std::strcmp(positional[3], "modulated") == 0);
    const size_t most = modulated_third ? 3 : modulated ? 4 : 3;
    if (!options_ok || count > most || (count > 3 && !modulated) || !(seconds > 0.0 && seconds <= 36000.0) ||
        !(rate_argument >= 8000.0 && rate_argument <= 384000.0) || !whole_in(voices_argument, 1, MAX_VOICES) ||
        !whole_in(rounds_argument, 1, 1000) || (!sweep.empty() && (two_instances || (count > 2 && !modulated_third))) ||
        (two_instances && (modulated || automated))) {
        std::fprintf(stderr, "engine_bench: bad arguments (seconds 0..36000, sample rate 8000..384000, "
                             "voices 1..9, then only \"modulated\"; --voices takes counts 1..9 and no VOICES; "
                             "--rounds 1..1000; --two-instances is neither modulated nor automated)\n%s",
                     usage);
        return 2;
    }
    const float sample_rate = float(rate_argument);
    const int rounds = int(rounds_argument);
    if (!sweep.empty())
        return run_sweep(sample_rate, modulated, automated, seconds, sweep, rounds);
    if (two_instances)
        return run_two_instances(sample_rate, int(voices_argument), seconds, phase, rounds);

    const chord_run r = render_chords(sample_rate, int(voices_argument), modulated, seconds, automated);
    // The output is left + right in the engine's full-scale units (1.0 is
    // 0 dBFS before the plug-in's output stage): a check that it sounded.
    std::printf("voices=%d rate=%dHz audio=%.1fs render_cpu=%.3fs render_wall=%.3fs cpu_share=%.2f%% "
                "output_rms=%.4f (left+right, engine full scale = 1) finite=%s\n",
                r.voices, rate, r.audio_s(), r.render_s, r.wall_s, r.rtf() * 100.0,
                std::sqrt(r.energy / double(r.frames)), r.finite ? "yes" : "no");
    std::printf("units: rtf = CPU s per audio s (lower is better), ns_per_voice_sample = CPU ns, "
                "allocs = count (must be 0)\n");
    std::printf("engine_bench: rtf=%.5f ns_per_voice_sample=%.1f allocs=%ld path=%s\n", r.rtf(),
                r.ns_per_voice_sample(), r.allocations, synth_graph::frame_path_name());
    return r.finite ? 0 : 1;
}
