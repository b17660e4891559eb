#pragma once

// ADSR and AR envelope generators: open on a rising envelope-gate CV, close
// on a falling one; one-pole segments towards 10 V, the sustain level and
// (almost) 0 V.
struct envelope;
using env_phase_fn = void (*)(envelope*);

constexpr int ENV_TYPE_ADSR = 6;
constexpr int ENV_TYPE_AR = 8;

enum { ENV_GATE_ON = 0, ENV_RELEASE = 1, ENV_IDLE = 2 };

// What a frame reads (phase routines, coefficients, level) comes first, in
// one cache line; the set-up values and the edge detector's history follow.
struct alignas(64) envelope {
    env_phase_fn ar_phase = nullptr;
    env_phase_fn adsr_phase = nullptr;
    float attack_coef = 0.0f;
    float decay_coef = 0.0f;
    float release_coef = 0.0f;
    float attack_add = 0.0f;
    float decay_add = 0.0f;
    float release_add = 0.0f;
    float level = 0.0f;    // volts, the output
    bool attack_flag = false;
    int type = ENV_TYPE_ADSR;
    int state = ENV_IDLE;
    float attack = 0.0f;   // seconds
    float sustain = 0.0f;  // volts
    float decay = 0.0f;    // seconds
    float release = 0.0f;  // seconds
    float sample_rate = 0.0f;
    int history_index = 0;
    float history[32] = {};
};

void as_phase(envelope* e);
void ads_phase(envelope* e);
void r_phase(envelope* e);
void end_phase(envelope* e);

// Phase routines by state (gate on, release, idle). Constant tables.
extern const env_phase_fn arphases[3];
extern const env_phase_fn adsrphases[3];

envelope* newEnvelope(int type, float attack, float decay, float sustain, float release);
void setupEnvelope(envelope* e, int type, float attack, float decay, float sustain, float release);
void setupEnvAttack(envelope* e, float seconds);
void setupEnvDecay(envelope* e, float seconds);
void setupEnvSustain(envelope* e, float volts);
void setupEnvRelease(envelope* e, float seconds);
void set_envelope_sample_rate(envelope* e, float rate);

void gate_start(envelope* e);
void gate_end(envelope* e);
void trigger_env(envelope* e);
void resetEnvelope(envelope* e);
// resetEnvelope, and the gate edge detector's history back to 0 V.
void clear_envelope(envelope* e);

// One frame of each envelope. The phase routines are recognised and called
// directly, so they inline and the frame step makes no indirect call.
inline void calc_ar(envelope* e)
{
    const env_phase_fn phase = e->ar_phase;
    if (phase == end_phase)
        return;
    if (phase == as_phase)
        as_phase(e);
    else if (phase == r_phase)
        r_phase(e);
    else
        phase(e);
}

inline void calc_adsr(envelope* e)
{
    const env_phase_fn phase = e->adsr_phase;
    if (phase == end_phase)
        return;
    if (phase == ads_phase)
        ads_phase(e);
    else if (phase == r_phase)
        r_phase(e);
    else
        phase(e);
}

void set_env_clock_sample(void* object, float cv_sum);
float do_ar(void* object, int selector);
float do_adsr(void* object, int selector);

// One-pole coefficient for a segment of `seconds` at the engine rate.
float envelope_coefficient(float seconds);
