// Engine benchmark: nine voices of the default patch, all three VCOs through
// the filter and the VCA, the shared reverb and pan, rendered frame by frame
// as the instrument's render loop does. Prints the real-time factor (render
// time / audio time), nanoseconds per voice-sample, the number of heap
// allocations made inside the render loop (which must be 0) and the path the
// voices ran (SORVELIN_ENGINE_PATH, SORVELIN_ENGINE_SIMD choose it).
//
//   engine_bench [seconds=60] [sample_rate=48000] [voices=9] [modulated]
//
// "modulated" also sends the ADSR to the cut-off and the noise to VCO 2's
// pulse width, so that set callbacks run every sample as in patches that
// modulate (the engine's profile-feedback training runs it this way too).
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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
int VOICES = MAX_VOICES;
bool MODULATED = false;

struct engine {
    synth_globals globals;
    std::vector<std::unique_ptr<synth_graph>> voices;
    synth_graph* graphs[MAX_VOICES] = {};
    reverb* rv = nullptr;
    pan_control* pan = nullptr;
    audio_in* in1 = nullptr;
    audio_in* in2 = nullptr;
    audio_out* out_left = nullptr;
    audio_out* out_right = nullptr;

    explicit engine(float sample_rate)
    {
        for (int v = 0; v < VOICES; ++v) {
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
        for (int v = 0; v < VOICES; ++v)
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
            if (MODULATED) {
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
        if (MODULATED)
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
        float sum = synth_graph::run_frame(graphs, VOICES);
        float left = 0.0f, right = 0.0f;
        rv->do_reverb_sample_stereo(&left, &right);
        const float dry = sum * 0.1f;
        left += dry * get_left_pan(pan) + do_audio_out(out_left, 0);
        right += dry * get_right_pan(pan) + do_audio_out(out_right, 0);
        return left + right;
    }
};

}  // namespace

static double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

static const char* const usage =
    "usage: engine_bench [SECONDS=60] [SAMPLE_RATE=48000] [VOICES=9] [modulated]\n"
    "Renders SECONDS of audio (a chord every half second) through VOICES voices of\n"
    "the default patch with the reverb, on one thread (modulated: the ADSR also moves\n"
    "the cut-off and noise VCO 2's pulse width), and prints:\n"
    "  rtf                  CPU seconds of the rendering thread per second of audio\n"
    "                       (0.05 = 5% of one core; lower is better, must stay below 1)\n"
    "  ns_per_voice_sample  CPU nanoseconds per voice per sample frame (lower is better)\n"
    "  allocs               heap allocations inside the render loop (must be 0)\n"
    "Exit status: 0 done, 1 the output was not finite, 2 usage error.\n";

// A whole argument as a number, or NaN.
static double number_argument(const char* text)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && *end == '\0' ? value : NAN;
}

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    const double seconds = argc > 1 ? number_argument(argv[1]) : 60.0;
    const double rate_argument = argc > 2 ? number_argument(argv[2]) : 48000.0;
    const double voices_argument = argc > 3 ? number_argument(argv[3]) : MAX_VOICES;
    MODULATED = argc > 4 && std::strcmp(argv[4], "modulated") == 0;
    if (argc > 5 || (argc > 4 && !MODULATED) || !(seconds > 0.0 && seconds <= 36000.0) ||
        !(rate_argument >= 8000.0 && rate_argument <= 384000.0) ||
        !(voices_argument >= 1.0 && voices_argument <= MAX_VOICES) ||
        voices_argument != std::floor(voices_argument)) {
        std::fprintf(stderr, "engine_bench: bad arguments (seconds 0..36000, sample rate 8000..384000, "
                             "voices 1..9, then only \"modulated\")\n%s",
                     usage);
        return 2;
    }
    const float sample_rate = float(rate_argument);
    VOICES = int(voices_argument);

    engine e(sample_rate);
    e.apply_patch();

    const long frames = long(seconds * double(rate));
    const long note_length = rate / 2;  // a new chord every half second
    const float chord[MAX_VOICES] = {3.0f, 3.25f, 3.5833f, 3.8333f, 4.0f, 4.25f, 4.5833f, 4.8333f, 5.0f};

    double energy = 0.0;
    bool finite = true;
    allocations = 0;
    counting = true;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    for (long n = 0; n < frames; ++n) {
        const long in_note = n % note_length;
        if (in_note == 0)
            for (int v = 0; v < VOICES; ++v)
                e.key(v, chord[v] + float((n / note_length) % 3) * 0.1667f, true);
        else if (in_note == note_length * 4 / 5)
            for (int v = 0; v < VOICES; ++v)
                e.key(v, 0.0f, false);
        const float out = e.frame();
        finite = finite && std::isfinite(out);
        energy += double(out) * out;
    }
    const double cpu_stop = thread_cpu_seconds();
    const auto stop = std::chrono::steady_clock::now();
    counting = false;

    // Render time is the CPU time of the rendering thread, so that other
    // load on the machine does not count; the wall time is shown beside it.
    const double render_s = cpu_stop - cpu_start;
    const double wall_s = std::chrono::duration<double>(stop - start).count();
    const double audio_s = double(frames) / double(rate);
    const double rtf = render_s / audio_s;
    const double ns_per_voice_sample = render_s * 1e9 / (double(frames) * VOICES);
    // The output is left + right in the engine's full-scale units (1.0 is
    // 0 dBFS before the plug-in's output stage): a check that it sounded.
    std::printf("voices=%d rate=%dHz audio=%.1fs render_cpu=%.3fs render_wall=%.3fs cpu_share=%.2f%% "
                "output_rms=%.4f (left+right, engine full scale = 1) finite=%s\n",
                VOICES, rate, audio_s, render_s, wall_s, rtf * 100.0, std::sqrt(energy / double(frames)),
                finite ? "yes" : "no");
    std::printf("units: rtf = CPU s per audio s (lower is better), ns_per_voice_sample = CPU ns, "
                "allocs = count (must be 0)\n");
    std::printf("engine_bench: rtf=%.5f ns_per_voice_sample=%.1f allocs=%ld path=%s\n", rtf,
                ns_per_voice_sample, allocations.load(), synth_graph::frame_path_name());
    return finite ? 0 : 1;
}
