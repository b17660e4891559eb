#include "sample_hold.h"

#include <algorithm>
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
    const long window = std::lround(31.0 * double(r) / 44100.0);
    const int w = int(std::clamp(window, 1L, long(sample_and_hold::HISTORY - 1)));
    if (w == s->window)
        return;
    s->window = w;
    // Values from the old window would read as a move.
    std::fill_n(s->history, w + 1, s->clock_cv);
    s->history_index = 0;
}

void set_sh_clock_sample(void* object, float cv_sum)
{
    auto* s = static_cast<sample_and_hold*>(object);
    s->clock_cv = cv_sum;
    s->history_index = (s->history_index + 1) % (s->window + 1);
    s->history[s->history_index] = cv_sum;
}

float do_sample_and_hold(void* object, float audio_sum)
{
    auto* s = static_cast<sample_and_hold*>(object);
    if (std::fabs(s->clock_cv - s->history[(s->history_index + 1) % (s->window + 1)]) > 0.5f) {
        s->held = audio_sum;
        std::fill_n(s->history, s->window + 1, s->clock_cv);
        s->history_index = 0;
    }
    s->previous_clock_cv = s->clock_cv;
    return s->held;
}

void clear_sample_and_hold(sample_and_hold* s)
{
    const int window = s->window;
    *s = sample_and_hold{};
    s->window = window;
}
