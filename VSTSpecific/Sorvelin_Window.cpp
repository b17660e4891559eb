#include "VSTSpecific/Sorvelin_Window.h"

#include "platform/vst/audio_effect.h"

Sorvelin_Window::Sorvelin_Window(AudioEffect* effect) : AEffEditor(effect)
{
    if (effect)
        effect->setEditor(this);
}

bool Sorvelin_Window::getRect(ERect** rect)
{
    *rect = nullptr;
    return false;
}

bool Sorvelin_Window::open(void*)
{
    return false;
}

void Sorvelin_Window::setParameter(int, float)
{
    // No view is open: nothing to show.
}
