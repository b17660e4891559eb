#pragma once

struct vco_lanes;

// The normalised phase accumulator that a VCO shares with all its waveform
// generators. The VCO steps it once per frame; generators only read it.
// Eight words, aligned, so that the lanes form reads it as one row.
class alignas(32) Phasor {
public:
    explicit Phasor(float sampleRate);

    void setSampleRate(float sampleRate);
    void setFrequency(float hz);
    void setPhase(float p);

    // Moves on by one sample and gives the phase it reached.
    float update()
    {
        wrapped = 0;
        phase = phase + normFreq;
        if (phase >= 1.0f) {
            phase = phase - 1.0f;
            wrapped = 1;
        }
        return phase;
    }

    float getPhase() const { return phase; }
    float getNormFreq() const { return normFreq; }
    // Finite even at frequency 0 (a huge value instead of infinity), so that
    // phase x inverse never becomes 0 x inf = NaN.
    float getInvNormFreq() const { return invNormFreq; }
    float get1MinusNormFreq() const { return oneMinusNormFreq; }
    float getSampleRate() const { return sampleRate; }
    bool isWrapped() const { return wrapped != 0; }

private:
    friend struct vco_lanes;
    float phase = 0.0f;
    float normFreq = 0.0f;
    float oneMinusNormFreq = 1.0f;
    float invNormFreq = 0.0f;
    float sampleRate = 0.0f;
    float invSampleRate = 0.0f;
    int wrapped = 0;
};

// What every waveform generator derives from; it only reads the phasor.
class PhasorOsc {
public:
    explicit PhasorOsc(Phasor& p) : phasor(p) {}
    virtual ~PhasorOsc() = default;
    PhasorOsc(const PhasorOsc&) = delete;
    PhasorOsc& operator=(const PhasorOsc&) = delete;

    virtual void setPhase(float p) { phasor.setPhase(p); }
    virtual float generate() = 0;

protected:
    Phasor& phasor;
};
