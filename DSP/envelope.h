#pragma once

#include <cstdint>
#include <memory>

#include "change_window.h"

// ADSR and AR envelope generators: open on a rising envelope-gate CV, close
// on a falling one; one-pole segments towards 10 V, the sustain level and
// (almost) 0 V.

constexpr int ENV_TYPE_ADSR = 6;
constexpr int ENV_TYPE_AR = 8;

enum { ENV_GATE_ON = 0, ENV_RELEASE = 1, ENV_IDLE = 2 };

// What a frame reads and writes of several envelopes of one kind, side by
// side, one lane per envelope (lane k for voice k, as the VCOs' rows), so
// that a frame steps the envelopes of eight voices with a few vectors.
// The level steps in double: a segment of seconds at a high rate moves the
// level by less than a float's last place a frame (the level would stop
// short of its target), and a float coefficient that close to 1 would put
// the time off by percents. `level` is `value` rounded, what others read.
struct envelope_rows {
    static constexpr int LANES = 16;
    alignas(64) float level[LANES] = {};  // volts, the output
    alignas(64) double value[LANES] = {};  // volts, the level as it steps
    alignas(64) double attack_coef[LANES] = {};
    alignas(64) double attack_add[LANES] = {};
    alignas(64) double decay_coef[LANES] = {};
    alignas(64) double decay_add[LANES] = {};
    alignas(64) double release_coef[LANES] = {};
    alignas(64) double release_add[LANES] = {};
    alignas(64) std::int32_t state[LANES] = {ENV_IDLE, ENV_IDLE, ENV_IDLE, ENV_IDLE, ENV_IDLE, ENV_IDLE,
                                             ENV_IDLE, ENV_IDLE, ENV_IDLE, ENV_IDLE, ENV_IDLE, ENV_IDLE,
                                             ENV_IDLE, ENV_IDLE, ENV_IDLE, ENV_IDLE};
    alignas(64) std::int32_t attack_flag[LANES] = {};  // 1 or 0

    void set_level(int l, double v)
    {
        value[l] = v;
        level[l] = float(v);
    }

    // calc_ar (ar) and calc_adsr (adsr) on lanes [0, count), with AVX2 or
    // without.
    static void step(envelope_rows& ar, envelope_rows& adsr, int count, bool avx2);
};

// One envelope: its set-up values and the gate edge detector's history; its
// per-frame state in a lane of rows (its own when it is given none).
struct envelope {
    explicit envelope(envelope_rows* rows = nullptr, int lane = 0);
    envelope(const envelope&) = delete;
    envelope& operator=(const envelope&) = delete;

    // The output; set_level sets it (and the level that steps).
    const float& level() const { return rows->level[lane]; }
    double value() const { return rows->value[lane]; }
    void set_level(double v) const { rows->set_level(lane, v); }
    double& attack_coef() const { return rows->attack_coef[lane]; }
    double& attack_add() const { return rows->attack_add[lane]; }
    double& decay_coef() const { return rows->decay_coef[lane]; }
    double& decay_add() const { return rows->decay_add[lane]; }
    double& release_coef() const { return rows->release_coef[lane]; }
    double& release_add() const { return rows->release_add[lane]; }
    std::int32_t& state() const { return rows->state[lane]; }
    std::int32_t& attack_flag() const { return rows->attack_flag[lane]; }

    bool is_lane(const envelope_rows* r, int l) const { return rows == r && lane == l; }

    envelope_rows* rows;
    int lane;
    int type = ENV_TYPE_ADSR;
    float attack = 0.0f;   // seconds
    float sustain = 0.0f;  // volts
    float decay = 0.0f;    // seconds
    float release = 0.0f;  // seconds
    float sample_rate = 0.0f;
    change_window history;  // the gate input's, for its edges

private:
    std::unique_ptr<envelope_rows> own;
};

// rows and lane: where the envelope keeps its per-frame state (null: its own).
envelope* newEnvelope(int type, float attack, float decay, float sustain, float release,
                      envelope_rows* rows = nullptr, int lane = 0);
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

// One frame of an envelope's lane of rows, by its state: attack (the AR
// holds at its first level at or above 9 V; the ADSR attacks to 9 V, then
// decays to the sustain level), release towards 0 V, idle. envelope_rows::
// step does the same on eight lanes at once.
__attribute__((always_inline)) inline void release_step(envelope_rows& r, int l)
{
    const double level = r.release_add[l] + r.release_coef[l] * r.value[l];
    if (level < 0.001) {
        r.state[l] = ENV_IDLE;
        r.set_level(l, 0.0);
    } else {
        r.set_level(l, level);
    }
}

__attribute__((always_inline)) inline void calc_ar(envelope_rows& r, int l)
{
    const std::int32_t state = r.state[l];
    if (state == ENV_GATE_ON) {
        // (The output read: the vector steps test eight lanes with one compare.)
        if (r.level[l] < 9.0f)
            r.set_level(l, r.attack_add[l] + r.attack_coef[l] * r.value[l]);
    } else if (state == ENV_RELEASE) {
        release_step(r, l);
    }
}

__attribute__((always_inline)) inline void calc_adsr(envelope_rows& r, int l)
{
    const std::int32_t state = r.state[l];
    if (state == ENV_GATE_ON) {
        double level = r.value[l];
        if (level > 9.0) {
            if (level > 10.0)
                level = 10.0;
            r.attack_flag[l] = 0;
        }
        r.set_level(l, r.attack_flag[l] ? r.attack_add[l] + r.attack_coef[l] * level
                                        : r.decay_add[l] + r.decay_coef[l] * level);
    } else if (state == ENV_RELEASE) {
        release_step(r, l);
    }
}

inline void calc_ar(envelope* e) { calc_ar(*e->rows, e->lane); }
inline void calc_adsr(envelope* e) { calc_adsr(*e->rows, e->lane); }

// A gate CV beyond this, or not finite, has run away (the instrument clears
// such state): the edge detectors take it for no change at all. Taken as a
// rise, the return to the held gate would read as a fall and leave the
// envelope idle while its gate is high.
constexpr float GATE_CV_LIMIT = 1.0e5f;
inline bool is_gate_cv(float cv)
{
    return cv >= -GATE_CV_LIMIT && cv <= GATE_CV_LIMIT;
}

void set_env_clock_sample(void* object, float cv_sum);
float do_ar(void* object, int selector);
float do_adsr(void* object, int selector);

// One-pole coefficient for a segment of `seconds` at the engine rate.
double envelope_coefficient(float seconds);
