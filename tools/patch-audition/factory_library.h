#pragma once

// The factory library described in a small text file (data/factory/library.txt)
// and built into complete patch texts by the instrument itself, so every
// factory patch holds every setting and cord.
//
// Description lines (blank lines and '#' comments are skipped):
//   reset                      the reset patch follows; every patch starts from it
//   group NAME | category NAME | patch NAME
//   author TEXT | date TEXT | notes TEXT (repeatable: one line each)
//   program N                  MIDI program within the group (0..127)
//   set CODE VALUE             a setting by its item code, in engine units
//   cord JACK SOURCE           a cord into JACK from jack SOURCE
//   velocity|modwheel|aftertouch CODE LOW HIGH CURVE INVERT
//                              a patch controller source for a parameter
//   clock SYNC PULSES | lfo SYNC PULSES   host-beat synchronisation header
//   audition NOTE... [hold SECONDS] [input]
//                              the notes the audition plays; with input, loud
//                              chords on both audio inputs while they are held
//   file NAME                  the built patch is also written as OUTDIR/NAME,
//                              a patch file tools and examples can name
//   end                        closes the reset patch or a patch

#include <string>
#include <vector>

struct FactoryPatch {
    std::string name, author = "Nimbrel", date = "2024", notes;
    int program = -1;
    struct Setting {
        std::string code;
        float value;
    };
    struct Cord {
        std::string jack, source;
    };
    struct Source {
        std::string kind, code;
        float low, high;
        int curve, invert;
    };
    std::vector<Setting> settings;
    std::vector<Cord> cords;
    std::vector<Source> sources;
    int clockSync = 0, clockPulses = 24, lfoSync = 0, lfoPulses = 24;
    std::vector<int> auditionNotes;
    double auditionHold = 2.0;
    bool auditionInput = false;
    std::string file;  // also written on its own under this name (empty: not)
    std::string text;  // the built patch text
};

struct FactoryCategory {
    std::string name;
    std::vector<FactoryPatch> patches;
};

struct FactoryGroup {
    std::string name;
    std::vector<FactoryCategory> categories;
};

struct FactoryLibrary {
    FactoryPatch reset;
    std::vector<FactoryGroup> groups;
};

// Parses the description; false with a message naming the line on error.
bool parseFactoryLibrary(const std::string& text, FactoryLibrary& library, std::string& error);

// Fills every patch's text (the reset patch's too) with an instrument built
// on a scratch data folder. False with a message on error.
bool buildFactoryPatches(FactoryLibrary& library, std::string& error);

// As many keys as the patch has voices (its voice setting plus one; the
// duophonic keyboard takes two), spread over four octaves from C2: the
// loudest chord a player can strike on it.
std::vector<int> fullChord(const FactoryPatch& patch);

// The library dump ("defaultLibrary").
std::string factoryDump(const FactoryLibrary& library);
