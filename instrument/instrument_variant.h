#pragma once

// What differs between the builds of the instrument. The VST build uses the
// defaults; the Audio Unit build switches every one of them on. Each switch
// names one behaviour so that both builds share the rest of the code.
struct InstrumentVariant {
    // A MIDI program change only moves the library's selection and sets
    // kMidiPatchSelected (as bank select does); the VST build also loads it.
    bool programChangeSelectsOnly = false;
    // A keyboard state per voice with a hold pedal (controller 68), one voice
    // per MIDI channel on request, channel-mode messages (all notes off) and
    // controller targets on the channel's voice in that mode.
    bool voicePerChannelKeyboards = false;
    // The render loop only fades out and reports kPatchFadingOut; the thread
    // that asked for the patch applies it. The fade ramps per sample.
    bool callerAppliesPatch = false;
    // Patch text carries record 17 and the 'vpcr' item (voice per channel).
    bool voicePerChannelRecord = false;
    // Controller curves with the fixed-point range step of the Audio Unit
    // build (linear curve divided by 127.00001).
    bool fixedPointCurves = false;
    // A bulk tuning dump is saved as a tuning file only when its program is
    // not 0.
    bool savesOnlyNumberedTunings = false;
    // Level meters from each render call's sum of squares against a 0.9 decay
    // per call (the VST build decays 0.9999 per sample).
    bool perCallMeters = false;
    // A patch load recomputes the DC blocker for the engine's current rate
    // and clears its state.
    bool dcBlockerFollowsRate = false;
    // Interval Latch switches on above 0.5 (the VST build: any non-zero value).
    bool latchAboveHalf = false;

    static InstrumentVariant vst() { return {}; }
    static InstrumentVariant audioUnit()
    {
        InstrumentVariant v;
        v.programChangeSelectsOnly = true;
        v.voicePerChannelKeyboards = true;
        v.callerAppliesPatch = true;
        v.voicePerChannelRecord = true;
        v.fixedPointCurves = true;
        v.savesOnlyNumberedTunings = true;
        v.perCallMeters = true;
        v.dcBlockerFollowsRate = true;
        v.latchAboveHalf = true;
        return v;
    }
};
