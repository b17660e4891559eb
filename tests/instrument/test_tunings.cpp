/*
 * Checks the tuning tables and the MIDI bulk tuning dumps that change them, first from bytes in
 * memory and then through tuning files. The two helpers build a dump in which no note is retuned
 * and then give single notes a pitch, so each test spoils or changes just the bytes it is about.
 * Tables start from BuildEquiTemperedTables, which has to run before a dump is applied because a
 * dump leaves unnamed notes as they were. The file tests work in temporary folders named after the
 * process id and remove them at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <vector>

#include "instrument/tunings.h"

namespace {

// Layout: bytes 0 to 5 are the header with the program in byte 5, 6 to 21 the name, 22 to 405
// three bytes for each of 128 notes, 406 the checksum and 407 the end byte.
std::vector<uint8_t> unchangedDump(int program)
{
    // An entry of three 0x7F bytes means "leave this note alone" in the MIDI tuning format, so
    // this fill makes every entry a no-change one.
    std::vector<uint8_t> d(kBulkTuningDumpSize, 0x7F);
    d[0] = 0xF0; d[1] = 0x7E; d[2] = 0x00; d[3] = 0x08; d[4] = 0x01; d[5] = uint8_t(program);
    for (int i = 6; i < 22; ++i) d[i] = 'x';
    d[406] = 0; d[407] = 0xF7;
    return d;
}

// The pitch is the semitone plus (msb * 128 + lsb) / 16384 of a semitone: 0x20, 0x00 gives 4096 /
// 16384 = 0.25. The note must be 0 to 127, as 128 would land on the checksum at byte 406.
void setEntry(std::vector<uint8_t>& d, int note, int semitone, int msb, int lsb)
{
    d[22 + 3 * note] = uint8_t(semitone);
    d[23 + 3 * note] = uint8_t(msb);
    d[24 + 3 * note] = uint8_t(lsb);
}

}  // namespace

TEST(Tunings, EqualTemperament)
{
    TuningTables t;
    BuildEquiTemperedTables(t);
    EXPECT_NEAR(t.equiTemperedHz[69], 440.0f, 1e-3);
    EXPECT_NEAR(t.equiTemperedHz[0], 8.1758f, 1e-4);
    // A key voltage is log2(Hz / 10), one unit per octave: 440 Hz gives log2(44), and note 81,
    // twelve semitones higher, gives exactly one more.
    EXPECT_NEAR(t.keyVoltage[69], std::log2(44.0f), 1e-5);
    EXPECT_NEAR(t.keyVoltage[81] - t.keyVoltage[69], 1.0f, 1e-5);
}

TEST(Tunings, BulkDumpRetunesOnlyTheNotesItNames)
{
    TuningTables t;
    BuildEquiTemperedTables(t);
    auto dump = unchangedDump(3);
    setEntry(dump, 60, 60, 0x20, 0x00);  // a quarter semitone up: 25 cents
    setEntry(dump, 61, 60, 0, 0);        // 61 sounds as 60
    ASSERT_TRUE(applyBulkTuningDump(t, dump.data(), dump.size()));
    EXPECT_EQ(t.tuningProgram, 3);
    EXPECT_NEAR(t.tunedHz[60], t.equiTemperedHz[60] * std::pow(2.0f, 25.0f / 1200.0f), 1e-3);
    // Compared exactly: an entry with no fraction must give the same float as the equal-tempered
    // table.
    EXPECT_EQ(t.tunedHz[61], t.equiTemperedHz[60]);
    EXPECT_EQ(t.tunedHz[62], t.equiTemperedHz[62]);

    // A later dump of unchanged entries keeps the earlier tuning.
    float tuned60 = t.tunedHz[60];
    auto second = unchangedDump(4);
    ASSERT_TRUE(applyBulkTuningDump(t, second.data(), second.size()));
    EXPECT_EQ(t.tunedHz[60], tuned60);
    // The voltage must follow the tuned pitch, not the key: note 61 still sounds as 60, about
    // 261.63 Hz, so its voltage is about 4.71.
    EXPECT_NEAR(t.keyVoltage[61], std::log2(t.equiTemperedHz[60] / 10.0f), 1e-6);
}

TEST(Tunings, DumpsWithoutChecksumOrEndApplyShorterOnesAreRefused)
{
    TuningTables t;
    BuildEquiTemperedTables(t);
    TuningTables before = t;
    auto dump = unchangedDump(1);
    setEntry(dump, 127, 0, 0, 0);  // the last entry: bytes 403 to 405
    // 405 bytes stop one short of the last entry's third byte. 406 would hold all 128 entries, and
    // that is the shortest length accepted below.
    EXPECT_FALSE(applyBulkTuningDump(t, dump.data(), 405));
    EXPECT_FALSE(applyBulkTuningDump(t, nullptr, 408));
    EXPECT_FALSE(isBulkTuningDump(dump.data(), 405));
    EXPECT_EQ(0, std::memcmp(&before, &t, sizeof t));
    for (size_t length : {406u, 407u}) {
        // Each length starts from untuned tables, so the second pass cannot succeed on what the
        // first one left behind.
        TuningTables tuned = before;
        EXPECT_TRUE(isBulkTuningDump(dump.data(), length)) << length;
        EXPECT_TRUE(applyBulkTuningDump(tuned, dump.data(), length)) << length;
        EXPECT_EQ(tuned.tunedHz[127], tuned.equiTemperedHz[0]) << length;
    }

    EXPECT_TRUE(isBulkTuningDump(dump.data(), dump.size()));
    dump[4] = 0x02;
    EXPECT_FALSE(isBulkTuningDump(dump.data(), dump.size()));
}

// A byte above 127 in the program or an entry cannot come from a dump as
// sent: the dump is refused rather than played as some other tuning. The name
// is never used, so bytes above 127 there are harmless.
TEST(Tunings, DumpsWithBytesAbove127InTheirEntriesAreRefused)
{
    TuningTables t;
    BuildEquiTemperedTables(t);
    const TuningTables before = t;
    struct Case {
        const char* what;
        size_t offset;
        uint8_t byte;
    };
    // Offset 215 (23 + 3 * 64) is the middle byte of note 64's entry, and 405 is the very last
    // entry byte, so the check has to cover the whole range.
    const Case damaged[] = {
        {"program", 5, 0x83},
        {"first semitone", 22, 0x80 | 60},
        {"fraction byte", 23 + 3 * 64, 0xC0},
        {"last entry", 405, 0xFF},
    };
    for (const Case& c : damaged) {
        auto dump = unchangedDump(2);
        // A valid retuning of note 0 comes ahead of most of the damage. If entries were applied
        // while still being checked, note 0 would already have moved and the comparison below
        // would fail.
        setEntry(dump, 0, 0, 0x20, 0);
        dump[c.offset] = c.byte;
        EXPECT_FALSE(isBulkTuningDump(dump.data(), dump.size())) << c.what;
        EXPECT_FALSE(applyBulkTuningDump(t, dump.data(), dump.size())) << c.what;
        EXPECT_EQ(0, std::memcmp(&before, &t, sizeof t)) << c.what;
    }
    auto named = unchangedDump(2);
    named[6] = 0xE9;  // a Latin-1 letter in the name
    setEntry(named, 0, 0, 0x20, 0);
    EXPECT_TRUE(isBulkTuningDump(named.data(), named.size()));
    ASSERT_TRUE(applyBulkTuningDump(t, named.data(), named.size()));
    EXPECT_NEAR(t.tunedHz[0], t.equiTemperedHz[0] * std::pow(2.0f, 25.0f / 1200.0f), 1e-5);
}

TEST(Tunings, FilesAreReadWholeAndChecked)
{
    auto dir = std::filesystem::temp_directory_path() / ("tun-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "Tunings");
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen((dir / "Tunings" / name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    auto dump = unchangedDump(0);
    write("0.tun", dump);
    write("1.tun", std::vector<uint8_t>(dump.begin(), dump.begin() + 300));
    write("3.tun", std::vector<uint8_t>(dump.begin(), dump.begin() + 406));
    write("2.tun", std::vector<uint8_t>(kMaxTuningFileSize + 10, 0xF0));

    // The path is built by plain joining, so the folder must end in a slash.
    std::string folder = dir.string() + "/";
    EXPECT_EQ(tuningFilePath(folder, 5), folder + "Tunings/5.tun");
    std::vector<uint8_t> read;
    EXPECT_TRUE(readTuningFile(tuningFilePath(folder, 0), read));
    EXPECT_EQ(read, dump);
    EXPECT_FALSE(readTuningFile(tuningFilePath(folder, 1), read));
    EXPECT_TRUE(readTuningFile(tuningFilePath(folder, 3), read));
    EXPECT_EQ(read.size(), 406u);
    EXPECT_FALSE(readTuningFile(tuningFilePath(folder, 2), read));
    EXPECT_FALSE(readTuningFile(tuningFilePath(folder, 5), read));
    std::filesystem::remove_all(dir);
}

TEST(Tunings, ReceivedDumpsAreStoredOnlyWhereTheyCanBeReadBack)
{
    auto dir = std::filesystem::temp_directory_path() / ("tun-store-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string folder = dir.string() + "/";
    auto dump = unchangedDump(4);
    // A fresh data folder: "Tunings" is made, the file read back whole.
    ASSERT_TRUE(storeTuningDump(folder, 4, dump.data(), dump.size()));
    std::vector<uint8_t> read;
    EXPECT_TRUE(readTuningFile(tuningFilePath(folder, 4), read));
    EXPECT_EQ(read, dump);
    // Refused, and what was there stays: a dump the reader would refuse, no data folder.
    std::vector<uint8_t> tooLong(kMaxTuningFileSize + 1, 0);
    // The oversized buffer starts with a valid dump, which leaves its length as the reason for
    // refusal.
    std::copy(dump.begin(), dump.end(), tooLong.begin());
    EXPECT_FALSE(storeTuningDump(folder, 4, tooLong.data(), tooLong.size()));
    EXPECT_FALSE(storeTuningDump(folder, 4, dump.data(), 300));
    EXPECT_TRUE(readTuningFile(tuningFilePath(folder, 4), read));
    EXPECT_EQ(read, dump);
    for (const char* noFolder : {"", "Tunings-relative/", "relative"}) {
        EXPECT_FALSE(storeTuningDump(noFolder, 4, dump.data(), dump.size())) << noFolder;
        // The folder name and "Tunings" are joined as the store would join them, so "relative" is
        // checked as "relativeTunings".
        EXPECT_FALSE(std::filesystem::exists(std::string(noFolder) + "Tunings")) << noFolder;
    }
    // Replaced whole: no temporary file is left beside it.
    dump[30] = 0x10;
    ASSERT_TRUE(storeTuningDump(folder, 4, dump.data(), dump.size()));
    EXPECT_TRUE(readTuningFile(tuningFilePath(folder, 4), read));
    EXPECT_EQ(read, dump);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "Tunings"))
        ++files;
    EXPECT_EQ(files, 1);
    // A FIFO in a tuning file's place is refused at once, not waited on.
    ASSERT_EQ(::mkfifo(tuningFilePath(folder, 6).c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears. None does here, so a
    // reader that waited would hang the test.
    EXPECT_FALSE(readTuningFile(tuningFilePath(folder, 6), read));
    std::filesystem::remove_all(dir);
}
