// The same patch must sound the same at every host rate: 44.1 kHz is the
// reference, and at the other rates the harmonics of a held note, the times
// the modules keep, the noise level in the audio band and the reverb tail's
// spectrum must match it. One table of figures per rate, each compared with
// the 44.1 kHz row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "DSP/UKT_Mk7_Filter.h"
#include "DSP/UKT_NoiseFilter.h"
#include "DSP/envelope.h"
#include "DSP/envelope_follower.h"
#include "DSP/keyboard.h"
#include "DSP/lag_processor.h"
#include "DSP/lfo.h"
#include "DSP/rate.h"
#include "DSP/reverb.h"
#include "DSP/ring_modulator.h"
#include "DSP/sample_hold.h"
#include "DSP/smoothed_param.h"
#include "instrument/engine_access.h"
#include "tests/dsp_modules/signal_analysis.h"
#include "tests/instrument/instrument_fixture.h"

namespace {

constexpr double kRates[] = {22050, 44100, 48000, 96000, 192000};
constexpr int kHarmonics = 8;
constexpr double kOctaveCentres[] = {125, 250, 500, 1000, 2000, 4000, 8000};

double db(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

std::size_t power_of_two_at_least(double n)
{
    std::size_t p = 1;
    while (double(p) < n)
        p <<= 1;
    return p;
}

// Sum of the window's squares, so that spectra of blocks of different
// lengths compare.
double window_energy(std::size_t n)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = 2.0 * analysis::PI * double(i) / double(n);
        const double w = 0.35875 - 0.48829 * std::cos(r) + 0.14128 * std::cos(2 * r) - 0.01168 * std::cos(3 * r);
        sum += w * w;
    }
    return sum;
}

// Power of the sinusoids between lo and hi Hz in a block (its mean square).
double band_power(const std::vector<double>& spectrum, std::size_t n, double rate, double lo, double hi)
{
    const double binHz = rate / double(n);
    double sum = 0.0;
    for (std::size_t k = std::size_t(std::ceil(lo / binHz)); k < spectrum.size() && double(k) * binHz < hi; ++k)
        sum += spectrum[k];
    return 2.0 * sum / (double(n) * window_energy(n));
}

struct figures {
    // A held A4 from the reset patch, as it is and at resonance 0.9: each
    // harmonic's level and the note's peak.
    double harmonicDb[2][kHarmonics] = {};
    double peakDb[2] = {};
    double selfOscillationDb[2] = {};    // filter alone, resonance 0.8 and 1, peak
    double dcBlockerSeconds = 0;         // time constant
    double vibratoDelaySeconds = 0;
    double followerSeconds = 0;          // envelope follower's decay time constant
    double ringCouplingSeconds = 0;      // ring modulator's audio coupling, time constant
    double rampSeconds = 0;              // a parameter change's ramp
    double whiteNoiseDb = 0;             // 100 Hz - 10 kHz
    double whiteNoiseRmsDb = 0;          // all of it: what a sample and hold takes
    double redNoiseDb = 0;               // 200 Hz - 2 kHz, above its corner
    double reverbBandDb[std::size(kOctaveCentres)] = {};
    int reverbBands = 0;  // octave bands below the rate's Nyquist
};

// Frames until x, starting at 1 and falling, is below 1/e.
template <typename Step>
double time_constant(double rate, Step step)
{
    for (long n = 1; n < long(rate) * 100; ++n)
        if (step() < std::exp(-1.0))
            return double(n) / rate;
    return 0.0;
}

// As a host does: the instrument made at 44.1 kHz, then told the rate; or,
// as an Audio Unit host does (and a VST host for a second instance), made at
// the rate.
std::unique_ptr<Sorvelin_Instrument> instrument_at(double rate, bool madeAtRate = false)
{
    if (madeAtRate)
        return std::make_unique<Sorvelin_Instrument>(float(rate));
    auto instrument = std::make_unique<Sorvelin_Instrument>(44100.0f);
    instrument->setSampleRate(float(rate));
    return instrument;
}

