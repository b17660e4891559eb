#include "sample_hold.h"

#include <cmath>

sample_and_hold* newSampleAndHold()
{
    return new sample_and_hold;
}

void set_sh_clock_sample(void* object, float cv_sum)
{
    auto* s = static_cast<sample_and_hold*>(object);
    s->clock_cv = cv_sum;
    s->history_index = (s->history_index + 1) % 32;
    s->history[s->history_index] = cv_sum;
}

float do_sample_and_hold(void* object, float audio_sum)
{
    auto* s = static_cast<sample_and_hold*>(object);
    if (std::fabs(s->clock_cv - s->history[(s->history_index + 1) % 32]) > 0.5f) {
        s->held = audio_sum;
        for (float& h : s->history)
            h = s->clock_cv;
        s->history_index = 0;
    }
    s->previous_clock_cv = s->clock_cv;
    return s->held;
}

void clear_sample_and_hold(sample_and_hold* s)
{
    *s = sample_and_hold{};
}
