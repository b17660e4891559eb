/*
 * Opens Sorvelin_AU instances through ComponentEntryPoint's Dispatch and wraps the host calls that
 * tests repeat. SetUp makes a temporary data folder, points the environment at it and then opens
 * the default unit. Each unit from open() is recorded in one list, which TearDown walks to close
 * what is left before deleting the folder. Helpers that take a unit argument fall back to the
 * default one when it is null.
 */
#pragma once

// An Audio Unit instance opened through the component entry, with a fresh
// data folder, as a host opens it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "AUSpecific/Sorvelin_AU.h"
#include "platform/audiotoolbox/AudioToolbox.h"
#include "platform/audiounit/ComponentEntryPoint.h"

inline ComponentResult testAuEntry(ComponentParameters* params, void* storage)
{
    return ComponentEntryPoint<Sorvelin_AU>::Dispatch(params, static_cast<Sorvelin_AU*>(storage));
}

class AuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvelin-au-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable string.
        dataFolder = ::mkdtemp(pattern.data());
        dataFolder += "/";
        ::setenv("SORVELIN_DATA_DIR", dataFolder.c_str(), 1);
        // Comes after setenv, so that code run while the unit opens already sees the folder.
        unit = open();
    }
    void TearDown() override
    {
        for (AudioUnit u : opened)
            CloseComponent(u);
        std::filesystem::remove_all(dataFolder);
    }

    AudioUnit open()
    {
        AudioUnit u = nullptr;
        EXPECT_EQ(OpenAComponent(testAuEntry, &u), noErr);
        opened.push_back(u);
        return u;
    }
    void close(AudioUnit u)
    {
        CloseComponent(u);
        // The unit must come from open() and still be listed, because erasing end() is undefined.
        // Dropping it here keeps TearDown from closing it twice. After close(unit), assign unit
        // again before using the helpers that default to it.
        opened.erase(std::find(opened.begin(), opened.end(), u));
    }
    static Sorvelin_AU& au(AudioUnit u) { return *static_cast<Sorvelin_AU*>(u->storage); }

    OSStatus setFormat(AudioUnitScope scope, double rate, UInt32 channels, AudioUnit u = nullptr)
    {
        CAStreamBasicDescription f(rate, channels);
        return AudioUnitSetProperty(u ? u : unit, kAudioUnitProperty_StreamFormat, scope, 0, &f,
                                    sizeof(AudioStreamBasicDescription));
    }
    AudioStreamBasicDescription format(AudioUnitScope scope)
    {
        AudioStreamBasicDescription f;
        UInt32 size = sizeof f;
        AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, &size);
        return f;
    }
    OSStatus set(AudioUnitParameterID id, Float32 v, AudioUnit u = nullptr)
    {
        return AudioUnitSetParameter(u ? u : unit, id, kAudioUnitScope_Global, 0, v, 0);
    }
    Float32 get(AudioUnitParameterID id, AudioUnit u = nullptr)
    {
        // The status is dropped, so a read that writes nothing shows up as this unlikely value.
        Float32 v = -12345;
        AudioUnitGetParameter(u ? u : unit, id, kAudioUnitScope_Global, 0, &v);
        return v;
    }
    template <typename T>
    OSStatus setProperty(AudioUnitPropertyID id, const T& value, UInt32 size = sizeof(T), AudioUnit u = nullptr)
    {
        return AudioUnitSetProperty(u ? u : unit, id, kAudioUnitScope_Global, 0, &value, size);
    }
    // Renders `frames` frames (in calls of at most 512) into left and right.
    OSStatus render(UInt32 frames, std::vector<float>* left = nullptr, std::vector<float>* right = nullptr,
                    AudioUnit u = nullptr)
    {
        // Asking for 1156 frames makes calls of 512, 512 and 132; asking for 0 makes none and
        // returns noErr. Samples are appended, so callers clear their vectors between
        // measurements, and those of earlier calls stay when a later one fails.
        std::vector<float> l(512), r(512);
        for (UInt32 done = 0; done < frames;) {
            const UInt32 n = std::min<UInt32>(512, frames - done);
            AudioBufferListN<2> buffers;
            buffers.mBuffers[0] = {1, n * 4, l.data()};
            buffers.mBuffers[1] = {1, n * 4, r.data()};
            AudioTimeStamp time;
            AudioUnitRenderActionFlags flags = 0;
            OSStatus status = AudioUnitRender(u ? u : unit, &flags, &time, 0, n, buffers.list());
            if (status != noErr)
                return status;
            if (left)
                left->insert(left->end(), l.begin(), l.begin() + n);
            if (right)
                right->insert(right->end(), r.begin(), r.begin() + n);
            done += n;
        }
        return noErr;
    }

    std::string dataFolder;
    AudioUnit unit = nullptr;
    std::vector<AudioUnit> opened;
};

inline double rmsOf(const std::vector<float>& x, size_t from = 0)
{
    double sum = 0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    // The size check avoids dividing by zero and unsigned wraparound when from reaches the end.
    // For {3, 4}, from 0 gives sqrt(12.5) and from 1 gives 4.
    return x.size() > from ? std::sqrt(sum / double(x.size() - from)) : 0.0;
}
