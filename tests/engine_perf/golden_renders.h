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
    {"notes_48k", false, 0x98432c6bab2ade74ull,
     {0x3e8c92f9u, 0x3ea89812u, 0x3e2cda5eu, 0x3ec50361u, 0x3ea99cd7u, 0x3ebc03e2u,
      0x3e9aa399u, 0x3eae85deu, 0x3ea9497eu, 0x3ecb1580u, 0x3f7430e2u, 0x3f65d543u,
      0x3e7cd0dau, 0x3b316380u, 0x3c4d578fu, 0x3d9d6b93u},
     0x0000000000000000ull, 0},  // rms 0.383394
    {"notes_48k", true, 0x98432c6bab2ade74ull,
     {0x3e8c92f9u, 0x3ea89812u, 0x3e2cda5eu, 0x3ec50361u, 0x3ea99cd7u, 0x3ebc03e2u,
      0x3e9aa399u, 0x3eae85deu, 0x3ea9497eu, 0x3ecb1580u, 0x3f7430e2u, 0x3f65d543u,
      0x3e7cd0dau, 0x3b316380u, 0x3c4d578fu, 0x3d9d6b93u},
     0x16c7abf4c9ea907aull, 9816876},  // rms 0.383394
    {"cords_48k", false, 0x79481406ba405623ull,
     {0x3e4f4a9bu, 0x3ed001d8u, 0x3e043aafu, 0x3edd46f0u, 0x3f026d89u, 0x3e979afcu,
      0x3eb2f242u, 0x3f1820dcu, 0x3fc5edf8u, 0x3f53ca65u, 0x3c60d950u, 0xbea9c19au,
      0xbf436e8du, 0x3f085312u, 0x3ec403dcu, 0x3eaddd58u},
     0x0000000000000000ull, 0},  // rms 0.529546
    {"cords_48k", true, 0x79481406ba405623ull,
     {0x3e4f4a9bu, 0x3ed001d8u, 0x3e043aafu, 0x3edd46f0u, 0x3f026d89u, 0x3e979afcu,
      0x3eb2f242u, 0x3f1820dcu, 0x3fc5edf8u, 0x3f53ca65u, 0x3c60d950u, 0xbea9c19au,
      0xbf436e8du, 0x3f085312u, 0x3ec403dcu, 0x3eaddd58u},
     0x6bc91a011fcecf44ull, 11401272},  // rms 0.529546
    {"modulation_44k1", false, 0x617959bfa8bfaeb9ull,
     {0x3e876b78u, 0x3e3bc6deu, 0x3e6f46c4u, 0x3f05163du, 0x3f204340u, 0x3f0596a4u,
      0x3eb3bb4du, 0x3f58f418u, 0x3f6a2a01u, 0x3f289b64u, 0x3eabff81u, 0xbec4f256u,
      0x3f8d50e3u, 0x3ecdb54du, 0xbd0d2780u, 0x3eaff854u},
     0x0000000000000000ull, 0},  // rms 0.535217
    {"modulation_44k1", true, 0x617959bfa8bfaeb9ull,
     {0x3e876b78u, 0x3e3bc6deu, 0x3e6f46c4u, 0x3f05163du, 0x3f204340u, 0x3f0596a4u,
      0x3eb3bb4du, 0x3f58f418u, 0x3f6a2a01u, 0x3f289b64u, 0x3eabff81u, 0xbec4f256u,
      0x3f8d50e3u, 0x3ecdb54du, 0xbd0d2780u, 0x3eaff854u},
     0x288844cdf324a48eull, 10278836},  // rms 0.535217
    {"notes_96k", false, 0x9d6181afb5b9603eull,
     {0x3eb3ddd2u, 0x3e2549cdu, 0x3eb53615u, 0x3e2dfdb9u, 0x3e653a80u, 0x3e3a9eccu,
      0x3ed69a27u, 0x3e2ecee1u, 0x3ee40644u, 0x3e6c4602u, 0x3ed62fcfu, 0x3ec3b047u,
      0x3f28672eu, 0x3ec54bcau, 0x3f439036u, 0xbd654cc2u},
     0x0000000000000000ull, 0},  // rms 0.371227
    {"notes_96k", true, 0x9d6181afb5b9603eull,
     {0x3eb3ddd2u, 0x3e2549cdu, 0x3eb53615u, 0x3e2dfdb9u, 0x3e653a80u, 0x3e3a9eccu,
      0x3ed69a27u, 0x3e2ecee1u, 0x3ee40644u, 0x3e6c4602u, 0x3ed62fcfu, 0x3ec3b047u,
      0x3f28672eu, 0x3ec54bcau, 0x3f439036u, 0xbd654cc2u},
     0x20c4fed0220c4388ull, 7241574},  // rms 0.371227
    {"cords_96k", false, 0xc067286908f076e9ull,
     {0x3ded9a92u, 0x3d820225u, 0x3e0624f4u, 0x3e078f50u, 0x3ee48fb9u, 0x3d8c448au,
      0x3e8e0c3au, 0x3e10218au, 0xbf8a9b04u, 0x3e2b0f64u, 0xbd602ad0u, 0xbd8ae960u,
      0x3eb6572eu, 0xbb12c360u, 0x3e173d26u, 0xbb7c7f00u},
     0x0000000000000000ull, 0},  // rms 0.475952
    {"cords_96k", true, 0xc067286908f076e9ull,
     {0x3ded9a92u, 0x3d820225u, 0x3e0624f4u, 0x3e078f50u, 0x3ee48fb9u, 0x3d8c448au,
      0x3e8e0c3au, 0x3e10218au, 0xbf8a9b04u, 0x3e2b0f64u, 0xbd602ad0u, 0xbd8ae960u,
      0x3eb6572eu, 0xbb12c360u, 0x3e173d26u, 0xbb7c7f00u},
     0xe029376ef5da76f7ull, 12513373},  // rms 0.475952
};

}  // namespace render_golden