// The reset patch's A4 played and held: the harmonics' levels and the peak.
// VCO 2 is a little sharp of VCO 1, so each harmonic beats; a Hann window
// over exactly two beats of the fundamental weighs every phase of every
// harmonic's beat alike.
void measure_note(Sorvelin_Instrument& instrument, double rate, double* harmonicDb, double& peakDb)
{
    constexpr double from = 0.4, vco2_fine_volts = 0.503f - 0.5f;
    instrument.queueMidiEvent(0, 0x90, 69, 100);
    std::vector<float> left(std::size_t((from + 2.5) * rate)), right(left.size());
    for (std::size_t done = 0; done < left.size(); done += 512) {
        float* outputs[2] = {left.data() + done, right.data() + done};
        instrument.process(nullptr, outputs, int32_t(std::min<std::size_t>(512, left.size() - done)));
    }
    const std::size_t start = std::size_t(from * rate);
    const double f0 = dominantFrequency({left.begin() + long(start), left.begin() + long(start + rate / 4)}, rate,
                                        100, 2000);
    const double beat_seconds = 1.0 / (f0 * (std::exp2(vco2_fine_volts) - 1.0));
    const std::size_t length = std::size_t(2.0 * beat_seconds * rate);
    EXPECT_LE(start + length, left.size());
    const std::size_t n = power_of_two_at_least(double(length));
    std::vector<std::complex<double>> a(n);
    double energy = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * analysis::PI * double(i) / double(length));
        a[i] = double(left[start + i]) * w;
        energy += w * w;
    }
    minblep_tools::fft(a);
    const double binHz = rate / double(n);
    for (int h = 1; h <= kHarmonics; ++h) {
        double sum = 0.0;
        for (std::size_t k = std::size_t(std::ceil((h - 0.5) * f0 / binHz)); double(k) * binHz < (h + 0.5) * f0; ++k)
            sum += std::norm(a[k]);
        harmonicDb[h - 1] = db(2.0 * sum / (double(n) * energy));
    }
    float peak = 0.0f;
    for (float x : left)
        peak = std::max(peak, std::fabs(x));
    peakDb = 20.0 * std::log10(peak);
}

void measure_held_note(double rate, figures& f)
{
    for (int patch = 0; patch < 2; ++patch) {
        auto instrument = instrument_at(rate);
        instrument->LoadPatch(kResetPatch, true);
        if (patch == 1)
            instrument->setParameterDenormal(25, 0.9f);  // VCF Resonance
        measure_note(*instrument, rate, f.harmonicDb[patch], f.peakDb[patch]);
    }

}

