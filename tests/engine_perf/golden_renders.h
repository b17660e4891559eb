#pragma once

// Recorded by test_engine_render_golden (SORVELIN_ENGINE_GOLDEN_WRITE).
#include <cstdint>

namespace render_golden {

struct golden_render {
    const char* name;
    bool traced;
    std::uint64_t hash;
    std::uint32_t probes[16];
    std::uint64_t trace_hash;
    long trace_calls;
};

inline const golden_render golden_renders[] = {
    {"notes_48k", false, 0xb3ee88f252469061ull,
     {0x3e8c92fdu, 0x3ea89821u, 0x3e2cdb53u, 0x3ec50360u, 0x3ea99ceau, 0x3ebc0400u,
      0x3e9aa465u, 0x3eae8604u, 0x3ea9530du, 0x3ecb1790u, 0x3f746142u, 0x3f65c88au,
      0x3e6d1024u, 0x3bc391a0u, 0x3c46b1c1u, 0x3d86c812u},
     0x0000000000000000ull, 0},  // rms 0.383406
    {"notes_48k", true, 0xb3ee88f252469061ull,
     {0x3e8c92fdu, 0x3ea89821u, 0x3e2cdb53u, 0x3ec50360u, 0x3ea99ceau, 0x3ebc0400u,
      0x3e9aa465u, 0x3eae8604u, 0x3ea9530du, 0x3ecb1790u, 0x3f746142u, 0x3f65c88au,
      0x3e6d1024u, 0x3bc391a0u, 0x3c46b1c1u, 0x3d86c812u},
     0xdeb1f18fdc0ffac7ull, 9816879},  // rms 0.383406
    {"cords_48k", false, 0xe52170024898ad88ull,
     {0x3e4f4a92u, 0x3ed00201u, 0x3e043b6eu, 0x3edd46dbu, 0x3f027027u, 0x3e979b24u,
      0x3eb2f15du, 0x3f182108u, 0x3fc5ecdau, 0x3f53ca96u, 0x3c611a80u, 0xbea9c4aau,
      0xbf436b88u, 0x3f085214u, 0x3ec3d27eu, 0x3eaddeb5u},
     0x0000000000000000ull, 0},  // rms 0.529547
    {"cords_48k", true, 0xe52170024898ad88ull,
     {0x3e4f4a92u, 0x3ed00201u, 0x3e043b6eu, 0x3edd46dbu, 0x3f027027u, 0x3e979b24u,
      0x3eb2f15du, 0x3f182108u, 0x3fc5ecdau, 0x3f53ca96u, 0x3c611a80u, 0xbea9c4aau,
      0xbf436b88u, 0x3f085214u, 0x3ec3d27eu, 0x3eaddeb5u},
     0xb2a050a091b65b07ull, 11401283},  // rms 0.529547
    {"modulation_44k1", false, 0x10e4d3fce55fb69eull,
     {0x3e876ae3u, 0x3e3ba1d0u, 0x3e6f4222u, 0x3f052b31u, 0x3f20609du, 0x3f059edau,
      0x3eb3d718u, 0x3f58f368u, 0x3f6a3c8cu, 0x3f28a314u, 0x3eac0335u, 0xbec5034au,
      0x3f8d4fb4u, 0x3ecda3b8u, 0xbd0e0480u, 0x3eb002d1u},
     0x0000000000000000ull, 0},  // rms 0.535233
    {"modulation_44k1", true, 0x10e4d3fce55fb69eull,
     {0x3e876ae3u, 0x3e3ba1d0u, 0x3e6f4222u, 0x3f052b31u, 0x3f20609du, 0x3f059edau,
      0x3eb3d718u, 0x3f58f368u, 0x3f6a3c8cu, 0x3f28a314u, 0x3eac0335u, 0xbec5034au,
      0x3f8d4fb4u, 0x3ecda3b8u, 0xbd0e0480u, 0x3eb002d1u},
     0x15f4763880d16cebull, 10278842},  // rms 0.535233
    {"notes_96k", false, 0x107bff1bce46b48cull,
     {0x3eb3dd0eu, 0x3e254720u, 0x3eb53d06u, 0x3e2df9cau, 0x3e652c46u, 0x3e3aa00cu,
      0x3ed6958cu, 0x3e2ed119u, 0x3ee40306u, 0x3e6c46e6u, 0x3ed62efbu, 0x3ec3b4b8u,
      0x3f288f7du, 0x3ec54bd6u, 0x3f2cc333u, 0xbd9b3524u},
     0x0000000000000000ull, 0},  // rms 0.371234
    {"notes_96k", true, 0x107bff1bce46b48cull,
     {0x3eb3dd0eu, 0x3e254720u, 0x3eb53d06u, 0x3e2df9cau, 0x3e652c46u, 0x3e3aa00cu,
      0x3ed6958cu, 0x3e2ed119u, 0x3ee40306u, 0x3e6c46e6u, 0x3ed62efbu, 0x3ec3b4b8u,
      0x3f288f7du, 0x3ec54bd6u, 0x3f2cc333u, 0xbd9b3524u},
     0xe70920e7c08aa3a0ull, 7241577},  // rms 0.371234
    {"cords_96k", false, 0x9bff0969be306ccbull,
     {0x3ded8cf7u, 0x3d820216u, 0x3e062536u, 0x3e078fa3u, 0x3ee49077u, 0x3d8c453cu,
      0x3e8e14f3u, 0x3e1021fcu, 0xbf8a9742u, 0x3e2b0815u, 0xbd600018u, 0xbd8af3c0u,
      0x3eb65db4u, 0xbb11bf60u, 0x3e173e3au, 0xbb712180u},
     0x0000000000000000ull, 0},  // rms 0.475955
    {"cords_96k", true, 0x9bff0969be306ccbull,
     {0x3ded8cf7u, 0x3d820216u, 0x3e062536u, 0x3e078fa3u, 0x3ee49077u, 0x3d8c453cu,
      0x3e8e14f3u, 0x3e1021fcu, 0xbf8a9742u, 0x3e2b0815u, 0xbd600018u, 0xbd8af3c0u,
      0x3eb65db4u, 0xbb11bf60u, 0x3e173e3au, 0xbb712180u},
     0xea984b43b2610617ull, 12513369},  // rms 0.475955
};

}  // namespace render_golden
