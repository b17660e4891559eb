// A VST 2.4 plug-in whose editor is the toolkit's demonstration panel in the
// native view a host's window gets (X11 inside a real window, headless
// without one): the whole road a host takes to an editor (open with its
// window, size, idle, keys, close) on our own layers, before the instrument's
// panel exists. The panel's sends become the plug-in's parameters, which the
// host reads back. Loaded by the editor host in CI and by the tests.

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/cocoa/NativeViewFactory.h"
#include "platform/vst/vst_plugin.h"
#include "tests/toolkit/demo_panel.h"

namespace {

constexpr int kParams = 80;

class DemoEditor : public AEffEditor {
public:
    explicit DemoEditor(AudioEffect* effect) : AEffEditor(effect) { effect->setEditor(this); }
    ~DemoEditor() override { close(); }

    bool getRect(ERect** rect) override
    {
        *rect = &rect_;
        return true;
    }

    bool open(void* parent) override
    {
        close();  // a second open replaces the view, it does not leak it
        std::string error;
        view_ = makeNativeHostView(parent, &error);
        if (!view_) {
            std::fprintf(stderr, "demo editor: no view: %s\n", error.c_str());
            return false;
        }
        AEffEditor::open(parent);
        panel_ = std::make_unique<TestPanel>();
        panel_->showIn(view_.get());
        demo_ = std::make_unique<DemoPanel>(*panel_);
        return true;
    }

    void close() override
    {
        demo_.reset();
        if (panel_)
            panel_->showIn(nullptr);
        panel_.reset();
        view_.reset();
        AEffEditor::close();
    }

    void idle() override
    {
        if (!view_)
            return;
        view_->hostIdle();
        // What the panel sent goes to the plug-in (and so to the host).
        for (const auto& [id, value] : panel_->link.sent)
            effect->setParameterAutomated(id, value);
        panel_->link.sent.clear();
    }

    bool onKeyDown(VstKeyCode& key) override
    {
        return view_ && view_->hostKeyDown(key.character, key.virt, key.modifier);
    }

private:
    ERect rect_{0, 0, 623, 1010};
    std::unique_ptr<NativeHostView> view_;
    std::unique_ptr<TestPanel> panel_;
    std::unique_ptr<DemoPanel> demo_;
};

class DemoEditorPlugin : public AudioEffectX {
public:
    explicit DemoEditorPlugin(audioMasterCallback host) : AudioEffectX(host, 1, kParams)
    {
        setNumInputs(0);
        setNumOutputs(2);
        canProcessReplacing();
        isSynth();
        setUniqueID(0x53764465);  // "SvDe"
        for (auto& p : params_)
            p.store(0.5f);
        new DemoEditor(this);
    }

    void setParameter(VstInt32 index, float value) override
    {
        if (value >= 0.0f && value <= 1.0f)
            params_[index].store(value);
    }
    float getParameter(VstInt32 index) override { return params_[index].load(); }
    void getParameterName(VstInt32 index, char* text) override
    {
        std::snprintf(text, kVstMaxParamStrLen, "P%d", int(index));
    }
    bool getEffectName(char* name) override
    {
        vst_strncpy(name, "Demo editor", kVstMaxEffectNameLen);
        return true;
    }
    void processReplacing(float**, float** outputs, VstInt32 frames) override
    {
        for (int c = 0; c < 2; ++c)
            for (VstInt32 i = 0; i < frames; ++i)
                outputs[c][i] = 0.0f;
    }

private:
    std::array<std::atomic<float>, kParams> params_;
};

}  // namespace

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    return new DemoEditorPlugin(audioMaster);
}

SORVELIN_VST_ENTRY_POINTS()
