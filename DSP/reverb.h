#pragma once

#include <vector>

#include "rate.h"
#include "ukt_signal.h"

class synth_graph;

// The sixteen combs as the lanes of one bank: left comb k in lane 2k, right
// comb k in lane 2k + 1. Each lane's line is its own column of consecutive
// samples (lane k's at ring + k * stride), all lanes written at one position
// and each read its length before it, so that a run's reads along a comb are
// a few plain loads from one or two cache lines rather than a float from each
// of sixteen rows. rows is a multiple of reverb_ahead::FRAMES; the FRAMES
// floats after each line repeat its first ones (written with them), so a
// run's reads never wrap.
struct comb_bank {
    static constexpr int LANES = 16;
    float feedback[LANES] = {};
    float filterStore[LANES] = {};
    float damping1[LANES] = {};
    float damping2[LANES] = {};
    int bufferSize[LANES] = {};
    int readOffset[LANES] = {};  // -bufferSize: added to the position
    float* ring = nullptr;
    int rows = 0;      // at least the longest comb, a multiple of reverb_ahead::FRAMES
    int stride = 0;    // rows + the repeated floats
    int position = 0;  // the ring position of the first frame not yet worked out
    static int read_offset(int, int size) { return -size; }
};

// The four allpass stages, left of stage s in lane 2s and right in lane
// 2s + 1. They run on runs of frames (see reverb_ahead), so each lane's line
// is its own column of consecutive samples: lane k's line starts at
// ring + k * stride, all lanes write at one position, and a run of
// reverb_ahead::FRAMES samples is a few vectors. rows is a multiple of FRAMES
// (so a run never wraps as it writes); the FRAMES floats after each line
// repeat its first ones, so a run read near the line's end never wraps.
struct allpass_bank {
    static constexpr int LANES = 8;
    float feedback[LANES] = {};
    int bufferSize[LANES] = {};
    int readOffset[LANES] = {};  // -bufferSize: added to the position
    float* ring = nullptr;
    int rows = 0;
    int stride = 0;  // rows + the repeated floats
    int position = 0;
    static int read_offset(int, int size) { return -size; }
};

// What the reverb works out ahead. A frame's input goes only into the comb
// lines, and every line is longer than a run of FRAMES frames; so the
// outputs of the next FRAMES frames depend only on lines already written:
// the combs' read values, their sums and all four allpass stages are worked
// out for the run at once (the allpasses as vectors along time). A frame
// only keeps its input and takes its outputs; the combs' filters are stepped
// with the kept inputs, and their lines written, once the run is taken (or
// when their settings change, up to the frame reached, with the settings
// those frames had). Same float operations in the same order as one frame at
// a time.
// One frame of the reverb's two outputs.
struct reverb_out {
    float left, right;
};

struct reverb_ahead {
    // (Sixteen: the per-run work, and a call, taken once every sixteen
    // frames.)
    static constexpr int FRAMES = 16;
    alignas(32) float combOut[FRAMES][comb_bank::LANES] = {};  // read values, flushed
    alignas(32) reverb_out out[FRAMES] = {};                   // outputs
    alignas(32) float in[FRAMES] = {};                         // the frames' inputs taken so far
    // The values the combs' filters write, a frame a row as they are stepped;
    // they go into the lines (one column a comb) once the run is taken.
    alignas(32) float written[FRAMES][comb_bank::LANES] = {};
    int start = 0;          // the ring position of the run's first frame
    int from = 0;           // the first frame whose filters are not stepped yet
    int frames = FRAMES;    // a run's length: 1 where some line is shorter than FRAMES
    int next = 0;           // the run's frame the next sample takes
    int ready = 0;          // frames worked out: always more than next between samples
};

// One filter of a bank: its lane, its delay length and its feedback.
template <typename Bank>
class bank_lane {
public:
    void attach(Bank* b, int l)
    {
        bank = b;
        lane = l;
    }
    // The delay length; its line is in the bank's ring.
    void setbuffer(int size)
    {
        bank->bufferSize[lane] = size;
        bank->readOffset[lane] = Bank::read_offset(lane, size);
    }
    // Allpasses: before the first frame only (frames worked out ahead keep
    // the feedback they were worked out with).
    void setfeedback(float v) { bank->feedback[lane] = v; }
    int size() const { return bank->bufferSize[lane]; }

protected:
    Bank* bank = nullptr;
    int lane = 0;
};

// Low-pass-feedback comb filter: one lane of the comb bank.
class comb : public bank_lane<comb_bank> {
public:
    void setdamp(float v)
    {
        bank->damping1[lane] = v;
        bank->damping2[lane] = 1.0f - v;
    }
};

// Allpass filter: one lane of the allpass bank.
class allpass : public bank_lane<allpass_bank> {};

// The reverb core: eight parallel combs and four series allpasses per channel.
// Its delay storage is sized from the sample rate, at construction and on a
// rate change only, so every rate fits.
class revmodel {
public:
    static constexpr int NUM_COMBS = 8;
    static constexpr int NUM_ALLPASSES = 4;
    static constexpr int STEREO_SPREAD = 23;
    static const int COMB_TUNING[NUM_COMBS];        // left, at 44100 Hz
    static const int ALLPASS_TUNING[NUM_ALLPASSES]; // left, at 44100 Hz

    revmodel();
    revmodel(const revmodel&) = delete;  // the filters point into the banks
    revmodel& operator=(const revmodel&) = delete;

