#pragma once

// Mac OS Roman <-> UTF-8, the conversion every text boundary of the panel
// needs (menus, text fields, drawn labels are Mac Roman C strings).

#include <string>
#include <string_view>

// Every Mac Roman byte has a Unicode form, so this never fails.
std::string macRomanToUtf8(std::string_view macRoman);

// Characters without a Mac Roman form become `replacement`; malformed UTF-8
// bytes too. Returns false when anything was replaced.
bool utf8ToMacRoman(std::string_view utf8, std::string& out, char replacement = '?');

// Appends code point c (at most 0x10FFFF) as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// `bytes` as UTF-8 for showing (a path is any bytes): each malformed byte
// becomes U+FFFD; well-formed text comes back unchanged.
std::string utf8ForDisplay(std::string_view bytes);
