/*
 * Plays notes through a plugin block by block and measures what comes out. auditionPatch loads the
 * patch, runs a short pre-roll, holds the notes, then lets them ring for one second, advancing the
 * host transport after each process call. It gathers peak, level and finiteness on the way and
 * passes the middle of the held sound to dominantFrequency; auditionPassed then judges the result.
 * The three spectrum functions work on plain sample vectors and share magnitudeSpectrum, which
 * uses only the largest power-of-two run from the start of its input.
 */
#include "tools/patch-audition/audition.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

// One input channel's sample at `frame`: two tones of three harmonics.
float inputSample(int channel, long frame, double rate)
{
    // Time comes from the absolute frame, so the tones continue without a phase jump from one call
    // to the next. `channel` must be 0 or 1, the rows of the table below.
    const double t = double(frame) / rate;
    const double tones[2][2] = {{220.0, 330.0}, {247.0, 370.0}};
    double v = 0.0;
    for (double hz : tones[channel])
        for (int h = 1; h <= 3; ++h)
            v += std::sin(2.0 * M_PI * hz * h * t) / h;
    return float(v * kAuditionInputPeak / 3.1);  // the peak of the sum stays below 3.1
}

// The chords sound up to frame `until` (the release), not to the end of the
// call that holds it.
void fillInputs(vsthost::AudioBuffers& buffers, long from, int frames, double rate, long until)
{
    // At most two inputs are filled; further ones are left as they are. Float and double buffers
    // get the same value, whichever of them is processed.
    for (int ch = 0; ch < std::min(2, buffers.inputs()); ++ch)
        for (int i = 0; i < frames; ++i) {
            const float v = from + i < until ? inputSample(ch, from + i, rate) : 0.0f;
            buffers.in()[ch][i] = v;
            buffers.inDouble()[ch][i] = v;
        }
}

}  // namespace

// The plugin keeps the loaded patch and the advanced transport afterwards. Samples are appended to
// `left`, which is not cleared first; they cover the hold and the release but not the pre-roll.
AuditionResult auditionPatch(vsthost::PluginInstance& plugin, const std::string& patchText,
                             const std::vector<int>& notes, double hold, std::vector<float>* left,
                             bool feedInputs, int velocity)
{
    AuditionResult result;
    const double rate = plugin.sampleRate();
    const int block = plugin.blockSize();
    vsthost::AudioBuffers buffers(plugin.numInputs(), plugin.numOutputs(), block);
    vsthost::EventList events;
    if (!patchText.empty())
        plugin.setChunk(patchText.data(), patchText.size());
    // A quarter second before the notes, as a player would leave; exactly
    // that at every rate (the last call short), so the notes fall on the
    // same beat of the host's transport.
    const long preRoll = std::lround(rate / 4);
    for (long done = 0; done < preRoll; done += block) {
        // At 44100 Hz the pre-roll is 11025 frames: with blocks of 512 that is 21 full calls and a
        // last one of 273.
        const int frames = int(std::min<long>(block, preRoll - done));
        events.clear();
        buffers.process(plugin, events, frames);
        plugin.transport().advance(frames, rate);
    }

    const long holdFrames = long(hold * rate);
    // One more second after the release, so the tail counts towards the peak and the finite check.
    const long totalFrames = holdFrames + long(rate);
    std::vector<float> held;
    held.reserve(size_t(holdFrames));
    double sum = 0.0;
    long counted = 0;
    for (long done = 0; done < totalFrames; done += block) {
        events.clear();
        if (done == 0)
            for (int note : notes)
                events.addMidi(0, 0x90, uint8_t(note), uint8_t(velocity));
        if (done < holdFrames && done + block >= holdFrames)
            for (int note : notes)
                events.addMidi(VstInt32(holdFrames - done), 0x80, uint8_t(note), 0);
        int frames = int(std::min<long>(block, totalFrames - done));
        if (feedInputs)
            fillInputs(buffers, done, frames, rate, holdFrames);
        buffers.process(plugin, events, frames);
        plugin.transport().advance(frames, rate);
        for (int i = 0; i < frames; ++i) {
            for (int ch = 0; ch < std::min(2, plugin.numOutputs()); ++ch) {
                float v = buffers.sample(plugin, ch, i);
                if (!std::isfinite(v)) {
                    result.finite = false;
                    continue;
                }
                result.peak = std::max(result.peak, double(std::fabs(v)));
                // The level covers only the held part, while the peak above includes the release.
                // Both channels add to sum and counted, so the mean is taken per sample and not
                // per frame.
                if (done + i < holdFrames) {
                    sum += double(v) * v;
                    ++counted;
                }
            }
            if (done + i < holdFrames)
                held.push_back(buffers.sample(plugin, 0, i));
            if (left)
                left->push_back(buffers.sample(plugin, 0, i));
        }
    }
    result.seconds = double(totalFrames) / rate;
    // Skipped for silence, where the logarithm has no finite value; rmsDb then keeps its initial
    // value. A mean square of 0.25 gives about -6 dB.
    if (counted > 0 && sum > 0)
        result.rmsDb = 10.0 * std::log10(sum / double(counted));
    // A quarter second from the middle of the held part is enough for the
    // strongest partial.
    size_t take = std::min(held.size(), size_t(rate / 4));
    // Centres the window to avoid attack and release: one second held at 48000 Hz gives take =
    // 12000 and from = 18000. A shorter hold is used whole.
    size_t from = held.size() > take ? (held.size() - take) / 2 : 0;
    std::vector<float> window(held.begin() + long(from), held.begin() + long(from + take));
    result.dominantHz = dominantFrequency(window, rate, 40.0, 8000.0);
    return result;
}

