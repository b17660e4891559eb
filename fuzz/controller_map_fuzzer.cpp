// ".mmap" files from outside: a file is either refused or loaded, and a
// loaded map writes a file that loads back to the same map.

#include "DSP/controller_map.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    midi_map map;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!map.load_controller_map_from_text(text))
        return 0;
    for (const controller_map& record : map.maps)
        if (record.sources & SOURCE_CONTROLLER && !controller_map_is_valid(record))
            std::abort();
    std::string written = map.controller_map_text();
    midi_map reread;
    if (!reread.load_controller_map_from_text(written) || reread.controller_map_text() != written) {
        std::fprintf(stderr, "map file not stable:\n%s", written.c_str());
        std::abort();
    }
    return 0;
}
