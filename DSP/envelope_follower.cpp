#include "envelope_follower.h"

#include <algorithm>
#include <cmath>

#include "rate.h"

envelope_follower* new_envelope_follower()
{
    auto* f = new envelope_follower;
    set_envelope_follower_rate(f, float(rate));
    return f;
}

void set_envelope_follower_rate(envelope_follower* f, float r)
{
    f->decay = r == 44100.0f ? 0.9995f : float(std::pow(0.9995, 44100.0 / double(r)));
}

void setup_envelope_follower(void* object, float)
{
    static_cast<envelope_follower*>(object)->peak = 0.0f;
}

float do_envelope_follower(void* object, float audio_sum)
{
    auto* f = static_cast<envelope_follower*>(object);
    const float level = std::fabs(audio_sum);
    if (level > f->peak) {
        // Held at 10 V when overdriven: dropping it there would close
        // whatever it opens at every peak of a hot input and chop the sound.
        f->peak = std::min(level, 10.0f);
    } else {
        // The flush's rounding stops a decay this slow at a few 1e-22 (its
        // step falls below half a step of the flush), where it would stay.
        const float decayed = flush_denormal(f->peak * f->decay);
        f->peak = decayed < FOLLOWER_FLOOR ? 0.0f : decayed;
    }
    return f->peak;
}
