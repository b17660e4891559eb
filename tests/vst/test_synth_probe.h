#pragma once

// What the tests know of the test synth plug-in: its identity, parameters,
// state record and the vendor-specific probes it answers.

#include "platform/vst/vst_abi.h"

constexpr VstInt32 kTestSynthId = vstFourCC('S', 'v', 'T', 's');

enum TestSynthParam : VstInt32 {
    kTestSynthGain,     // linear gain 0..1
    kTestSynthTune,     // -12..+12 semitones, 0.5 = none
    kTestSynthRelease,  // 0..1 s
    kTestSynthParams
};

constexpr char kTestSynthStateMagic[4] = {'S', 'v', 'T', 'S'};

struct TestSynthState {
    char magic[4];
    VstInt32 version;
    float params[kTestSynthParams];
    char name[kVstMaxProgNameLen];
};

// effVendorSpecific selectors (index), value and ptr as noted.
enum TestSynthProbe : VstInt32 {
    kProbeSetTimeFilter = vstFourCC('t', 'f', 'l', 't'),  // value: filter for getTimeInfo
    kProbeLastTime = vstFourCC('t', 'i', 'n', 'f'),       // ptr: VstTimeInfo* out; 0 if none yet
    kProbeAutomate = vstFourCC('a', 'u', 't', 'o'),       // value: index, opt: value
    kProbeEventCalls = vstFourCC('e', 'v', 'n', 'c'),     // returns effProcessEvents calls
    kProbeHostSampleRate = vstFourCC('h', 's', 'r', 't'), // returns the host's rate
};
