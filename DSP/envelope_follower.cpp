#include "envelope_follower.h"

#include <cmath>

#include "rate.h"

envelope_follower* new_envelope_follower()
{
    return new envelope_follower;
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
        f->peak = level;
        // An overload drops the follower to 1 V.
        if (f->peak > 10.0f)
            f->peak = 1.0f;
    } else {
        f->peak = flush_denormal(f->peak * 0.9995f);
    }
    return f->peak;
}