// The modules' times, the noise and the reverb of an instrument told the rate
// after it was made, or made at it (nothing loaded since).
void measure_modules(double rate, figures& f, bool madeAtRate = false)
{
    auto instrument = instrument_at(rate, madeAtRate);
    synth_graph& g = instrument->voiceGraph(0);

    // (Both channels blocked alike, the unused lanes left 0.)
    bool channelsAlike = true;
    f.dcBlockerSeconds = time_constant(rate, [&] {
        const StereoLanes y = instrument->filter_dc(StereoLanes{1.0f, 1.0f, 0.0f, 0.0f});
        channelsAlike &= y[1] == y[0] && y[2] == 0.0f && y[3] == 0.0f;
        return y[0] / 2.0;
    });
    EXPECT_TRUE(channelsAlike) << "at " << rate << " Hz";

    // The filter's resonance ramping from 0 to 1.
    UKT_Mk7_Filter* vcf = voice_vcf(g);
    set_param_now(vcf->initial_resonance_signal, 0.0f);
    vcf->setInitialRes(1.0f);
    f.rampSeconds = 1.0 / (double(vcf->initial_resonance_signal.step) * rate);

    ring_modulator* ring = voice_ring(g);
    ring->previous_a = ring->previous_coupled_a = 0.0f;
    ring->input_b = 1.0f;
    f.ringCouplingSeconds = time_constant(rate, [&] {
        ring->input_a = 1.0f;
        return do_ring(ring, 0.0f);
    });

    auto* follower = static_cast<envelope_follower*>(g.mod_env_follower->object);
    do_envelope_follower(follower, 1.0f);
    f.followerSeconds = time_constant(rate, [&] { return do_envelope_follower(follower, 0.0f); });

    lfo* l = shared_lfo(g);
    set_lfo_freq(l, 5.0f);
    set_lfo_delay(l, 0.5f);
    gate_lfo(l, 1);
    for (long n = 1; n < long(rate) * 2; ++n) {
        step_lfo(l);
        if (do_lfo_sin(l) != 0.0f) {
            f.vibratoDelaySeconds = double(n) / rate;
            break;
        }
    }

    // Noise band levels averaged over eight blocks of about 0.19 s.
    UKT_NoiseFilter* noise = shared_noise(g);
    set_param_now(noise->gain_signal, 1.0f);
    const std::size_t n = power_of_two_at_least(0.18 * rate);
    for (int colour = 0; colour < 2; ++colour) {
        set_param_now(noise->colour_signal, float(colour));
        for (int i = 0; i < int(rate) / 4; ++i) {  // the red filter settles
            noise->step_noise();
            noise->make_noise();
        }
        double band = 0.0, square = 0.0;
        constexpr int blocks = 8;
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> x(n);
            for (float& v : x) {
                noise->step_noise();
                v = noise->make_noise();
                square += double(v) * v;
            }
            const std::vector<double> spectrum = analysis::power_spectrum(x);
            band += colour == 0 ? band_power(spectrum, n, rate, 100, 10000) : band_power(spectrum, n, rate, 200, 2000);
        }
        if (colour == 0) {
            f.whiteNoiseDb = db(band / blocks);
            f.whiteNoiseRmsDb = db(square / double(blocks * n));
        } else {
            f.redNoiseDb = db(band / blocks);
        }
    }

    // The reverb's tail from 0.15 s on, after an impulse.
    reverb* room = shared_reverb(g);
    set_param_now(room->left_level, 1.0f);
    set_param_now(room->right_level, 1.0f);
    const std::size_t from = std::size_t(0.15 * rate);
    const std::size_t length = power_of_two_at_least(0.3 * rate);
    std::vector<float> tail(length);
    for (std::size_t i = 0; i < from + length; ++i) {
        room->step_reverb();
        room->add_to_override(i == 0 ? 1.0f : 0.0f);
        float left = 0.0f, right = 0.0f;
        room->do_reverb_sample_stereo(&left, &right);
        if (i >= from)
            tail[i - from] = left;
    }
    const std::vector<double> spectrum = analysis::power_spectrum(tail);
    f.reverbBands = 0;
    for (double centre : kOctaveCentres) {
        if (centre * std::sqrt(2.0) > rate / 2)
            break;
        // Mean power per bin: the tail's response at each frequency, which
        // does not depend on the block's length.
        const double binHz = rate / double(length);
        double sum = 0.0;
        int bins = 0;
        for (std::size_t k = std::size_t(std::ceil(centre / std::sqrt(2.0) / binHz));
             double(k) * binHz < centre * std::sqrt(2.0); ++k, ++bins)
            sum += spectrum[k];
        f.reverbBandDb[f.reverbBands++] = db(sum / bins);
    }
}

void measure_filter(double rate, figures& f)
{
    const float resonances[2] = {0.8f, 1.0f};
    for (int k = 0; k < 2; ++k) {
        UKT_Mk7_Filter filter(float(rate), nullptr);
        filter.setFrequency(1000.0f);
        filter.setResonance(resonances[k]);
        float peak = 0.0f;
        for (long i = 0; i < long(rate); ++i) {
            filter.step_vcf();
            const float y = filter.process(0.0f);
            if (i > long(rate) / 2)
                peak = std::max(peak, std::fabs(y));
        }
        f.selfOscillationDb[k] = 20.0 * std::log10(peak);
    }
}

