// "midiMapList" files from outside: every name read is one line's text, not
// empty and without trailing white space, and a list written back one name a
// line reads back to the same names.

#include "instrument/midi_map_list.h"

#include <cctype>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> names = parseMidiMapNames(std::string(reinterpret_cast<const char*>(data), size));
    std::string written;
    for (const std::string& name : names) {
        if (name.empty() || std::isspace(static_cast<unsigned char>(name.back())) ||
            name.find_first_of("\r\n") != std::string::npos || name.find('\0') != std::string::npos)
            std::abort();
        written += name + "\n";
    }
    if (parseMidiMapNames(written) != names)
        std::abort();
    return 0;
}
