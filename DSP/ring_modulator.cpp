/*
 * Multiplies two inputs that arrive separately: set_a and set_b store their sums in the record and
 * return 0, and do_ring reads both, so a product uses whatever was stored last. In mode 1 each
 * input first passes a one-pole high-pass, whose history do_ring advances once per call.
 */
#include "ring_modulator.h"

#include <cmath>

#include "rate.h"

ring_modulator* newRingMod(int mode)
{
    auto* r = new ring_modulator;
    setupRing(r, mode);
    return r;
}

void setupRing(ring_modulator* r, int mode)
{
    r->mode = mode;
    r->previous_a = r->previous_b = 0.0f;
    r->previous_coupled_a = r->previous_coupled_b = 0.0f;
    r->input_a = r->input_b = 0.0f;
    set_ring_rate(r, float(rate));
}

void set_ring_rate(ring_modulator* r, float sampleRate)
{
    // At 48000 Hz this gives 1 - 10/48000, about 0.99979; a higher rate brings it closer to 1, so
    // the decay lasts as long in seconds.
    r->coefficient = flush_denormal(1.0f - 10.0f / sampleRate);
}

float set_a(void* object, float audio_sum)
{
    static_cast<ring_modulator*>(object)->input_a = audio_sum;
    return 0.0f;
}

float set_b(void* object, float audio_sum)
{
    static_cast<ring_modulator*>(object)->input_b = audio_sum;
    return 0.0f;
}

float do_ring(void* object, float)
{
    auto* r = static_cast<ring_modulator*>(object);
    const float a = r->input_a;
    const float b = r->input_b;
    // The plain product leaves the coupling history untouched.
    if (r->mode != 1)
        return flush_denormal(a) * flush_denormal(b);
    // An input that stopped moving leaves its coupled value decaying, and the
    // flush's rounding would hold it at a few 1e-22 for ever (the other input
    // then heard through it): ended there.
    const auto coupled = [c = r->coefficient](float x, float previous, float previousCoupled) {
        // From rest, a constant input of 1 yields 1, then c, then c squared, fading towards 0.
        const float y = flush_denormal(x - previous + c * previousCoupled);
        return x == previous && std::fabs(y) < RING_COUPLED_FLOOR ? 0.0f : y;
    };
    const float ca = coupled(a, r->previous_a, r->previous_coupled_a);
    const float cb = coupled(b, r->previous_b, r->previous_coupled_b);
    r->previous_a = a;
    r->previous_coupled_a = ca;
    r->previous_b = b;
    r->previous_coupled_b = cb;
    return ca * cb;
}

void clear_ring_modulator(ring_modulator* r)
{
    r->previous_a = r->previous_b = 0.0f;
    r->previous_coupled_a = r->previous_coupled_b = 0.0f;
    r->input_a = r->input_b = 0.0f;
}
