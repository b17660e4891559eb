#pragma once

#include <atomic>

#include "DSP/rate.h"

// Instances loaded together share the engine's rate (::rate). With no other
// alive, an instance starts at its own default until its host gives it one;
// with others alive, at theirs: a host that opens an instance only to list it
// and closes it again never sets a rate, and must not retime those playing.
class SharedEngineRate {
public:
    // The rate a new instance starts at; asked before its member is made, so
    // that it does not count itself.
    static float startingRate(float ownRate)
    {
        return live.load() > 0 ? static_cast<float>(::rate) : ownRate;
    }

    // Counts an instance as live for its lifetime.
    SharedEngineRate() { ++live; }
    ~SharedEngineRate() { --live; }
    SharedEngineRate(const SharedEngineRate&) = delete;
    SharedEngineRate& operator=(const SharedEngineRate&) = delete;

private:
    static inline std::atomic<int> live{0};
};
