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
    {"notes_48k", false, 0xcec0b4dc771b5828ull,
     {0x3e8d1ed0u, 0x3ea7267du, 0x3e2bddd4u, 0x3ec5ac82u, 0x3e981e31u, 0x3eb50a35u,
      0x3e97e7bcu, 0x3eaf06ebu, 0x3ea9430eu, 0x3ecc13f0u, 0x3f73e70cu, 0x3f7543bau,
      0x3e76582eu, 0x3c2e6da0u, 0xbc1072c2u, 0x3d961210u},
     0x0000000000000000ull, 0},  // rms 0.383636
    {"notes_48k", true, 0xcec0b4dc771b5828ull,
     {0x3e8d1ed0u, 0x3ea7267du, 0x3e2bddd4u, 0x3ec5ac82u, 0x3e981e31u, 0x3eb50a35u,
      0x3e97e7bcu, 0x3eaf06ebu, 0x3ea9430eu, 0x3ecc13f0u, 0x3f73e70cu, 0x3f7543bau,
      0x3e76582eu, 0x3c2e6da0u, 0xbc1072c2u, 0x3d961210u},
     0x1d56adf1ab68e9c1ull, 9816876},  // rms 0.383636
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
    {"notes_96k", false, 0xea5bbeb3f4fb5cb7ull,
     {0x3eb421b0u, 0x3e24c34eu, 0x3eb50da8u, 0x3e2dda70u, 0x3e65d38eu, 0x3e3c338eu,
      0x3ed7c03eu, 0x3e319a52u, 0x3ee5e78du, 0x3e6c00b3u, 0x3ed5be4eu, 0x3ec39253u,
      0x3f2852ecu, 0x3ec8c84du, 0x3f467106u, 0xbd52b470u},
     0x0000000000000000ull, 0},  // rms 0.371332
    {"notes_96k", true, 0xea5bbeb3f4fb5cb7ull,
     {0x3eb421b0u, 0x3e24c34eu, 0x3eb50da8u, 0x3e2dda70u, 0x3e65d38eu, 0x3e3c338eu,
      0x3ed7c03eu, 0x3e319a52u, 0x3ee5e78du, 0x3e6c00b3u, 0x3ed5be4eu, 0x3ec39253u,
      0x3f2852ecu, 0x3ec8c84du, 0x3f467106u, 0xbd52b470u},
     0x0c3252decea3baaeull, 7241574},  // rms 0.371332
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
