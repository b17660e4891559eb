#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/vst/aeff_editor.h"

class Sorvelin_VSTView;

// The editor object of the VST build. Hosts ask it for the panel's size and
// open, idle and close it on an event-loop thread of their own (the editor
// thread); parameter changes may arrive on any thread. A change that arrives
// on the editor thread reaches the panel at once (so the panel's own changes
// come back to it and are recognised as its own); one from another thread is
// marked and shown at the next idle step, with the plug-in's value then.
class Sorvelin_Window : public AEffEditor {
public:
    static constexpr int kParameterCount = 179;

    explicit Sorvelin_Window(AudioEffect* effect);
    ~Sorvelin_Window() override;

    bool getRect(ERect** rect) override;
    bool open(void* parent) override;
    void close() override;
    bool isOpen() override;
    void idle() override;
    // Keys the host forwards go to the panel's focused text field.
    bool onKeyDown(VstKeyCode& key) override;

    virtual void draw(ERect*) {}
    virtual long mouse(long, long) { return 0; }
    virtual long key(long) { return 0; }
    virtual void top() {}
    virtual void sleep() {}
    // A normalised value from the instrument or the host, for the panel.
    virtual void setParameter(int index, float value);

    Sorvelin_VSTView* getView() const { return view; }
    // Applies the changes marked by other threads (editor thread).
    void applyPendingParameters();

private:
    bool onEditorThread() const;

    Sorvelin_VSTView* view = nullptr;
    int width = 1010;
    int height = 623;
    void* parent = nullptr;
    std::atomic<std::thread::id> editorThread{};
    // One bit per parameter id changed off the editor thread.
    std::atomic<std::uint64_t> pending[3] = {};
};
