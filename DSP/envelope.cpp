#include "envelope.h"

#include <algorithm>
#include <iterator>

#include "rate.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
    e->attack_coef() = envelope_coefficient(e->attack);
    e->attack_add() = (1.0f - e->attack_coef()) * 10.0f;
}

static void compute_decay(envelope* e)
{
    e->decay_coef() = envelope_coefficient(e->decay);
    e->decay_add() = (1.0f - e->decay_coef()) * e->sustain;
}

static void compute_release(envelope* e)
{
    e->release_coef() = envelope_coefficient(e->release);
    e->release_add() = (1.0f - e->release_coef()) * 1e-5f;
}

envelope::envelope(envelope_rows* r, int l)
    : rows(r && l >= 0 && l < envelope_rows::LANES ? r : nullptr), lane(rows ? l : 0)
{
    if (!rows) {
        own = std::make_unique<envelope_rows>();
        rows = own.get();
    }
    state() = ENV_IDLE;
    level() = 0.0f;
    attack_flag() = 0;
}

envelope* newEnvelope(int type, float attack, float decay, float sustain, float release, envelope_rows* rows,
                      int lane)
{
    auto* e = new envelope(rows, lane);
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

void gate_start(envelope* e)
{
    e->state() = ENV_GATE_ON;
    e->attack_flag() = 1;
}

void gate_end(envelope* e)
{
    e->state() = ENV_RELEASE;
    e->attack_flag() = 0;
}

void trigger_env(envelope* e)
{
    e->attack_flag() = 1;
}

void resetEnvelope(envelope* e)
{
    e->state() = ENV_IDLE;
    e->level() = 0.0f;
}

void clear_envelope(envelope* e)
{
    resetEnvelope(e);
    std::fill(std::begin(e->history), std::end(e->history), 0.0f);
    e->history_index = 0;
}

#if defined(__x86_64__) || defined(__i386__)
#define ENVELOPE_AVX2 __attribute__((target("avx2"), always_inline)) static inline

ENVELOPE_AVX2 __m256 row_at(const float* row, int l) { return _mm256_loadu_ps(row + l); }
ENVELOPE_AVX2 __m256i row_at(const std::int32_t* row, int l)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + l));
}
ENVELOPE_AVX2 void store_at(std::int32_t* row, int l, __m256i x)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + l), x);
}
// add + coef x level, as the scalar code rounds it (no fused multiply-add).
ENVELOPE_AVX2 __m256 segment(const float* add, const float* coef, int l, __m256 level)
{
    return _mm256_add_ps(row_at(add, l), _mm256_mul_ps(row_at(coef, l), level));
}
// Lanes of `in` whose state is `state`, as a float mask.
ENVELOPE_AVX2 __m256 in_state(__m256i in, __m256i states, int state)
{
    return _mm256_castsi256_ps(_mm256_and_si256(in, _mm256_cmpeq_epi32(states, _mm256_set1_epi32(state))));
}

ENVELOPE_AVX2 bool none(__m256 mask) { return _mm256_testz_ps(mask, mask); }

// release_step on the lanes `releasing`: their levels into `to`, and the
// state (idle for those whose level fell below the floor) stored.
ENVELOPE_AVX2 void release_eight(envelope_rows& r, int l, __m256 releasing, __m256i states, __m256 level, __m256& to)
{
    const __m256 y = segment(r.release_add, r.release_coef, l, level);
    const __m256 ends = _mm256_and_ps(releasing, _mm256_cmp_ps(y, _mm256_set1_ps(0.001f), _CMP_LT_OQ));
    to = _mm256_blendv_ps(to, _mm256_andnot_ps(ends, y), releasing);
    if (!none(ends))
        store_at(r.state, l, _mm256_blendv_epi8(states, _mm256_set1_epi32(ENV_IDLE), _mm256_castps_si256(ends)));
}