figures measure(double rate)
{
    figures f;
    measure_held_note(rate, f);
    measure_modules(rate, f);
    measure_filter(rate, f);
    return f;
}

// The module times, the noise colours and the reverb's octave bands of `f`
// against the reference rate's.
void expect_same_times_noise_and_reverb(const figures& f, const figures& ref)
{
    for (auto [seconds, reference] : {std::pair{f.dcBlockerSeconds, ref.dcBlockerSeconds},
                                      {f.vibratoDelaySeconds, ref.vibratoDelaySeconds},
                                      {f.followerSeconds, ref.followerSeconds},
                                      {f.ringCouplingSeconds, ref.ringCouplingSeconds},
                                      {f.rampSeconds, ref.rampSeconds}})
        EXPECT_NEAR(seconds / reference, 1.0, 0.02) << seconds << " s against " << reference << " s";
    EXPECT_NEAR(f.whiteNoiseDb, ref.whiteNoiseDb, 0.5);
    EXPECT_NEAR(f.redNoiseDb, ref.redNoiseDb, 0.5);
    for (int b = 0; b < f.reverbBands; ++b)
        EXPECT_NEAR(f.reverbBandDb[b], ref.reverbBandDb[b], 1.0) << "octave band at " << kOctaveCentres[b] << " Hz";
}

class SampleRates : public InstrumentTest {};

TEST_F(SampleRates, EveryRateSoundsAsTheReferenceRateDoes)
{
    std::map<double, figures> at;
    for (double rate : kRates)
        at[rate] = measure(rate);
    const figures& ref = at[44100];

    for (double rate : kRates) {
        const figures& f = at[rate];
        std::printf("%6.0f Hz:", rate);
        for (int patch = 0; patch < 2; ++patch) {
            std::printf(" harmonics");
            for (double h : f.harmonicDb[patch])
                std::printf(" %6.1f", h);
            std::printf(" peak %.2f dB |", f.peakDb[patch]);
        }
        std::printf(" self-osc %.2f %.2f dB\n", f.selfOscillationDb[0], f.selfOscillationDb[1]);
        std::printf("          dc %.4f s vibrato %.4f s follower %.4f s ring %.4f s ramp %.4f s\n",
                    f.dcBlockerSeconds, f.vibratoDelaySeconds, f.followerSeconds, f.ringCouplingSeconds,
                    f.rampSeconds);
        std::printf("          white %.2f dB (rms %.2f dB) red %.2f dB reverb", f.whiteNoiseDb, f.whiteNoiseRmsDb,
                    f.redNoiseDb);
        for (int b = 0; b < f.reverbBands; ++b)
            std::printf(" %6.2f", f.reverbBandDb[b] - ref.reverbBandDb[b]);
        std::printf("\n");
    }

    for (double rate : kRates) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const figures& f = at[rate];
        for (int patch = 0; patch < 2; ++patch) {
            // The harmonics that make the timbre, to 0.5 dB; those 35 dB
            // and more below the fundamental (the saturation's even ones,
            // and those that carry the waveforms' treble, band-limited to
            // the rate, into the saturation) to 1.5 dB.
            for (int h = 1; h <= kHarmonics; ++h) {
                const bool strong = ref.harmonicDb[patch][h - 1] > ref.harmonicDb[patch][0] - 35.0;
                EXPECT_NEAR(f.harmonicDb[patch][h - 1], ref.harmonicDb[patch][h - 1], h <= 5 && strong ? 0.5 : 1.5)
                    << "patch " << patch << ", harmonic " << h;
            }
            EXPECT_NEAR(f.peakDb[patch], ref.peakDb[patch], 0.5) << "patch " << patch;
        }
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(f.selfOscillationDb[k], ref.selfOscillationDb[k], 0.5);
        expect_same_times_noise_and_reverb(f, ref);
        // Above 44.1 kHz the noise keeps its overall level too (what a
        // sample and hold takes from it); below, the band it fills is
        // narrower, so it is quieter overall.
        if (rate > 44100) {
            EXPECT_NEAR(f.whiteNoiseRmsDb, ref.whiteNoiseRmsDb, 0.5);
        }
    }
}

