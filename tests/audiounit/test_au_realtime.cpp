// Nothing on the Audio Unit's render thread allocates or opens a file, with
// mapped controllers, velocity, bend and pressure driving parameters (listener
// notifications and the change list), in both reception modes; nor does a
// tuning dump delivered there.

#include <fstream>
#include <iterator>

#include "DSP/controller_map.h"
#include "tests/audiounit/au_fixture.h"
#include "tools/sorvelin-validate/audio_guard.h"

// Plays ten rounds of MIDI and parameter changes through an Audio Unit, then one tuning dump,
// while a guard tallies heap allocations, frees and file opens. Both tests install the guard,
// initialize the unit and render once before audio_guard::reset, so start-up work stays out of the
// tally. An AudioCallScope then brackets just the unit's call under test, and the tally is read
// after the scope has closed. File opens are judged in every run, heap counts only when install
// returned true.
TEST_F(AuTest, TheRenderThreadNeitherAllocatesNorOpensFiles)
{
    const bool heapWatched = audio_guard::install();
    Sorvelin_AUInstrument& core = au(unit).instrumentCore();
    const float ranges[8] = {0, 127, 0, 127, 0, 127, 0, 127};
    const int curves[8] = {};
    core.mapControllerFromEditor(74, 0, 25, SOURCE_CONTROLLER | SOURCE_VELOCITY | SOURCE_AFTERTOUCH | SOURCE_MOD_WHEEL,
                                 ranges, curves);
    core.mapControllerFromEditor(PITCH_WHEEL_CONTROLLER, 1, 71, SOURCE_CONTROLLER, ranges, curves);
    AUParameterListenerRef listener = nullptr;
    AUListenerCreate([](void*, void*, const AudioUnitParameter*, AudioUnitParameterValue) {}, nullptr,
                     CFRunLoopGetCurrent(), nullptr, 0, &listener);
    // Element 25 is the parameter that controller 74 is mapped to above, so the mapped messages in
    // the loop move a parameter that has a listener.
    AudioUnitParameter cutoff{unit, 25, kAudioUnitScope_Global, 0};
    AUListenerAddParameter(listener, nullptr, &cutoff);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    render(512);  // warm up outside the watch
    // The output buffers are allocated before the reset, so the loop can reuse them without
    // touching the heap.
    std::vector<float> l(256), r(256);
    audio_guard::reset();
    for (int block = 0; block < 600; ++block) {
        switch (block % 60) {
        // The last argument is the frame offset inside the block; block % 256 keeps it within the
        // 256 frames rendered, so block 540 strikes at frame 28.
        case 0: for (int n : {48, 52, 55}) MusicDeviceMIDIEvent(unit, 0x90, UInt32(n), 100, UInt32(block % 256)); break;
        case 5: MusicDeviceMIDIEvent(unit, 0xB0, 74, UInt32(block % 128), 10); break;
        // Status 0xE1 is pitch bend on channel 1 counted from zero, the channel the bend was
        // mapped on above.
        case 6: MusicDeviceMIDIEvent(unit, 0xE1, 0, UInt32(block % 128), 20); break;
        case 7: MusicDeviceMIDIEvent(unit, 0xD0, 90, 0, 30); MusicDeviceMIDIEvent(unit, 0xA0, 48, 70, 31); break;
        case 8: MusicDeviceMIDIEvent(unit, 0xB0, 1, 100, 40); MusicDeviceMIDIEvent(unit, 0xB0, 68, 127, 41); break;
        case 9: MusicDeviceMIDIEvent(unit, 0xB0, 0, UInt32((block / 60) % 3), 0); MusicDeviceMIDIEvent(unit, 0xC0, UInt32(block % 16), 0, 1); break;
        case 20: MusicDeviceMIDIEvent(unit, 0xB0, 68, 0, 0); break;
        case 30: for (int n : {48, 52, 55}) MusicDeviceMIDIEvent(unit, 0x80, UInt32(n), 0, 5); break;
        // Parameter 82 steps through 0, 1 and 2 from round to round, while 76 changes every second
        // round: 0 at blocks 40 and 100, 1 at 160 and 220.
        case 40: set(82, float(block / 60 % 3)); set(76, float(block / 120 % 2)); break;
        default: break;
        }
        AudioBufferListN<2> buffers;
        // 1024 bytes are 256 float samples for one channel.
        buffers.mBuffers[0] = {1, 1024, l.data()};
        buffers.mBuffers[1] = {1, 1024, r.data()};
        AudioTimeStamp time;
        AudioUnitRenderActionFlags flags = 0;
        // Declared after the MIDI and parameter calls and destroyed at the end of the loop body,
        // so it spans the render alone.
        audio_guard::AudioCallScope scope;
        ASSERT_EQ(AudioUnitRender(unit, &flags, &time, 0, 256, buffers.list()), noErr);
    }
    audio_guard::Tally tally = audio_guard::tally();
    EXPECT_EQ(tally.count[audio_guard::kOpenFile], 0);
    if (heapWatched) {
        EXPECT_EQ(tally.count[audio_guard::kAllocate], 0) << "first size " << tally.firstSize;
        EXPECT_EQ(tally.count[audio_guard::kFree], 0);
    }
    CFRunLoopRunInMode(nullptr, 0.0, false);
    AUListenerDispose(listener);
}

// Hosts deliver System Exclusive on the render thread too: a bulk tuning dump
// is applied by that call, and stored as its file by the instrument's writer.
TEST_F(AuTest, ATuningDumpDeliveredOnTheRenderThreadIsStoredByTheWriter)
{
    const bool heapWatched = audio_guard::install();
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    render(512);
    std::vector<UInt8> bulk(kBulkTuningDumpSize, 0x7F);
    bulk[0] = 0xF0, bulk[1] = 0x7E, bulk[2] = 0, bulk[3] = 0x08, bulk[4] = 0x01, bulk[5] = 3;
    // Entries are three bytes from byte 22 on, so key 60 sits at 202 to 204 and takes semitone 62
    // with no fraction. The other entries keep the 0x7F filler, which means no change.
    bulk[22 + 3 * 60] = 62, bulk[23 + 3 * 60] = 0, bulk[24 + 3 * 60] = 0;
    bulk[407] = 0xF7;
    audio_guard::reset();
    {
        audio_guard::AudioCallScope scope;
        ASSERT_EQ(MusicDeviceSysEx(unit, bulk.data(), UInt32(bulk.size())), noErr);
    }
    audio_guard::Tally tally = audio_guard::tally();
    EXPECT_EQ(tally.count[audio_guard::kOpenFile], 0);
    if (heapWatched) {
        EXPECT_EQ(tally.count[audio_guard::kAllocate], 0) << "first size " << tally.firstSize;
        EXPECT_EQ(tally.count[audio_guard::kFree], 0);
    }
    const TuningTables& tables = au(unit).instrumentCore().tuningTables();
    EXPECT_EQ(tables.tunedHz[60], tables.equiTemperedHz[62]) << "applied at once";

    // The file is written apart from the call, so it can be compared only after this wait.
    au(unit).instrumentCore().waitForStoredTunings();
    std::ifstream file(dataFolder + "Tunings/3.tun", std::ios::binary);
    const std::vector<UInt8> stored{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(stored, bulk);
}
