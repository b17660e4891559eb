/*
 * Routes audio through one electronic_switch shared by three plug functions. In mode 1 plugs 1 and
 * 2 store their sums and plug 3 returns one of them; mode 2 works the other way round. A reading
 * plug returns the sum stored last, so call order matters.
 */
#include "electronic_switch.h"

electronic_switch* newElectronic_switch()
{
    return new electronic_switch;
}

void set_switch_mode(void* object, int mode)
{
    static_cast<electronic_switch*>(object)->mode = mode;
}

void set_electronic_switch_state(void* object, float cv_sum)
{
    static_cast<electronic_switch*>(object)->state = cv_sum;
}

float do_electronic_plug1(void* object, float audio_sum)
{
    auto* s = static_cast<electronic_switch*>(object);
    if (s->mode == 1) {
        s->input_a = audio_sum;
        return 0.0f;
    }
    if (s->mode == 2)
        return s->state > 0.5f ? s->input_c : 0.0f;
    return 0.0f;
}

float do_electronic_plug2(void* object, float audio_sum)
{
    auto* s = static_cast<electronic_switch*>(object);
    if (s->mode == 1) {
        s->input_b = audio_sum;
        return 0.0f;
    }
    // At exactly 0.5 neither plug 1 nor plug 2 passes C, while mode 1 gives B.
    if (s->mode == 2)
        return s->state < 0.5f ? s->input_c : 0.0f;
    return 0.0f;
}

float do_electronic_plug3(void* object, float audio_sum)
{
    auto* s = static_cast<electronic_switch*>(object);
    if (s->mode == 2) {
        s->input_c = audio_sum;
        return 0.0f;
    }
    if (s->mode == 1)
        return s->state > 0.5f ? s->input_a : s->input_b;
    return 0.0f;
}

void clear_electronic_switch(electronic_switch* s)
{
    s->input_a = s->input_b = s->input_c = 0.0f;
    s->state = 0.0f;
}
