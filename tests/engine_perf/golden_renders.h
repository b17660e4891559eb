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
    {"notes_48k", false, 0x469e2371258b1e11ull,
     {0x3e8c92f9u, 0x3ea89808u, 0x3e2cda43u, 0x3ec50364u, 0x3ea99cd9u, 0x3ebc03deu,
      0x3e9aa3afu, 0x3eae85f4u, 0x3ea9497eu, 0x3ecb157eu, 0x3f7430e4u, 0x3f65d546u,
      0x3e7cd0e0u, 0x3b319700u, 0x3c4d5885u, 0x3d9d6b45u},
     0x0000000000000000ull, 0},  // rms 0.383394
    {"notes_48k", true, 0x469e2371258b1e11ull,
     {0x3e8c92f9u, 0x3ea89808u, 0x3e2cda43u, 0x3ec50364u, 0x3ea99cd9u, 0x3ebc03deu,
      0x3e9aa3afu, 0x3eae85f4u, 0x3ea9497eu, 0x3ecb157eu, 0x3f7430e4u, 0x3f65d546u,
      0x3e7cd0e0u, 0x3b319700u, 0x3c4d5885u, 0x3d9d6b45u},
     0xfb9ec285cc8cc7bbull, 9816876},  // rms 0.383394
    {"cords_48k", false, 0x2ea9b7f26ce7d19eull,
     {0x3e4f4a80u, 0x3ed001bcu, 0x3e043aabu, 0x3edd4692u, 0x3f026d46u, 0x3e979acdu,
      0x3eb2f219u, 0x3f1820ccu, 0x3fc5ee0cu, 0x3f53ca8eu, 0x3c60df10u, 0xbea9c174u,
      0xbf436ea9u, 0x3f085331u, 0x3ec40142u, 0x3eaddd54u},
     0x0000000000000000ull, 0},  // rms 0.529546
    {"cords_48k", true, 0x2ea9b7f26ce7d19eull,
     {0x3e4f4a80u, 0x3ed001bcu, 0x3e043aabu, 0x3edd4692u, 0x3f026d46u, 0x3e979acdu,
      0x3eb2f219u, 0x3f1820ccu, 0x3fc5ee0cu, 0x3f53ca8eu, 0x3c60df10u, 0xbea9c174u,
      0xbf436ea9u, 0x3f085331u, 0x3ec40142u, 0x3eaddd54u},
     0xd345d5bd9656bd19ull, 11401278},  // rms 0.529546
    {"modulation_44k1", false, 0x5b23b826d97b1c18ull,
     {0x3e876ca2u, 0x3e3bca77u, 0x3e6f47a9u, 0x3f051d87u, 0x3f2041a0u, 0x3f059402u,
      0x3eb3b3f8u, 0x3f58fe00u, 0x3f6a16d6u, 0x3f28a2fcu, 0x3eabfe10u, 0xbec4e092u,
      0x3f8d4f24u, 0x3ecdb633u, 0xbd0d2380u, 0x3eaff3d2u},
     0x0000000000000000ull, 0},  // rms 0.535215
    {"modulation_44k1", true, 0x5b23b826d97b1c18ull,
     {0x3e876ca2u, 0x3e3bca77u, 0x3e6f47a9u, 0x3f051d87u, 0x3f2041a0u, 0x3f059402u,
      0x3eb3b3f8u, 0x3f58fe00u, 0x3f6a16d6u, 0x3f28a2fcu, 0x3eabfe10u, 0xbec4e092u,
      0x3f8d4f24u, 0x3ecdb633u, 0xbd0d2380u, 0x3eaff3d2u},
     0x1b567c98adc45528ull, 10278836},  // rms 0.535215
    {"notes_96k", false, 0x14dd8a0eb44f125full,
     {0x3eb3ddd2u, 0x3e2549cdu, 0x3eb53615u, 0x3e2dfdbdu, 0x3e653a7cu, 0x3e3a9eceu,
      0x3ed69a22u, 0x3e2ecee1u, 0x3ee40644u, 0x3e6c4604u, 0x3ed62fceu, 0x3ec3b040u,
      0x3f28672eu, 0x3ec54bcau, 0x3f439037u, 0xbd654cb8u},
     0x0000000000000000ull, 0},  // rms 0.371227
    {"notes_96k", true, 0x14dd8a0eb44f125full,
     {0x3eb3ddd2u, 0x3e2549cdu, 0x3eb53615u, 0x3e2dfdbdu, 0x3e653a7cu, 0x3e3a9eceu,
      0x3ed69a22u, 0x3e2ecee1u, 0x3ee40644u, 0x3e6c4604u, 0x3ed62fceu, 0x3ec3b040u,
      0x3f28672eu, 0x3ec54bcau, 0x3f439037u, 0xbd654cb8u},
     0xffd038da5731defeull, 7241574},  // rms 0.371227
    {"cords_96k", false, 0x652f737371cf30c4ull,
     {0x3ded9a8fu, 0x3d820225u, 0x3e062520u, 0x3e078f52u, 0x3ee48fc0u, 0x3d8c4488u,
      0x3e8e0c32u, 0x3e10218bu, 0xbf8a9af9u, 0x3e2b0f4eu, 0xbd602c48u, 0xbd8ae968u,
      0x3eb6573au, 0xbb12c420u, 0x3e173d29u, 0xbb7cac80u},
     0x0000000000000000ull, 0},  // rms 0.475952
    {"cords_96k", true, 0x652f737371cf30c4ull,
     {0x3ded9a8fu, 0x3d820225u, 0x3e062520u, 0x3e078f52u, 0x3ee48fc0u, 0x3d8c4488u,
      0x3e8e0c32u, 0x3e10218bu, 0xbf8a9af9u, 0x3e2b0f4eu, 0xbd602c48u, 0xbd8ae968u,
      0x3eb6573au, 0xbb12c420u, 0x3e173d29u, 0xbb7cac80u},
     0xab6b19d1bda8af6dull, 12513368},  // rms 0.475952
};

}  // namespace render_golden
