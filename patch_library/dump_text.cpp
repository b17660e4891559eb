/*
 * Finds marker lines in a dump, cuts out nested dumps by name, and builds unique names and marker
 * lines. findNested reads the name after an opening marker and then searches for the closing
 * marker with that same name. Bodies are views into the dump's own text, so that text must outlive
 * them.
 */
#include "dump_text.h"

std::size_t DumpText::nextLine(std::size_t from)
{
    std::size_t end = lineEnd(from);
    // A last line without a terminator ends at size(), so the result stays there instead of
    // stepping past the text.
    return end < text_.size() ? end + 1 : text_.size();
}

bool DumpText::isLineStart(std::size_t position) const
{
    return position == 0 || text_[position - 1] == '\n' || text_[position - 1] == '\r';
}

std::size_t DumpText::findLineStartingWith(std::size_t from, std::string_view prefix) const
{
    // A match in mid-line is skipped and the search resumes one character further on.
    for (std::size_t at = text_.find(prefix, from); at != std::string_view::npos;
         at = text_.find(prefix, at + 1)) {
        if (isLineStart(at))
            return at;
    }
    return std::string_view::npos;
}

std::size_t DumpText::findWholeLine(std::size_t from, std::string_view whole) const
{
    for (std::size_t at = findLineStartingWith(from, whole); at != std::string_view::npos;
         at = findLineStartingWith(at + 1, whole)) {
        // For "End A", a line "End AB" is passed over because 'B' follows the match.
        std::size_t end = at + whole.size();
        if (end == text_.size() || text_[end] == '\n' || text_[end] == '\r')
            return at;
    }
    return std::string_view::npos;
}

bool DumpText::findNested(std::size_t from, std::string_view opening, std::string_view closing,
                          Nested& found)
{
    std::size_t open = findLineStartingWith(from, opening);
    if (open == std::string_view::npos)
        return false;
    std::size_t nameEnd = lineEnd(open);
    if (nameEnd >= text_.size())
        return false;
    std::string name(text_.substr(open + opening.size(), nameEnd - open - opening.size()));
    std::size_t bodyStart = nameEnd + 1;
    // The name is part of the closing line, so the closing line of a differently named inner dump
    // does not end this body.
    std::string closingLine(closing);
    closingLine += name;
    std::size_t close = findWholeLine(bodyStart, closingLine);
    if (close == std::string_view::npos)
        return false;
    // The body ends before the line break that precedes the closing line.
    std::size_t bodyEnd = close > bodyStart ? close - 1 : bodyStart;
    found.name = std::move(name);
    found.body = text_.substr(bodyStart, bodyEnd - bodyStart);
    found.after = nextLine(close);
    return true;
}

std::string UniqueNamer::take(const std::string& name)
{
    std::string unique = name;
    if (taken_.count(unique)) {
        // With "A" and "A 1" taken, the counter tries 1, then 2, and gives "A 2". It is kept per
        // requested name, so the next call for "A" starts at 3.
        long long& suffix = nextSuffix_[name];
        do {
            unique = name + " " + std::to_string(++suffix);
        } while (taken_.count(unique));
    }
    taken_.insert(unique);
    return unique;
}

std::string markerLine(std::string_view marker, std::string_view name)
{
    std::string line(marker);
    line += singleLine(name);
    line += '\n';
    return line;
}
