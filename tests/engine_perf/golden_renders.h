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
    {"notes_48k", false, 0xbb92abbf645b051bull,
     {0x3e8c35a3u, 0x3e9fd1c2u, 0x3e2d6b00u, 0x3ec3f54eu, 0x3e8ece6du, 0x3eabc324u,
      0x3e9a3b90u, 0x3eaa75a9u, 0x3eabc3d4u, 0x3ecb6e29u, 0x3eea4f10u, 0x3f3ace57u,
      0x3e49c997u, 0x3de93e4fu, 0xbdea8ba4u, 0x3aadfd60u},
     0x0000000000000000ull, 0},  // rms 0.377887
    {"notes_48k", true, 0xbb92abbf645b051bull,
     {0x3e8c35a3u, 0x3e9fd1c2u, 0x3e2d6b00u, 0x3ec3f54eu, 0x3e8ece6du, 0x3eabc324u,
      0x3e9a3b90u, 0x3eaa75a9u, 0x3eabc3d4u, 0x3ecb6e29u, 0x3eea4f10u, 0x3f3ace57u,
      0x3e49c997u, 0x3de93e4fu, 0xbdea8ba4u, 0x3aadfd60u},
     0x0c7cc66a7ed4c5c3ull, 9816875},  // rms 0.377887
    {"cords_48k", false, 0x67e15ee56209b56cull,
     {0x3e3a004fu, 0x3ecd95a4u, 0x3e061051u, 0x3ed49221u, 0x3eda6f0bu, 0x3e947899u,
      0x3ed2819eu, 0x3f16059du, 0x3fc8a02eu, 0x3f4ee3a6u, 0xbd120ebcu, 0xbe955a80u,
      0x3d2c1f29u, 0x3cbbf655u, 0x3be91b25u, 0x3ba4b724u},
     0x0000000000000000ull, 0},  // rms 0.463977
    {"cords_48k", true, 0x67e15ee56209b56cull,
     {0x3e3a004fu, 0x3ecd95a4u, 0x3e061051u, 0x3ed49221u, 0x3eda6f0bu, 0x3e947899u,
      0x3ed2819eu, 0x3f16059du, 0x3fc8a02eu, 0x3f4ee3a6u, 0xbd120ebcu, 0xbe955a80u,
      0x3d2c1f29u, 0x3cbbf655u, 0x3be91b25u, 0x3ba4b724u},
     0x61882edd626b46d4ull, 11402516},  // rms 0.463977
    {"modulation_44k1", false, 0x96b1eee23e2882d7ull,
     {0x3e876006u, 0x3e3ba0ebu, 0x3e6f8bb2u, 0x3f05d9aeu, 0x3f228046u, 0x3f06aad9u,
      0x3ebacc7au, 0x3f5aececu, 0x3f6c5912u, 0x3f242252u, 0x3eaad740u, 0xbed03a58u,
      0x3f8ac68cu, 0x3ec957b5u, 0xbd170358u, 0x3eae82e8u},
     0x0000000000000000ull, 0},  // rms 0.533748
    {"modulation_44k1", true, 0x96b1eee23e2882d7ull,
     {0x3e876006u, 0x3e3ba0ebu, 0x3e6f8bb2u, 0x3f05d9aeu, 0x3f228046u, 0x3f06aad9u,
      0x3ebacc7au, 0x3f5aececu, 0x3f6c5912u, 0x3f242252u, 0x3eaad740u, 0xbed03a58u,
      0x3f8ac68cu, 0x3ec957b5u, 0xbd170358u, 0x3eae82e8u},
     0xd608a6f00730957dull, 10278620},  // rms 0.533748
    {"notes_96k", false, 0xfdd6bb9d11195ce9ull,
     {0x3ea515e2u, 0x3e125586u, 0x3eb10980u, 0x3e248b7fu, 0x3e58143au, 0x3e34c956u,
      0x3ed0822cu, 0x3e262f34u, 0x3ee312fau, 0x3e615b58u, 0x3ec90bdbu, 0x3ebaee62u,
      0x3f247b92u, 0x3ec89842u, 0x3e645deeu, 0x3d5043aeu},
     0x0000000000000000ull, 0},  // rms 0.349349
    {"notes_96k", true, 0xfdd6bb9d11195ce9ull,
     {0x3ea515e2u, 0x3e125586u, 0x3eb10980u, 0x3e248b7fu, 0x3e58143au, 0x3e34c956u,
      0x3ed0822cu, 0x3e262f34u, 0x3ee312fau, 0x3e615b58u, 0x3ec90bdbu, 0x3ebaee62u,
      0x3f247b92u, 0x3ec89842u, 0x3e645deeu, 0x3d5043aeu},
     0xf4f0369ce1f827a4ull, 7241579},  // rms 0.349349
    {"cords_96k", false, 0xeabb7880e30faedfull,
     {0x3e97da68u, 0x3d5c7532u, 0x3e490ac4u, 0x3de9f279u, 0x3ebb4413u, 0x3d613004u,
      0x3ecaede7u, 0x3df6ec46u, 0x3fa203ceu, 0xbe3b1f64u, 0x3ea77bd0u, 0x3ebb2436u,
      0x3ea82b63u, 0xbe1aef32u, 0x3d079f70u, 0x3cf9d448u},
     0x0000000000000000ull, 0},  // rms 0.453899
    {"cords_96k", true, 0xeabb7880e30faedfull,
     {0x3e97da68u, 0x3d5c7532u, 0x3e490ac4u, 0x3de9f279u, 0x3ebb4413u, 0x3d613004u,
      0x3ecaede7u, 0x3df6ec46u, 0x3fa203ceu, 0xbe3b1f64u, 0x3ea77bd0u, 0x3ebb2436u,
      0x3ea82b63u, 0xbe1aef32u, 0x3d079f70u, 0x3cf9d448u},
     0x2ab8718023ccd3b2ull, 12536442},  // rms 0.453899
};

}  // namespace render_golden
