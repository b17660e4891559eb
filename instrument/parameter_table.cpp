/*
 * Describes the synthesizer's parameters in tables where a parameter id is simply a row number:
 * one table for names and ranges, one for four-character codes, one for mode numbers, with a
 * separate list of codes by cable position. Codes are turned back into a row or a cable position
 * through sorted indexes, each built on first use from its table and only read afterwards, and an
 * unknown code gives -1. Ids go the other way through a bounds check that falls back to the last
 * row. Switch values are snapped to a playable position by the same row numbers, so inserting or
 * moving a row touches every part of this code.
 */
#include "instrument/parameter_table.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <utility>

namespace {
// Fills the place of a row that has no four-character code, so that the codes after it stay lined
// up with their parameters. In the code table it stands at row 1 and in the terminator row.
constexpr jack_id_t NO_CODE = 0;
}

// The position of a row is the parameter's id, and the number after each row repeats it. Code and
// mode tables are matched by position alone, and the switch rounding below names rows such as 38
// and 58 to 64 by number, so a row added in the middle shifts all of them. The three floats are
// the two ends of the range and a value inside it. Plug rows 90 to 178 share the range 0 to 89,
// which matches the 90 places of the cable list. The terminator must stay last.
const ParInfoRecord asParInfo[kParameterTableRows] = {
    {"Place Holder", "state", 15, "Place Holder", 2, 0.0f, 1.0f, 1.0f, 0}, // 0
    {"Master Bypass", "state", 15, "Master Bypass", 2, 0.0f, 1.0f, 1.0f, 0}, // 1
    {"Envelope Follower", "dB", 9, "Envelope Follower", 0, 0.0f, 1.0f, 0.0f, 0}, // 2
    {"Ring Mod 1", "dB", 8, "Ring Mod 1", 0, 0.0f, 1.0f, 0.0f, 0}, // 3
    {"Ring Mod 2", "dB", 8, "Ring Mod 2", 0, 0.0f, 1.0f, 0.0f, 0}, // 4
    {"VCO1 Coarse Freq", "Volts", 1, "VCO1 Coarse Freq", 0, 0.0f, 1.0f, 0.2f, 0x20}, // 5
    {"VCO1 Fine Freq", "Volts", 1, "VCO1 Fine Freq", 0, 0.0f, 1.0f, 0.5f, 0x20}, // 6
    {"VCO1 S/H CV Level", "dB", 1, "VCO1 S/H CV Level", 0, 0.01f, 1.01f, 0.01f, 0x30}, // 7
    {"VCO1 ADSR CV Level", "dB", 1, "VCO1 ADSR CV Level", 0, 0.01f, 0.51f, 0.01f, 0x30}, // 8
    {"VCO1 VCO2 CV Level", "dB", 1, "VCO1 VCO2 CV Level", 0, 0.01f, 0.26f, 0.01f, 0x30}, // 9
    {"VCO2 Coarse Freq", "Volts", 2, "VCO2 Coarse Freq", 0, 0.0f, 1.0f, 0.2f, 0x20}, // 10
    {"VCO2 Fine Freq", "Volts", 2, "VCO2 Fine Freq", 0, 0.0f, 1.0f, 0.5f, 0x20}, // 11
    {"VCO2 Pulse Width", "%", 2, "VCO2 Pulse Width", 0, 0.1f, 0.9f, 0.5f, 0}, // 12
    {"VCO2 S/H CV Level", "dB", 2, "VCO2 S/H CV Level", 0, 0.01f, 1.01f, 0.01f, 0x30}, // 13
    {"VCO2 ADSR CV Level", "dB", 2, "VCO2 ADSR CV Level", 0, 0.01f, 0.51f, 0.01f, 0x30}, // 14
    {"VCO2 VCO1 CV Level", "dB", 2, "VCO2 VCO1 CV Level", 0, 0.01f, 0.26f, 0.01f, 0x30}, // 15
    {"VCO2 PW Modulation", "dB", 2, "VCO2 PW Modulation", 0, 0.0f, 1.0f, 0.0f, 0}, // 16
    {"VCO3 Coarse Freq", "Volts", 3, "VCO3 Coarse Freq", 0, 0.0f, 1.0f, 0.2f, 0x20}, // 17
    {"VCO3 Fine Freq", "Volts", 3, "VCO3 Fine Freq", 0, 0.0f, 1.0f, 0.5f, 0x20}, // 18
    {"VCO3 Pulse Width", "%", 3, "VCO3 Pulse Width", 0, 0.1f, 0.9f, 0.5f, 0}, // 19
    {"VCO3 NG CV Level", "dB", 3, "VCO3 NG CV Level", 0, 0.01f, 1.01f, 0.01f, 0x30}, // 20
    {"VCO3 ADSR CV Level", "dB", 3, "VCO3 ADSR CV Level", 0, 0.01f, 1.01f, 0.01f, 0x30}, // 21
    {"VCO3 VCO2 CV Level", "dB", 3, "VCO3 VCO2 CV Level", 0, 0.01f, 1.01f, 0.01f, 0x30}, // 22
    {"VCF Coarse Freq", "Volts", 4, "VCF Coarse Freq", 0, 0.0f, 1.0f, 0.0f, 0x20}, // 23
    {"VCF Fine Freq", "Volts", 4, "VCF Fine Freq", 0, 0.0f, 1.0f, 0.5f, 0x20}, // 24
    {"VCF Resonance", "Q", 4, "VCF Resonance", 0, 0.0f, 1.0f, 0.5f, 0x20}, // 25
    {"VCF Ring Mod Level", "dB", 4, "VCF Ringmod Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 26
    {"VCF VCO1 Level", "dB", 4, "VCF VCO1 Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 27
    {"VCF VCO2 Level", "dB", 4, "VCF VCO2 Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 28
    {"VCF VCO3 Level", "dB", 4, "VCF VCO3 Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 29
    {"VCF NoiseGen Level", "dB", 4, "VCF NoiseGen Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 30
    {"VCF ADSR CV Level", "dB", 4, "VCF ADSR CV Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 31
    {"VCF VCO2 CV Level", "dB", 4, "VCF VCO2 CV Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 32
    {"ADSR Attack Time", "seconds", 5, "ADSR Attack Time", 0, 0.003f, 100.0f, 0.1f, 0x30}, // 33
    {"ADSR Decay Time", "seconds", 5, "ADSR Decay Time", 0, 0.003f, 100.0f, 0.1f, 0x30}, // 34
    {"ADSR Sustain Level", "Volts", 5, "ADSR Sustain Level", 0, 0.0f, 10.0f, 4.0f, 0}, // 35
    {"ADSR Release Time", "seconds", 5, "ADSR Release Time", 0, 0.003f, 100.0f, 0.1f, 0x30}, // 36
    {"AR Attack Time", "seconds", 6, "AR Attack Time", 0, 0.003f, 100.0f, 0.1f, 0x30}, // 37
    {"AR SH Gate", "", 6, "AR SH Gate", 2, 0.0f, 1.0f, 0.0f, 0}, // 38
    {"AR Release Time", "seconds", 6, "AR Release Time", 0, 0.003f, 100.0f, 0.1f, 0x30}, // 39
    {"VCA Initial Gain", "Volts", 10, "VCA Initial Gain", 0, 0.0f, 10.0f, 0.0f, 0}, // 40
    {"VCA VCF Level", "dB", 10, "VCA VCF Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 41
    {"VCA RingMod Level", "dB", 10, "VCA RingMod Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 42
    {"VCA AR CV Level", "dB", 10, "VCA AR CV Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 43
    {"VCA ADSR CV Level", "dB", 10, "VCA ADSR CV Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 44
    {"Mixer Pan", "Position", 11, "Mixer Pan", 0, 0.0f, 1.0f, 0.5f, 0}, // 45
    {"Mixer VCF Level", "dB", 11, "Mixer VCF Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 46
    {"Mixer VCA Level", "dB", 11, "Mixer VCA Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 47
    {"Reverb Left Level", "dB", 11, "Reverb Left Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 48
    {"Reverb Right Level", "dB", 11, "Reverb Right Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 49
    {"Noise Generator color", "Color", 12, "Noise Generator Color", 0, 0.0f, 1.0f, 0.5f, 0}, // 50
    {"Noise Generator Level", "Volts", 12, "Noise Generator Level", 0, 0.0f, 10.0f, 5.0f, 0}, // 51
    {"VP -10v Level", "dB", 9, "VP -10v Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 52
    {"VP Kbd CV Level", "dB", 9, "VP Kbd CV Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 53
    {"VP +10v Level", "dB", 9, "VP +10v Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 54
    {"VP Lag Processor EF", "Hz", 9, "VP Lag Processor Hz", 0, 1.0f, 1600.0f, 1.6f, 0x30}, // 55
    {"Sample and Hold Level", "dB", 7, "Sample and Hold Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 56
    {"Sample and Hold Rate", "dB", 7, "Sample and Hold Rate", 0, 0.01f, 5.0f, 0.5f, 0x30}, // 57
    {"VCO1 Keybaoard Override", "dB", 1, "VCO1 Keybaoard Override", 2, 0.0f, 1.0f, 1.0f, 0}, // 58
    {"VCO2 Keybaoard Override", "dB", 2, "VCO2 Keybaoard Override", 2, 0.0f, 1.0f, 1.0f, 0}, // 59
    {"VCO3 Keybaoard Override", "dB", 3, "VCO3 Keybaoard Override", 2, 0.0f, 1.0f, 1.0f, 0}, // 60
    {"Ring Modulator Audio-DC Switch", "Audio/DC", 8, "Ring Modulator Audio-DC Switch", 2, 0.0f, 1.0f, 1.0f, 0}, // 61
    {"Keyboard Trigger", "off/on", 14, "Keyboard Trigger", 2, 0.0f, 1.0f, 1.0f, 0}, // 62
    {"Keyboard Repeat", "rpt mode", 14, "Keyboard Repeat", 0, 0.0f, 2.0f, 1.0f, 0}, // 63
    {"Octave Control", "rpt mode", 14, "Octave Control", 0, -2.0f, 2.0f, 0.0f, 0}, // 64
    {"LFO Speed", "Hertz", 13, "LFO Speed", 8, 0.0625f, 100.0f, 2.0f, 0x30}, // 65
    {"Vibrato Delay", "Seconds", 13, "Vibrato Delay", 4, 0.0f, 10.0f, 2.0f, 0}, // 66
    {"Vibrato Depth", "dB", 13, "Vibrato Depth", 0, 0.01f, 1.01f, 0.01f, 0x30}, // 67
    {"Portamento Speed", "Seconds", 14, "Portamento Speed", 4, 0.001f, 2.0f, 0.01f, 0}, // 68
    {"Portamento Switch", "off/on", 14, "Portamento Switch", 2, 0.0f, 1.0f, 1.0f, 0}, // 69
    {"Preamp Gain", "dB", 8, "Preamp Gain", 0, 0.0f, 10.0f, 5.0f, 0x20}, // 70
    {"Pitch Bend", "Volts", 14, "Pitch Bend", 0, -2.0f, 2.0f, 0.0f, 0x20}, // 71
    {"VCF Keyboard CV Level", "dB", 4, "VCF Keyboard CV Level", 0, 0.0f, 1.0f, 0.0f, 0}, // 72
    {"MIDI Internal Clock Beat Offset", "percent", 15, "MIDI Internal Clock Beat Offset", 0, -0.5f, 0.5f, 0.0f, 0}, // 73
    {"MIDI LFO Clock Beat Offset", "percent", 15, "MIDI LFO Clock Beat Offset", 0, -0.5f, 0.5f, 0.0f, 0}, // 74
    {"Master Volume", "db", 15, "Master Volume", 0, 0.0f, 1.0f, 1.0f, 0}, // 75
    {"Interval Latch", "off/on", 14, "Interval Latch", 2, 0.0f, 1.0f, 1.0f, 0}, // 76
    {"Portamento Trigger", "pushed", 14, "Portamento Trigger", 2, 0.0f, 1.0f, 1.0f, 0}, // 77
    {"Envelope Trigger", "pushed", 5, "Engelope Trigger", 2, 0.0f, 1.0f, 1.0f, 0}, // 78
    {"Power Switch", "pushed", 15, "Power Switch", 2, 0.0f, 1.0f, 1.0f, 0}, // 79
    {"Power Light", "pushed", 15, "Power Light", 2, 0.0f, 1.0f, 1.0f, 0}, // 80
    {"Voices", "Voices", 15, "Voices", 1, 0.0f, 8.0f, 1.0f, 0}, // 81
    {"MIDIInternal Clock Sync", "off/on", 15, "Internal Clock MIDI Sync", 2, 0.0f, 1.0f, 0.0f, 0}, // 82
    {"MIDI Internal Clock Pulses", "ticks", 15, "MIDI Internal Clock Pulses", 1, 1.0f, 100000.0f, 24.0f, 0}, // 83
    {"MIDI LFO Sync", "off/on", 15, "Internal Clock MIDI Sync", 2, 0.0f, 1.0f, 0.0f, 0}, // 84
    {"MIDI LFO Pulses", "ticks", 15, "Internal Clock MIDI Sync", 1, 1.0f, 100000.0f, 24.0f, 0}, // 85
    {"Group List", "Group", 15, "Group List", 1, 0.0f, 8.0f, 1.0f, 0}, // 86
    {"Category List", "Category", 15, "Category List", 1, 0.0f, 8.0f, 1.0f, 0}, // 87
    {"Patch List", "Patch", 15, "Patch List", 1, 0.0f, 8.0f, 1.0f, 0}, // 88
    {"MIDI Led", "Led", 15, "MIDI Led", 2, 0.0f, 1.0f, 1.0f, 0}, // 89
    {"Env. Foll Input Plug", "Plug", 15, "Env. Foll Input Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 90
    {"Ring Mod Plug 1", "Plug", 15, "Ring Mod Plug 1", 1, 0.0f, 89.0f, 0.0f, 0}, // 91
    {"Ring Mod Plug 2", "Plug", 15, "Ring Mod Plug 2", 1, 0.0f, 89.0f, 0.0f, 0}, // 92
    {"VCO1 S/H CV Plug", "Plug", 15, "VCO1 S/H Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 93
    {"VCO1 Keyboard CV Plug", "Plug", 15, "VCO1 Keyboard CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 94
    {"VCO1 ADSR CV Plug", "Plug", 15, "VCO1 ADSR CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 95
    {"VCO1 VCO2 CV Plug", "Plug", 15, "VCO1 VCO2 CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 96
    {"VCO2 Keyboard CV Plug", "Plug", 15, "VCO2 Keyboard CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 97
    {"VCO2 S/H CV Plug", "Plug", 15, "VCO2 S/H Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 98
    {"VCO2 ADSR CV Plug", "Plug", 15, "VCO2 ADSR CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 99
    {"VCO2 VCO1 CV Plug", "Plug", 15, "VCO2 VCO1 CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 100
    {"VCO2 PWM Plug", "Plug", 15, "VCO2 PWM Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 101
    {"VCO3 Keyboard CV Plug", "Plug", 15, "VCO3 Keyboard CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 102
    {"VCO3 Noise Gen CV Plug", "Plug", 15, "VCO3 Noise Gen Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 103
    {"VCO3 ADSR CV Plug", "Plug", 15, "VCO3 ADSR CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 104
    {"VCO3 VCO2 CV Plug", "Plug", 15, "VCO3 VCO2 CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 105
    {"VCF Ring Mod Plug", "Plug", 15, "VCF Ring Mod Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 106
    {"VCF VCO1 Plug", "Plug", 15, "VCF VCO1 Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 107
    {"VCF VCO2 Plug", "Plug", 15, "VCF VCO2 Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 108
    {"VCF VCO3 Plug", "Plug", 15, "VCF VCO3 Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 109
    {"VCF Noise Gen Plug", "Plug", 15, "VCF Noise Gen Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 110
    {"VCF Keyboard CV Plug", "Plug", 15, "VCF Keyboard CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 111
    {"VCF ADSR CV Plug", "Plug", 15, "VCF ADSR CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 112
    {"Envelope Gate Plug", "Plug", 15, "Envelope Gate Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 113
    {"VCF VCO2 CV Plug", "Plug", 15, "VCF VCO2 CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 114
    {"Envelope S/H Gate Plug", "Plug", 15, "Envelope S/H Gate Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 115
    {"Envelope Trigger Plug", "Plug", 15, "Envelope Trigger Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 116
    {"VCA VCF Plug", "Plug", 15, "VCA VCF Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 117
    {"VCA Ring Mod Plug", "Plug", 15, "VCA Ring Mod Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 118
    {"VCA ADSR CV Plug", "Plug", 15, "VCA ADSR CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 119
    {"VCA AR CV Plug", "Plug", 15, "VCA AR CV Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 120
    {"Mixer VCF Plug", "Plug", 15, "Mixer VCF Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 121
    {"Mixer VCA Plug", "Plug", 15, "Mixer VCA Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 122
    {"Reverb Input Plug", "Plug", 15, "Reverb Input Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 123
    {"Noise Gen Out Plug", "Plug", 15, "Noise Gen Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 124
    {"VP -10V Input Plug", "Plug", 15, "VP -10V Input Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 125
    {"VP Kbd CV Input Plug", "Plug", 15, "VP Kbd CV Input Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 126
    {"VP +10V Input Plug", "Plug", 15, "VP +10V Input Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 127
    {"Lag Processor Input Plug", "Plug", 15, "Lag Processor Input Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 128
    {"VP Ch. 1 (unatten.) 1 In Plug", "Plug", 15, "VP Ch. 1 (unatten.) 1 In Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 129
    {"VP Ch. 1 (unatten.) 2 In Plug", "Plug", 15, "VP Ch. 1 (unatten.) 2 In Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 130
    {"VP Ch. 2 (unatten.) In Plug", "Plug", 15, "VP Ch. 2 (unatten.) In Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 131
    {"Lag Processor Output Plug", "Plug", 15, "Lag Processor Output Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 132
    {"VP Ch. 2 Inverter Output Plug", "Plug", 15, "VP Ch. 2 Inverter Output Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 133
    {"VP Ch. 1 Inverter Output Plug", "Plug", 15, "VP Ch. 1 Inverter Output Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 134
    {"S/H Ext. Clock In Plug", "Plug", 15, "S/H Ext. Clock In Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 135
    {"Sample and Hold Out Plug", "Plug", 15, "Sample and Hold Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 136
    {"S/H Clock Out Plug", "Plug", 15, "S/H Clock Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 137
    {"S/H Noise Gen In Plug", "Plug", 15, "S/H Noise Gen In Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 138
    {"Electronic Switch A Plug", "Plug", 15, "Electronic Switch A Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 139
    {"Electronic Switch C Plug", "Plug", 15, "Electronic Switch C Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 140
    {"Electronic Switch B Plug", "Plug", 15, "Electronic Switch B Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 141
    {"Preamp(side chain) Out 1 Plug", "Plug", 15, "Preamp(side chain) Out 1 Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 142
    {"Preamp(side chain) Out 2 Plug", "Plug", 15, "Preamp(side chain) Out 2 Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 143
    {"Envelope Follower Out Plug", "Plug", 15, "Envelope Follower Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 144
    {"Ring Mod Out Plug", "Plug", 15, "Ring Mod Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 145
    {"VCO1 Square Out Plug", "Plug", 15, "VCO1 Square Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 146
    {"VCO1 Sawtooth Out Plug", "Plug", 15, "VCO1 Sawtooth Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 147
    {"VCO2 Sine Out Plug", "Plug", 15, "VCO2 Sine Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 148
    {"VCO2 Triangle Out Plug", "Plug", 15, "VCO2 Triangle Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 149
    {"VCO2 Pulse Out Plug", "Plug", 15, "VCO2 Pulse Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 150
    {"VCO2 Sawtooth Out Plug", "Plug", 15, "VCO2 Sawtooth Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 151
    {"VCO3 Pulse Out Plug", "Plug", 15, "VCO3 Pulse Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 152
    {"VCO3 Sawtooth Out Plug", "Plug", 15, "VCO3 Sawtooth Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 153
    {"VCF Out Plug", "Plug", 15, "VCF Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 154
    {"AR Out Plug", "Plug", 15, "AR Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 155
    {"ADSR Out Plug", "Plug", 15, "ADSR Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 156
    {"VCA Out Plug", "Plug", 15, "VCA Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 157
    {"Mixer VCF Insert Plug", "Plug", 15, "Mixer VCF Insert Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 158
    {"Mixer VCA Insert Plug", "Plug", 15, "Mixer VCA Insert Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 159
    {"Left Direct Input Plug", "Plug", 15, "Left Direct Input Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 160
    {"Mixer Override Input Plug", "Plug", 15, "Mixer Override Input Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 161
    {"Left Output Plug", "Plug", 15, "Left Output Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 162
    {"Right Output Plug", "Plug", 15, "Right Output Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 163
    {"Right Direct Input Plug", "Plug", 15, "Right Direct Input Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 164
    {"100% Reverb Out Plug", "Plug", 15, "100% Reverb Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 165
    {"Keyboard CV Out Plug", "Plug", 15, "Keyboard CV Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 166
    {"Upper Kbd CV Out 1 Plug", "Plug", 15, "Upper Kbd CV Out 1 Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 167
    {"Upper Kbd CV Out 2 Plug", "Plug", 15, "Upper Kbd CV Out 2 Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 168
    {"Triangle LFO Out Plug", "Plug", 15, "Triangle LFO Out  Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 169
    {"Square LFO Out Plug", "Plug", 15, "Square LFO Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 170
    {"Delayed Sine LFO Out Plug", "Plug", 15, "Delayed Sine LFO Out  Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 171
    {"External Kbd LFO In Plug", "Plug", 15, "External Kbd LFO In Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 172
    {"VCO1 Sine Out Plug", "Plug", 15, "VCO1 Sine Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 173
    {"VCO3 Sine Out Plug", "Plug", 15, "VCO3 Sine Out Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 174
    {"Multiple 1 Plug", "Plug", 15, "Multiple 1 Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 175
    {"Multiple 2 Plug", "Plug", 15, "Multiple 2 Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 176
    {"Multiple 3 Plug", "Plug", 15, "Multiple 3 Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 177
    {"Multiple 4 Plug", "Plug", 15, "Multiple 4 Plug", 1, 0.0f, 89.0f, 0.0f, 0}, // 178
    {"<noname>", "", 0, "", 0, 0.0f, 0.0f, 0.0f, 0}, // terminator
};

// Runs parallel to the parameter table: entry i is the code of row i. For example the first entry
// on the sixteenth line, plg1, is number 90 and belongs to the envelope follower input plug. A
// patch load finds its items by these codes, so changing one means that patches holding the old
// code no longer match it. When two rows hold the same code, a lookup reaches only the lower one.
const jack_id_t ostypemap[kParameterTableRows] = {
    fourcc("Key "), NO_CODE, fourcc("env1"), fourcc("rng1"), fourcc("rng2"), fourcc("vo1c"),
    fourcc("vo1f"), fourcc("vo1s"), fourcc("vo1a"), fourcc("vo12"), fourcc("vo2c"), fourcc("vo2f"),
    fourcc("vo2p"), fourcc("vo2s"), fourcc("vo2a"), fourcc("vo21"), fourcc("vo2m"), fourcc("vo3c"),
    fourcc("vo3f"), fourcc("vo3p"), fourcc("vo3n"), fourcc("vo3a"), fourcc("vo32"), fourcc("vffc"),
    fourcc("vfff"), fourcc("vffr"), fourcc("vfrg"), fourcc("vfo1"), fourcc("vfo2"), fourcc("vfo3"),
    fourcc("vfng"), fourcc("vfad"), fourcc("vfm2"), fourcc("enva"), fourcc("envd"), fourcc("envs"),
    fourcc("envr"), fourcc("eara"), fourcc("shgt"), fourcc("earr"), fourcc("vaig"), fourcc("vavf"),
    fourcc("varg"), fourcc("vaar"), fourcc("vaad"), fourcc("mxpn"), fourcc("mxvf"), fourcc("mxva"),
    fourcc("mxrl"), fourcc("mxrr"), fourcc("ngcl"), fourcc("nglv"), fourcc("vpmv"), fourcc("vpkb"),
    fourcc("vppv"), fourcc("vpef"), fourcc("shlv"), fourcc("shrt"), fourcc("kbd1"), fourcc("kbd2"),
    fourcc("kbd3"), fourcc("audc"), fourcc("ktrg"), fourcc("krpt"), fourcc("octv"), fourcc("lfos"),
    fourcc("vibd"), fourcc("vibp"), fourcc("port"), fourcc("prto"), fourcc("pgan"), fourcc("pbnd"),
    fourcc("vfkb"), fourcc("miof"), fourcc("mlof"), fourcc("mvol"), fourcc("klch"), fourcc("ptrg"),
    fourcc("etrg"), fourcc("powr"), fourcc("lght"), fourcc("vcss"), fourcc("miis"), fourcc("miip"),
    fourcc("mils"), fourcc("milp"), fourcc("grup"), fourcc("ctgy"), fourcc("ptch"), fourcc("mled"),
    fourcc("plg1"), fourcc("plg2"), fourcc("plg3"), fourcc("plg4"), fourcc("plg5"), fourcc("plg6"),
    fourcc("plg7"), fourcc("plg8"), fourcc("plg9"), fourcc("pl10"), fourcc("pl11"), fourcc("pl12"),
    fourcc("pl13"), fourcc("pl14"), fourcc("pl15"), fourcc("pl16"), fourcc("pl17"), fourcc("pl18"),
    fourcc("pl19"), fourcc("pl20"), fourcc("pl21"), fourcc("pl22"), fourcc("pl23"), fourcc("pl24"),
    fourcc("pl25"), fourcc("pl26"), fourcc("pl27"), fourcc("pl28"), fourcc("pl29"), fourcc("pl30"),
    fourcc("pl31"), fourcc("pl32"), fourcc("pl33"), fourcc("pl34"), fourcc("pl35"), fourcc("pl36"),
    fourcc("pl37"), fourcc("pl38"), fourcc("pl39"), fourcc("pl40"), fourcc("pl41"), fourcc("pl42"),
    fourcc("pl43"), fourcc("pl44"), fourcc("pl45"), fourcc("pl46"), fourcc("pl47"), fourcc("pl48"),
    fourcc("pl49"), fourcc("pl50"), fourcc("pl51"), fourcc("pl52"), fourcc("pl53"), fourcc("pl54"),
    fourcc("pl55"), fourcc("pl56"), fourcc("pl57"), fourcc("pl58"), fourcc("pl59"), fourcc("pl60"),
    fourcc("pl61"), fourcc("pl62"), fourcc("pl63"), fourcc("pl64"), fourcc("pl65"), fourcc("pl66"),
    fourcc("pl67"), fourcc("pl68"), fourcc("pl69"), fourcc("pl70"), fourcc("pl71"), fourcc("pl72"),
    fourcc("pl73"), fourcc("pl74"), fourcc("pl75"), fourcc("pl76"), fourcc("kbcv"), fourcc("ucv1"),
    fourcc("ucv2"), fourcc("lfo1"), fourcc("lfo2"), fourcc("lfo3"), fourcc("elfo"), fourcc("v1si"),
    fourcc("v3si"), fourcc("mlt1"), fourcc("mlt2"), fourcc("mlt3"), fourcc("mlt4"),
    NO_CODE,
};

// One mode number per parameter row, again matched by position only. The lines hold 30 entries
// each, apart from the sixth with 29 and the last with the terminator, so the entry for row 63 is
// the fourth on the third line. Rows 90 to 178, the plugs, all hold 3. The zeros are at rows 0, 1,
// 38, 58 to 62, 69, 76 to 85 and the terminator, and the remaining rows hold 1.
const int modemap[kParameterTableRows] = {
    0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0,
    0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    0,
};

// Position 0 means no cord, and positions 1 to 89 list the plug codes in the same order as the
// plug rows of the parameter table. Position p therefore corresponds to row 89 + p: plg1 is
// position 1 and row 90, kbcv is position 77 and row 166, mlt4 is position 89 and row 178. A plug
// added to one table has to be added at the matching place in the other, and the upper limit of 89
// in the plug rows has to grow with it.
const jack_id_t cablemap[kNumCablePositions] = {
    kNoConnection,
    fourcc("plg1"), fourcc("plg2"), fourcc("plg3"), fourcc("plg4"), fourcc("plg5"), fourcc("plg6"), fourcc("plg7"), fourcc("plg8"),
    fourcc("plg9"), fourcc("pl10"), fourcc("pl11"), fourcc("pl12"), fourcc("pl13"), fourcc("pl14"), fourcc("pl15"), fourcc("pl16"),
    fourcc("pl17"), fourcc("pl18"), fourcc("pl19"), fourcc("pl20"), fourcc("pl21"), fourcc("pl22"), fourcc("pl23"), fourcc("pl24"),
    fourcc("pl25"), fourcc("pl26"), fourcc("pl27"), fourcc("pl28"), fourcc("pl29"), fourcc("pl30"), fourcc("pl31"), fourcc("pl32"),
    fourcc("pl33"), fourcc("pl34"), fourcc("pl35"), fourcc("pl36"), fourcc("pl37"), fourcc("pl38"), fourcc("pl39"), fourcc("pl40"),
    fourcc("pl41"), fourcc("pl42"), fourcc("pl43"), fourcc("pl44"), fourcc("pl45"), fourcc("pl46"), fourcc("pl47"), fourcc("pl48"),
    fourcc("pl49"), fourcc("pl50"), fourcc("pl51"), fourcc("pl52"), fourcc("pl53"), fourcc("pl54"), fourcc("pl55"), fourcc("pl56"),
    fourcc("pl57"), fourcc("pl58"), fourcc("pl59"), fourcc("pl60"), fourcc("pl61"), fourcc("pl62"), fourcc("pl63"), fourcc("pl64"),
    fourcc("pl65"), fourcc("pl66"), fourcc("pl67"), fourcc("pl68"), fourcc("pl69"), fourcc("pl70"), fourcc("pl71"), fourcc("pl72"),
    fourcc("pl73"), fourcc("pl74"), fourcc("pl75"), fourcc("pl76"), fourcc("kbcv"), fourcc("ucv1"), fourcc("ucv2"), fourcc("lfo1"),
    fourcc("lfo2"), fourcc("lfo3"), fourcc("elfo"), fourcc("v1si"), fourcc("v3si"), fourcc("mlt1"), fourcc("mlt2"), fourcc("mlt3"),
    fourcc("mlt4"),
};

// Counts the rows in front of the terminator. The caller passes only a pointer, so the table
// itself has to contain a row whose minimum and maximum are both zero; nothing else stops the
// walk.
int countParameters(const ParInfoRecord* table)
{
    int n = 0;
    // Both limits have to be zero to end the count, since many real rows start at 0.0 and are told
    // apart only by their maximum. The comparison is exact, which works because the limits are
    // written as literals. A real parameter given the range 0 to 0 would cut the count short at
    // its own row.
    while (!(table[n].minValue == 0.0f && table[n].maxValue == 0.0f))
        ++n;
    // The terminator itself is not counted, so the result is also its row number. For the
    // parameter table above, rows 0 to 178 are passed over and the answer is 179.
    return n;
}

// Accepts any id and hands back a copy of the row, so a caller can alter the record without
// touching the table.
ParInfoRecord getParamInfo(int id)
{
    // Ids below zero and ids past the end are both sent to the last row, the terminator named
    // <noname>, with an empty range. Thus -1 and 5000 give the same record, and a caller can
    // recognise a bad id by its zero minimum and maximum. The redirection has to come before the
    // array access below.
    if (id < 0 || id >= kParameterTableRows)
        id = kParameterTableRows - 1;
    return asParInfo[id];
}

namespace {

// A table's codes sorted, each with its place: a patch load looks up every
// item and cord of the patch (on the audio thread for a program change), and
// a walk of the table for each was a tenth of that render call. Equal codes
// keep their order, so a code finds its first place, as a walk did.
template <int N>
struct CodeIndex {
    // The code is the first half of the pair and the place the second, because pairs compare by
    // first and then by second. Both the sort and the search depend on that order. The storage is
    // part of the object, so building an index takes no heap memory.
    std::array<std::pair<jack_id_t, int>, N> entries{};
    // The pointer must lead to at least N codes. They are copied here and the pointer is not kept,
    // so the source table stays in its own order, which the other tables depend on.
    explicit CodeIndex(const jack_id_t* codes)
    {
        // The place is recorded before sorting, because afterwards the position in this array says
        // nothing about the row in the source table.
        for (int i = 0; i < N; ++i)
            entries[std::size_t(i)] = {codes[i], i};
        // std::sort by itself does not promise to keep equal elements in order, but here the place
        // takes part in the comparison. Two entries with the same code therefore end up with the
        // lower place in front, which is what the search relies on.
        std::sort(entries.begin(), entries.end());
    }
    // Returns the place of the code in the source table, or -1 if it is absent. It changes nothing
    // in the index, and the halving search needs about eight comparisons for a table of some 180
    // codes.
    int find(jack_id_t code) const
    {
        // INT_MIN is smaller than any recorded place, so the search stops in front of the first
        // entry with this code rather than somewhere among equal ones. With entries (c, 4) and (c,
        // 9), searching for (c, INT_MIN) lands on (c, 4).
        const auto at = std::lower_bound(entries.begin(), entries.end(), std::pair{code, INT_MIN});
        // The search gives the first entry not below the code, which for an absent code is either
        // the next larger one or the end. The end has to be tested first, since it must not be
        // dereferenced, and then the code compared for equality.
        return at != entries.end() && at->first == code ? at->second : -1;
    }
};

}  // namespace

// Turns a four-character code into a parameter id, usable as a row number in the parameter, code
// and mode tables. Callers have to check for -1 before using it as an index. A code of 0 is not
// refused: it matches row 1, the first row that holds NO_CODE.
int findPluginIndexFromOSType(jack_id_t code)
{
    // A local static is built the first time control reaches it, and the language makes other
    // threads wait until that is done. The first call thus pays for the copy and the sort, and
    // later calls only search.
    static const CodeIndex<kNumParameters> index(ostypemap);
    return index.find(code);
}

// Turns a plug's code into its cable position, not into its parameter id: plg1 gives 1 here but 90
// from the parameter lookup. The code for no connection gives 0, which is a valid answer and
// differs from -1 for an unknown code.
int findCableIndexFromOSType(jack_id_t code)
{
    // A separate index from the one for parameters, because the same plug codes stand at other
    // places in this list. It too is built on the first call.
    static const CodeIndex<kNumCablePositions> index(cablemap);
    return index.find(code);
}

// A switch takes the position it acts on (the dispatch's own thresholds): a
// value a host leaves between positions (0.7 on a two-state switch) is
// stored, shown, reported and saved as the position that plays. Patch files
// hold whole numbers for the two-state switches, which would otherwise save
// 0.7 as 0.
float switchPositionThatPlays(int id, float e, bool latchAboveHalf)
{
    // The numbers are parameter table rows, so they have to follow if rows move. In each branch a
    // value that is already a position comes back unchanged, so passing a stored value through
    // again does no harm.
    switch (id) {
    case 38:                      // AR gate source
    case 58: case 59: case 60:    // keyboard overrides
    case 61:                      // ring modulator audio/DC
    case 62:                      // keyboard trigger
        // The middle counts as off: 0.5 gives 0 and 0.7 gives 1. Values outside the range also
        // land on one of the two positions.
        return e > 0.5f ? 1.0f : 0.0f;
    case 69:                      // portamento: on below 0.5
        // Differs from the switches above at exactly 0.5, which gives 1 here and 0 there. The two
        // tests cannot be merged without changing that value.
        return e < 0.5f ? 0.0f : 1.0f;
    case kParamIntervalLatch:
        // The caller chooses the rule for the latch. With latchAboveHalf set, 0.3 gives 0; without
        // it anything other than exactly zero is on, so 0.3 gives 1, and so does a negative value.
        return (latchAboveHalf ? e > 0.5f : e != 0.0f) ? 1.0f : 0.0f;
    case 63:                      // keyboard repeat
        // Three positions, each reached only once the value arrives at it: 0.9 gives 0, 1.7 gives
        // 1 and 2.0 gives 2. Values below 0 and above 2 fall to the end positions.
        return e >= 2.0f ? 2.0f : (e < 1.0f ? 0.0f : 1.0f);
    case 64:                      // octave
        // Only -2, 0 and 2 come out, and the thresholds are not symmetrical. A small step down is
        // enough for the lower position, so -0.5 gives -2, while the upper one needs 1.9, so 0.5
        // and 1.5 both give 0. The margin of 0.1 keeps a value that is slightly off zero, such as
        // -0.05, in the middle.
        return e < -0.1f ? -2.0f : (e < 1.9f ? 0.0f : 2.0f);
    case 77: case 78: case 79: case 80:  // buttons, stored only: as saved
    case kParamClockSync:
    case kParamLfoSync:
        // Drops the fraction toward zero, so 0.7 becomes 0 and 1.0 stays 1. Unlike the branches
        // above this does not limit the range: 3.2 would become 3.
        return std::trunc(e);
    default:
        // Continuous controls, plug rows and ids that are not in the table pass through untouched;
        // neither the id nor the value is checked against the parameter's range here.
        return e;
    }
}
