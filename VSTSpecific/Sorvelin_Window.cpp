/*
 * Owns the editor view from open to close and brings parameter changes from whichever thread makes
 * them to the panel. A change on the editor thread goes straight to the view; one from another
 * thread only sets a bit for its index, and the next idle reads the current value and shows it.
 * Repeated changes between two idles therefore collapse into one update.
 */
#include "VSTSpecific/Sorvelin_Window.h"

#include <cstdio>

#include "VSTSpecific/Sorvelin_VST.h"
#include "VSTSpecific/Sorvelin_VSTView.h"
#include "platform/cocoa/NativeHostView.h"

namespace {

ERect editorRect{0, 0, 623, 1010};

}  // namespace

Sorvelin_Window::Sorvelin_Window(AudioEffect* effect) : AEffEditor(effect)
{
    if (effect)
        effect->setEditor(this);
}

Sorvelin_Window::~Sorvelin_Window()
{
    // A host that destroys the plug-in with its editor open would leak the view.
    delete view;
    view = nullptr;
    std::printf("deleted Sorvelin Window\n");
}

bool Sorvelin_Window::getRect(ERect** rect)
{
    if (!rect)
        return false;
    *rect = &editorRect;
    return true;
}

bool Sorvelin_Window::open(void* parentWindow)
{
    editorThread.store(std::this_thread::get_id());
    // A second open without close replaces the view instead of leaking it.
    delete view;
    view = nullptr;
    parent = parentWindow;
    systemWindow = parentWindow;
    // Cleared before the build, not after: a change marked by another thread meanwhile survives
    // until the next idle.
    for (auto& word : pending)
        word.store(0);  // the new panel reads every value itself
    view = new Sorvelin_VSTView(static_cast<Sorvelin_VST*>(static_cast<AudioEffectX*>(effect)), parentWindow,
                                &width, &height);
    if (!view->getChief()) {
        // No native view could be made (no display): the host keeps its own editor.
        delete view;
        view = nullptr;
        systemWindow = nullptr;
        return false;
    }
    return true;
}

bool Sorvelin_Window::onKeyDown(VstKeyCode& key)
{
    if (!view || !view->nativeView())
        return false;
    return view->nativeView()->hostKeyDown(key.character, key.virt, key.modifier);
}

void Sorvelin_Window::close()
{
    delete view;
    view = nullptr;
    systemWindow = nullptr;
}

bool Sorvelin_Window::isOpen()
{
    return view != nullptr;
}

void Sorvelin_Window::idle()
{
    // Recorded at every idle, so the direct path in setParameter follows the host if it idles on
    // another thread than it opened on.
    editorThread.store(std::this_thread::get_id());
    if (!view)
        return;
    applyPendingParameters();
    view->idle();
}

bool Sorvelin_Window::onEditorThread() const
{
    return editorThread.load() == std::this_thread::get_id();
}

void Sorvelin_Window::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    if (!onEditorThread()) {
        // Index 70 sets bit 6 of word 1. The release order pairs with the acquire in
        // applyPendingParameters, so a value stored before the mark is visible there.
        pending[index / 64].fetch_or(std::uint64_t(1) << (index % 64), std::memory_order_release);
        return;
    }
    if (view)
        view->applyHostValue(index, value);
}

void Sorvelin_Window::applyPendingParameters()
{
    if (!view || !effect)
        return;
    for (int word = 0; word < 3; ++word) {
        // Takes and clears the word in one step; a bit set after this waits for the next idle.
        std::uint64_t bits = pending[word].exchange(0, std::memory_order_acquire);
        while (bits) {
            const int bit = __builtin_ctzll(bits);
            // Drops the lowest set bit, the one just found: binary 1010 gives bit 1 and leaves
            // 1000.
            bits &= bits - 1;
            const int index = word * 64 + bit;
            view->applyHostValue(index, effect->getParameter(index));
        }
    }
}
