#pragma once

#include <cstdint>

// Per-frame flags of several modules of one kind side by side, one lane per
// module (lane k for voice k): a word the frame step sets (a VCO's outputs
// still to be computed, a filter's has-run flag) and the count of module
// parameter changes at which each module last matched its parameters.
struct frame_flag_rows {
    static constexpr int LANES = 16;
    alignas(64) std::int32_t flags[LANES] = {};
    alignas(64) std::uint64_t params_seen[LANES] = {};

    // The frame step of lanes [0, count) of `row_count` sets, with AVX2 or
    // without: each flag set to `flag`. Gives a bit per set in which some
    // lane last matched its parameters at another parameter count than
    // `values` (those lanes' modules must follow them).
    static int step(frame_flag_rows* rows, int row_count, int count, std::int32_t flag, std::uint64_t values,
                    bool avx2);
    // The step of a voice group's three VCO sets and its filters' set: bits
    // 0 to 2 for the VCO sets, bit 3 for the filters.
    static int step_vcos_and_filter(frame_flag_rows* vcos, frame_flag_rows& filter, int count, std::int32_t vco_flag,
                                    std::int32_t filter_flag, std::uint64_t values, bool avx2);
    // The same for a lone voice (lane 0), in line: the four rows' counts
    // tested together, which of them differ worked out only when some does.
    static int step_lone_vcos_and_filter(frame_flag_rows* vcos, frame_flag_rows& filter, std::int32_t vco_flag,
                                         std::int32_t filter_flag, std::uint64_t values)
    {
        if (!step_lone_flags(vcos, filter, vco_flag, filter_flag, values)) [[likely]]
            return 0;
        return lone_stale(vcos, filter, values);
    }
    // Its two halves: the step, true when some row differs...
    static bool step_lone_flags(frame_flag_rows* vcos, frame_flag_rows& filter, std::int32_t vco_flag,
                                std::int32_t filter_flag, std::uint64_t values)
    {
        const std::uint64_t differ = (vcos[0].params_seen[0] ^ values) | (vcos[1].params_seen[0] ^ values) |
                                     (vcos[2].params_seen[0] ^ values) | (filter.params_seen[0] ^ values);
        vcos[0].flags[0] = vcos[1].flags[0] = vcos[2].flags[0] = vco_flag;
        filter.flags[0] = filter_flag;
        return differ != 0;
    }
    // ... and which rows differ.
    static int lone_stale(const frame_flag_rows* vcos, const frame_flag_rows& filter, std::uint64_t values)
    {
        return int(vcos[0].params_seen[0] != values) | int(vcos[1].params_seen[0] != values) << 1 |
               int(vcos[2].params_seen[0] != values) << 2 | int(filter.params_seen[0] != values) << 3;
    }
};
