// Renders of the engine in several playing configurations must give exactly
// the recorded output, and the module callbacks must run in exactly the
// recorded order with the recorded arguments. The records were made from
// the engine before its evaluation was reworked for speed.
//
// To record again (only after a deliberate change of the sound):
//   SORVELIN_ENGINE_GOLDEN_WRITE=tests/engine_perf/golden_renders.h test_engine_render_golden
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "golden_renders.h"
#include "render_rig.h"

namespace {

using namespace render_golden;

// Looks for a name and traced flag that both match, since each configuration is recorded twice.
// Null means no recording, which expect_matches reports before it reads anything.
const golden_render* find_golden(const std::string& name, bool traced)
{
    for (const golden_render& g : golden_renders)
        if (name == g.name && traced == g.traced)
            return &g;
    return nullptr;
}

// Renders each configuration anew, untraced and then traced, and prints a complete header. The
// struct text and the rows must list their fields in the same order, because the rows are
// initialised by position.
void write_golden(const char* path)
{
    FILE* f = std::fopen(path, "w");
    ASSERT_NE(f, nullptr) << path;
    std::fprintf(f, "#pragma once\n\n// Recorded by test_engine_render_golden (SORVELIN_ENGINE_GOLDEN_WRITE).\n");
    std::fprintf(f, "#include <cstdint>\n\nnamespace render_golden {\n\n");
    std::fprintf(f, "struct golden_render {\n    const char* name;\n    bool traced;\n    std::uint64_t hash;\n");
    std::fprintf(f, "    std::uint32_t probes[16];\n    std::uint64_t trace_hash;\n    long trace_calls;\n};\n\n");
    std::fprintf(f, "inline const golden_render golden_renders[] = {\n");
    for (const configuration& c : configurations) {
        for (bool traced : {false, true}) {
            const render_result r = render(c, traced);
            std::fprintf(f, "    {\"%s\", %s, 0x%016" PRIx64 "ull,\n     {", c.name, traced ? "true" : "false", r.hash);
            // Six values go on a line: after k = 5 comes a line break, after the last value no
            // comma.
            for (int k = 0; k < PROBES; ++k)
                std::fprintf(f, "0x%08" PRIx32 "u%s", r.probes[k], k + 1 < PROBES ? (k % 6 == 5 ? ",\n      " : ", ") : "");
            // Untraced rows store 0 for both trace fields, which expect_matches then leaves
            // unread. The rms is only a remark for the reader.
            std::fprintf(f, "},\n     0x%016" PRIx64 "ull, %ld},  // rms %.6f\n", traced ? r.trace_hash : 0,
                         traced ? r.trace_calls : 0L, r.rms);
        }
    }
    std::fprintf(f, "};\n\n}  // namespace render_golden\n");
    std::fclose(f);
}

// Copies the bits instead of converting the number, so 0x3f800000 gives 1.0. It serves the failure
// messages only; the comparison itself is made on the bits.
float from_bits(std::uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

void expect_matches(const configuration& c, bool traced)
{
    SCOPED_TRACE(std::string(c.name) + (traced ? " traced" : ""));
    const golden_render* g = find_golden(c.name, traced);
    ASSERT_NE(g, nullptr) << "no recording for this configuration";
    const render_result r = render(c, traced);
    // A differing probe does not end the test, so a failure shows actual sample values besides the
    // hash mismatch.
    for (int k = 0; k < PROBES; ++k)
        EXPECT_EQ(r.probes[k], g->probes[k])
            << "probe " << k << ": " << from_bits(r.probes[k]) << " recorded " << from_bits(g->probes[k]);
    EXPECT_EQ(r.hash, g->hash) << "output differs (rms " << r.rms << ")";
    if (traced) {
        EXPECT_EQ(r.trace_calls, g->trace_calls);
        EXPECT_EQ(r.trace_hash, g->trace_hash) << "module callbacks ran in another order or with other values";
    }
}

class RenderGolden : public ::testing::TestWithParam<int> {};

TEST_P(RenderGolden, OutputIsBitIdenticalToTheRecording)
{
    if (const char* path = std::getenv("SORVELIN_ENGINE_GOLDEN_WRITE")) {
        // One call of write_golden covers all configurations, so only the first instance writes
        // and the others just skip.
        if (GetParam() == 0)
            write_golden(path);
        GTEST_SKIP() << "recorded into " << path;
    }
    expect_matches(configurations[GetParam()], false);
}

// Every callback wrapped: the same output and the same sequence of calls.
TEST_P(RenderGolden, CallbacksRunInTheRecordedOrder)
{
    // The recordings compiled into this program are still the old ones, so while recording there
    // is nothing valid to compare with.
    if (std::getenv("SORVELIN_ENGINE_GOLDEN_WRITE"))
        GTEST_SKIP();
    expect_matches(configurations[GetParam()], true);
}

// The range follows the size of the array, so a new configuration is tested at once and fails
// until it has been recorded. Its name becomes part of the test name and must be unique, with
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Configurations, RenderGolden,
                         ::testing::Range(0, int(sizeof configurations / sizeof configurations[0])),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(configurations[info.param].name);
                         });

}  // namespace
