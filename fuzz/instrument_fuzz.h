// Shared by the targets that drive a whole instrument: a data folder of its
// own for the run (the instrument installs its factory files there).
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <stdlib.h>

namespace fuzz_instrument {

inline const std::string& dataFolder()
{
    // On the heap: the handler that removes it runs after static destructors.
    static const std::string& folder = *[] {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvelin-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        auto* made = new std::string(pattern + "/");
        ::setenv("SORVELIN_DATA_DIR", made->c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dataFolder(), ignored);
        });
        return made;
    }();
    return folder;
}

// A sample the host may take: a number, within the output's ceiling.
inline bool playable(float sample, float ceiling)
{
    return std::isfinite(sample) && std::fabs(sample) <= ceiling;
}

}  // namespace fuzz_instrument
