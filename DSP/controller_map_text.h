#pragma once

// Number text for the instrument's files (controller maps, patch text).
// printf/strtod follow the process locale, which a host may set to one with
// a decimal comma; these helpers always use '.' so files stay portable.

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace ukt_text {

inline void append_int(std::string& out, long long value)
{
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// As printf "%.<decimals>f" in the C locale.
inline void append_fixed(std::string& out, double value, int decimals)
{
    if (!std::isfinite(value)) {
        out += std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
        return;
    }
    // A double has at most 309 integer digits; the decimals come on top. The
    // usual widths format on the stack: a patch text writes dozens of these.
    constexpr int kStackDecimals = 64;
    if (decimals >= 0 && decimals <= kStackDecimals) {
        char buffer[330 + kStackDecimals];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
        out.append(buffer, result.ptr);
        return;
    }
    std::string buffer(static_cast<std::size_t>(330 + decimals), '\0');
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                std::chars_format::fixed, decimals);
    out.append(buffer.data(), result.ptr);
}

// isspace in the C locale, whatever locale the host set: blank, tab, LF, VT,
// FF, CR. Inline, as the readers ask it for every character.
constexpr bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

inline const char* skip_blanks(const char* p)
{
    while (*p && is_blank(*p))
        ++p;
    return p;
}

// As scanf "%d"/"%ld": white space, an optional sign, decimal digits. Values
// beyond the range of long long are clamped. On failure p is unchanged.
inline bool parse_int(const char*& p, long long& value)
{
    const char* q = skip_blanks(p);
    bool negative = false;
    if (*q == '+' || *q == '-')
        negative = *q++ == '-';
    if (!is_digit(*q))
        return false;
    unsigned long long magnitude = 0;
    bool overflow = false;
    constexpr unsigned long long limit = std::numeric_limits<unsigned long long>::max() / 10;
    for (; is_digit(*q); ++q) {
        if (magnitude > limit)
            overflow = true;
        else
            magnitude = magnitude * 10 + unsigned(*q - '0');
    }
    constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    if (overflow || magnitude > max)
        value = negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    else
        value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    p = q;
    return true;
}

// parse_int clamped to a 32-bit int.
inline bool parse_int32(const char*& p, std::int32_t& value)
{
    long long wide = 0;
    if (!parse_int(p, wide))
        return false;
    if (wide > std::numeric_limits<std::int32_t>::max())
        wide = std::numeric_limits<std::int32_t>::max();
    if (wide < std::numeric_limits<std::int32_t>::min())
        wide = std::numeric_limits<std::int32_t>::min();
    value = static_cast<std::int32_t>(wide);
    return true;
}

// As scanf "%f"/"%lf" for decimal numbers, but only finite values count as
// read: "nan", "inf" and numbers beyond the type's range fail. On failure p
// is unchanged.
template <typename Real>
bool parse_real(const char*& p, Real& value)
{
    const char* q = skip_blanks(p);
    bool negative = false;
    if (*q == '+' || *q == '-')
        negative = *q++ == '-';
    if (*q == '+' || *q == '-')
        return false;
    // The patch text writes 40 decimals, mostly trailing zeros, and that many
    // digits send from_chars down its slow path. Zeros at the end of a
    // fraction do not change the value, so they are left out of the parse,
    // and such a number's end is known without measuring the rest of the line.
    const char* d = q;
    while (is_digit(*d))
        ++d;
    const char* end = nullptr;  // where a plain decimal number ends
    const char* stop = nullptr;
    if (*d == '.') {
        const char* fraction = d + 1;
        const char* kept = fraction + 1;
        const char* e = fraction;
        for (; is_digit(*e); ++e)
            if (*e != '0')
                kept = e + 1;
        if (*e != 'e' && *e != 'E') {
            end = e;
            stop = kept < e ? kept : e;
        }
    }
    if (!end)
        end = stop = q + std::strlen(q);  // from_chars stops where the number does
    Real parsed = 0;
    auto result = std::from_chars(q, stop, parsed, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(parsed))
        return false;
    value = negative ? -parsed : parsed;
    p = result.ptr == stop ? end : result.ptr;
    return true;
}

}  // namespace ukt_text
