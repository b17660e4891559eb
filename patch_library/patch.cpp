#include "patch.h"

#include "DSP/controller_map_text.h"
#include "file_io.h"
#include "text_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char kMasterVolume[4] = {'m', 'v', 'o', 'l'};

// Pulses per quarter note the instrument can divide by.
constexpr int kMinPulses = 1;
constexpr int kMaxPulses = 100000;

// Items gathered before growing: more than any patch written here holds.
constexpr std::size_t kItemsReserved = 1024;

// printf "%4s" of a four-character code: its characters up to a NUL,
// right-aligned in four columns.
void appendCode(std::string& out, const char chars[4])
{
    std::size_t n = 0;
    while (n < 4 && chars[n] != '\0')
        ++n;
    out.append(4 - n, ' ');
    out.append(chars, n);
}

// Values joined by ", ": integers in decimal, reals as "%f".
void appendList(std::string& out, std::initializer_list<int> values)
{
    for (const int* v = values.begin(); v != values.end(); ++v) {
        if (v != values.begin())
            out += ", ";
        ukt_text::append_int(out, *v);
    }
}

void appendList(std::string& out, std::initializer_list<float> values)
{
    for (const float* v = values.begin(); v != values.end(); ++v) {
        if (v != values.begin())
            out += ", ";
        ukt_text::append_fixed(out, *v, 6);
    }
}

// Reads a four-character code as "%4s" does (at most four non-blank
// characters), except that a shorter code padded with blanks to four
// characters keeps its blanks when `endsCode` accepts what follows them: so a
// code like "Key " reads back as written, while "%4s" output of a code
// shorter than four characters (blanks in front) reads as before.
bool readCode(const char*& p, char code[4], bool (*endsCode)(const char* rest))
{
    p = ukt_text::skip_blanks(p);
    std::size_t length = 0;
    while (length < 4 && p[length] != '\0' && !ukt_text::is_blank(p[length]))
        ++length;
    if (length == 0)
        return false;
    std::size_t padded = length;
    while (padded < 4 && p[padded] == ' ')
        ++padded;
    if (padded == 4 && endsCode(p + 4))
        length = 4;
    std::memset(code, 0, 4);
    std::memcpy(code, p, length);
    p += length;
    return true;
}

bool endsTag(const char* rest)
{
    return rest[0] == ' ' && rest[1] == '=';
}

bool endsCable(const char* rest)
{
    return *ukt_text::skip_blanks(rest) == '\0';
}

// The value of a name record: from two characters after the first '=' to the
// end of the line, trimmed.
std::string recordText(std::string_view line)
{
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq + 2 > line.size())
        return {};
    return trim(line.substr(eq + 2));
}

void appendNameRecord(std::string& out, const char* prefix, const std::string& value)
{
    out += prefix;
    out += singleLine(value);
    out += '\n';
}

// Whether no other double writes the same 40 decimals: true from 2^-78 up,
// where neighbouring doubles lie more than 1e-40 apart; false for smaller
// values (and for -0, NaN and infinities), whose text may be shared.
bool hasDistinctText(double value)
{
    return std::isfinite(value) && std::fabs(value) >= 0x1p-78;
}

// A real's bits behind a byte no written number contains, so the fingerprint
// still reads one way only.
void appendBits(std::string& out, double value)
{
    char bits[1 + sizeof value] = {'\x01'};
    std::memcpy(bits + 1, &value, sizeof value);
    out.append(bits, sizeof bits);
}

// Room for a patch's text, so it is built without regrowing.
std::size_t textSizeHint(const QYXUKTMk7Patch& patch, std::string_view notes)
{
    return patch.items.size() * 52 + patch.controllers.size() * 128 + 256 + patch.patchName.size() +
           patch.patchAuthor.size() + patch.patchDate.size() + notes.size();
}

}  // namespace

std::uint32_t fourCharCode(const char chars[4])
{
    return (std::uint32_t(std::uint8_t(chars[0])) << 24) | (std::uint32_t(std::uint8_t(chars[1])) << 16) |
           (std::uint32_t(std::uint8_t(chars[2])) << 8) | std::uint32_t(std::uint8_t(chars[3]));
}

