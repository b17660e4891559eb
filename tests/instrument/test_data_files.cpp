/*
 * Checks what the instrument keeps in its data folder: the factory library and reset patch, the
 * numbered MIDI maps with their list of names, and the stored tunings. Most tests use the
 * InstrumentTest fixture, which points SORVELIN_DATA_DIR at a fresh folder and builds an
 * instrument on it, so a test that prepares files for start-up has to call make() again. The
 * FirstUse tests build no instrument and give installFactoryData folders of their own. Results are
 * mostly compared as exact file contents and exact standard output, so a changed message fails
 * here too.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "DSP/controller_map.h"
#include "instrument/data_folder.h"
#include "instrument/midi_map_list.h"
#include "instrument_fixture.h"
#include "patch_library/file_io.h"
#include "patch_library/patch_library.h"

namespace {

// Replaces the whole file. Binary mode keeps line ends and the bytes of tuning dumps as given. A
// failed assertion leaves only this function, and the calling test runs on, marked as failed.
void writeFile(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A failed read is not reported here; it shows only as text that differs from what the caller
// expects.
std::string readFile(const std::string& path)
{
    std::string text;
    readTextFile(path, text);
    return text;
}

}  // namespace

TEST(MidiMapNames, ListFileLines)
{
    // Trailing spaces go and empty lines give no name, so "Pads" is the third name although it
    // stands on the fourth line.
    EXPECT_EQ(parseMidiMapNames("Live\nStudio  \n\nPads"),
              (std::vector<std::string>{"Live", "Studio", "Pads"}));
    // With CR LF line ends the LF stays at the front of the next name, and the one left over after
    // the last CR gives no name.
    EXPECT_EQ(parseMidiMapNames("One\r\nTwo\r\n"), (std::vector<std::string>{"One", "\nTwo"}));
    EXPECT_EQ(parseMidiMapNames("A\rB\r"), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(parseMidiMapNames("").empty());
    EXPECT_EQ(midiMapFilePath("/d/", 3), "/d/3.mmap");
}

using DataFiles = InstrumentTest;

TEST_F(DataFiles, FactoryDataIsInstalledOnceAndNeverReplaced)
{
    // SetUp has already built an instrument on the empty folder, and that alone must have
    // installed both files.
    EXPECT_EQ(readFile(data.path + "defaultLibrary"), std::string(factoryLibraryText()));
    EXPECT_EQ(readFile(data.path + "qreset.qyx"), std::string(factoryResetPatchText()));
    EXPECT_FALSE(instrument->getPatchLibrary()->groups.empty());
    EXPECT_NE(instrument->getPatchLibrary()->getCurrentPatch(), nullptr);

    // Both files now differ from the factory's, so a second installation that wrote either of them
    // would show in the comparisons below.
    writeFile(data.path + "qreset.qyx", "1 : vo1c = 0.3\n7 : PatchNotes = mine\n");
    std::remove((data.path + "defaultLibrary").c_str());
    writeFile(data.path + "defaultLibrary", "my own");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(installFactoryData(data.path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the folder is named on first use only";
    EXPECT_EQ(readFile(data.path + "qreset.qyx"), "1 : vo1c = 0.3\n7 : PatchNotes = mine\n");
    EXPECT_EQ(readFile(data.path + "defaultLibrary"), "my own");
    EXPECT_FALSE(installFactoryData(""));

    // Only the library is missing now. It is installed and announced again, although the user's
    // reset patch is still there.
    std::remove((data.path + "defaultLibrary").c_str());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(installFactoryData(data.path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Sorvelin Mk7: installed the factory library in the data folder " + data.path + "\n");
}

// Hosts reopening a session start several instances at once, in one process
// or several, on a data folder that has no library yet: one installs the
// factory files, every one finds them whole, and only the one that installed
// them says so.
TEST(FirstUse, InstancesStartingTogetherInstallTheFactoryFilesOnce)
{
    // mkdtemp writes the final name into this array, so it cannot be a constant string.
    char pattern[] = "/tmp/sorvelin-firstuse-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    // A race may go well by chance, so it is run eight times, each round in a new folder with six
    // processes.
    constexpr int kRounds = 8, kStarters = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string folder = base + "/" + std::to_string(round) + "/";
        ASSERT_TRUE(std::filesystem::create_directories(folder));
        // The pipe is the starting gate. A child's read returns only when every write end is
        // closed, so each child first closes its own copy; otherwise the children would wait for
        // one another for ever.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> children;
        for (int k = 0; k < kStarters; ++k) {
            // Text still buffered at the fork would be copied into the child and could be written
            // out a second time.
            std::fflush(stdout);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(go[1]);
                char byte;
                (void)!::read(go[0], &byte, 1);  // all start at once
                // Each child's standard output goes to a file of its own, so the parent can count
                // afterwards how many of them announced the installation.
                const std::string said = folder + "said." + std::to_string(k);
                if (!std::freopen(said.c_str(), "w", stdout))
                    _exit(3);
                const bool ok = installFactoryData(folder);
                // _exit does not flush stdio buffers, so without this line the announcement would
                // be lost. _exit is used so that the child does not run the exit handlers it
                // inherited from the test program.
                std::fflush(stdout);
                _exit(ok ? 0 : 2);
            }
            children.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]);  // releases every child
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // Status 0 means that installFactoryData returned true, which is also required of the
            // five that found the work done by another.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        int announcements = 0;
        for (int k = 0; k < kStarters; ++k) {
            const std::string said = readFile(folder + "said." + std::to_string(k));
            announcements += said.find("installed the factory library") != std::string::npos;
        }
        EXPECT_EQ(announcements, 1);
        EXPECT_EQ(readFile(folder + "defaultLibrary"), std::string(factoryLibraryText()));
        EXPECT_EQ(readFile(folder + "qreset.qyx"), std::string(factoryResetPatchText()));
        // Names beginning with ".~" count as leftovers of an installation. rfind with position 0
        // tests only the start of the name: it returns 0 for a match there and npos otherwise.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string().rfind(".~", 0), 0u) << "left behind: " << entry.path();
    }
    std::filesystem::remove_all(base);
}

// A data folder on a file system without hard links (FAT, many network
// shares): the factory files are installed all the same, once, and a file
// already there is still never replaced.
int noLinkErrno = 0;
// Fails as link() does, with -1 and errno set. The error comes from the global because the two
// path arguments leave no room to pass it in.
int linkRefused(const char*, const char*)
{
    errno = noLinkErrno;
    return -1;
}

TEST(FirstUse, AFolderWithoutHardLinksStillGetsTheFactoryFiles)
{
    char pattern[] = "/tmp/sorvelin-nolink-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    // The link function is set for the whole process. The destructor puts the normal one back even
    // when an ASSERT leaves the test early, so later tests are not affected.
    struct LinkSeam {
        LinkSeam() { setLinkFunctionForTesting(linkRefused); }
        ~LinkSeam() { setLinkFunctionForTesting(nullptr); }
    } seam;
    // Each of these errors has to be taken as "no hard links here" and lead to another way of
    // installing. The folder is named after the error number, so every case starts empty.
    for (const int error : {EPERM, EOPNOTSUPP, ENOSYS, EMLINK}) {
        SCOPED_TRACE(std::strerror(error));
        noLinkErrno = error;
        const std::string folder = base + "/" + std::to_string(error) + "/";
        ASSERT_TRUE(std::filesystem::create_directories(folder));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(installFactoryData(folder));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Sorvelin Mk7: installed the factory library in the data folder " + folder + "\n");
        EXPECT_EQ(readFile(folder + "defaultLibrary"), std::string(factoryLibraryText()));
        EXPECT_EQ(readFile(folder + "qreset.qyx"), std::string(factoryResetPatchText()));

        // link() itself refuses a name that exists. Without that help the second installation must
        // still notice the user's file, leave it alone and say nothing.
        writeFile(folder + "qreset.qyx", "mine");
        testing::internal::CaptureStdout();
        EXPECT_TRUE(installFactoryData(folder));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(readFile(folder + "qreset.qyx"), "mine");
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string().rfind(".~", 0), 0u) << "left behind: " << entry.path();
    }
    // Any other refusal is still a failure, not taken for success.
    noLinkErrno = EIO;
    const std::string failing = base + "/eio/";
    ASSERT_TRUE(std::filesystem::create_directories(failing));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(installFactoryData(failing));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A failed installation must not leave a library behind, since a later start would take it for
    // the user's own and keep it.
    EXPECT_FALSE(std::filesystem::exists(failing + "defaultLibrary"));
    std::filesystem::remove_all(base);
}

TEST_F(DataFiles, TheDataFolderIsNeverTheRoot)
{
    // Several slashes also mean the root, so a comparison with "/" alone would let the other two
    // through.
    for (const char* root : {"/", "//", "///"}) {
        ::setenv("SORVELIN_DATA_DIR", root, 1);
        EXPECT_NE(getPatchLibraryFolderName(), "/") << root;
        EXPECT_NE(getPatchLibraryFolderName(), std::string(root)) << root;
    }
    ::setenv("SORVELIN_DATA_DIR", data.path.c_str(), 1);
    // The name follows the environment variable at each call, so setting it back is enough and no
    // new instrument is needed.
    EXPECT_EQ(getPatchLibraryFolderName(), data.path);
}

// A data folder that cannot be made is named, with the reason, rather than
// leaving the user with an empty library and no word of why.
TEST_F(DataFiles, ADataFolderThatCannotBeMadeIsNamedWithTheReason)
{
    // A plain file in the path makes creating the folder fail with "Not a directory", and does so
    // for the superuser as well, whom permissions would not stop.
    writeFile(data.path + "plain-file", "x");
    // The folder as set, and the middle part of the message expected for it. The name is reported
    // with a slash added at its end, as in "plain-file/", while "//" is reported unchanged.
    const struct {
        std::string folder;
        std::string said;
    } cases[] = {
        {data.path + "plain-file/data", "cannot make " + data.path + "plain-file/data/ (Not a directory)"},
        {data.path + "plain-file", "cannot make " + data.path + "plain-file/ (Not a directory)"},
        {"//", "cannot make // (the filesystem root)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ::setenv("SORVELIN_DATA_DIR", c.folder.c_str(), 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(getPatchLibraryFolderName(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Sorvelin Mk7: no data folder: " + c.said + "; patches, maps and tunings are not kept\n");
    }
    ::setenv("SORVELIN_DATA_DIR", data.path.c_str(), 1);
    // Once the folder is usable again, the name comes back and nothing more is printed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(getPatchLibraryFolderName(), data.path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(DataFiles, WithoutADataFolderTheBuiltInResetPatchPlays)
{
    ::setenv("SORVELIN_DATA_DIR", "/", 1);
    ::setenv("XDG_DATA_HOME", "/proc/no-such-folder", 1);
    ::setenv("HOME", "/proc/no-such-folder", 1);
    // The instrument from SetUp was built while the data folder was still good, so a new one is
    // needed to start without it.
    make();
    instrument->LoadPatch(kResetPatch, true);
    EXPECT_EQ(instrument->getLoadedName(), "Reset");
    noteOn(57);
    Stereo out = render(22050);
    // Measured from frame 4410, a tenth of a second in, so that the start of the note does not
    // count.
    EXPECT_GT(rms(out.left, 4410), 0.01);
}

TEST_F(DataFiles, MidiMapsLoadByNumber)
{
    // The list names maps 0 and 1 only. Each map file that can be read ties parameter 25 to a
    // different controller, 20, 21 or 22, so looking up that parameter tells which map is in use.
    writeFile(data.path + "midiMapList", "Live\nStudio\n");
    writeFile(data.path + "0.mmap", "1: 0, 20, 25, 1\n");
    writeFile(data.path + "1.mmap", "1: 0, 21, 25, 1\n");
    writeFile(data.path + "3.mmap", "1: 0, 22, 25, 1\n");
    writeFile(data.path + "4.mmap", "1: zero, 22, 25, 1\n");
    // Built again because the list and map 0 are picked up when the instrument starts.
    make();
    midi_map_collection* maps = instrument->getMidiMapInfo();
    EXPECT_EQ(maps->names, (std::vector<std::string>{"Live", "Studio"}));
    EXPECT_EQ(maps->currentName, "Live");
    EXPECT_EQ(instrument->controllerMap().find_controller_map(25)->controller, 20);

    instrument->LoadMidiMap(1);
    EXPECT_EQ(maps->currentName, "Studio");
    EXPECT_EQ(instrument->controllerMap().find_controller_map(25)->controller, 21);
    instrument->LoadMidiMap(3);  // loaded, but the list has no name for it
    EXPECT_EQ(maps->currentName, "Studio");
    EXPECT_EQ(instrument->controllerMap().find_controller_map(25)->controller, 22);
    instrument->LoadMidiMap(4);  // malformed: the map in use stays
    instrument->LoadMidiMap(9);  // missing
    EXPECT_EQ(instrument->controllerMap().find_controller_map(25)->controller, 22);
    // The collection points at the instrument's own map object, which stays the same object
    // whichever map is loaded into it.
    EXPECT_EQ(maps->currentMap, &instrument->controllerMap());
}

TEST_F(DataFiles, TheBuiltInMapStaysMapZeroAfterTheFirstSave)
{
    // A newly constructed midi_map holds the built-in assignments; its text is the reference for
    // what map 0 must contain.
    const std::string builtIn = midi_map().controller_map_text();
    const std::string stage = "1: 0, 20, 25, 1\n";
    std::vector<std::string> names;
    int index = -1;
    // With no list in the folder, the first save makes two entries: the built-in map as number 0
    // and "Stage" as number 1. The names and the index of the saved map come back through the last
    // two arguments.
    ASSERT_TRUE(saveMidiMapToFolder(data.path, "Stage", stage, names, index));
    EXPECT_EQ(names, (std::vector<std::string>{"Default Map", "Stage"}));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(readFile(data.path + "0.mmap"), builtIn);
    EXPECT_EQ(readFile(data.path + "1.mmap"), stage);
    // The list now exists, so this save only adds to it and "Pads" gets the next number, 2.
    ASSERT_TRUE(saveMidiMapToFolder(data.path, "Pads", stage, names, index));
    EXPECT_EQ(index, 2);

    // A new instance starts with the built-in map, and can load either.
    make();
    midi_map_collection* maps = instrument->getMidiMapInfo();
    EXPECT_EQ(maps->names, (std::vector<std::string>{"Default Map", "Stage", "Pads"}));
    EXPECT_EQ(maps->currentName, "Default Map");
    EXPECT_EQ(instrument->controllerMap().controller_map_text(), builtIn);
    ASSERT_TRUE(instrument->LoadMidiMap(1));
    EXPECT_EQ(instrument->controllerMap().find_controller_map(25)->controller, 20);
    // Going back to map 0 must bring back the whole built-in text, with nothing left over from
    // "Stage".
    ASSERT_TRUE(instrument->LoadMidiMap(0));
    EXPECT_EQ(instrument->controllerMap().controller_map_text(), builtIn);
    EXPECT_EQ(maps->currentName, "Default Map");
}

TEST_F(DataFiles, TheFirstSavedMapKeepsAnUnlistedMapZeroOrNamesItself)
{
    // An unlisted map 0 is what every instance starts with: it becomes the
    // listed default, untouched.
    const std::string own = "1: 0, 30, 25, 1\n";
    // A map 0 without a list, as when the file was put there by hand.
    writeFile(data.path + "0.mmap", own);
    std::vector<std::string> names;
    int index = -1;
    ASSERT_TRUE(saveMidiMapToFolder(data.path, "Stage", "1: 0, 20, 25, 1\n", names, index));
    EXPECT_EQ(names, (std::vector<std::string>{"Default Map", "Stage"}));
    EXPECT_EQ(readFile(data.path + "0.mmap"), own);

    // Saved as "Default Map" on purpose, the map replaces the start-up map.
    std::remove((data.path + "midiMapList").c_str());
    std::remove((data.path + "0.mmap").c_str());
    // The name "Default Map" stands for number 0, so this save fills 0.mmap and does not add a
    // second entry under the same name.
    ASSERT_TRUE(saveMidiMapToFolder(data.path, "Default Map", own, names, index));
    EXPECT_EQ(names, (std::vector<std::string>{"Default Map"}));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(readFile(data.path + "0.mmap"), own);

    // A failed first save leaves no default behind.
    for (const char* name : {"midiMapList", "0.mmap", "1.mmap"})
        std::remove((data.path + name).c_str());
    // A folder standing where 1.mmap should go makes writing the map fail. By then the default map
    // may already have been written, and it has to be taken away again.
    ASSERT_EQ(::mkdir((data.path + "1.mmap").c_str(), 0777), 0);
    EXPECT_FALSE(saveMidiMapToFolder(data.path, "Stage", own, names, index));
    struct stat st;
    EXPECT_NE(::stat((data.path + "0.mmap").c_str(), &st), 0);
    EXPECT_NE(::stat((data.path + "midiMapList").c_str(), &st), 0);
}

// A map list emptied, cut short or unreadable: saving a map under a new name
// wrote its file over a map the list no longer named (and, when the list
// then could not be written, deleted it), and wrote a list of its own over
// one it could not read.
TEST_F(DataFiles, SavingAMapNeverReplacesAMapTheListNoLongerNames)
{
    const std::string stage = "1: 0, 20, 25, 1\n", pads = "1: 0, 21, 25, 1\n", live = "1: 0, 22, 25, 1\n";
    // One way of spoiling the list, and whether a save after it is expected to succeed.
    struct Damage {
        const char* what;
        std::function<void(const std::string&)> apply;
        bool saved;
    };
    const std::vector<Damage> damages = {
        {"emptied", [](const std::string& list) { writeFile(list, ""); }, true},
        {"cut short", [](const std::string& list) { writeFile(list, "Default Map\n"); }, true},
        {"a folder", [](const std::string& list) {
             // Something is there under the list's name but cannot be read as text. That must not
             // be taken for a missing list, which would count as a first save.
             std::remove(list.c_str());
             ::mkdir(list.c_str(), 0777);
         }, false},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        // Every case starts from the same state: 0 is the built-in map, 1 is "Stage" and 2 is
        // "Pads".
        std::filesystem::remove_all(data.path);
        std::filesystem::create_directory(data.path);
        std::vector<std::string> names;
        int index = -1;
        ASSERT_TRUE(saveMidiMapToFolder(data.path, "Stage", stage, names, index));
        ASSERT_TRUE(saveMidiMapToFolder(data.path, "Pads", pads, names, index));
        const std::string list = data.path + "midiMapList";
        damage.apply(list);

        // A marker that is no real list, to show that a failed save leaves the caller's names as
        // they were.
        names = {"untouched"};
        EXPECT_EQ(saveMidiMapToFolder(data.path, "Live", live, names, index), damage.saved);
        // Both shortened lists make 1 the next number, so map 2 is no longer listed but is not in
        // the way either and keeps its file.
        EXPECT_EQ(readFile(data.path + "2.mmap"), pads);
        if (damage.saved) {
            // The new map takes number 1, and the file that held it is moved aside under a longer
            // name instead of being overwritten.
            EXPECT_EQ(readFile(data.path + "1.mmap"), live);
            EXPECT_EQ(readFile(data.path + "1.mmap.unlisted"), stage) << "the unlisted map is kept";
            EXPECT_EQ(readFile(list), "Default Map\nLive\n");
        } else {
            EXPECT_EQ(readFile(data.path + "1.mmap"), stage);
            EXPECT_TRUE(std::filesystem::is_directory(list));
            EXPECT_EQ(names, std::vector<std::string>{"untouched"});
        }
    }
}

TEST_F(DataFiles, TuningFilesAndDumps)
{
    const float before = instrument->tuningTables().tunedHz[60];
    instrument->LoadTuning(5);  // no such file
    EXPECT_EQ(instrument->tuningTables().tunedHz[60], before);

    ::mkdir((data.path + "Tunings").c_str(), 0777);
    // In a bulk dump the three bytes for key k start at 22 + 3k: the semitone, then the fraction
    // in two 7-bit halves. Three bytes of 0x7F mean that the key is left as it is, so the fill
    // changes no key by itself.
    std::string dump(kBulkTuningDumpSize, char(0x7F));
    dump[0] = char(0xF0); dump[1] = 0x7E; dump[2] = 0; dump[3] = 0x08; dump[4] = 0x01; dump[5] = 2;
    // Key 60 has bytes 202 to 204. They hold 61, 0, 0, so it must sound exactly at the
    // equal-tempered pitch of key 61.
    dump[22 + 3 * 60] = 61; dump[23 + 3 * 60] = 0; dump[24 + 3 * 60] = 0;
    dump[407] = char(0xF7);
    // The first 300 bytes include the entry for key 60, so an unchanged pitch shows that the file
    // was refused as a whole and not applied in part.
    writeFile(data.path + "Tunings/1.tun", dump.substr(0, 300));  // shorter than a bulk dump
    instrument->LoadTuning(1);
    EXPECT_EQ(instrument->tuningTables().tunedHz[60], before);

    writeFile(data.path + "Tunings/0.tun", dump);
    // The number chooses the file, 0.tun, whatever program the dump itself carries, here 2.
    instrument->LoadTuning(0);
    EXPECT_EQ(instrument->tuningTables().tunedHz[60], instrument->tuningTables().equiTemperedHz[61]);

    // A received dump is applied and stored under its program number.
    dump[5] = 7;
    dump[22 + 3 * 62] = 50; dump[23 + 3 * 62] = 0; dump[24 + 3 * 62] = 0;
    instrument->HandleSysEx(reinterpret_cast<const uint8_t*>(dump.data()), dump.size());
    EXPECT_EQ(instrument->tuningTables().tuningProgram, 7);
    // The file is written by another thread, so reading it before this wait could find it missing
    // or unfinished.
    instrument->waitForStoredTunings();
    EXPECT_EQ(readFile(data.path + "Tunings/7.tun"), dump);
    // The shortened dump still carries program 7, so if it were accepted it would replace 7.tun.
    instrument->HandleSysEx(reinterpret_cast<const uint8_t*>(dump.data()), 300);  // cut short
    instrument->waitForStoredTunings();
    EXPECT_EQ(readFile(data.path + "Tunings/7.tun"), dump);
}

TEST_F(DataFiles, AReceivedDumpIsStoredInAFreshDataFolder)
{
    // Makes sure that the folder is really missing, since the test is about storing a dump that
    // first has to create it.
    ASSERT_FALSE(std::filesystem::exists(data.path + "Tunings"));
    std::string dump(kBulkTuningDumpSize, char(0x7F));
    dump[0] = char(0xF0); dump[1] = 0x7E; dump[2] = 0; dump[3] = 0x08; dump[4] = 0x01; dump[5] = 9;
    dump[407] = char(0xF7);
    instrument->HandleSysEx(reinterpret_cast<const uint8_t*>(dump.data()), dump.size());
    instrument->waitForStoredTunings();
    EXPECT_EQ(readFile(data.path + "Tunings/9.tun"), dump);
}

namespace {

// A complete dump that sets key 60 only. detune is the upper half of the fraction, so 1 raises the
// key by 1/128 of a semitone; here it mainly tells one dump from another. Both arguments must lie
// within 0 to 127 to be valid data bytes.
std::string bulkDump(int program, int detune)
{
    std::string dump(kBulkTuningDumpSize, char(0x7F));
    dump[0] = char(0xF0); dump[1] = 0x7E; dump[2] = 0; dump[3] = 0x08; dump[4] = 0x01; dump[5] = char(program);
    dump[22 + 3 * 60] = 60; dump[23 + 3 * 60] = char(detune); dump[24 + 3 * 60] = 0;
    dump[407] = char(0xF7);
    return dump;
}

// Callers pass temporary strings that are gone when this returns, while storing happens later on
// another thread. HandleSysEx therefore cannot rely on the caller's bytes after the call.
void deliver(Sorvelin_Instrument& instrument, const std::string& dump)
{
    instrument.HandleSysEx(reinterpret_cast<const uint8_t*>(dump.data()), dump.size());
}

}  // namespace

// Received dumps are stored by the instrument's own thread. A burst of them,
// one per program and one program twice, leaves every file as its last dump;
// and what was received just before the instrument goes is stored before it
// has gone.
TEST_F(DataFiles, ReceivedDumpsAreAllStoredAndNoneIsLostAtTheEnd)
{
    for (int program = 0; program < 128; ++program)
        deliver(*instrument, bulkDump(program, 1));
    deliver(*instrument, bulkDump(5, 2));
    // Bytes after the closing 0xF7 must not reach the file: 6.tun is expected to equal the plain
    // dump without "trailing".
    std::string longer = bulkDump(6, 3) + "trailing";
    deliver(*instrument, longer);
    instrument->waitForStoredTunings();
    for (int program = 0; program < 128; ++program) {
        const int detune = program == 5 ? 2 : program == 6 ? 3 : 1;
        EXPECT_EQ(readFile(data.path + "Tunings/" + std::to_string(program) + ".tun"), bulkDump(program, detune))
            << program;
    }

    // Clears the files of the first half, so that those read below can only come from the dumps
    // that follow.
    std::filesystem::remove_all(data.path + "Tunings");
    for (int program : {10, 11, 10})
        deliver(*instrument, bulkDump(program, program == 10 ? 4 : 5));
    deliver(*instrument, bulkDump(12, 6));
    // Destroyed on purpose without waitForStoredTunings: the destructor has to finish the waiting
    // dumps before it returns, or the files below would be missing.
    instrument.reset();
    EXPECT_EQ(readFile(data.path + "Tunings/10.tun"), bulkDump(10, 4));
    EXPECT_EQ(readFile(data.path + "Tunings/11.tun"), bulkDump(11, 5));
    EXPECT_EQ(readFile(data.path + "Tunings/12.tun"), bulkDump(12, 6));
}
