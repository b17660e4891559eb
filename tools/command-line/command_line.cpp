/*
 * Helpers for command-line tools: an option reader, strict number parsing, and checks, reads and
 * writes of files. The reader walks argv once from index 1; a usage error sets a flag that makes
 * later next() calls return false, so a caller's loop ends and failed() tells why. The file
 * helpers report trouble through their return value, some with a reason in `why`, and leave
 * printing to the caller.
 */
#include "tools/command-line/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace cli {

OptionReader::OptionReader(const char* tool, int argc, char** argv, std::initializer_list<const char*> flags,
                           std::initializer_list<const char*> valued)
    : tool_(tool), argc_(argc), argv_(argv), flags_(flags.begin(), flags.end()),
      valued_(valued.begin(), valued.end())
{
}

bool OptionReader::next(std::string& name, std::string& value)
{
    if (failed_ || index_ >= argc_)
        return false;
    std::string arg = argv_[index_++];
    value.clear();
    if (std::find(flags_.begin(), flags_.end(), arg) != flags_.end()) {
        name = arg;
        return true;
    }
    // Only arguments starting with "--" are split, at the first '=': "--a=b=c" gives the name
    // "--a" and the value "b=c". Without '=', substr(0, npos) keeps the whole text. A flag given a
    // value, "--flag=x", matches neither list and is refused.
    const auto eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    name = arg.substr(0, eq);
    if (std::find(valued_.begin(), valued_.end(), name) == valued_.end()) {
        usageError("unknown option " + name);
        return false;
    }
    if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
    } else if (index_ < argc_) {
        // The next argument is taken as it is, even when it looks like an option.
        value = argv_[index_++];
    } else {
        usageError("missing value for " + name);
        return false;
    }
    return true;
}

int OptionReader::usageError(const std::string& message)
{
    failed_ = true;
    std::fprintf(stderr, "%s: %s\n(%s --help lists the options)\n", tool_, message.c_str(), tool_);
    return kUsageError;
}

bool parseNumber(const std::string& text, double& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12x" fails the end test. Empty text
    // would pass that test and needs its own. ERANGE and isfinite refuse "1e999", "inf" and "nan".
    // `out` is written even on failure.
    return !text.empty() && end == text.c_str() + text.size() && errno == 0 && std::isfinite(out);
}

bool parseWholeNumber(const std::string& text, long low, long high, long& out)
{
    double number = 0.0;
    // Going through double accepts "1e3" as 1000 and refuses "2.5".
    if (!parseNumber(text, number) || number != std::floor(number) || number < double(low) ||
        number > double(high))
        return false;
    out = long(number);
    return true;
}

bool useDataFolder(const std::string& folder, std::string& why)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error).lexically_normal();
    if (folder.empty() || error) {
        why = "the data folder " + folder + " cannot be made absolute";
        return false;
    }
    struct stat info {};
    // A path that does not exist yet is accepted; only something there that is not a folder is
    // refused.
    if (::stat(absolute.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        why = "the data folder " + absolute.string() + " is not a folder";
        return false;
    }
    ::setenv("SORVELIN_DATA_DIR", absolute.c_str(), 1);
    return true;
}

bool folderTakesFile(const std::string& path, std::string& why)
{
    const auto slash = path.rfind('/');
    // "a.mid" gives ".", "/a.mid" gives "/" and "out/a.mid" gives "out".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        why = "the folder " + folder + " does not exist";
    else if (::access(folder.c_str(), W_OK | X_OK) != 0)
        why = "the folder " + folder + " is not writable";
    else if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        why = "it is a folder";
    else
        return true;
    return false;
}

bool readWholeFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& why)
{
    bytes.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot open " + path;
        return false;
    }
    char chunk[65536];
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = std::size_t(in.gcount());
        // bytes never exceeds maxBytes, so the subtraction cannot wrap. With a limit of 100000,
        // one full chunk leaves room for 34464, and a second full chunk is refused.
        if (got > maxBytes - bytes.size()) {
            bytes.clear();
            why = path + " is larger than " + std::to_string(maxBytes >> 20) + " MiB";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // Reaching the end also sets the fail bit, so only bad() marks a real read error.
    if (in.bad()) {
        bytes.clear();
        why = "cannot read " + path;
        return false;
    }
    return true;
}

bool writeFileReplacing(const std::string& path, const void* data, std::size_t size)
{
    // In the same folder, so that rename() stays within one file system; the process id keeps two
    // processes from sharing a name.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(static_cast<const char*>(data), std::streamsize(size));
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace cli