void fourCharsFromCode(std::uint32_t code, char chars[4])
{
    for (int i = 0; i < 4; ++i)
        chars[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
}

std::uint32_t item_setting::tagCode() const
{
    return fourCharCode(tag);
}

std::uint32_t item_setting::cableCode() const
{
    return fourCharCode(cable);
}

QYXUKTMk7Patch::QYXUKTMk7Patch(std::string filename, std::string name, std::string path, char sep)
    : patchFilename(std::move(filename)), patchPath(std::move(path)), separator(sep),
      patchName(std::move(name))
{
    loadPatch();
}

QYXUKTMk7Patch::QYXUKTMk7Patch(std::string filename, std::string name, std::string path, char sep,
                               std::string author, std::string date, std::string notes)
    : patchFilename(std::move(filename)), patchPath(std::move(path)), separator(sep),
      patchName(std::move(name)), patchNotes(std::move(notes)), patchAuthor(std::move(author)),
      patchDate(std::move(date))
{
}

QYXUKTMk7Patch::QYXUKTMk7Patch(std::string filename, std::string name, std::string path, char sep,
                               const char* text, std::size_t length)
    : patchFilename(std::move(filename)), patchPath(std::move(path)), separator(sep)
{
    readPatch(text, length);
    patchName = std::move(name);
}

std::string QYXUKTMk7Patch::filePath() const
{
    return patchPath + separator + patchFilename + ".qyx";
}

void QYXUKTMk7Patch::resetHeader()
{
    clockSync = 0;
    clockPulses = 24;
    lfoSync = 0;
    lfoPulses = 24;
    midiProgram = -1;
    clockBeatOffset = 0.0f;
    lfoBeatOffset = 0.0f;
    voicePerChannel = 0.0f;
    voicePerChannelRead = 0.0f;
}

void QYXUKTMk7Patch::loadPatch()
{
    std::string text;
    FileStamp stamp;
    if (!readTextFile(filePath(), text, kMaxTextFileBytes, &stamp)) {
        rememberDiskText({});
        return;
    }
    patchAuthor.clear();
    patchDate.clear();
    patchNotes.clear();
    const std::uint64_t fileHash = textHash(text);
    parseText(text);  // the text read is ours: parsed where it lies
    rememberDisk(fileHash, stamp);
}

void QYXUKTMk7Patch::rememberDiskText(std::string_view fileText, const FileStamp& stamp)
{
    rememberDisk(textHash(fileText), stamp);
}

void QYXUKTMk7Patch::rememberDisk(std::uint64_t fileHash, const FileStamp& stamp)
{
    diskFile = filePath();
    diskStamp = stamp;
    diskHash = fileHash;
    diskTextHash = textFingerprint();
}

void QYXUKTMk7Patch::rememberWrittenText(std::uint64_t hash, std::uint64_t fingerprint)
{
    diskHash = hash;
    diskTextHash = fingerprint;
}

bool QYXUKTMk7Patch::changedSinceDisk() const
{
    return diskFile.empty() || textFingerprint() != diskTextHash;
}

bool QYXUKTMk7Patch::savePatch()
{
    if (!dirty)
        return true;
    std::string text = createPatchText();
    if (!writeFileAtomically(filePath(), text))
        return false;
    diskFile = filePath();
    diskStamp = {};  // taken at the next read: another writer may follow this one
    rememberWrittenText(textHash(text), textFingerprint());
    return true;
}

bool QYXUKTMk7Patch::writePatch(int descriptor)
{
    std::string text = createPatchText();
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t written = ::write(descriptor, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        rest.remove_prefix(std::size_t(written));
    }
    return true;
}

std::string QYXUKTMk7Patch::createPatchText()
{
    std::replace(patchNotes.begin(), patchNotes.end(), '\n', '\r');
    return formatPatchText(patchNotes);
}

std::string QYXUKTMk7Patch::formatPatchText(std::string_view notes) const
{
    std::string out;
    out.reserve(textSizeHint(*this, notes));
    appendPatchText(out, notes, false);
    return out;
}

std::uint64_t QYXUKTMk7Patch::textFingerprint() const
{
    std::string out;
    out.reserve(textSizeHint(*this, patchNotes));
    appendPatchText(out, patchNotes, true);
    return textHash(out);
}

void QYXUKTMk7Patch::appendPatchText(std::string& out, std::string_view notes, bool fingerprint) const
{
    for (const item_setting& item : items) {
        switch (item.type) {
        case ITEM_INTEGER:
            out += "0 : ";
            appendCode(out, item.tag);
            out += " = ";
            // Decimal, which the reader parses; for the stored values 0..9
            // this is the same text as hexadecimal.
            ukt_text::append_int(out, item.intValue);
            out += "  //\n";
            break;
        case ITEM_REAL:
            out += "1 : ";
            appendCode(out, item.tag);
            out += " = ";
            if (fingerprint && hasDistinctText(item.realValue))
                appendBits(out, item.realValue);
            else
                ukt_text::append_fixed(out, item.realValue, 40);
            out += '\n';
            break;
        case ITEM_CORD:
            out += "2 : ";
            appendCode(out, item.tag);
            out += " = ";
            appendCode(out, item.cable);
            out += '\n';
            break;
        case ITEM_CORD_UNPLUGGED:
            out += "3 : ";
            appendCode(out, item.tag);
            out += " = 0\n";
            break;
        default:
            break;  // not a type the text can carry
        }
    }
    for (const controller_map& c : controllers) {
        out += "14 : ";
        appendList(out, {c.channel, c.controller, c.parameterId, c.sources & SOURCE_PATCH_MASK});
        out += ", ";
        appendList(out, {c.velLow, c.velHigh, c.modLow, c.modHigh, c.atLow, c.atHigh});
        out += ", ";
        appendList(out, {c.velCurve, c.velInvert, c.modCurve, c.modInvert, c.atCurve, c.atInvert});
        out += '\n';
    }
    out += "10 : ";
    appendList(out, {clockSync, clockPulses, lfoSync, lfoPulses});
    out += "\n11 : ";
    appendList(out, {locked});
    out += "\n12 : ";
    appendList(out, {showNotes});
    out += "\n15 : ";
    appendList(out, {midiProgram});
    out += "\n16 : ";
    appendList(out, {clockBeatOffset, lfoBeatOffset});
    out += '\n';
    if (carriesVoicePerChannel) {
        out += "17 : ";
        appendList(out, {voicePerChannel});
        out += '\n';
    }
    appendNameRecord(out, "4 : PatchName = ", patchName);
    appendNameRecord(out, "5 : PatchAuthor = ", patchAuthor);
    appendNameRecord(out, "6 : PatchDate = ", patchDate);

    out += "7 : PatchNotes = ";
    std::size_t notesStart = out.size();
    out += notes;
    // Line breaks are LF in the file; a NUL would end the text for every reader.
    std::replace(out.begin() + std::ptrdiff_t(notesStart), out.end(), '\r', '\n');
    std::replace(out.begin() + std::ptrdiff_t(notesStart), out.end(), '\0', ' ');
    out += '\n';
}

std::size_t QYXUKTMk7Patch::createPatchText(char* buffer, std::size_t size)
{
    std::string text = createPatchText();
    if (!buffer || size == 0)
        return 0;
    if (text.size() >= size) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return text.size();
}

void QYXUKTMk7Patch::readPatch(const char* text, std::size_t length)
{
    // Private copy: the caller's buffer is never written.
    std::string copy = text ? std::string(text, strnlen(text, length)) : std::string();
    parseText(copy);
}

void QYXUKTMk7Patch::parseText(std::string& copy)
{
    // The text ends at the first NUL, as it would for a C reader.
    copy.resize(strnlen(copy.c_str(), copy.size()));
    if (copy.compare(0, 3, "\xEF\xBB\xBF") == 0)
        copy.erase(0, 3);  // a text editor's byte-order mark
    controllers.clear();
    resetHeader();
    // Items are gathered first and then stored at their exact count: a library
    // holds thousands of patches, and growth by doubling would leave a third
    // of each item vector unused. Item lines take 13 bytes or more as written;
    // the guess is capped, as long notes would otherwise reserve more than
    // twice the text's own size for items that are not there.
    std::vector<item_setting> parsed;
    parsed.reserve(std::min<std::size_t>(copy.size() / 12 + 2, kItemsReserved));

    bool sawMasterVolume = false;
    LineSplitter lines(copy);
    std::size_t start = 0;
    while (start < copy.size()) {
        std::size_t end = lines.lineEnd(start);
        // Each line is ended in place: the copy is private, and the splitter
        // never looks back behind the line it returned.
        if (end < copy.size())
            copy[end] = '\0';
        const char* line = copy.c_str() + start;
        const char* p = line;
        std::int32_t code = 0;
        if (ukt_text::parse_int32(p, code)) {
            if (code == 7) {
                // The notes run to the end of the text, this line's end as LF.
                if (end < copy.size())
                    copy[end] = '\n';
                std::size_t eq = std::string_view(line, end - start).find('=');
                std::size_t from = eq == std::string_view::npos ? copy.size() : start + eq + 2;
                std::string notes = trim(std::string_view(copy).substr(std::min(from, copy.size())));
                std::replace(notes.begin(), notes.end(), '\n', '\r');
                patchNotes = std::move(notes);
                break;
            }
            readRecord(code, line, sawMasterVolume, parsed);
        }
        start = end + 1;
    }

    if (!sawMasterVolume) {
        item_setting volume;
        std::memcpy(volume.tag, kMasterVolume, 4);
        volume.type = ITEM_REAL;
        volume.realValue = 1.0;
        parsed.push_back(volume);
    }
    items.assign(parsed.begin(), parsed.end());
}

void QYXUKTMk7Patch::readRecord(int code, const char* line, bool& sawMasterVolume,
                                std::vector<item_setting>& into)
{
    std::int32_t ignored = 0;
    switch (code) {
    case ITEM_INTEGER:
    case ITEM_REAL:
    case ITEM_CORD:
    case ITEM_CORD_UNPLUGGED: {
        const char* p = line;
        item_setting item;
        item.type = code;
        ukt_text::parse_int32(p, ignored);
        p = ukt_text::skip_blanks(p);
        // An item without a tag could not be addressed, and an all-zero code
        // would be taken for a real parameter: such lines are skipped.
        if (*p++ != ':' || !readCode(p, item.tag, endsTag))
            return;
        p = ukt_text::skip_blanks(p);
        if (*p++ == '=') {
            if (code == ITEM_INTEGER) {
                long long value = 0;
                if (ukt_text::parse_int(p, value))
                    item.intValue = value;
            } else if (code == ITEM_REAL) {
                ukt_text::parse_real(p, item.realValue);
            } else if (code == ITEM_CORD) {
                readCode(p, item.cable, endsCable);
            }
        }
        if (std::memcmp(item.tag, kMasterVolume, 4) == 0)
            sawMasterVolume = true;
        into.push_back(item);
        break;
    }
    case 4:
        patchName = recordText(line);
        break;
    case 5:
        patchAuthor = recordText(line);
        break;
    case 6:
        patchDate = recordText(line);
        break;
    case 8:
    case 9:
    case 14: {
        controller_map c;
        c.velHigh = c.modHigh = c.atHigh = 0.0f;  // a value that does not parse reads as 0
        if (code == 8) {
            scanRecord(line, "%d : %d, %d, %d, %d, %f, %f, %f, %f, %f, %f",
                       {&ignored, &c.channel, &c.controller, &c.parameterId, &c.sources, &c.velLow,
                        &c.velHigh, &c.modLow, &c.modHigh, &c.atLow, &c.atHigh});
        } else {
            scanRecord(line, "%d : %d, %d, %d, %d, %f, %f, %f, %f, %f, %f, %d, %d, %d, %d, %d, %d",
                       {&ignored, &c.channel, &c.controller, &c.parameterId, &c.sources, &c.velLow,
                        &c.velHigh, &c.modLow, &c.modHigh, &c.atLow, &c.atHigh, &c.velCurve,
                        &c.velInvert, &c.modCurve, &c.modInvert, &c.atCurve, &c.atInvert});
        }
        // Saved states and dumps come from outside: a record the MIDI
        // handlers could not use safely is dropped.
        if (controller_map_is_valid(c))
            controllers.push_back(c);
        break;
    }
    case 10: {
        std::int32_t v[4] = {clockSync, clockPulses, lfoSync, lfoPulses};
        scanRecord(line, "%d : %d, %d, %d, %d", {&ignored, &v[0], &v[1], &v[2], &v[3]});
        clockSync = v[0];
        lfoSync = v[2];
        if (v[1] >= kMinPulses && v[1] <= kMaxPulses)
            clockPulses = v[1];
        if (v[3] >= kMinPulses && v[3] <= kMaxPulses)
            lfoPulses = v[3];
        break;
    }
    case 11:
        scanRecord(line, "%d : %d", {&ignored, &locked});
        break;
    case 12:
        scanRecord(line, "%d : %d", {&ignored, &showNotes});
        break;
    case 15:
        scanRecord(line, "%d : %d", {&ignored, &midiProgram});
        break;
    case 16:
        scanRecord(line, "%d : %f, %f", {&ignored, &clockBeatOffset, &lfoBeatOffset});
        break;
    case 17: {
        float value = 0.0f;
        scanRecord(line, "%d : %f", {&ignored, &value});
        voicePerChannelRead = std::isfinite(value) && value != 0.0f ? 1.0f : 0.0f;
        if (carriesVoicePerChannel)
            voicePerChannel = voicePerChannelRead;
        break;
    }
    default:
        break;  // 13 and unknown codes
    }
}

void QYXUKTMk7Patch::updateItemSetting(int type, std::uint32_t tag, std::int64_t intValue,
                                       double realValue, std::uint32_t cable)
{
    dirty = 1;
    char tagChars[4];
    fourCharsFromCode(tag, tagChars);
    auto it = std::find_if(items.begin(), items.end(), [&](const item_setting& item) {
        return std::memcmp(item.tag, tagChars, 4) == 0;
    });
    if (it == items.end()) {
        items.emplace_back();
        it = items.end() - 1;
        std::memcpy(it->tag, tagChars, 4);
    }
    fourCharsFromCode(cable, it->cable);
    it->type = type;
    it->realValue = realValue;
    it->intValue = intValue;
}

const item_setting* QYXUKTMk7Patch::findItem(std::uint32_t tag) const
{
    for (const item_setting& item : items)
        if (item.tagCode() == tag)
            return &item;
    return nullptr;
}

void QYXUKTMk7Patch::clearControllers()
{
    dirty = 1;
    controllers.clear();
}

void QYXUKTMk7Patch::addController(int controllerNumber, int channel, int parameterId, int sources,
                                   float, float, float velocityLow, float velocityHigh,
                                   float modWheelLow, float modWheelHigh, float aftertouchLow,
                                   float aftertouchHigh, int, int velocityCurve, int modWheelCurve,
                                   int aftertouchCurve, int, int velocityInvert, int modWheelInvert,
                                   int aftertouchInvert)
{
    dirty = 1;
    controller_map c;
    c.channel = channel;
    c.controller = controllerNumber;
    c.parameterId = parameterId;
    c.sources = sources;
    c.velLow = velocityLow, c.velHigh = velocityHigh;
    c.modLow = modWheelLow, c.modHigh = modWheelHigh;
    c.atLow = aftertouchLow, c.atHigh = aftertouchHigh;
    c.velCurve = velocityCurve, c.modCurve = modWheelCurve, c.atCurve = aftertouchCurve;
    c.velInvert = velocityInvert, c.modInvert = modWheelInvert, c.atInvert = aftertouchInvert;
    controllers.push_back(c);
}
