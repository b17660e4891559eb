#pragma once

// The names a shared library exports: the defined global and weak symbols
// of its dynamic symbol table (64-bit ELF), read from the file itself.

#include <elf.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

inline bool readExportedSymbols(const std::string& path, std::set<std::string>& names)
{
    // One read: a sanitizer build's plug-in is some 80 MB, which a
    // character-by-character copy takes half a minute over.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    std::vector<char> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return false;
    if (bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64)
        return false;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    auto section = [&](std::size_t i) {
        Elf64_Shdr s{};
        const std::size_t at = header.e_shoff + i * header.e_shentsize;
        if (at + sizeof s <= bytes.size())
            std::memcpy(&s, bytes.data() + at, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Elf64_Sym))
            continue;
        const Elf64_Shdr strings = section(symbols.sh_link);
        if (symbols.sh_offset + symbols.sh_size > bytes.size() ||
            strings.sh_offset + strings.sh_size > bytes.size())
            return false;
        for (std::size_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, bytes.data() + symbols.sh_offset + k * sizeof symbol, sizeof symbol);
            const int binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size ||
                (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE))
                continue;
            names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
        }
        return true;
    }
    return false;
}
