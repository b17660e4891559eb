#pragma once

#include "DSP/controller_map.h"
#include "file_io.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Item types of a patch.
enum item_type : std::int32_t {
    ITEM_INTEGER = 0,
    ITEM_REAL = 1,
    ITEM_CORD = 2,          // plugged: `cable` names the source jack
    ITEM_CORD_UNPLUGGED = 3,
};

// One stored patch value. The patch does not know what its items mean: the
// instrument addresses them by their four-character tag.
struct item_setting {
    char tag[4] = {};    // in reading order
    char cable[4] = {};  // jack id of a cord's source, in reading order
    double realValue = 0.0;
    std::int64_t intValue = 0;
    std::int32_t type = ITEM_INTEGER;

    std::uint32_t tagCode() const;    // first character in the most significant byte
    std::uint32_t cableCode() const;
};

// Four characters <-> a 32-bit code with the first character in the top byte.
std::uint32_t fourCharCode(const char chars[4]);
void fourCharsFromCode(std::uint32_t code, char chars[4]);

// One patch: settings, patch-specific controller sources, the sync header,
// flags and texts. Converts itself to and from the patch text.
class QYXUKTMk7Patch {
public:
    // From file: reads "<path><separator><filename>.qyx" when it exists.
    QYXUKTMk7Patch(std::string patchFilename, std::string patchName, std::string patchPath,
                   char separator);
    // Empty: no items, no controllers.
    QYXUKTMk7Patch(std::string patchFilename, std::string patchName, std::string patchPath,
                   char separator, std::string patchAuthor, std::string patchDate,
                   std::string patchNotes);
    // From patch text; the name given wins over the name in the text.
    QYXUKTMk7Patch(std::string patchFilename, std::string patchName, std::string patchPath,
                   char separator, const char* text, std::size_t length);

    // Path of the patch file: "%s%c%s.qyx" of folder, separator and file name.
    std::string filePath() const;

    void loadPatch();
    // Writes the patch file when dirty (atomically: an old file survives a
    // failed write). True when the file is up to date; `dirty` is left set.
    bool savePatch();
    // Writes the patch text to an open descriptor; false on a write failure.
    bool writePatch(int descriptor);

    // The patch text. Normalises the notes in memory to CR line breaks.
    std::string createPatchText();
    // The patch text with `notes` in place of the patch's own; changes nothing.
    std::string formatPatchText(std::string_view notes) const;
    // The same into a caller's buffer, NUL-terminated; returns its length, or
    // 0 with an empty text when it does not fit.
    std::size_t createPatchText(char* buffer, std::size_t size);

    // Replaces the content by the patch text in text[0..length). The text is
    // only read: parsing works on a private copy, and stops at a NUL byte.
    void readPatch(const char* text, std::size_t length);
    void readPatch(std::string_view text) { readPatch(text.data(), text.size()); }

    // tag and cable as 32-bit four-character codes (e.g. 0x6D766F6C, "mvol").
    void updateItemSetting(int type, std::uint32_t tag, std::int64_t intValue, double realValue,
                           std::uint32_t cable);
    const item_setting* findItem(std::uint32_t tag) const;

    void clearControllers();
    // The controller source is never carried by a patch: its range is stored
    // as 0..127, curve and invert 0, whatever is passed.
    void addController(int controllerNumber, int channel, int parameterId, int sources,
                       float controllerLow, float controllerHigh, float velocityLow,
                       float velocityHigh, float modWheelLow, float modWheelHigh,
                       float aftertouchLow, float aftertouchHigh, int controllerCurve,
                       int velocityCurve, int modWheelCurve, int aftertouchCurve,
                       int controllerInvert, int velocityInvert, int modWheelInvert,
                       int aftertouchInvert);

    void setDirty(int flag) { dirty = flag; }
    void setPatchFilename(std::string name) { patchFilename = std::move(name); }
    void setPatchPath(std::string folder) { patchPath = std::move(folder); }

    std::string patchFilename;
    std::string patchPath;
    char separator;
    int dirty = 0;
    int clockSync = 0;
    int clockPulses = 24;
    int lfoSync = 0;
    int lfoPulses = 24;
    float clockBeatOffset = 0.0f;
    float lfoBeatOffset = 0.0f;
    float voicePerChannel = 0.0f;
    // The Audio Unit build's patches: record 17 (the voice-per-channel value)
    // is written, and read into voicePerChannel.
    bool carriesVoicePerChannel = false;
    // Record 17 as read by every build (0 without one), so a patch the other
    // build wrote keeps its mode when it moves between builds.
    float voicePerChannelRead = 0.0f;
    int locked = 0;
    int showNotes = 0;
    int midiProgram = -1;
    std::string patchName;
    std::string patchNotes;  // line breaks are CR in memory
    std::string patchAuthor;
    std::string patchDate;
    std::vector<controller_map> controllers;
    std::vector<item_setting> items;

    // The file as this instance last read or wrote it: where it was, a hash
    // of its bytes and textFingerprint() of the patch it gave. Another
    // instance's rewrite shows as a changed file hash, a change made here as a
    // changed fingerprint. An empty diskFile: never on disk.
    std::string diskFile;
    std::uint64_t diskHash = 0;
    std::uint64_t diskTextHash = 0;
    // Takes the hash of the text just written to the file and the fingerprint
    // of the patch as it was written.
    void rememberWrittenText(std::uint64_t textHash, std::uint64_t fingerprint);
    // A hash that is equal for two patches exactly when their patch texts
    // are, without the cost of writing every real out to 40 decimals.
    std::uint64_t textFingerprint() const;
    // The file's stamp when diskHash was taken: while it still matches, the
    // file need not be read again to know it is unchanged.
    FileStamp diskStamp;
    // Takes the file's text as read from disk, with its stamp then.
    void rememberDiskText(std::string_view fileText, const FileStamp& stamp = {});
    bool changedSinceDisk() const;

private:
    void resetHeader();
    // readPatch on a text it may overwrite.
    void parseText(std::string& text);
    void readRecord(int code, const char* line, bool& sawMasterVolume, std::vector<item_setting>& into);
    void rememberDisk(std::uint64_t fileHash, const FileStamp& stamp);
    // The patch text, or with `fingerprint` its cheap stand-in for hashing.
    void appendPatchText(std::string& out, std::string_view notes, bool fingerprint) const;
};