    void setroomsize(float v);
    void setdamp(float v);
    void setwet(float v);
    void setdry(float v);
    void setwidth(float v);
    void setmode(float v);
    int getmode() const { return mode >= 0.5f ? 1 : 0; }
    void mute();
    void set_samplerate(float fs);
    // The combs' damping at rate `fs` that sounds as `d` does at 44.1 kHz.
    static float damping_at_rate(float d, float fs);

    // One frame of both channels from the mono input in *left (what *right
    // held does not matter).
    void processStereoSample(float* left, float* right)
    {
        const reverb_out out = process(*left);
        *left = out.left;
        *right = out.right;
    }
    // The same from the input, both outputs returned. (In line: a frame only
    // keeps its input and takes outputs worked out ahead.)
    reverb_out process(float input)
    {
        reverb_ahead& h = ahead;
        const int j = h.next;
        h.in[j] = input;
        if (j + 1 == h.ready) [[unlikely]]
            return take_last();
        h.next = j + 1;
        return h.out[j];
    }

    const comb& leftComb(int i) const { return combL[i]; }
    const comb& rightComb(int i) const { return combR[i]; }
    const allpass& leftAllpass(int i) const { return allpassL[i]; }
    const allpass& rightAllpass(int i) const { return allpassR[i]; }

    // Which kernel runs the banks: the AVX2 one or the baseline x86-64 one.
    // Chosen with the engine's lane kernels (see force_baseline_kernels).
    static void use_avx2_kernel(bool avx2);
    static const char* kernel_name();

    // True while every line and filter is 0 (after mute, until a run with an
    // input).
    bool is_resting() const { return resting; }
    // A tail fed nothing is cleared once no value in the lines or filters is
    // above this: the rounding of the flush holds a decayed tail at a few of
    // its steps for ever (a few 1e-21 at the output), never reaching 0.
    static constexpr float SETTLED_LEVEL = 1e-22f;

    // The kernels: the end of a run (its filters and comb lines) and the next
    // run worked out; both give the same bits.
    static void take_run_baseline(revmodel& m);
    static void take_run_avx2(revmodel& m);

private:
    // The kernel chosen by use_avx2_kernel; valid before any choice.
    static void (*take_run)(revmodel&);

    void update();
    void layout(float scale);
    // The run's last frame, and the next run. (Apart: the frames before it
    // keep nothing across a call.)
    reverb_out take_last();
    // Steps the combs' filters over the frames taken so far (before their
    // settings change).
    void step_taken_filters();
    // Works out the next run (with the chosen kernel; both give the same),
    // dropping any inputs kept.
    void work_ahead();
    // After a run whose inputs were all 0: counts the frames, and once every
    // line has been written since the input stopped, looks at the whole state
    // and mutes a tail that has settled below SETTLED_LEVEL.
    void settle(int quietRun);

    bool resting = false;
    int quietFrames = 0;
    float gain = 0.015f;
    float roomsize = 0.0f, roomsize1 = 0.0f;
    float damp = 0.0f, damp1 = 0.0f;
    float wet = 0.0f, wet1 = 0.0f, wet2 = 0.0f;
    float dry = 0.0f;
    float width = 0.0f;
    float mode = 0.0f;
    float sampleRate = 44100.0f;
    comb combL[NUM_COMBS], combR[NUM_COMBS];
    allpass allpassL[NUM_ALLPASSES], allpassR[NUM_ALLPASSES];
    comb_bank combs;
    allpass_bank allpasses;
    reverb_ahead ahead;
    std::vector<float> storage;
};

// The shared stereo reverb: per-frame input sum from every voice's send, level
// signals, and no work while nothing listens.
class reverb {
public:
    reverb(float roomsize, float damp, float wet, float dry, float width, synth_graph* graph);
    ~reverb();
    reverb(const reverb&) = delete;
    reverb& operator=(const reverb&) = delete;

    void set_left_level(float level);
    void set_right_level(float level);
    void mute();
    // mute, and the input sum and last output (read by the reverb's jack) too.
    void clear();
    void set_samplerate(float rate);

    float add_to_override(float x)
    {
        inputSum += x;
        return x;
    }
    // add_to_override(x[i] * scale) for each i in order, the sum kept in a
    // register meanwhile.
    void add_sends(const float* x, int n, float scale)
    {
        float sum = inputSum;
        for (int i = 0; i < n; ++i)
            sum += x[i] * scale;
        inputSum = sum;
    }
    // The same for N known when compiling: no loop.
    template <int N>
    void add_sends(const float* x, float scale)
    {
        float sum = inputSum;
#pragma GCC unroll 16
        for (int i = 0; i < N; ++i)
            sum += x[i] * scale;
        inputSum = sum;
    }
    void step_reverb()
    {
        inputSum = 0.0f;
        readFlag = 0;
    }
    float getLastValue()
    {
        readFlag = 1;
        return lastOutput;
    }

    void do_reverb_sample_stereo(float* left, float* right)
    {
        if (left_level.muted && right_level.muted && readFlag == 0) {
            *left = *right = 0.0f;
            return;
        }
        const reverb_out out = core->process(inputSum);
        lastOutput = out.left;
        *right = out.right * right_level.value;
        *left = out.left * left_level.value;
    }

    const revmodel& model() const { return *core; }

    // Output levels; their ramps step with voice 0's other ramps.
    ukt_signal left_level;
    ukt_signal right_level;

private:
    float lastOutput = 0.0f;
    float inputSum = 0.0f;
    int readFlag = 0;
    synth_graph* graph;
    revmodel* core;
};

// Generate callback of the reverb record (object is the reverb).
float reverb_generate_stub(void* obj, int selector);
