#include "lag_processor.h"

#include <cmath>

#include "rate.h"

static void compute_coefficient(lag_processor* l)
{
    // The response at 44.1 kHz, y^2 with y = 1 - 2 x lag / 44100, kept in
    // seconds at every rate: that formula at the rate itself drifts by
    // several percent at the fast end of the knob (fewer frames per time
    // constant).
    constexpr double reference = 44100.0;
    double y = 1.0 - 2.0 * double(l->lag) / reference;
    // Past the end of that formula the square would grow again (or exceed
    // 1 and run away): follow the input at once instead.
    if (!(y >= 0.0))
        y = 0.0;
    else if (y >= 1.0)
        y = 1.0;
    const double frames_per_reference_frame = reference / double(l->sample_rate);
    l->coefficient = float(std::pow(y * y, frames_per_reference_frame));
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
    const double c = l->coefficient;
    const double state = (1.0 - c) * double(audio_sum) + c * l->state;
    // Decaying to nothing, it is let go well before doubles turn denormal.
    l->state = std::fabs(state) < 1e-30 ? 0.0 : state;
    return float(l->state);
}

void clear_lag_processor(lag_processor* l)
{
    l->state = 0.0;
}
