#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A copy of the text without leading and trailing white space (C locale).
std::string trim(std::string_view text);

// Ends the current line of a NUL-terminated, writable text in place and
// returns the start of the next line, or null when the text has no further
// line end. A line ends at the first CR in the whole rest of the text, and
// only when there is none at the first LF; so CR, LF and CRLF texts all split
// (in CRLF text each later line starts with its LF).
char* advance_to_eol(char* line);

// advance_to_eol's rule over a read-only text, in linear time overall: the
// position of the first CR ahead is remembered instead of searched per line.
class LineSplitter {
public:
    explicit LineSplitter(std::string_view text) : text_(text) {}

    // Position of the terminator of the line starting at `from`, or the end
    // of the text when the line has none.
    std::size_t lineEnd(std::size_t from);
    std::string_view text() const { return text_; }

private:
    std::string_view text_;
    std::size_t searchedFrom_ = std::string_view::npos;  // where nextCR_ was searched from
    std::size_t nextCR_ = std::string_view::npos;
};

// Targets of scanRecord, one per conversion of the pattern.
using ScanTarget = std::variant<std::int32_t*, std::int64_t*, float*, double*, std::string*>;

// Reads `text` as scanf would with `pattern` ("%d", "%ld", "%f", "%lf",
// "%4s", "%s"; a blank matches any white space; other characters match
// themselves), stopping at the first mismatch. Returns how many targets were
// assigned. Numbers are read in the C locale; integers beyond their type are
// clamped and non-finite reals do not count as read.
int scanRecord(const char* text, std::string_view pattern, std::initializer_list<ScanTarget> targets);

// Replaces CR, LF and NUL by blanks, so a name stays one line of a list file,
// a patch text record or a dump marker.
std::string singleLine(std::string_view name);

// The names of a list file: lines split as advance_to_eol splits them,
// trimmed, empty ones skipped.
std::vector<std::string> splitListNames(std::string_view text);

// One line of a list file for `name`. A blank name would be skipped when the
// list is read and shift every later name onto the wrong folder or file, so
// it is written as "Untitled".
std::string listLine(std::string_view name);

// A 64-bit hash of a text, to tell whether a file changed. Kept in memory
// only and compared within one process, so the function may change.
std::uint64_t textHash(std::string_view text);
