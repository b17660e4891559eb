/*
 * Samples the audio sum on clock movement: set_sh_clock_sample records the CV in the history, then
 * do_sample_and_hold compares it with the oldest entry and returns the held value.
 */
#include "sample_hold.h"

#include <cmath>

#include "rate.h"

sample_and_hold* newSampleAndHold()
{
    auto* s = new sample_and_hold;
    set_sample_and_hold_rate(s, float(rate));
    return s;
}

void set_sample_and_hold_rate(sample_and_hold* s, float r)
{
    s->history.set_rate(r, s->clock_cv);
}

void set_sh_clock_sample(void* object, float cv_sum)
{
    auto* s = static_cast<sample_and_hold*>(object);
    s->clock_cv = cv_sum;
    s->history.push(cv_sum);
}

float do_sample_and_hold(void* object, float audio_sum)
{
    auto* s = static_cast<sample_and_hold*>(object);
    if (std::fabs(s->clock_cv - s->history.oldest()) > 0.5f) {
        s->held = audio_sum;
        // Restarts the comparison from the current CV, so movement already sampled does not
        // trigger again.
        s->history.fill(s->clock_cv);
    }
    s->previous_clock_cv = s->clock_cv;
    return s->held;
}

void clear_sample_and_hold(sample_and_hold* s)
{
    // Resetting the whole record would lose the window length.
    const int length = s->history.length;
    *s = sample_and_hold{};
    s->history.length = length;
}
