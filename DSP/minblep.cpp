#include "minblep.h"

#include <cstdlib>
#include <cstring>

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
    pairs.assign(values.empty() ? 1 : values.size(), 0.0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float pair[2] = {values[i], values[i + 1 < values.size() ? i + 1 : i]};
        std::memcpy(&pairs[i], pair, sizeof pairs[i]);
    }

    double sum = 0.0;
    const int retire = int(MINBLEP_RETIRE_POSITION);
    for (int i = 0; i < retire && i < size; ++i)
        sum += 1.0 - double(values[std::size_t(i)]);
    sawDcCorrection = float(sum / double(oversampling));
}

// ---- saw ----

MinBlepSaw::MinBlepSaw(Phasor& p, MinBlepTable& t, saw_rows* r, int l)
    : MinBlepOsc(p, t),
      rows(r && l >= 0 && l < saw_rows::LANES ? r : nullptr),
      lane(rows ? l : 0),
      correction(t.getSawDcCorrection())
{
    if (!rows) {
        own = std::make_unique<saw_rows>();
        rows = own.get();
    }
    rows->count[lane] = 0;
    setPhase(0.0f);
}

void MinBlepSaw::new_add(float offset)
{
    std::int32_t& count = rows->count[lane];
    if (!(offset <= table.get2Nzc()) || count == MAX_STEPS)
        return;  // too old to matter, or the lane is full
    rows->positions[count][lane] = offset * MINBLEP_POINTS_PER_SAMPLE;
    ++count;
}

void MinBlepSaw::new_purge()
{
    // The later steps move down a row (a lane keeps only a few).
    std::int32_t& count = rows->count[lane];
    --count;
    for (int k = 0; k < count; ++k)
        rows->positions[k][lane] = rows->positions[k + 1][lane];
}

// Most samples with steps pending only age them: no step is due to retire
// and the phase did not wrap. Those take no stack frame.
float MinBlepSaw::generate_with_steps()
{
    if (rows->count[lane] > 0 && rows->positions[0][lane] < MINBLEP_RETIRE_POSITION && !phasor.isWrapped())
        [[likely]]
        return add_steps(phasor.getPhase());
    return place_and_add_steps();
}

__attribute__((noinline)) float MinBlepSaw::place_and_add_steps()
{
    while (rows->count[lane] > 0 && rows->positions[0][lane] >= MINBLEP_RETIRE_POSITION)
        new_purge();
    const float phase = phasor.getPhase();
    if (phasor.isWrapped())
        new_add(phase * phasor.getSteppedInvNormFreq());
    return add_steps(phase);
}

// The pending steps summed and aged a sample, added to the phase.
__attribute__((always_inline)) inline float MinBlepSaw::add_steps(float phase)
{
    float sum = 0.0f;
    const int count = rows->count[lane];
    for (int k = 0; k < count; ++k) {
        float& position = rows->positions[k][lane];
        sum += 1.0f - table[position];
        position += MINBLEP_POINTS_PER_SAMPLE;
    }
    return phase + sum - correction * phasor.getSteppedNormFreq();
}

void MinBlepSaw::setPhase(float)
{
    if (phasor.getNormFreq() == 0.0f)
        return;
    new_add(phasor.getPhase() * phasor.getInvNormFreq());
}

void MinBlepSaw::reset()
{
    rows->count[lane] = 0;
    setPhase(0.0f);
}

// ---- pulse ----

MinBlepPulse::MinBlepPulse(Phasor& p, MinBlepTable& t, pulse_rows* r, int l)
    : MinBlepOsc(p, t), rows(r && l >= 0 && l < pulse_rows::LANES ? r : nullptr), lane(rows ? l : 0)
{
    if (!rows) {
        own = std::make_unique<pulse_rows>();
        rows = own.get();
    }
    const edge_state s = state();
    s.level() = s.lastEdge() = 0.0f;
    s.armed() = s.count() = 0;
    setWidth(0.5f);
    setPhase(0.0f);
    s.widthSeen() = s.effectiveWidth();
}

void MinBlepPulse::new_add(float offset, float amplitude)
{
    const edge_state s = state();
    if (!(offset <= table.get2Nzc()) || s.count() == MAX_STEPS)
        return;
    s.position(s.count()) = offset * MINBLEP_POINTS_PER_SAMPLE;
    s.amplitude(s.count()) = amplitude;
    ++s.count();
}

