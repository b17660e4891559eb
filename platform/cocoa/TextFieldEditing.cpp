/*
 * Turns typed text, editing keys and forwarded VST keys into changes of a text, its cursor and its
 * selection anchor. A host key is first translated into a TextEditKey; applyTextEditKey then
 * changes the caller's state in place and reports whether the field used the key. Offsets count
 * bytes, so movement goes through previousCharacter and nextCharacter, which step over whole UTF-8
 * sequences. Typing and deleting both erase the span between anchor and cursor. No state is kept
 * here between calls.
 */
#include "platform/cocoa/TextFieldEditing.h"

#include <algorithm>

namespace {

// A UTF-8 continuation byte has the top bits 10: 0xA9, the second byte of é, matches, while ASCII
// and lead bytes do not.
bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Start of the logical line holding offset, and its end (the line break or
// the text's end). Typing breaks lines with '\n'; texts set by the program
// (patch notes) break them with '\r'.
std::size_t lineStart(const std::string& t, std::size_t offset)
{
    // The search starts before offset, so a cursor standing on a break belongs to the line which
    // that break ends: in "ab\ncd" offset 2 gives 0 and offset 3 gives 3. At offset 0 the
    // subtraction would wrap around.
    const std::size_t nl = offset == 0 ? std::string::npos : t.find_last_of(kLineBreaks, offset - 1);
    return nl == std::string::npos ? 0 : nl + 1;
}

std::size_t lineEnd(const std::string& t, std::size_t offset)
{
    const std::size_t nl = t.find_first_of(kLineBreaks, offset);
    return nl == std::string::npos ? t.size() : nl;
}

std::size_t charactersBetween(const std::string& t, std::size_t from, std::size_t to)
{
    std::size_t n = 0;
    for (std::size_t i = from; i < to; i = nextCharacter(t, i))
        ++n;
    return n;
}

// Stops at limit when the line has fewer than count characters, which clamps a column to a shorter
// line.
std::size_t advanceCharacters(const std::string& t, std::size_t from, std::size_t count,
                              std::size_t limit)
{
    std::size_t i = from;
    while (count-- > 0 && i < limit)
        i = nextCharacter(t, i);
    return std::min(i, limit);
}

// What typed text may put into a field: printable characters (and new lines
// in a multi-line field), cut at a character boundary to fit `room` bytes.
std::string insertable(std::string_view typed, bool multiLine, std::size_t room)
{
    std::string out;
    std::size_t i = 0;
    while (i < typed.size()) {
        const std::size_t next = nextCharacter(typed, i);
        const std::string_view ch = typed.substr(i, next - i);
        i = next;
        // Unsigned, because a byte of 0x80 or more would be negative in a signed char and be
        // dropped as a control character below.
        const unsigned char first = static_cast<unsigned char>(ch[0]);
        if (first == '\r' || first == '\n') {
            if (!multiLine)
                continue;
            if (out.size() + 1 > room)
                break;
            out += '\n';
            continue;
        }
        if (first < 0x20 || first == 0x7F)
            continue;
        // Stops instead of skipping, so no later, shorter character slips in after a gap and no
        // sequence is split.
        if (out.size() + ch.size() > room)
            break;
        out.append(ch);
    }
    return out;
}

void eraseSelection(TextEditState& s)
{
    const std::size_t a = s.selectionStart(), b = s.selectionEnd();
    s.text.erase(a, b - a);
    s.cursor = s.anchor = a;
}

}  // namespace

std::size_t previousCharacter(std::string_view text, std::size_t offset)
{
    if (offset == 0)
        return 0;
    offset = std::min(offset, text.size());
    std::size_t i = offset - 1;
    // Walks back to the lead byte: from offset 2, the end of a lone é, this reaches 0.
    while (i > 0 && isContinuation(static_cast<unsigned char>(text[i])))
        --i;
    return i;
}

// Moves at least one byte forward while offset is inside the text, so loops built on it end even
// on malformed UTF-8.
std::size_t nextCharacter(std::string_view text, std::size_t offset)
{
    if (offset >= text.size())
        return text.size();
    std::size_t i = offset + 1;
    while (i < text.size() && isContinuation(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}

void TextEditState::reset(std::string utf8)
{
    text = std::move(utf8);
    // The size comes from text, since utf8 has been moved from.
    cursor = anchor = text.size();
}

void TextEditState::moveTo(std::size_t offset, bool extend)
{
    offset = std::min(offset, text.size());
    while (offset > 0 && offset < text.size() && isContinuation(static_cast<unsigned char>(text[offset])))
        --offset;
    cursor = offset;
    if (!extend)
        anchor = offset;
}

bool applyTextEditKey(TextEditState& s, const TextEditKey& key, bool multiLine, std::size_t maxBytes)
{
    // The caller supplies these offsets, and std::string's erase and insert throw when the
    // position lies past the end.
    s.cursor = std::min(s.cursor, s.text.size());
    s.anchor = std::min(s.anchor, s.text.size());
    switch (key.special) {
    case TextEditKey::kNone: {
        // The selection will be replaced, so its bytes count as free: 4999 bytes with 10 selected
        // leave room for 10 under the default limit. The comparison keeps the unsigned subtraction
        // from wrapping when the text is already over the limit.
        const std::size_t kept = s.text.size() - (s.selectionEnd() - s.selectionStart());
        const std::string add = insertable(key.text, multiLine, maxBytes > kept ? maxBytes - kept : 0);
        if (add.empty())
            return true;  // nothing printable or no room: still the field's key, no change
        // Erased only once there is something to insert, so a rejected key leaves the selection
        // alone; the cursor now stands where the selection began.
        eraseSelection(s);
        s.text.insert(s.cursor, add);
        s.cursor = s.anchor = s.cursor + add.size();
        return true;
    }
    case TextEditKey::kReturn:
        if (!multiLine)
            return false;
        return applyTextEditKey(s, TextEditKey{TextEditKey::kNone, "\n", false}, true, maxBytes);
    case TextEditKey::kBackspace:
        // Without a selection, the character before the cursor becomes one. At the start of the
        // text the span is empty and nothing is erased, yet the key is still consumed.
        if (!s.hasSelection())
            s.anchor = previousCharacter(s.text, s.cursor);
        eraseSelection(s);
        return true;
    case TextEditKey::kDelete:
        if (!s.hasSelection())
            s.anchor = nextCharacter(s.text, s.cursor);
        eraseSelection(s);
        return true;
    case TextEditKey::kLeft:
        if (s.hasSelection() && !key.shift)
            s.moveTo(s.selectionStart(), false);
        else
            s.moveTo(previousCharacter(s.text, s.cursor), key.shift);
        return true;
    case TextEditKey::kRight:
        if (s.hasSelection() && !key.shift)
            s.moveTo(s.selectionEnd(), false);
        else
            s.moveTo(nextCharacter(s.text, s.cursor), key.shift);
        return true;
    case TextEditKey::kHome:
        s.moveTo(multiLine ? lineStart(s.text, s.cursor) : 0, key.shift);
        return true;
    case TextEditKey::kEnd:
        s.moveTo(multiLine ? lineEnd(s.text, s.cursor) : s.text.size(), key.shift);
        return true;
    case TextEditKey::kUp:
    case TextEditKey::kDown: {
        if (!multiLine)
            return false;
        const std::size_t start = lineStart(s.text, s.cursor);
        // The column counts characters, not bytes, and is measured afresh for each key. In
        // "abcd\nef\nghij", Down from offset 4 (column 4) stops at 7, the end of "ef"; a second
        // Down starts from column 2 and lands at 10.
        const std::size_t column = charactersBetween(s.text, start, s.cursor);
        if (key.special == TextEditKey::kUp) {
            if (start == 0) {
                s.moveTo(0, key.shift);
                return true;
            }
            // start - 1 is the break that ends the previous line, so it serves both to find that
            // line and to limit the column.
            const std::size_t prevStart = lineStart(s.text, start - 1);
            s.moveTo(advanceCharacters(s.text, prevStart, column, start - 1), key.shift);
        } else {
            const std::size_t end = lineEnd(s.text, s.cursor);
            if (end == s.text.size()) {
                s.moveTo(end, key.shift);
                return true;
            }
            s.moveTo(advanceCharacters(s.text, end + 1, column, lineEnd(s.text, end + 1)), key.shift);
        }
        return true;
    }
    case TextEditKey::kSelectAll:
        s.anchor = 0;
        s.cursor = s.text.size();
        return true;
    case TextEditKey::kTab:
    case TextEditKey::kEscape:
        return false;
    }
    return false;
}

bool textEditKeyFromVst(int character, unsigned char virtualKey, unsigned char modifiers,
                        TextEditKey& out)
{
    out = TextEditKey{};
    out.shift = (modifiers & kVstModifierShift) != 0;
    switch (virtualKey) {
    case kVstKeyBack:
        out.special = TextEditKey::kBackspace;
        return true;
    case kVstKeyTab:
        out.special = TextEditKey::kTab;
        return true;
    case kVstKeyReturn:
    case kVstKeyEnter:
        out.special = TextEditKey::kReturn;
        return true;
    case kVstKeyEscape:
        out.special = TextEditKey::kEscape;
        return true;
    case kVstKeySpace:
        out.text = " ";
        return true;
    case kVstKeyEnd:
        out.special = TextEditKey::kEnd;
        return true;
    case kVstKeyHome:
        out.special = TextEditKey::kHome;
        return true;
    case kVstKeyLeft:
        out.special = TextEditKey::kLeft;
        return true;
    case kVstKeyUp:
        out.special = TextEditKey::kUp;
        return true;
    case kVstKeyRight:
        out.special = TextEditKey::kRight;
        return true;
    case kVstKeyDown:
        out.special = TextEditKey::kDown;
        return true;
    case kVstKeyDelete:
        out.special = TextEditKey::kDelete;
        return true;
    default:
        break;
    }
    // A virtual key not handled above is refused even if a character came with it.
    if (virtualKey != 0 || character <= 0)
        return false;
    if ((modifiers & (kVstModifierControl | kVstModifierCommand)) && (character == 'a' || character == 'A')) {
        out.special = TextEditKey::kSelectAll;
        return true;
    }
    if (modifiers & (kVstModifierControl | kVstModifierCommand))
        return false;
    // Hosts send the character as a code point (ASCII in practice).
    const unsigned cp = unsigned(character);
    // Refuses control characters, surrogates and values beyond Unicode, none of which may enter
    // the text as UTF-8.
    if (cp < 0x20 || cp == 0x7F || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    if (cp < 0x80) {
        out.text = char(cp);
    } else if (cp < 0x800) {
        // For é, 0xE9, this gives 0xC3 0xA9.
        out.text = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
        out.text = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    } else {
        out.text = {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)),
                    char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    }
    return true;
}
