// Patch text from outside (saved states, patch files, dump bodies): reading
// must never fail, and what was written once must read back to the same text.

#include "patch_library/patch.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QYXUKTMk7Patch patch("0", "fuzz", "/nonexistent", '/', reinterpret_cast<const char*>(data), size);
    std::string first = patch.createPatchText();

    QYXUKTMk7Patch again("0", patch.patchName, "/nonexistent", '/', first.data(), first.size());
    std::string second = again.createPatchText();
    if (second != first) {
        std::fprintf(stderr, "patch text not stable:\n--- first\n%s--- second\n%s", first.c_str(),
                     second.c_str());
        std::abort();
    }
    return 0;
}
