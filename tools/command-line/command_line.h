#pragma once

// Option reading shared by sorvelin-render and sorvelin-auhost: options are
// "--name VALUE" or "--name=VALUE", flags take no value; every message names
// the tool. Exit statuses: 0 done, 1 failed, 2 usage error.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace cli {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

class OptionReader {
public:
    // `flags` take no value, `valued` take one; anything else is refused.
    OptionReader(const char* tool, int argc, char** argv, std::initializer_list<const char*> flags,
                 std::initializer_list<const char*> valued);

    // The next option and its value (empty for a flag). False at the end, or
    // on a usage error, which it prints (failed() then tells).
    bool next(std::string& name, std::string& value);
    bool failed() const { return failed_; }

    // Prints "TOOL: message" and the hint to --help; returns kUsageError.
    int usageError(const std::string& message);

private:
    const char* tool_;
    int argc_;
    char** argv_;
    int index_ = 1;
    std::vector<std::string> flags_, valued_;
    bool failed_ = false;
};

// A finite number, the whole text.
bool parseNumber(const std::string& text, double& out);
// A whole number from low to high.
bool parseWholeNumber(const std::string& text, long low, long high, long& out);

// The data folder given on the command line, made absolute (the plug-ins
// take an absolute folder only) and set as SORVELIN_DATA_DIR. False with a
// reason when it names something that is not a folder.
bool useDataFolder(const std::string& folder, std::string& why);

// The folder a file is to be written into exists and is writable, and the
// file is not a folder: checked before loading a plug-in, so that a typo
// costs no render.
bool folderTakesFile(const std::string& path, std::string& why);

// A whole input file of at most maxBytes: a device such as /dev/zero never
// ends, and a file far larger than any MIDI file or saved state is a
// mistake. False with a reason ("cannot open PATH", "PATH is larger than
// N MiB") otherwise.
bool readWholeFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& why);

// Writes `size` bytes to `path` through a temporary file beside it, moved
// into place only once all is written: an existing file stays intact when
// writing fails. False when anything failed.
bool writeFileReplacing(const std::string& path, const void* data, std::size_t size);

}  // namespace cli