// An instrument made at the rate keeps the same times and the same reverb as
// one told it later.
TEST_F(SampleRates, AnInstrumentMadeAtTheRateSoundsAsOneToldIt)
{
    figures ref;
    measure_modules(44100, ref);
    for (double rate : kRates) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        figures f;
        measure_modules(rate, f, true);
        expect_same_times_noise_and_reverb(f, ref);
    }
}

// A host that changes the rate while the instrument plays (a session moved
// to another rate, an Audio Unit's new stream format) keeps the cut-off the
// knobs set: a self-oscillating filter rings at the same pitch before and
// after the change, with nothing moved since.
TEST_F(SampleRates, ARateChangeKeepsTheFilterCutOff)
{
    const auto ringing = [](Sorvelin_Instrument& instrument, double rate) {
        std::vector<float> left(static_cast<std::size_t>(rate)), right(left.size());
        for (std::size_t done = 0; done < left.size(); done += 512) {
            float* outputs[2] = {left.data() + done, right.data() + done};
            instrument.process(nullptr, outputs, int32_t(std::min<std::size_t>(512, left.size() - done)));
        }
        return analysis::zero_crossing_frequency({left.begin() + long(left.size() / 2), left.end()}, rate);
    };
    for (double rate : {22050.0, 32000.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        auto instrument = instrument_at(44100);
        instrument->LoadPatch(kResetPatch, true);
        instrument->setParameterDenormal(25, 1.0f);   // VCF Resonance
        instrument->setParameterDenormal(23, 0.5f);   // VCF Coarse Freq
        instrument->setParameterDenormal(46, 1.0f);   // Mixer VCF Level
        const double before = ringing(*instrument, 44100);
        instrument->setSampleRate(float(rate));
        const double after = ringing(*instrument, rate);
        EXPECT_GT(before, 100.0);
        EXPECT_NEAR(after / before, 1.0, 0.01) << after << " Hz, " << before << " Hz at 44.1 kHz";
    }
}

// Hosts give the rate again while notes sound (a resume, a format sent
// twice): retiming would empty the reverb and restart the oscillators'
// band-limiting, so the same rate again must leave the sound as it was.
TEST_F(SampleRates, TheSameRateGivenAgainLeavesTheSoundAlone)
{
    for (double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        auto steady = instrument_at(rate), again = instrument_at(rate);
        std::vector<float> a, b;
        const auto render = [](Sorvelin_Instrument& instrument, std::vector<float>& out, int frames) {
            for (int done = 0; done < frames; done += 512) {
                float left[512], right[512];
                float* outputs[2] = {left, right};
                instrument.process(nullptr, outputs, 512);
                out.insert(out.end(), left, left + 512);
            }
        };
        for (Sorvelin_Instrument* instrument : {steady.get(), again.get()}) {
            instrument->setParameterDenormal(48, 1.0f);  // Reverb Left Level
            instrument->setParameterDenormal(49, 1.0f);  // Reverb Right Level
            instrument->queueMidiEvent(0, 0x90, 60, 100);
        }
        render(*steady, a, 4096);
        render(*again, b, 4096);
        again->setSampleRate(float(rate));
        render(*steady, a, 8192);
        render(*again, b, 8192);
        ASSERT_GT(rms(a), 1e-3);
        EXPECT_TRUE(a == b) << "the sound changed when the rate was given again";
    }
}

// The edge detectors look for a jump against the CV's value a window of
// changes back: the sample and hold's clock (0.5 V), the envelopes' gate and
// the keyboard's external gate (5 V). Fed a CV that moves every frame (a
// triangle LFO, an envelope's attack), they must find as many edges a
// second at every rate. Counted in changes, a 1000 V/s ramp clocked the
// sample and hold 1,900 times a second at 44.1 kHz and never at 96 kHz, and
// a 300 Hz sine into the envelope gate restarted the envelope 300 times a
// second at 44.1 kHz and once at 96 kHz.
TEST_F(SampleRates, EdgeDetectorsOnAMovingCvFindAsManyEdgesAtEveryRate)
{
    struct Detector {
        const char* name;
        double slopes[3];  // V/s, about the detector's threshold over 0.7 ms
        // Feeds the CV and reports whether this frame found a rising edge.
        bool (*step)(synth_graph& voice, float cv, long frame);
    };
    static const Detector detectors[] = {
        {"sample and hold clock", {1000, 1400, 2000},
         [](synth_graph& voice, float cv, long frame) {
             auto* sh = object_of<sample_and_hold>(voice.mod_sample_hold);
             const float before = sh->held;
             set_sh_clock_sample(sh, cv);
             return do_sample_and_hold(sh, float(frame + 1)) != before;
         }},
        {"envelope gate", {10000, 14000, 20000},
         [](synth_graph& voice, float cv, long) {
             auto* e = object_of<envelope>(voice.mod_adsr);
             const bool was_on = e->state() == ENV_GATE_ON;
             set_env_clock_sample(e, cv);
             return !was_on && e->state() == ENV_GATE_ON;
         }},
        {"keyboard external gate", {10000, 14000, 20000},
         [](synth_graph& voice, float cv, long) {
             auto* g = object_of<kbd_gate>(voice.mod_kbd_gate);
             const bool was_up = g->external_level == 0.0f;
             set_kbd_gate_sample(g, cv);
             return was_up && g->external_level != 0.0f;
         }},
    };
    // Edges found in a second with a 0-10 V triangle of `slope` V/s.
    const auto edges = [](const Detector& d, double rate, double slope, bool madeAtRate = false) {
        auto instrument = instrument_at(rate, madeAtRate);
        synth_graph& voice = instrument->voiceGraph(0);
        int found = 0;
        for (long i = 0; i < long(rate); ++i) {
            const double phase = std::fmod(double(i) / rate * slope / 20.0, 1.0);
            found += d.step(voice, float(phase < 0.5 ? 20.0 * phase : 20.0 * (1.0 - phase)), i);
        }
        return found;
    };
    for (const Detector& d : detectors)
        for (double slope : d.slopes) {
            const int reference = edges(d, 44100, slope);
            EXPECT_GT(reference, 0) << d.name << " finds no edge at " << slope << " V/s";
            for (double rate : {22050.0, 32000.0, 48000.0, 96000.0, 192000.0}) {
                SCOPED_TRACE(testing::Message() << d.name << ", " << rate << " Hz, " << slope << " V/s");
                for (bool madeAtRate : {false, true}) {
                    const int found = edges(d, rate, slope, madeAtRate);
                    EXPECT_NEAR(double(found), double(reference), 0.1 * reference + 1.0)
                        << "at 44.1 kHz " << reference << (madeAtRate ? ", made at the rate" : ", told the rate");
                }
            }
        }
}

// Times a knob or a key sets, in seconds, at every rate: a parameter
// change's ramp and a glide between two keys against the time they are set
// to, the lag processor's time constant against its time at 44.1 kHz. Small changes and short glides ramped at 44.1 kHz and
// jumped at 96 or 192 kHz (their step a frame fell under the bound that ends
// a ramp), and the lag was 4 % quicker at 22.05 kHz and 3 % slower at
// 192 kHz at the fast end of its knob.
TEST_F(SampleRates, RampsGlidesAndLagsTakeTheSameTimeAtEveryRate)
{
    struct Case {
        const char* name;
        float setting;  // the change, the glide's interval in volts, or the lag knob
        float seconds;  // the glide's time (portamento only)
        double tolerance;
        double (*measure)(Sorvelin_Instrument& instrument, double rate, float setting, float seconds);
    };
    static const auto one_frame = [](Sorvelin_Instrument& instrument) {
        float left, right;
        float* outputs[2] = {&left, &right};
        instrument.process(nullptr, outputs, 1);
    };
    // Resonance moved up by `setting` from 0.5: until its ramp ends.
    static const auto ramp = [](Sorvelin_Instrument& instrument, double rate, float setting, float) {
        instrument.setParameterDenormal(25, 0.5f);  // VCF Resonance
        for (long i = 0; i < long(rate / 4); ++i)
            one_frame(instrument);
        const ukt_signal& resonance = voice_vcf(instrument.voiceGraph(0))->initial_resonance_signal;
        instrument.setParameterDenormal(25, 0.5f + setting);
        long n = 0;
        for (; n < long(rate) && !resonance.ramp_done; ++n)
            one_frame(instrument);
        return double(n) / rate;
    };
    // A glide of `setting` volts at portamento time `seconds`: until the
    // keyboard CV arrives.
    static const auto glide = [](Sorvelin_Instrument& instrument, double rate, float setting, float seconds) {
        kbd_cv* key = voice_kbd_lower(instrument.voiceGraph(0));
        set_porta_on_off(key, 0);
        set_kbd_cv(key, 3.0f);
        set_porta_on_off(key, 1);
        set_porta_time(key, seconds);
        set_kbd_cv(key, 3.0f + setting);
        long n = 0;
        for (; n < long(rate * 4) && key->note_voltage.value != 2.0f + setting; ++n)
            one_frame(instrument);
        return double(n) / rate;
    };
    // The lag knob at `setting`: the time constant of its step response.
    static const auto lag = [](Sorvelin_Instrument& instrument, double rate, float setting, float) {
        lag_processor* l = voice_lag(instrument.voiceGraph(0));
        setup_lag_processor(l, setting);
        return -1.0 / (std::log(double(l->coefficient)) * rate);
    };
    // Ramps and glides end within a frame or two of their time, however
    // small the change: neither a jump nor a sum's drift fits in that.
    static const Case cases[] = {
        {"resonance ramp", 0.005f, 0, 0.002, ramp}, {"resonance ramp", 0.01f, 0, 0.002, ramp},
        {"resonance ramp", 0.02f, 0, 0.002, ramp},  {"resonance ramp", 0.5f, 0, 0.002, ramp},
        {"glide", 0.01f, 0.1f, 0.002, glide},       {"glide", 1.0f / 12, 0.5f, 0.002, glide},
        {"glide", 0.1f, 1.0f, 0.002, glide},        {"glide", 1.0f, 0.01f, 0.02, glide},
        {"glide", 1.0f / 12, 2.0f, 0.002, glide},
        {"lag", 1.6f, 0, 0.02, lag},               {"lag", 400.0f, 0, 0.02, lag},
        {"lag", 1000.0f, 0, 0.02, lag},            {"lag", 1600.0f, 0, 0.02, lag},
    };
    for (const Case& c : cases) {
        // A ramp's and a glide's length is set in seconds; the lag's is the
        // one it has at 44.1 kHz.
        const double reference = c.measure == ramp    ? 4000.0 / 44100.0
                                 : c.measure == glide ? double(c.seconds)
                                                      : c.measure(*instrument_at(44100), 44100, c.setting, 0);
        for (double rate : {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << c.setting << ", " << rate << " Hz");
            const double seconds = c.measure(*instrument_at(rate), rate, c.setting, c.seconds);
            EXPECT_NEAR(seconds / reference, 1.0, c.tolerance) << seconds << " s against " << reference << " s";
        }
    }
}

}  // namespace
