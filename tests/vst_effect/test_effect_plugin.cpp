// A small gain effect for the validator's effect mode: its output is its
// input times the gain parameter. Built a second time with
// TEST_EFFECT_FAULTS, it turns every block whose input is not silent into
// NaN, a fault that only shows when the host feeds the inputs.

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/vst/vst_plugin.h"

namespace {

class TestGainEffect : public AudioEffectX {
public:
    explicit TestGainEffect(audioMasterCallback audioMaster) : AudioEffectX(audioMaster, 1, 1)
    {
        setNumInputs(2);
        setNumOutputs(2);
        canProcessReplacing(true);
        setUniqueID(0x54476e45);
    }

    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override
    {
        for (int c = 0; c < 2; ++c) {
            bool heard = false;
            for (VstInt32 i = 0; i < frames; ++i) {
                const float in = inputs && inputs[c] ? inputs[c][i] : 0.0f;
                heard = heard || in != 0.0f;
                outputs[c][i] = in * gain_;
            }
#ifdef TEST_EFFECT_FAULTS
            if (heard)
                for (VstInt32 i = 0; i < frames; ++i)
                    outputs[c][i] = std::numeric_limits<float>::quiet_NaN();
#endif
        }
    }

    void setParameter(VstInt32, float value) override
    {
        if (std::isfinite(value))
            gain_ = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
    }
    float getParameter(VstInt32) override { return gain_; }
    void getParameterName(VstInt32, char* text) override { vst_strncpy(text, "Gain", kVstMaxParamStrLen); }
    void getParameterLabel(VstInt32, char* text) override { vst_strncpy(text, "", kVstMaxParamStrLen); }
    void getParameterDisplay(VstInt32, char* text) override
    {
        std::snprintf(text, kVstMaxParamStrLen, "%.2f", double(gain_));
    }
    bool getEffectName(char* text) override
    {
        vst_strncpy(text, "Test Gain", kVstMaxEffectNameLen);
        return true;
    }
    bool getProductString(char* text) override
    {
        vst_strncpy(text, "Test Gain", kVstMaxProductStrLen);
        return true;
    }
    VstPlugCategory getPlugCategory() override { return kPlugCategEffect; }

private:
    float gain_ = 0.5f;
};

}  // namespace

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    return new TestGainEffect(audioMaster);
}

SORVELIN_VST_ENTRY_POINTS()