// calc_ar and calc_adsr on the lanes of eight from `l` that `in` marks: the
// same float operations on each lane, so the same bits; the other lanes are
// left as they were. Most frames most lanes hold, decay or rest: the parts
// no lane needs are skipped.
ENVELOPE_AVX2 void step_eight(envelope_rows& ar, envelope_rows& adsr, int l, __m256i in)
{
    const __m256 nine = _mm256_set1_ps(9.0f);
    {
        const __m256i states = row_at(ar.state, l);
        const __m256 level = row_at(ar.level, l);
        const __m256 attacks = _mm256_and_ps(in_state(in, states, ENV_GATE_ON), _mm256_cmp_ps(level, nine, _CMP_LT_OQ));
        const __m256 releasing = in_state(in, states, ENV_RELEASE);
        if (!none(_mm256_or_ps(attacks, releasing))) {
            __m256 to = _mm256_blendv_ps(level, segment(ar.attack_add, ar.attack_coef, l, level), attacks);
            if (!none(releasing))
                release_eight(ar, l, releasing, states, level, to);
            _mm256_storeu_ps(ar.level + l, to);
        }
    }
    const __m256i states = row_at(adsr.state, l);
    const __m256 on = in_state(in, states, ENV_GATE_ON);
    const __m256 releasing = in_state(in, states, ENV_RELEASE);
    if (none(_mm256_or_ps(on, releasing)))
        return;
    const __m256 level = row_at(adsr.level, l);
    __m256 to = level;
    if (!none(on)) {
        // Above 9 V the attack ends (the level capped at 10 V).
        const __m256 over = _mm256_and_ps(on, _mm256_cmp_ps(level, nine, _CMP_GT_OQ));
        __m256 from = level;
        __m256i flag = row_at(adsr.attack_flag, l);
        if (!none(over)) {
            const __m256 ten = _mm256_set1_ps(10.0f);
            from = _mm256_blendv_ps(level, ten, _mm256_and_ps(over, _mm256_cmp_ps(level, ten, _CMP_GT_OQ)));
            flag = _mm256_andnot_si256(_mm256_castps_si256(over), flag);
            store_at(adsr.attack_flag, l, flag);
        }
        const __m256 attacking = _mm256_and_ps(
            on, _mm256_castsi256_ps(~_mm256_cmpeq_epi32(flag, _mm256_setzero_si256())));
        __m256 y = segment(adsr.decay_add, adsr.decay_coef, l, from);
        if (!none(attacking))
            y = _mm256_blendv_ps(y, segment(adsr.attack_add, adsr.attack_coef, l, from), attacking);
        to = _mm256_blendv_ps(level, y, on);
    }
    if (!none(releasing))
        release_eight(adsr, l, releasing, states, level, to);
    _mm256_storeu_ps(adsr.level + l, to);
}

__attribute__((target("avx2"))) static void step_rows_avx2(envelope_rows& ar, envelope_rows& adsr, int count)
{
    // Nine voices (the instrument's polyphony) without a loop.
    if (count == 9) {
        step_eight(ar, adsr, 0, _mm256_set1_epi32(-1));
        calc_ar(ar, 8);
        calc_adsr(adsr, 8);
        return;
    }
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int l = 0; l < count; l += 8)
        step_eight(ar, adsr, l, _mm256_cmpgt_epi32(_mm256_set1_epi32(count - l), lanes));
}
#endif

void envelope_rows::step(envelope_rows& ar, envelope_rows& adsr, int count, bool avx2)
{
#if defined(__x86_64__) || defined(__i386__)
    // A vector costs about as much as three lanes one at a time.
    if (avx2 && count > 3) {
        step_rows_avx2(ar, adsr, count);
        return;
    }
#else
    (void)avx2;
#endif
    for (int l = 0; l < count; ++l) {
        calc_ar(ar, l);
        calc_adsr(adsr, l);
    }
}

void set_env_clock_sample(void* object, float cv_sum)
{
    // Edge detector: a move of more than 5 V within the last 31 changes.
    auto* e = static_cast<envelope*>(object);
    if (!is_gate_cv(cv_sum))
        return;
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
    return static_cast<envelope*>(object)->level();
}

float do_adsr(void* object, int)
{
    return static_cast<envelope*>(object)->level();
}