void MinBlepPulse::new_purge()
{
    const edge_state s = state();
    --s.count();
    for (int k = 0; k < s.count(); ++k) {
        s.position(k) = s.position(k + 1);
        s.amplitude(k) = s.amplitude(k + 1);
    }
}

// Most samples with steps pending only age them: no step is due to retire,
// the phase did not wrap, and the level is on the side of the width it
// stays on (generate()'s test). Those take no stack frame.
float MinBlepPulse::generate_with_steps()
{
    const edge_state s = state();
    const float ph = phasor.getPhase();
    const float e = s.effectiveWidth();
    const float level = s.level();
    if (s.count() > 0 && s.position(0) < MINBLEP_RETIRE_POSITION && !phasor.isWrapped() &&
        (level == 1.0f ? !(ph >= e) : level == 0.0f && !(ph <= e))) [[likely]] {
        s.widthSeen() = e;
        return add_steps(level);
    }
    return place_and_add_steps();
}

__attribute__((noinline)) float MinBlepPulse::place_and_add_steps()
{
    const edge_state s = state();
    while (s.count() > 0 && s.position(0) >= MINBLEP_RETIRE_POSITION)
        new_purge();
    const float ph = phasor.getPhase();
    const float nf = phasor.getNormFreq();
    // Edges are timed by the step the phase took (a pitch set since then
    // applies from the next step).
    const float inv = phasor.getSteppedInvNormFreq();
    const float e = s.effectiveWidth();
    if (phasor.isWrapped()) {
        new_add(ph * inv, -1.0f);
        s.level() = 1.0f;
        s.lastEdge() = ph;
        s.armed() = 1;
    } else if (s.level() == 1.0f && ph >= e) {
        if (s.armed()) {
            s.lastEdge() = ph - e;
            new_add(fall_offset(ph, e), 1.0f);
            s.level() = 0.0f;
        } else if (1.0f - nf > ph && ph - s.lastEdge() > nf) {
            s.lastEdge() = ph;
            new_add(0.0f, 1.0f);
            s.level() = 0.0f;
        }
    } else if (s.level() == 0.0f && ph <= e && 1.0f - nf > ph && ph - s.lastEdge() > nf) {
        s.lastEdge() = ph;
        new_add(0.0f, -1.0f);
        s.level() = 1.0f;
        s.armed() = 0;
    }
    s.widthSeen() = e;
    return add_steps(s.level());
}

// Samples since the phase reached the width. With the width still, the
// phase alone closed the gap: (ph - e) / nf. A width that moved during the
// step closed it too (or opened it), and the edge lies where the two lines
// met; (ph - e) / nf would put it as much as several samples off, or drop it
// when the width jumped. Where they met before the last run (an unread
// stretch, or the phase already past the width then), the still-width time.
float MinBlepPulse::fall_offset(float ph, float e) const
{
    const float past = ph - e;
    const float moved = e - state().widthSeen();
    if (moved != 0.0f) {
        const float closed = phasor.getSteppedNormFreq() - moved;
        if (closed > past)
            return past / closed;
    }
    return past * phasor.getSteppedInvNormFreq();
}

// The pending steps, times their sizes, added to the level and aged a sample.
__attribute__((always_inline)) inline float MinBlepPulse::add_steps(float level)
{
    const edge_state s = state();
    float out = level;
    const int count = s.count();
    for (int k = 0; k < count; ++k) {
        float& position = s.position(k);
        out += s.amplitude(k) * (1.0f - table[position]);
        position += MINBLEP_POINTS_PER_SAMPLE;
    }
    return out;
}

void MinBlepPulse::setPhase(float)
{
    const edge_state s = state();
    s.level() = 1.0f;
    s.widthSeen() = s.effectiveWidth();
    const float nf = phasor.getNormFreq();
    if (nf == 0.0f)
        return;
    const float ph = phasor.getPhase();
    const float inv = phasor.getInvNormFreq();
    new_add(ph * inv, -1.0f);
    if (ph >= s.width()) {
        new_add((ph - s.width()) * inv, 1.0f);
        s.level() = 0.0f;
    }
}

void MinBlepPulse::reset()
{
    const edge_state s = state();
    s.count() = 0;
    s.armed() = 0;
    setPhase(0.0f);
}