bool auditionPassed(const AuditionResult& result)
{
    return result.finite && result.peak < 1.0 && result.rmsDb > -45.0;
}

namespace {

void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Reorders by reversed index bits, with j counting in reverse: for n = 8, index 1 trades
    // places with 4, and 3 with 6. The i < j test swaps a pair once instead of undoing it.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Merges transforms of half the length into ones of len, doubling until n, in place. This and
    // the reordering hold only when n is a power of two.
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> step = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

}  // namespace

namespace {

// Hann-windowed magnitude spectrum of the first power-of-two samples of x,
// without x's mean; empty when x is too short.
std::vector<double> magnitudeSpectrum(const std::vector<float>& x, size_t& n)
{
    // Also the caller's n, which it needs to turn bins into hertz: 12000 samples give 8192. Below
    // 64 the result is empty.
    n = 1;
    while (n * 2 <= x.size())
        n *= 2;
    if (n < 64)
        return {};
    double mean = 0.0;
    for (size_t i = 0; i < n; ++i)
        mean += x[i];
    // Without this the window would spread a constant offset into the lowest bins.
    mean /= double(n);
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = (x[i] - mean) * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)));
    fft(a);
    std::vector<double> mag(n / 2);
    for (size_t i = 0; i < n / 2; ++i)
        mag[i] = std::abs(a[i]);
    return mag;
}

}  // namespace

double dominantFrequency(const std::vector<float>& x, double rate, double lo, double hi)
{
    size_t n = 0;
    std::vector<double> mag = magnitudeSpectrum(x, n);
    if (mag.empty())
        return 0.0;
    const double binHz = rate / double(n);
    size_t best = 0;
    // Bin 0 stands for "nothing found yet", so the search starts at 1; no bin within lo to hi
    // gives 0.
    for (size_t i = 1; i < mag.size(); ++i)
        if (double(i) * binHz >= lo && double(i) * binHz <= hi && (best == 0 || mag[i] > mag[best]))
            best = i;
    if (best == 0)
        return 0.0;
    // Refine between the neighbouring bins on the exact transform.
    auto power = [&](double f) {
        double c = 0, s = 0, w = 2 * M_PI * f / rate;
        for (size_t i = 0; i < n; ++i) {
            double h = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
            c += h * x[i] * std::cos(w * double(i));
            s += h * x[i] * std::sin(w * double(i));
        }
        return c * c + s * s;
    };
    // The peak lies within one bin of the best one. Each round drops a third of the range, so 40
    // rounds shrink two bins of 5.9 Hz to about a millionth of a hertz. The answer can fall
    // slightly outside lo to hi.
    double a = (double(best) - 1) * binHz, b = (double(best) + 1) * binHz;
    for (int it = 0; it < 40; ++it) {
        double m1 = a + (b - a) / 3, m2 = b - (b - a) / 3;
        if (power(m1) < power(m2))
            a = m1;
        else
            b = m2;
    }
    return (a + b) / 2;
}

double spectralCentroid(const std::vector<float>& x, double rate, double lo, double hi)
{
    size_t n = 0;
    std::vector<double> mag = magnitudeSpectrum(x, n);
    double weighted = 0.0, total = 0.0;
    for (size_t i = 1; i < mag.size(); ++i) {
        const double hz = double(i) * rate / double(n);
        if (hz >= lo && hz <= hi) {
            // Weighted by power: magnitude 1 at 100 Hz and 2 at 300 Hz give (100 + 4 * 300) / 5 =
            // 260 Hz.
            weighted += hz * mag[i] * mag[i];
            total += mag[i] * mag[i];
        }
    }
    return total > 0.0 ? weighted / total : 0.0;
}

std::vector<std::pair<double, double>> strongestPartials(const std::vector<float>& x, double rate, int count)
{
    size_t n = 0;
    std::vector<double> mag = magnitudeSpectrum(x, n);
    if (mag.empty())
        return {};
    std::vector<std::pair<double, double>> peaks;
    // The bounds keep both neighbours inside mag. Greater on the left but greater or equal on the
    // right counts two equal top bins once.
    for (size_t i = 2; i + 1 < n / 2; ++i)
        if (mag[i] > mag[i - 1] && mag[i] >= mag[i + 1])
            peaks.push_back({double(i) * rate / double(n), mag[i]});
    std::sort(peaks.begin(), peaks.end(), [](auto& p, auto& q) { return p.second > q.second; });
    if (peaks.size() > size_t(count))
        peaks.resize(size_t(count));
    // Levels are relative to the strongest, which becomes 0 dB; half its magnitude is about -6 dB.
    // Frequencies stay at bin centres, without the refinement used above.
    const double top = peaks.empty() ? 1.0 : peaks.front().second;
    for (auto& p : peaks)
        p.second = 20.0 * std::log10(p.second / top);
    return peaks;
}
