#include "envelope.h"

#include <algorithm>
#include <iterator>

#include "rate.h"

const env_phase_fn arphases[3] = {as_phase, r_phase, end_phase};
const env_phase_fn adsrphases[3] = {ads_phase, r_phase, end_phase};

float envelope_coefficient(float seconds)
{
    // c = (1 - 2 / (rate x T))^2. Below two frames (a time of 0 included)
    // the formula would divide by zero or grow again; such segments finish
    // in one frame (c = 0) instead.
    float frames = float(rate) * seconds;
    if (!(frames >= 2.0f))
        frames = 2.0f;
    const float x = float(1.0 - 2.0 / double(frames));
    return x * x;
}

static void compute_attack(envelope* e)
{
    e->attack_coef = envelope_coefficient(e->attack);
    e->attack_add = (1.0f - e->attack_coef) * 10.0f;
}

static void compute_decay(envelope* e)
{
    e->decay_coef = envelope_coefficient(e->decay);
    e->decay_add = (1.0f - e->decay_coef) * e->sustain;
}

static void compute_release(envelope* e)
{
    e->release_coef = envelope_coefficient(e->release);
    e->release_add = (1.0f - e->release_coef) * 1e-5f;
}

envelope* newEnvelope(int type, float attack, float decay, float sustain, float release)
{
    auto* e = new envelope;
    e->ar_phase = end_phase;
    e->adsr_phase = end_phase;
    setupEnvelope(e, type, attack, decay, sustain, release);
    return e;
}

void setupEnvelope(envelope* e, int type, float attack, float decay, float sustain, float release)
{
    e->type = type;
    e->attack = attack;
    e->decay = decay;
    e->sustain = sustain;
    e->release = release;
    compute_attack(e);
    compute_decay(e);
    compute_release(e);
}

void setupEnvAttack(envelope* e, float seconds)
{
    e->attack = seconds;
    compute_attack(e);
}

void setupEnvDecay(envelope* e, float seconds)
{
    e->decay = seconds;
    compute_decay(e);
}

void setupEnvSustain(envelope* e, float volts)
{
    e->sustain = volts;
    compute_decay(e);
}

void setupEnvRelease(envelope* e, float seconds)
{
    e->release = seconds;
    compute_release(e);
}

void set_envelope_sample_rate(envelope* e, float r)
{
    e->sample_rate = r;
    compute_attack(e);
    compute_decay(e);
    compute_release(e);
}

static void enter_state(envelope* e, int state)
{
    e->state = state;
    e->ar_phase = arphases[state];
    e->adsr_phase = adsrphases[state];
}

void gate_start(envelope* e)
{
    enter_state(e, ENV_GATE_ON);
    e->attack_flag = true;
}

void gate_end(envelope* e)
{
    enter_state(e, ENV_RELEASE);
    e->attack_flag = false;
}

void trigger_env(envelope* e)
{
    e->attack_flag = true;
}

void resetEnvelope(envelope* e)
{
    enter_state(e, ENV_IDLE);
    e->level = 0.0f;
}

void clear_envelope(envelope* e)
{
    resetEnvelope(e);
    std::fill(std::begin(e->history), std::end(e->history), 0.0f);
    e->history_index = 0;
}

void as_phase(envelope* e)
{
    // The AR sustains at its first value at or above 9 V.
    if (e->level < 9.0f)
        e->level = e->attack_add + e->attack_coef * e->level;
}

void ads_phase(envelope* e)
{
    if (e->level > 9.0f) {
        if (e->level > 10.0f)
            e->level = 10.0f;
        e->attack_flag = false;
    }
    if (e->attack_flag)
        e->level = e->attack_add + e->attack_coef * e->level;
    else
        e->level = e->decay_add + e->decay_coef * e->level;
}

void r_phase(envelope* e)
{
    e->level = e->release_add + e->release_coef * e->level;
    if (e->level < 0.001f) {
        enter_state(e, ENV_IDLE);
        e->level = 0.0f;
    }
}

void end_phase(envelope*) {}

void set_env_clock_sample(void* object, float cv_sum)
{
    // Edge detector: a move of more than 5 V within the last 31 changes.
    auto* e = static_cast<envelope*>(object);
    e->history_index = (e->history_index + 1) % 32;
    e->history[e->history_index] = cv_sum;
    const float change = cv_sum - e->history[(e->history_index + 1) % 32];
    if (change < -5.0f)
        gate_end(e);
    else if (change > 5.0f)
        gate_start(e);
    else
        return;
    for (float& h : e->history)
        h = cv_sum;
    e->history_index = 0;
}

float do_ar(void* object, int)
{
    return static_cast<envelope*>(object)->level;
}

float do_adsr(void* object, int)
{
    return static_cast<envelope*>(object)->level;
}
