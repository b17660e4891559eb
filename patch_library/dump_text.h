#pragma once

// Reading helpers of the dump format (internal to the patch library).

#include "text_helpers.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

inline constexpr std::string_view kDumpHeader = "Sorvelin Mk7 Version 1.0 Dump\n";

// A read-only dump text. Lines end as advance_to_eol ends them; markers are
// only recognised at the start of a line, and closing markers only as whole
// lines, so a name that merely begins like another cannot close a dump.
class DumpText {
public:
    explicit DumpText(std::string_view text) : text_(text), lines_(text) {}

    std::string_view text() const { return text_; }
    std::size_t size() const { return text_.size(); }

    // Terminator of the line starting at `from` (size() when it has none).
    std::size_t lineEnd(std::size_t from) { return lines_.lineEnd(from); }
    // Start of the line after the one at `from`, or size().
    std::size_t nextLine(std::size_t from);
    std::string_view line(std::size_t from) { return text_.substr(from, lineEnd(from) - from); }

    // First line start at or after `from` that begins with `prefix`.
    std::size_t findLineStartingWith(std::size_t from, std::string_view prefix) const;
    // First line at or after `from` that is exactly `whole`.
    std::size_t findWholeLine(std::size_t from, std::string_view whole) const;

    // A dump opening a nested dump: its name and the body up to its closing
    // line. Found when both markers are there.
    struct Nested {
        std::string name;
        std::string_view body;
        std::size_t after = 0;  // start of the line after the closing line
    };
    // Looks for "<opening><name>" from `from` and its closing "<closing><name>".
    bool findNested(std::size_t from, std::string_view opening, std::string_view closing,
                    Nested& found);

private:
    bool isLineStart(std::size_t position) const;
    std::string_view text_;
    LineSplitter lines_;
};

// Makes names unique against a list as "%s %d" with the first free number
// from 1; remembers every name it gave.
class UniqueNamer {
public:
    explicit UniqueNamer(const std::vector<std::string>& existing)
        : taken_(existing.begin(), existing.end())
    {
    }
    std::string take(const std::string& name);

private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, long long> nextSuffix_;
};

// Marker lines with a name: names are kept to one line.
std::string markerLine(std::string_view marker, std::string_view name);
