// Saved states from a host (a VST chunk through setChunk, the patch text of
// an Audio Unit's saved state): a state is refused or restored, the
// instrument plays on either way, and the state it then saves restores to
// itself. (A first save may still change once: a controller record new to
// the instrument's map keeps the ranges of sources it does not use, as read,
// where a record it had takes the defaults for them.)

#include "fuzz/instrument_fuzz.h"
#include "instrument/instrument.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void play(Sorvelin_Instrument& instrument)
{
    float left[64], right[64];
    float* outputs[2] = {left, right};
    instrument.queueMidiEvent(0, 0x90, 60, 100);
    instrument.process(nullptr, outputs, 64);
    instrument.queueMidiEvent(0, 0x80, 60, 0);
    for (int i = 0; i < 64; ++i)
        if (!fuzz_instrument::playable(left[i], kOutputCeiling) ||
            !fuzz_instrument::playable(right[i], kOutputCeiling)) {
            std::fprintf(stderr, "unplayable sample %d: %g %g\n", i, left[i], right[i]);
            std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_instrument::dataFolder();
    // One instrument for the run: building one costs more than a restore.
    static Sorvelin_Instrument& instrument = *new Sorvelin_Instrument(44100.0f);
    static const std::string start = instrument.saveStateText();

    if (instrument.restoreStateText(data, size)) {
        play(instrument);
        std::string first;
        for (int round = 0; round < 2; ++round) {
            first = instrument.saveStateText();
            if (!instrument.restoreStateText(first.data(), first.size())) {
                std::fprintf(stderr, "saved state refused:\n%s", first.c_str());
                std::abort();
            }
            play(instrument);
        }
        std::string second = instrument.saveStateText();
        if (second != first) {
            std::fprintf(stderr, "saved state not stable:\n--- first\n%s--- second\n%s", first.c_str(),
                         second.c_str());
            std::abort();
        }
    }
    if (!instrument.restoreStateText(start.data(), start.size()))
        std::abort();
    instrument.resetVoices();
    return 0;
}
