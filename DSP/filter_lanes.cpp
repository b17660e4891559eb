// The filters' vector pass, built once for each kernel set.
#include "filter_lanes.h"

// The header's helpers pass eight-wide vectors by value; those GCC emits
// here are only ever inlined into the AVX2 pass (see filter_lanes.h).
#pragma GCC diagnostic ignored "-Wpsabi"

void UKT_Mk7_Filter::process_lanes_baseline(UKT_Mk7_Filter* const* filters, const float* in, float* out, int n)
{
    lanes::run<4>(filters, in, out, n);
}

float UKT_Mk7_Filter::process_one_baseline(UKT_Mk7_Filter* filter, float input) { return filter->process(input); }

float UKT_Mk7_Filter::process_moved_one_baseline(UKT_Mk7_Filter* filter, float input, float cv)
{
    filter->setFreqVoltage(cv);
    return filter->process(input);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) float UKT_Mk7_Filter::process_one_avx2(UKT_Mk7_Filter* filter, float input)
{
    return filter->process_in_line(input);
}

namespace {
// The rest of the moved pass for a cut-off voltage exp2_lanes leaves to
// exp2f (-128 V or lower): out of line, so that the usual pass calls
// nothing and needs no stack frame.
__attribute__((target("avx2"), noinline)) float process_far_cutoff(UKT_Mk7_Filter* filter, float input, float volts)
{
    filter->setFrequency(10.0f * std::exp2(volts));
    return filter->process_in_line(input);
}
}  // namespace

// (The tree builds with -ffp-contract=off: FMA only where exp2_lanes asks
// for it, so the filter's pass keeps its bits.)
__attribute__((target("avx2,fma"))) float UKT_Mk7_Filter::process_moved_one_avx2(UKT_Mk7_Filter* filter, float input,
                                                                                float cv)
{
    float v;
    if (filter->takeFreqVoltage(cv, v)) {
        // (v is at most 10 V and never NaN here: only the low end can leave
        // exp2_lanes' range.)
        if (!(v > -128.0f)) [[unlikely]]
            return process_far_cutoff(filter, input, v);
        filter->setFrequency(10.0f * exp2_lanes::computed(v));
    }
    return filter->process_in_line(input);
}

// The rest of the setting for a cut-off voltage exp2_lanes leaves to exp2f,
// out of line as above.
__attribute__((target("avx2"), noinline)) void UKT_Mk7_Filter::lanes::set_far_cutoff(UKT_Mk7_Filter& f, float volts)
{
    f.setFrequency(10.0f * std::exp2(volts));
}

__attribute__((target("avx2,fma"))) void filter_setfreq_avx2_stub(void* obj, float cvSum)
{
    UKT_Mk7_Filter::lanes::set_freq_voltage_one(*static_cast<UKT_Mk7_Filter*>(obj), cvSum);
}

__attribute__((target("avx2"))) void UKT_Mk7_Filter::process_lanes_avx2(UKT_Mk7_Filter* const* filters,
                                                                         const float* in, float* out, int n)
{
    int base = 0;
    for (; base + 8 <= n; base += 8) {
        bool any_computed = false;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            any_computed |= filters[base + i]->hasRun();
        if (any_computed || !lanes::consecutive(filters + base)) {
            lanes::run<8>(filters + base, in + base, out + base, 8);
            continue;
        }
        lanes::vector_of<8>::type y;
        lanes::run_eight<false>(*filters[base]->rows, filters[base]->lane, in + base, y, 8);
        // One store, so that a wide load of the outputs is forwarded.
        std::memcpy(out + base, &y, sizeof y);
    }
    // A lone filter left over is cheaper as one lane than as eight.
    if (n - base == 1) {
        UKT_Mk7_Filter& last = *filters[base];
        out[base] = last.hasRun() ? last.rows->cachedOutput[last.lane]
                                  : lanes::run_one(*last.rows, last.lane, in[base]);
    } else if (base < n) {
        lanes::run<8>(filters + base, in + base, out + base, n - base);
    }
}

bool UKT_Mk7_Filter::lane_kernels_avx2_available()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#else
float UKT_Mk7_Filter::process_one_avx2(UKT_Mk7_Filter* filter, float input) { return filter->process(input); }

float UKT_Mk7_Filter::process_moved_one_avx2(UKT_Mk7_Filter* filter, float input, float cv)
{
    return process_moved_one_baseline(filter, input, cv);
}

void UKT_Mk7_Filter::process_lanes_avx2(UKT_Mk7_Filter* const* filters, const float* in, float* out, int n)
{
    lanes::run<4>(filters, in, out, n);
}

void filter_setfreq_avx2_stub(void* obj, float cvSum) { filter_setfreq_stub(obj, cvSum); }

bool UKT_Mk7_Filter::lane_kernels_avx2_available() { return false; }
#endif
