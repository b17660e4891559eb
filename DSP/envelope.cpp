#include "envelope.h"

#include <algorithm>
#include <iterator>

#include "rate.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

double envelope_coefficient(float seconds)
{
    // c = (1 - 2 / (rate x T))^2. Below two frames (a time of 0 included)
    // the formula would divide by zero or grow again; such segments finish
    // in one frame (c = 0) instead.
    double frames = double(rate) * double(seconds);
    if (!(frames >= 2.0))
        frames = 2.0;
    const double x = 1.0 - 2.0 / frames;
    return x * x;
}

static void compute_attack(envelope* e)
{
    e->attack_coef() = envelope_coefficient(e->attack);
    e->attack_add() = (1.0 - e->attack_coef()) * 10.0;
}

static void compute_decay(envelope* e)
{
    e->decay_coef() = envelope_coefficient(e->decay);
    e->decay_add() = (1.0 - e->decay_coef()) * double(e->sustain);
}

static void compute_release(envelope* e)
{
    e->release_coef() = envelope_coefficient(e->release);
    e->release_add() = (1.0 - e->release_coef()) * 1e-5;
}

envelope::envelope(envelope_rows* r, int l)
    : rows(r && l >= 0 && l < envelope_rows::LANES ? r : nullptr), lane(rows ? l : 0)
{
    if (!rows) {
        own = std::make_unique<envelope_rows>();
        rows = own.get();
    }
    state() = ENV_IDLE;
    set_level(0.0);
    attack_flag() = 0;
}

envelope* newEnvelope(int type, float attack, float decay, float sustain, float release, envelope_rows* rows,
                      int lane)
{
    auto* e = new envelope(rows, lane);
    e->history.set_rate(float(rate), 0.0f);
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
    e->history.set_rate(r, e->history.latest());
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
    e->set_level(0.0);
}

void clear_envelope(envelope* e)
{
    resetEnvelope(e);
    e->history.fill(0.0f);
}

#if defined(__x86_64__) || defined(__i386__)
#define ENVELOPE_AVX2 __attribute__((target("avx2"), always_inline)) static inline

ENVELOPE_AVX2 __m256d row_at(const double* row, int l) { return _mm256_loadu_pd(row + l); }
ENVELOPE_AVX2 __m128i row_at(const std::int32_t* row, int l)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + l));
}
ENVELOPE_AVX2 void store_at(std::int32_t* row, int l, __m128i x)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + l), x);
}
// The level and its rounding (as envelope_rows::set_level) of four lanes.
ENVELOPE_AVX2 void store_level(envelope_rows& r, int l, __m256d v)
{
    _mm256_storeu_pd(r.value + l, v);
    _mm_storeu_ps(r.level + l, _mm256_cvtpd_ps(v));
}
// add + coef x level, as the scalar code rounds it (no fused multiply-add).
ENVELOPE_AVX2 __m256d segment(const double* add, const double* coef, int l, __m256d level)
{
    return _mm256_add_pd(row_at(add, l), _mm256_mul_pd(row_at(coef, l), level));
}
// A mask of four 32-bit lanes widened to four 64-bit lanes, and back.
ENVELOPE_AVX2 __m256d wide(__m128i mask) { return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(mask)); }
ENVELOPE_AVX2 __m128i narrow(__m256d mask)
{
    const __m256i lows = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask), lows));
}
ENVELOPE_AVX2 bool none(__m256d mask) { return _mm256_testz_pd(mask, mask); }

// release_step on the lanes `releasing`: their levels into `to`, and the
// state (idle for those whose level fell below the floor) stored.
ENVELOPE_AVX2 void release_four(envelope_rows& r, int l, __m256d releasing, __m128i states, __m256d level,
                                __m256d& to)
{
    const __m256d y = segment(r.release_add, r.release_coef, l, level);
    const __m256d ends = _mm256_and_pd(releasing, _mm256_cmp_pd(y, _mm256_set1_pd(0.001), _CMP_LT_OQ));
    to = _mm256_blendv_pd(to, _mm256_andnot_pd(ends, y), releasing);
    if (!none(ends))
        store_at(r.state, l, _mm_blendv_epi8(states, _mm_set1_epi32(ENV_IDLE), narrow(ends)));
}

// Lanes of `in` whose state is `state`.
ENVELOPE_AVX2 __m256i in_state(__m256i in, __m256i states, int state)
{
    return _mm256_and_si256(in, _mm256_cmpeq_epi32(states, _mm256_set1_epi32(state)));
}

// Four lanes of a mask of eight, H the half.
template <int H> ENVELOPE_AVX2 __m256d half(__m256i mask)
{
    return wide(H ? _mm256_extracti128_si256(mask, 1) : _mm256_castsi256_si128(mask));
}

