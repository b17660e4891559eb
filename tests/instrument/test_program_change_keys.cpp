// A key played with a program change to a polyphonic patch, from a patch of
// another keyboard, sounds as loud as on an instance already on that patch.

#include "tests/instrument/instrument_fixture.h"

namespace {

class ProgramChangeKeys : public InstrumentTest {
protected:
    // The key's level from 0.15 s to 0.45 s after the change (factory
    // library: every instance starts on program 0, duophonic).
    double levelAfterChange(int program, bool alreadyOnIt, bool keyHeldBefore)
    {
        make();
        if (alreadyOnIt) {
            instrument->queueMidiEvent(0, 0xC0, uint8_t(program), 0);
            render(22050);
        }
        if (keyHeldBefore) {
            noteOn(61);
            render(4410);
        }
        instrument->queueMidiEvent(100, 0xC0, uint8_t(program), 0);
        if (!keyHeldBefore)
            noteOn(61, 100, 100);
        Stereo out = render(22050);
        return 20 * std::log10(rms(out.left, 6615, 19845) + 1e-12);
    }
};

TEST_F(ProgramChangeKeys, AKeyLiftedForTheChangeIsStruckAgainOnOneVoice)
{
    // Programs 8 to 11 are pads of nine voices, 12 brass of six, 4 a
    // duophonic bass (no keyboard change: the control case).
    for (int program : {8, 9, 10, 11, 12, 4})
        for (bool held : {false, true}) {
            const double fresh = levelAfterChange(program, false, held);
            const double settled = levelAfterChange(program, true, held);
            EXPECT_NEAR(fresh, settled, 1.5) << "program " << program << (held ? ", key held before" : ", key with it");
        }
}

}  // namespace
