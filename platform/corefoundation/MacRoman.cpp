/*
 * Converts text between Mac Roman and UTF-8 by way of Unicode code points. One table serves both
 * directions: bytes from 0x80 up index it directly, and the way back searches it. Reading UTF-8
 * goes through decodeUtf8, which moves its index forward on good and bad input alike, so the loops
 * built on it end. They differ in how they treat a malformed byte: utf8ToMacRoman replaces it,
 * isValidUtf8 rejects the text and utf8ForDisplay puts a visible mark in its place.
 */
#include "platform/corefoundation/MacRoman.h"

#include <cstdint>

namespace {

// Unicode code points of Mac OS Roman bytes 0x80..0xFF (0xDB is the euro sign
// of the current table).
constexpr char32_t kHighHalf[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // D0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // E8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // F8
};

}  // namespace

// Bits go out in groups of six behind a lead byte that tells the length: U+00E9 becomes C3 A9 and
// U+20AC becomes E2 82 AC. Surrogates and values above 0x10FFFF are not filtered out, so c must be
// a valid code point.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

namespace {

// Decodes one code point at text[i]; advances i. Returns -1 for malformed input
// (one byte consumed).
long decodeUtf8(std::string_view text, size_t& i)
{
    const auto byte = [&](size_t k) { return std::uint8_t(text[k]); };
    const std::uint8_t lead = byte(i);
    int length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
    } else {
        ++i;
        return -1;
    }
    // Tested before the loop, so that a sequence cut off at the end of the text is not read past
    // it.
    if (i + length > text.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Smallest code point allowed for each length. C0 80 decodes to 0, below the 0x80 that two
    // bytes must reach, so this overlong form is refused.
    static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += length;
    return long(c);
}

}  // namespace

std::string macRomanToUtf8(std::string_view macRoman)
{
    std::string out;
    out.reserve(macRoman.size());
    for (char ch : macRoman) {
        const std::uint8_t b = std::uint8_t(ch);
        // The byte 0x8E, for example, takes entry 14 and gives U+00E9.
        appendUtf8(out, b < 0x80 ? char32_t(b) : kHighHalf[b - 0x80]);
    }
    return out;
}

bool utf8ToMacRoman(std::string_view utf8, std::string& out, char replacement)
{
    out.clear();
    bool exact = true;
    size_t i = 0;
    while (i < utf8.size()) {
        const long c = decodeUtf8(utf8, i);
        if (c >= 0 && c < 0x80) {
            out += char(c);
            continue;
        }
        // Zero can stand for "not found" because a match lies between 0x80 and 0xFF: U+20AC is
        // found at k = 91 and gives 0xDB.
        char mapped = 0;
        if (c >= 0) {
            for (int k = 0; k < 128; ++k) {
                if (kHighHalf[k] == char32_t(c)) {
                    mapped = char(0x80 + k);
                    break;
                }
            }
        }
        if (mapped) {
            out += mapped;
        } else {
            // The output is completed even when inexact, with one replacement for each malformed
            // byte or unmapped character.
            out += replacement;
            exact = false;
        }
    }
    return exact;
}

bool isValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size())
        if (decodeUtf8(text, i) < 0)
            return false;
    return true;
}

std::string utf8ForDisplay(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t start = i;
        // decodeUtf8 moves i, so start keeps where the character began and a good one is copied
        // unchanged. The bytes 61 FF 62 come out as "a", U+FFFD, "b".
        if (decodeUtf8(bytes, i) < 0)
            appendUtf8(out, 0xFFFD);
        else
            out.append(bytes.substr(start, i - start));
    }
    return out;
}