// calc_ar on the four lanes of half H of those from `l`: `attacks` marks the
// lanes attacking, `releasing` those releasing.
template <int H> ENVELOPE_AVX2 void ar_four(envelope_rows& r, int l, __m256i attacks8, __m256i releasing8)
{
    const __m256d attacks = half<H>(attacks8), releasing = half<H>(releasing8);
    if (none(_mm256_or_pd(attacks, releasing)))
        return;
    l += 4 * H;
    const __m256d level = row_at(r.value, l);
    __m256d to = _mm256_blendv_pd(level, segment(r.attack_add, r.attack_coef, l, level), attacks);
    if (!none(releasing))
        release_four(r, l, releasing, row_at(r.state, l), level, to);
    store_level(r, l, to);
}

// calc_adsr on the four lanes of half H of those from `l`: `on8` marks the
// lanes whose gate is on, `releasing8` those releasing.
template <int H> ENVELOPE_AVX2 void adsr_four(envelope_rows& r, int l, __m256i on8, __m256i releasing8)
{
    const __m256d on = half<H>(on8), releasing = half<H>(releasing8);
    if (none(_mm256_or_pd(on, releasing)))
        return;
    l += 4 * H;
    const __m256d level = row_at(r.value, l);
    __m256d to = level;
    if (!none(on)) {
        // Above 9 V the attack ends (the level capped at 10 V).
        const __m256d over = _mm256_and_pd(on, _mm256_cmp_pd(level, _mm256_set1_pd(9.0), _CMP_GT_OQ));
        __m256d from = level;
        __m128i flag = row_at(r.attack_flag, l);
        if (!none(over)) {
            const __m256d ten = _mm256_set1_pd(10.0);
            from = _mm256_blendv_pd(level, ten, _mm256_and_pd(over, _mm256_cmp_pd(level, ten, _CMP_GT_OQ)));
            flag = _mm_andnot_si128(narrow(over), flag);
            store_at(r.attack_flag, l, flag);
        }
        const __m256d attacking = _mm256_and_pd(on, wide(~_mm_cmpeq_epi32(flag, _mm_setzero_si128())));
        __m256d y = segment(r.decay_add, r.decay_coef, l, from);
        if (!none(attacking))
            y = _mm256_blendv_pd(y, segment(r.attack_add, r.attack_coef, l, from), attacking);
        to = _mm256_blendv_pd(level, y, on);
    }
    if (!none(releasing))
        release_four(r, l, releasing, row_at(r.state, l), level, to);
    store_level(r, l, to);
}

// calc_ar and calc_adsr on the lanes of eight from `l` that `in` marks: the
// same double operations on each lane, so the same bits; the other lanes are
// left as they were. The states are read eight at a time, the levels four
// (doubles). Most frames most lanes hold, decay or rest: the parts no lane
// needs are skipped.
ENVELOPE_AVX2 void step_eight(envelope_rows& ar, envelope_rows& adsr, int l, __m256i in)
{
    {
        const __m256i states = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ar.state + l));
        const __m256i below = _mm256_castps_si256(
            _mm256_cmp_ps(_mm256_loadu_ps(ar.level + l), _mm256_set1_ps(9.0f), _CMP_LT_OQ));
        const __m256i attacks = _mm256_and_si256(in_state(in, states, ENV_GATE_ON), below);
        const __m256i releasing = in_state(in, states, ENV_RELEASE);
        const __m256i any = _mm256_or_si256(attacks, releasing);
        if (!_mm256_testz_si256(any, any)) {
            ar_four<0>(ar, l, attacks, releasing);
            ar_four<1>(ar, l, attacks, releasing);
        }
    }
    const __m256i states = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(adsr.state + l));
    const __m256i on = in_state(in, states, ENV_GATE_ON);
    const __m256i releasing = in_state(in, states, ENV_RELEASE);
    const __m256i any = _mm256_or_si256(on, releasing);
    if (_mm256_testz_si256(any, any))
        return;
    adsr_four<0>(adsr, l, on, releasing);
    adsr_four<1>(adsr, l, on, releasing);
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
    // Edge detector: a move of more than 5 V within the window's changes.
    auto* e = static_cast<envelope*>(object);
    if (!is_gate_cv(cv_sum))
        return;
    e->history.push(cv_sum);
    const float change = cv_sum - e->history.oldest();
    if (change < -5.0f)
        gate_end(e);
    else if (change > 5.0f)
        gate_start(e);
    else
        return;
    e->history.fill(cv_sum);
}

float do_ar(void* object, int)
{
    return static_cast<envelope*>(object)->level();
}

float do_adsr(void* object, int)
{
    return static_cast<envelope*>(object)->level();
}
