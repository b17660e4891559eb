#include "lag_processor.h"

#include "rate.h"

static void compute_coefficient(lag_processor* l)
{
    double y = 1.0 - 2.0 * double(l->lag) / double(l->sample_rate);
    // Beyond half the sample rate the square would grow again (or exceed 1
    // and run away): follow the input at once instead.
    if (!(y >= 0.0))
        y = 0.0;
    else if (y >= 1.0)
        y = 1.0;
    l->coefficient = float(y * y);
}

lag_processor* new_lag_processor(float rate)
{
    auto* l = new lag_processor;
    l->sample_rate = rate;
    compute_coefficient(l);
    return l;
}

void setup_lag_processor(lag_processor* l, float lag)
{
    l->lag = lag;
    compute_coefficient(l);
}

void set_lag_proc_rate(lag_processor* l, float rate)
{
    l->sample_rate = rate;
    compute_coefficient(l);
}

float do_lag_processor(void* object, float audio_sum)
{
    auto* l = static_cast<lag_processor*>(object);
    l->state = flush_denormal((1.0f - l->coefficient) * audio_sum + l->coefficient * l->state);
    return l->state;
}

void clear_lag_processor(lag_processor* l)
{
    l->state = 0.0f;
}
