#include "minblep.h"

#include <cstdlib>

MinBlepTable* mbtable = nullptr;
std::atomic<int> mbrefs{0};

MinBlepTable& shared_minblep_table()
{
    // A function-local static is built once, thread-safely, and released when
    // the library is unloaded (a host may load and unload the plug-in often).
    static MinBlepTable* const shared = [] {
        static MinBlepTable table(mbdfl);
        mbtable = &table;
        return &table;
    }();
    return *shared;
}

MinBlepTable::MinBlepTable(const char* text) { loadFile(text); }

namespace {
const char* past_line_feed(const char* p)
{
    while (*p && *p != '\n')
        ++p;
    return *p ? p + 1 : p;
}
}  // namespace

// Four header lines "number % word", then one value per line. The text is
// built into the library, so it is trusted; reading still stops at its end.
void MinBlepTable::loadFile(const char* text)
{
    const char* p = text;
    float header[4] = {};
    for (float& h : header) {
        char* end = nullptr;
        h = std::strtof(p, &end);
        p = past_line_feed(end);
    }
    corner = header[0];
    oversampling = header[1];
    nzc = header[2];
    twiceNzc = 2.0f * nzc;
    size = std::int64_t(header[3]);
    values.assign(std::size_t(size), 0.0f);
    for (std::int64_t i = 0; i < size && *p; ++i) {
        char* end = nullptr;
        values[std::size_t(i)] = float(std::strtod(p, &end));
        p = past_line_feed(end);
    }
    lastPosition = float(size - 1);

    double sum = 0.0;
    const int retire = int(MINBLEP_RETIRE_POSITION);
    for (int i = 0; i < retire && i < size; ++i)
        sum += 1.0 - double(values[std::size_t(i)]);
    sawDcCorrection = float(sum / double(oversampling));
}

// ---- saw ----

MinBlepSaw::MinBlepSaw(Phasor& p, MinBlepTable& t) : MinBlepOsc(p, t), correction(t.getSawDcCorrection())
{
    setPhase(0.0f);
}

void MinBlepSaw::new_add(float offset)
{
    if (!(offset <= table.get2Nzc()) || count == RING)
        return;  // too old to matter, or the ring is full
    positions[tail] = offset * MINBLEP_POINTS_PER_SAMPLE;
    tail = (tail + 1) & (RING - 1);
    ++count;
}

void MinBlepSaw::new_purge()
{
    head = (head + 1) & (RING - 1);
    --count;
}

float MinBlepSaw::generate()
{
    while (count > 0 && get_blep0() >= MINBLEP_RETIRE_POSITION)
        new_purge();
    const float phase = phasor.getPhase();
    if (phasor.isWrapped())
        new_add(phase * phasor.getInvNormFreq());
    float sum = 0.0f;
    for (int n = 0, i = head; n < count; ++n, i = (i + 1) & (RING - 1)) {
        sum += 1.0f - table[positions[i]];
        positions[i] += MINBLEP_POINTS_PER_SAMPLE;
    }
    return phase + sum - correction * phasor.getNormFreq();
}

void MinBlepSaw::setPhase(float)
{
    if (phasor.getNormFreq() == 0.0f)
        return;
    new_add(phasor.getPhase() * phasor.getInvNormFreq());
}

void MinBlepSaw::reset()
{
    count = head = tail = 0;
    setPhase(0.0f);
}

// ---- pulse ----

MinBlepPulse::MinBlepPulse(Phasor& p, MinBlepTable& t) : MinBlepOsc(p, t)
{
    setWidth(0.5f);
    setPhase(0.0f);
}

void MinBlepPulse::new_add(float offset, float amplitude)
{
    if (!(offset <= table.get2Nzc()) || state.count == RING)
        return;
    steps[state.tail] = {offset * MINBLEP_POINTS_PER_SAMPLE, amplitude};
    state.tail = (state.tail + 1) & (RING - 1);
    ++state.count;
}

void MinBlepPulse::new_purge()
{
    state.head = (state.head + 1) & (RING - 1);
    --state.count;
}

void MinBlepPulse::setFrequency(float) { setWidth(state.width); }

float MinBlepPulse::generate()
{
    while (state.count > 0 && get_blep0() >= MINBLEP_RETIRE_POSITION)
        new_purge();
    const float ph = phasor.getPhase();
    const float nf = phasor.getNormFreq();
    const float inv = phasor.getInvNormFreq();
    const float e = state.effectiveWidth;
    if (phasor.isWrapped()) {
        new_add(ph * inv, -1.0f);
        state.level = 1.0f;
        state.lastEdge = ph;
        state.armed = 1;
    } else if (state.level == 1.0f && ph >= e) {
        if (state.armed) {
            state.lastEdge = ph - e;
            new_add((ph - e) * inv, 1.0f);
            state.level = 0.0f;
        } else if (1.0f - nf > ph && ph - state.lastEdge > nf) {
            state.lastEdge = ph;
            new_add(0.0f, 1.0f);
            state.level = 0.0f;
        }
    } else if (state.level == 0.0f && ph <= e && 1.0f - nf > ph && ph - state.lastEdge > nf) {
        state.lastEdge = ph;
        new_add(0.0f, -1.0f);
        state.level = 1.0f;
        state.armed = 0;
    }
    float out = state.level;
    for (int n = 0, i = state.head; n < state.count; ++n, i = (i + 1) & (RING - 1)) {
        pending_step& step = steps[i];
        out += step.amplitude * (1.0f - table[step.position]);
        step.position += MINBLEP_POINTS_PER_SAMPLE;
    }
    return out;
}

void MinBlepPulse::setPhase(float)
{
    state.level = 1.0f;
    const float nf = phasor.getNormFreq();
    if (nf == 0.0f)
        return;
    const float ph = phasor.getPhase();
    const float inv = phasor.getInvNormFreq();
    new_add(ph * inv, -1.0f);
    if (ph >= state.width) {
        new_add((ph - state.width) * inv, 1.0f);
        state.level = 0.0f;
    }
}

void MinBlepPulse::reset()
{
    state.count = state.head = state.tail = 0;
    state.armed = 0;
    setPhase(0.0f);
}
