// Two instances in one host process, as on two tracks: whatever the second
// one is made, told, played, reset or freed with, the first must sound the
// same bits as it does alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "instrument/parameter_table.h"
#include "tests/instrument/instrument_fixture.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 512;
constexpr int kBlocks = 90;

// What instance B does before A's block `block`; B may be null (not made
// yet, or freed) and the step may make or free it.
using OtherStep = std::function<void(std::unique_ptr<Sorvelin_Instrument>& b, int block)>;

void renderBlock(Sorvelin_Instrument& instrument, float* left, float* right)
{
    float* outputs[2] = {left, right};
    instrument.process(nullptr, outputs, kBlock);
}

// A's session: notes, a glide, times and rates turned, a patch loaded with
// its fade and one at once, a reset as a host's resume does.
std::vector<float> playA(const OtherStep& other)
{
    const std::string tone = readFixture("tone.qyx");
    std::unique_ptr<Sorvelin_Instrument> b;
    auto a = std::make_unique<Sorvelin_Instrument>(kRate);
    EXPECT_TRUE(a->restoreStateText(tone.data(), tone.size()));
    std::vector<float> out(std::size_t(2 * kBlock * kBlocks));
    for (int block = 0; block < kBlocks; ++block) {
        other(b, block);
        switch (block) {
        case 0: a->queueMidiEvent(0, 0x90, 60, 100); break;
        case 8:
            a->setParameterDenormal(33, 0.02f);   // ADSR attack
            a->setParameterDenormal(68, 0.05f);   // portamento speed
            a->setParameterDenormal(69, 0.0f);    // portamento on
            a->setParameterDenormal(65, 7.0f);    // LFO speed
            a->setParameterDenormal(55, 40.0f);   // lag
            break;
        case 12: a->queueMidiEvent(5, 0x90, 67, 90); break;
        case 20: a->queueMidiEvent(0, 0x80, 60, 0); break;
        case 30: a->LoadPatch(0, false); break;
        case 45: a->queueMidiEvent(0, 0x90, 64, 110); break;
        case 55: a->resetVoices(); break;
        case 60: EXPECT_TRUE(a->restoreStateText(tone.data(), tone.size())); break;
        case 62: a->queueMidiEvent(100, 0x90, 72, 100); break;
        case 75: a->queueMidiEvent(0, 0x80, 72, 0); break;
        default: break;
        }
        renderBlock(*a, &out[std::size_t(2 * block * kBlock)], &out[std::size_t((2 * block + 1) * kBlock)]);
    }
    b.reset();
    return out;
}

void bPlays(Sorvelin_Instrument& b, int block)
{
    std::vector<float> left(kBlock), right(kBlock);
    if (block % 7 == 0)
        b.queueMidiEvent(0, 0x90, uint8_t(48 + block % 24), 100);
    if (block % 7 == 3)
        b.queueMidiEvent(0, 0x80, uint8_t(48 + (block - 3) % 24), 0);
    renderBlock(b, left.data(), right.data());
}

struct OtherCase {
    const char* name;
    OtherStep step;
};

TEST(TwoInstances, WhatTheOtherDoesLeavesThisOnesSoundAlone)
{
    TempDataFolder data;
    const std::string tone = readFixture("tone.qyx");
    ASSERT_FALSE(tone.empty());
    const std::vector<float> alone = playA([](std::unique_ptr<Sorvelin_Instrument>&, int) {});
    ASSERT_GT(peak(alone), 1e-3);

    const auto make = [](std::unique_ptr<Sorvelin_Instrument>& b, float rate) {
        b = std::make_unique<Sorvelin_Instrument>(rate);
    };
    const OtherCase cases[] = {
        {"made and freed again at once, every block",
         [&](auto& b, int) {
             make(b, kRate);
             b.reset();
         }},
        // Rates of its own while it lives are the process's limit; once it
        // is gone, A's times must be worked out at A's rate again.
        {"made at 44.1 kHz to be looked at, then freed",
         [&](auto& b, int block) {
             if (block % 10 == 5) {
                 make(b, 44100.0f);
                 b.reset();
             }
         }},
        {"told 96 kHz and freed",
         [&](auto& b, int block) {
             if (block % 10 == 3) {
                 make(b, kRate);
                 b->setSampleRate(96000.0f);
                 b.reset();
             }
         }},
        {"made early, playing throughout",
         [&](auto& b, int block) {
             if (block == 0)
                 make(b, kRate);
             bPlays(*b, block);
         }},
        {"turning every parameter at random",
         [&](auto& b, int block) {
             if (block == 0)
                 make(b, kRate);
             std::mt19937 random{unsigned(block)};
             std::uniform_real_distribution<float> unit(0.0f, 1.0f);
             for (int id = 2; id < kNumParameters; ++id)
                 b->setParameter(id, unit(random));
             bPlays(*b, block);
         }},
        {"loading patches, with a fade and at once",
         [&](auto& b, int block) {
             if (block == 0)
                 make(b, kRate);
             if (block % 5 == 1)
                 b->LoadPatch(block % 3, block % 2 == 0);
             if (block % 11 == 2)
                 b->restoreStateText(tone.data(), tone.size());
             bPlays(*b, block);
         }},
        {"reset, suspended and the rate given again",
         [&](auto& b, int block) {
             if (block == 0)
                 make(b, kRate);
             if (block % 4 == 0)
                 b->resetVoices();
             if (block % 6 == 1)
                 b->suspend();
             if (block % 9 == 2)
                 b->setSampleRate(kRate);
             bPlays(*b, block);
         }},
        {"freed while A plays, then a new one made",
         [&](auto& b, int block) {
             if (block == 0 || block == 40)
                 make(b, kRate);
             if (block == 25 || block == 70)
                 b.reset();
             if (b)
                 bPlays(*b, block);
         }},
    };
    for (const OtherCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> beside = playA(c.step);
        ASSERT_EQ(beside.size(), alone.size());
        std::size_t first = alone.size();
        for (std::size_t i = 0; i < alone.size() && first == alone.size(); ++i)
            if (std::memcmp(&alone[i], &beside[i], sizeof(float)) != 0)
                first = i;
        EXPECT_EQ(first, alone.size()) << "first differing sample, block " << first / (2 * kBlock);
    }
}

}  // namespace
