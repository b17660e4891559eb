/*
 * Parses, splits and hashes the small texts a patch library reads and writes. splitListNames walks
 * a text with LineSplitter and trims each piece, and listLine writes a name so that this reading
 * gives it back as one entry. scanRecord steps through pattern and text together and hands each
 * conversion to ScanOne, which picks the parser from the target's type.
 */
#include "text_helpers.h"

#include "DSP/controller_map_text.h"

#include <cctype>
#include <cstring>

std::string trim(std::string_view text)
{
    std::size_t first = 0;
    while (first < text.size() && ukt_text::is_blank(text[first]))
        ++first;
    std::size_t last = text.size();
    while (last > first && ukt_text::is_blank(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

char* advance_to_eol(char* line)
{
    if (!line)
        return nullptr;
    char* end = std::strchr(line, '\r');
    if (!end)
        end = std::strchr(line, '\n');
    if (!end)
        return nullptr;
    *end = '\0';
    return end + 1;
}

std::size_t LineSplitter::lineEnd(std::size_t from)
{
    if (from >= text_.size())
        return text_.size();
    // The remembered CR serves a later start only while it is not behind it. In "a\rb\n" the
    // search from 0 finds 1; from 2 that CR has passed, so a new search finds none and the LF at 3
    // ends the line. A remembered npos holds for later starts too, which spares LF texts a full
    // search per line.
    bool cached = searchedFrom_ != std::string_view::npos && searchedFrom_ <= from &&
                  (nextCR_ == std::string_view::npos || nextCR_ >= from);
    if (!cached) {
        searchedFrom_ = from;
        nextCR_ = text_.find('\r', from);
    }
    if (nextCR_ != std::string_view::npos)
        return nextCR_;
    std::size_t lf = text_.find('\n', from);
    return lf == std::string_view::npos ? text_.size() : lf;
}

namespace {

// Leaves `out` untouched when no character follows the blanks; `p` has then still moved past them.
bool scanString(const char*& p, std::size_t width, std::string& out)
{
    p = ukt_text::skip_blanks(p);
    const char* start = p;
    while (*p && !ukt_text::is_blank(*p) && std::size_t(p - start) < width)
        ++p;
    if (p == start)
        return false;
    out.assign(start, p);
    return true;
}

struct ScanOne {
    // A reference to scanRecord's cursor, so each conversion leaves it where the next one must
    // start.
    const char*& p;
    std::size_t width;
    bool operator()(std::int32_t* v) const { return ukt_text::parse_int32(p, *v); }
    bool operator()(std::int64_t* v) const
    {
        long long wide = 0;
        if (!ukt_text::parse_int(p, wide))
            return false;
        *v = wide;
        return true;
    }
    bool operator()(float* v) const { return ukt_text::parse_real(p, *v); }
    bool operator()(double* v) const { return ukt_text::parse_real(p, *v); }
    bool operator()(std::string* v) const { return scanString(p, width, *v); }
};

}  // namespace

int scanRecord(const char* text, std::string_view pattern, std::initializer_list<ScanTarget> targets)
{
    const char* p = text;
    auto target = targets.begin();
    int assigned = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (ukt_text::is_blank(c)) {
            p = ukt_text::skip_blanks(p);
        } else if (c != '%') {
            if (*p != c)
                return assigned;
            ++p;
        } else {
            std::size_t width = 0;
            // Steps from '%' over the digits: "%4s" gives width 4 and leaves i on 's'. The letter
            // itself is not examined; the outer loop's ++i passes it.
            while (++i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i])))
                width = width * 10 + std::size_t(pattern[i] - '0');
            while (i < pattern.size() && pattern[i] == 'l')
                ++i;
            if (target == targets.end())
                return assigned;
            if (!std::visit(ScanOne{p, width ? width : std::string::npos}, *target++))
                return assigned;
            ++assigned;
        }
    }
    return assigned;
}

std::string singleLine(std::string_view name)
{
    std::string line(name);
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return line;
}

std::vector<std::string> splitListNames(std::string_view text)
{
    std::vector<std::string> names;
    text = text.substr(0, text.find('\0'));
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);  // a text editor's byte-order mark
    LineSplitter lines(text);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = lines.lineEnd(start);
        std::string name = trim(text.substr(start, end - start));
        if (!name.empty())
            names.push_back(std::move(name));
        // When the last line has no terminator, end is the text's size and this start ends the
        // loop.
        start = end + 1;
    }
    return names;
}

std::string listLine(std::string_view name)
{
    // Line ends and NULs become blanks before the trim, so a name made only of them ends up empty
    // and gets the substitute.
    std::string line = trim(singleLine(name));
    if (line.empty())
        line = "Untitled";
    line += '\n';
    return line;
}

std::uint64_t textHash(std::string_view text)
{
    // MurmurHash64A: eight bytes a step (the library read hashes every patch
    // file and every patch text it makes).
    constexpr std::uint64_t m = 0xc6a4a7935bd1e995ull;
    constexpr int r = 47;
    // The length goes into the seed, so "a" and "a" followed by a NUL start from different values
    // although their tail words are equal.
    std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ (std::uint64_t(text.size()) * m);
    const char* p = text.data();
    std::size_t words = text.size() / 8;
    for (std::size_t i = 0; i < words; ++i, p += 8) {
        std::uint64_t k;
        std::memcpy(&k, p, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        hash ^= k;
        hash *= m;
    }
    std::size_t rest = text.size() % 8;
    if (rest) {
        std::uint64_t k = 0;
        // Packs the last one to seven bytes with the first lowest: of 11 bytes, three remain and
        // are shifted by 0, 8 and 16.
        for (std::size_t i = 0; i < rest; ++i)
            k |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
        hash ^= k;
        hash *= m;
    }
    hash ^= hash >> r;
    hash *= m;
    hash ^= hash >> r;
    return hash;
}
