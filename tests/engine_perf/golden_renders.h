/*
 * Holds the expected digests of fixed engine renders, so that a change in output or callback order
 * shows up as a differing number. Each row corresponds to one call of render() in render_rig.h,
 * and its fields mirror the render_result that call returns. Every configuration has an untraced
 * and a traced row.
 */
#pragma once

// Recorded by test_engine_render_golden (SORVELIN_ENGINE_GOLDEN_WRITE).
#include <cstdint>

namespace render_golden {

// The rows below fill this aggregate by position, so reordering or inserting a field means
// rewriting them all.
struct golden_render {
    // Matches a configuration's name in render_rig.h, and appears twice, so a lookup needs traced
    // as well.
    const char* name;
    bool traced;
    // FNV-1a over float bit patterns, frame by frame: every voice's output, both direct outputs,
    // then the final left and right. One changed bit, or another voice count, gives a different
    // value.
    std::uint64_t hash;
    // Bits of the left output at the last frame of each sixteenth. For cords_48k, 2.0 s is 96000
    // frames and the step 6000, so probes[0] is frame 5999 and probes[15] frame 95999. They help
    // locate where a render first departs.
    std::uint32_t probes[16];
    // Covers each callback's kind, record, object id, argument and result in call order.
    // Meaningful only when traced: an untraced render() returns the digest's non-zero starting
    // value, not the 0 stored here.
    std::uint64_t trace_hash;
    long trace_calls;
};

// Both rows of a pair carry the same hash and probes, because the trampolines only observe calls
// and must not alter the sound.
inline const golden_render golden_renders[] = {
    {"notes_48k", false, 0x2ef0682fc4c4dc80ull,
     {0x3e8d16dau, 0x3ea72f5eu, 0x3e2bee6cu, 0x3ec5a67au, 0x3e98713cu, 0x3eb50f5du,
      0x3e97ed18u, 0x3eaf03d4u, 0x3ea9d74cu, 0x3ecc074du, 0x3f73d612u, 0x3f752d30u,
      0x3e7964f6u, 0x3c356c50u, 0xbc0270d6u, 0x3d942df2u},
     0x0000000000000000ull, 0},  // rms 0.383620
    {"notes_48k", true, 0x2ef0682fc4c4dc80ull,
     {0x3e8d16dau, 0x3ea72f5eu, 0x3e2bee6cu, 0x3ec5a67au, 0x3e98713cu, 0x3eb50f5du,
      0x3e97ed18u, 0x3eaf03d4u, 0x3ea9d74cu, 0x3ecc074du, 0x3f73d612u, 0x3f752d30u,
      0x3e7964f6u, 0x3c356c50u, 0xbc0270d6u, 0x3d942df2u},
     0xb3a3f183182a1982ull, 9816876},  // rms 0.383620
    {"cords_48k", false, 0xf3dc8c8eb9089093ull,
     {0x3e4ef91fu, 0x3ed009b1u, 0x3e0436e6u, 0x3edd1fbeu, 0x3f023ab1u, 0x3e978e82u,
      0x3eb2f389u, 0x3f189724u, 0x3fc5e556u, 0x3f53adfdu, 0x3c67c300u, 0xbeaa4212u,
      0xbf4357b6u, 0x3f080599u, 0x3ebdae0au, 0x3eae7e74u},
     0x0000000000000000ull, 0},  // rms 0.529416
    {"cords_48k", true, 0xf3dc8c8eb9089093ull,
     {0x3e4ef91fu, 0x3ed009b1u, 0x3e0436e6u, 0x3edd1fbeu, 0x3f023ab1u, 0x3e978e82u,
      0x3eb2f389u, 0x3f189724u, 0x3fc5e556u, 0x3f53adfdu, 0x3c67c300u, 0xbeaa4212u,
      0xbf4357b6u, 0x3f080599u, 0x3ebdae0au, 0x3eae7e74u},
     0x93dd8c01c860b32dull, 11401282},  // rms 0.529416
    {"modulation_44k1", false, 0xee4efe789e85f33aull,
     {0x3e86a113u, 0x3e3dd1c8u, 0x3e6fb0a1u, 0x3f0dbe22u, 0x3f03d952u, 0x3f0d781bu,
      0x3eca83bdu, 0x3f600494u, 0x3f89747bu, 0x3f15d047u, 0x3e9ccf63u, 0xbe9cbb54u,
      0x3f896a62u, 0x3ebfbef6u, 0x3db3c90cu, 0x3e8065f1u},
     0x0000000000000000ull, 0},  // rms 0.534986
    {"modulation_44k1", true, 0xee4efe789e85f33aull,
     {0x3e86a113u, 0x3e3dd1c8u, 0x3e6fb0a1u, 0x3f0dbe22u, 0x3f03d952u, 0x3f0d781bu,
      0x3eca83bdu, 0x3f600494u, 0x3f89747bu, 0x3f15d047u, 0x3e9ccf63u, 0xbe9cbb54u,
      0x3f896a62u, 0x3ebfbef6u, 0x3db3c90cu, 0x3e8065f1u},
     0x3ab485e57d38827cull, 10278608},  // rms 0.534986
    {"notes_96k", false, 0xd74ec1720e7a76daull,
     {0x3eb3f03du, 0x3e24b0ccu, 0x3eb51928u, 0x3e2de6d3u, 0x3e658767u, 0x3e3c5553u,
      0x3ed80af9u, 0x3e32d884u, 0x3ee5e9b0u, 0x3e6be4ccu, 0x3ed4f372u, 0x3ec2b9f0u,
      0x3f2861c1u, 0x3ec8e1b7u, 0x3f4e193bu, 0xbce66f06u},
     0x0000000000000000ull, 0},  // rms 0.371359
    {"notes_96k", true, 0xd74ec1720e7a76daull,
     {0x3eb3f03du, 0x3e24b0ccu, 0x3eb51928u, 0x3e2de6d3u, 0x3e658767u, 0x3e3c5553u,
      0x3ed80af9u, 0x3e32d884u, 0x3ee5e9b0u, 0x3e6be4ccu, 0x3ed4f372u, 0x3ec2b9f0u,
      0x3f2861c1u, 0x3ec8e1b7u, 0x3f4e193bu, 0xbce66f06u},
     0x20dbaa6c864dd37full, 7241581},  // rms 0.371359
    {"cords_96k", false, 0xdb1b82f3e412ae5aull,
     {0x3dee2565u, 0x3d81fce6u, 0x3e06590bu, 0x3e079011u, 0x3ee47b78u, 0x3d8c2436u,
      0x3e8e1599u, 0x3e102c7au, 0xbf8a6d62u, 0x3e2b7958u, 0xbd5e8028u, 0xbd8ac176u,
      0x3eb66f04u, 0xbb0835e0u, 0x3e1733b8u, 0xbb6d7780u},
     0x0000000000000000ull, 0},  // rms 0.475908
    {"cords_96k", true, 0xdb1b82f3e412ae5aull,
     {0x3dee2565u, 0x3d81fce6u, 0x3e06590bu, 0x3e079011u, 0x3ee47b78u, 0x3d8c2436u,
      0x3e8e1599u, 0x3e102c7au, 0xbf8a6d62u, 0x3e2b7958u, 0xbd5e8028u, 0xbd8ac176u,
      0x3eb66f04u, 0xbb0835e0u, 0x3e1733b8u, 0xbb6d7780u},
     0x005fd5f5cb331983ull, 12514045},  // rms 0.475908
};

}  // namespace render_golden
