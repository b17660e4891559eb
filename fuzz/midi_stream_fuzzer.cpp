// A stream of MIDI from a host into a playing instrument, VST or Audio Unit
// build: channel messages of any bytes at any offset, System Exclusive
// (tunings, clock), parameter changes and render calls of any length between
// them. Every sample out must be one a host can take.
//
// Input: the first byte picks the build; then, repeated:
//   0x80..0xEF off d1 d2   a channel message at frame offset `off`
//   0xF0 n bytes[n - 1]    System Exclusive of n bytes (0xF0 first)
//   0xF0 0 hi lo bytes[..]  the same with a two-byte length (bulk tuning dumps
//                          run to 408 bytes)
//   0x00..0x7F             a render call of 4 x that many frames
//   0xF1..0xFF id value    a parameter change from the host

#include "fuzz/instrument_fuzz.h"
#include "instrument/instrument.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Played {
    Sorvelin_Instrument* instrument = nullptr;
    std::string start;
};

Played& build(bool audioUnit)
{
    static Played made[2];
    Played& played = made[audioUnit];
    if (!played.instrument) {
        played.instrument = audioUnit ? new Sorvelin_Instrument(44100.0f, InstrumentVariant::audioUnit())
                                      : new Sorvelin_Instrument(44100.0f);
        played.start = played.instrument->saveStateText();
    }
    return played;
}

void render(Sorvelin_Instrument& instrument, int frames)
{
    static float left[512], right[512];
    float* outputs[2] = {left, right};
    instrument.process(nullptr, outputs, frames);
    for (int i = 0; i < frames; ++i)
        if (!fuzz_instrument::playable(left[i], kOutputCeiling) ||
            !fuzz_instrument::playable(right[i], kOutputCeiling)) {
            std::fprintf(stderr, "unplayable sample %d of %d: %g %g\n", i, frames, left[i], right[i]);
            std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_instrument::dataFolder();
    if (size == 0)
        return 0;
    Played& played = build(data[0] & 1);
    Sorvelin_Instrument& instrument = *played.instrument;
    std::size_t at = 1;
    auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        std::uint8_t op = next();
        if (op < 0x80) {
            render(instrument, op * 4);
        } else if (op < 0xF0) {
            std::uint8_t offset = next(), d1 = next(), d2 = next();
            instrument.queueMidiEvent(offset, op, d1, d2);
        } else if (op == 0xF0) {
            std::size_t n = next();
            if (n == 0)
                n = static_cast<std::size_t>(next()) << 8 | next();
            std::vector<std::uint8_t> message{0xF0};
            for (std::size_t i = 1; i < n; ++i)
                message.push_back(next());
            instrument.HandleSysEx(message.data(), message.size());
        } else {
            int id = next();
            instrument.setParameter(id, next() / 255.0f);
        }
    }
    render(instrument, 128);

    // Back to where every input starts.
    for (int channel = 0; channel < 16; ++channel) {
        instrument.HandleAllSoundOff(channel);
        instrument.HandleResetAllControllers(channel);
    }
    instrument.restoreStateText(played.start.data(), played.start.size());
    render(instrument, 0);
    instrument.resetVoices();
    return 0;
}
