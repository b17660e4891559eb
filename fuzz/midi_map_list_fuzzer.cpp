// "midiMapList" files from outside: every name read is not empty, has no
// trailing white space, CR or NUL, and a list written back one name a line
// reads back to the same names. (A CR ends a line before any LF does, as the
// list has always been read, so a name may start with or hold an LF: such
// a list is not written back here.)

#include "instrument/midi_map_list.h"

#include <cctype>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> names = parseMidiMapNames(std::string(reinterpret_cast<const char*>(data), size));
    std::string written;
    bool oneLineEach = true;
    for (const std::string& name : names) {
        if (name.empty() || std::isspace(static_cast<unsigned char>(name.back())) ||
            name.find('\r') != std::string::npos || name.find('\0') != std::string::npos)
            std::abort();
        oneLineEach &= name.find('\n') == std::string::npos;
        written += name + "\n";
    }
    if (oneLineEach && parseMidiMapNames(written) != names)
        std::abort();
    return 0;
}
