#pragma once

// The editing rules of the view's own text fields, apart from any window
// system: a UTF-8 text with a cursor and a selection anchor (byte offsets on
// character boundaries), changed by typed text and editing keys. The X11
// back end draws it; keys forwarded by the host (effEditKeyDown) and typed
// X11 keys both come through here.

#include <cstddef>
#include <string>
#include <string_view>

struct TextEditKey {
    enum Special {
        kNone,       // `text` carries what was typed
        kBackspace,
        kDelete,
        kLeft,
        kRight,
        kUp,
        kDown,
        kHome,
        kEnd,
        kReturn,
        kTab,
        kEscape,
        kSelectAll,
    };
    Special special = kNone;
    std::string text;  // UTF-8
    bool shift = false;
};

struct TextEditState {
    std::string text;  // UTF-8
    std::size_t cursor = 0;
    std::size_t anchor = 0;  // == cursor: no selection

    bool hasSelection() const { return cursor != anchor; }
    std::size_t selectionStart() const { return cursor < anchor ? cursor : anchor; }
    std::size_t selectionEnd() const { return cursor < anchor ? anchor : cursor; }
    // Cursor at the end, nothing selected.
    void reset(std::string utf8);
    // Places the cursor (snapped to a character start); shift keeps the anchor.
    void moveTo(std::size_t offset, bool extend);
};

// Applies one key. Multi-line fields take Return as a new line; single-line
// fields drop line breaks from typed text. Control characters are never
// inserted; the text never grows beyond maxBytes. Returns true when the key
// was an editing key of the field (consumed), false for keys a field leaves
// to others (Return in a single-line field, Tab, Escape, Up/Down on one line).
bool applyTextEditKey(TextEditState& state, const TextEditKey& key, bool multiLine,
                      std::size_t maxBytes = 4999);

// What ends a line of a multi-line field: '\n' (typed) or '\r' (patch notes).
inline constexpr const char* kLineBreaks = "\r\n";

// Offset of the character start before / after `offset`.
std::size_t previousCharacter(std::string_view text, std::size_t offset);
std::size_t nextCharacter(std::string_view text, std::size_t offset);

// VST 2.4 key codes a host forwards through effEditKeyDown (virtual key and
// modifier bits as hosts send them).
enum VstVirtualKey : unsigned char {
    kVstKeyBack = 1,
    kVstKeyTab = 2,
    kVstKeyReturn = 4,
    kVstKeyEscape = 6,
    kVstKeySpace = 7,
    kVstKeyEnd = 9,
    kVstKeyHome = 10,
    kVstKeyLeft = 11,
    kVstKeyUp = 12,
    kVstKeyRight = 13,
    kVstKeyDown = 14,
    kVstKeyEnter = 19,
    kVstKeyDelete = 22,
};
enum VstKeyModifier : unsigned char {
    kVstModifierShift = 1,
    kVstModifierAlternate = 2,
    kVstModifierCommand = 4,
    kVstModifierControl = 8,
};

// A forwarded host key as an edit key; false when it means nothing to a field.
bool textEditKeyFromVst(int character, unsigned char virtualKey, unsigned char modifiers,
                        TextEditKey& out);
