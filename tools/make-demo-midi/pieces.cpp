#include "tools/make-demo-midi/smf_writer.h"

#include <iterator>

namespace {

// Program of the factory's nine-voice string patch in the first group.
constexpr int kNineVoiceProgram = 8;

// Nine-note voicings, low to high, of a slow progression in A minor.
constexpr int kChords[][9] = {
    {33, 40, 45, 48, 52, 55, 59, 60, 64},  // Am9
    {29, 36, 41, 45, 48, 52, 55, 57, 60},  // Fmaj9
    {36, 43, 48, 52, 55, 59, 62, 64, 67},  // Cmaj9
    {31, 38, 43, 47, 50, 53, 57, 59, 62},  // G9
};

}  // namespace

SmfWriter demoPiece()
{
    SmfWriter smf;
    smf.tempo(0, 100);

    // Part one, the duophonic keyboard: a held low key drives the lower
    // voltage while a melody moves the upper one above it.
    struct Line {
        int low;
        int melody[8];
    };
    const Line lines[] = {
        {45, {64, 62, 60, 62, 64, 64, 64, 0}},
        {41, {65, 64, 62, 60, 62, 64, 60, 0}},
        {43, {67, 65, 64, 62, 64, 67, 71, 0}},
        {40, {68, 71, 69, 68, 64, 0, 0, 0}},
    };
    double beat = 0;
    for (const Line& line : lines) {
        smf.note(beat, 7.9, line.low, 90);
        for (int i = 0; i < 8 && line.melody[i]; ++i)
            smf.note(beat + 0.5 + i, i == 7 || !line.melody[i + 1] ? 1.4 : 0.9, line.melody[i], 100);
        beat += 8;
    }

    // Part two: nine voices, full chords.
    smf.programChange(beat, kNineVoiceProgram);
    beat += 1;
    for (int round = 0; round < 2; ++round)
        for (const auto& chord : kChords) {
            for (int note : chord)
                smf.note(beat, 3.8, note, 80);
            beat += 4;
        }
    for (int note : kChords[0])
        smf.note(beat, 6, note, 80);
    return smf;
}

SmfWriter chordSequence(double seconds, int voices)
{
    SmfWriter smf;
    smf.tempo(0, 120);
    const double beats = seconds * 2.0;  // 120 BPM
    int index = 0;
    for (double beat = 0; beat + 2 <= beats; beat += 2, ++index)
        for (int k = 9 - voices; k < 9; ++k)
            smf.note(beat, 1.9, kChords[index % 4][k], 90);
    return smf;
}

SmfWriter leadLine(double seconds)
{
    // A phrase in A minor of eighths, quarters and a half note; each note
    // ends just before the next begins, so one key is down at a time.
    struct Step {
        int note;
        double beats;
    };
    constexpr Step kPhrase[] = {
        {64, 0.5}, {67, 0.5}, {69, 1}, {72, 0.5}, {71, 0.5}, {69, 1},  {67, 0.5}, {64, 0.5}, {62, 1},
        {60, 0.5}, {62, 0.5}, {64, 1}, {65, 0.5}, {64, 0.5}, {62, 0.5}, {60, 0.5}, {59, 1},  {64, 2},
    };
    SmfWriter smf;
    smf.tempo(0, 120);
    const double beats = seconds * 2.0;  // 120 BPM
    double beat = 0;
    for (int i = 0;; ++i) {
        const Step& step = kPhrase[i % std::size(kPhrase)];
        if (beat + step.beats > beats)
            break;
        smf.note(beat, step.beats * 0.9, step.note, i % 4 == 0 ? 100 : 84);
        beat += step.beats;
    }
    return smf;
}
