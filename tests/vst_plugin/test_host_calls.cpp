// Queries hosts make with records they have not cleared.

#include <cstring>

#include "plugin_fixture.h"

// The pin records come back filled: both labels terminated within their
// fields, whatever the host's buffer held before.
TEST_F(PluginTest, OutputPinRecordsAreFilledWhateverTheHostLeftInThem)
{
    struct PinCase {
        VstInt32 index;
        VstIntPtr answer;
        const char* label;
    };
    for (const PinCase& c : {PinCase{0, 1, "QZ77 1"}, PinCase{1, 1, "QZ77 2"}, PinCase{2, 0, nullptr},
                             PinCase{-1, 0, nullptr}}) {
        VstPinProperties pin;
        std::memset(&pin, 0xA5, sizeof pin);
        EXPECT_EQ(plugin->dispatch(effGetOutputProperties, c.index, 0, &pin), c.answer) << c.index;
        if (!c.label)
            continue;
        ASSERT_LT(strnlen(pin.label, sizeof pin.label), sizeof pin.label) << c.index;
        ASSERT_LT(strnlen(pin.shortLabel, sizeof pin.shortLabel), sizeof pin.shortLabel) << c.index;
        EXPECT_STREQ(pin.label, c.label);
        EXPECT_STREQ(pin.shortLabel, c.label);
        EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
        EXPECT_EQ(pin.arrangementType, 1) << "stereo";
    }
}
