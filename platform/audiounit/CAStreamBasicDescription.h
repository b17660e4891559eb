#pragma once

#include "platform/audiounit/AudioUnitTypes.h"

// A stream format with the helpers the component uses: the canonical form is
// 32-bit float, non-interleaved, one buffer per channel.
struct CAStreamBasicDescription : AudioStreamBasicDescription {
    CAStreamBasicDescription() = default;
    CAStreamBasicDescription(const AudioStreamBasicDescription& d) : AudioStreamBasicDescription(d) {}
    CAStreamBasicDescription(Float64 rate, UInt32 channels) { SetCanonical(rate, channels); }

    void SetCanonical(Float64 rate, UInt32 channels)
    {
        mSampleRate = rate;
        mFormatID = kAudioFormatLinearPCM;
        mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
        mBytesPerPacket = mBytesPerFrame = sizeof(Float32);
        mFramesPerPacket = 1;
        mChannelsPerFrame = channels;
        mBitsPerChannel = 32;
    }
    UInt32 NumberChannels() const { return mChannelsPerFrame; }
    // The only form the component renders in.
    bool IsCanonicalFloat() const
    {
        return mFormatID == kAudioFormatLinearPCM && (mFormatFlags & kAudioFormatFlagIsFloat) &&
               (mFormatFlags & kAudioFormatFlagIsNonInterleaved) && mBitsPerChannel == 32 &&
               mBytesPerFrame == sizeof(Float32) && mFramesPerPacket == 1;
    }
};
