#pragma once

// The validator's checks and the harness they share: loading instances,
// rendering through guarded buffers, random MIDI and signal measures.

#include "tools/vsthost/plugin_instance.h"

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace validate {

struct Options {
    std::string plugin;
    std::uint64_t seed = 1;
    bool quick = false;
    bool expectSynth = false;   // --synth: the instrument build must flag itself a synth
    // --effect: an effect, driven as a host drives one: a signal on its
    // inputs, and it must sound alive without MIDI (it must not flag itself
    // a synth and must have inputs).
    bool effect = false;
    bool verbose = false;       // keep the plug-in's own standard output
    bool isolate = true;        // each check in its own process
    double timeoutSeconds = 600.0;
    std::vector<std::string> only;
};

// A check ends with a failure by throwing; its message is the reason.
struct CheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown to skip a check that does not apply to this plug-in.
struct CheckSkipped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& reason);
void require(bool condition, const std::string& reason);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One check's access to the plug-in: the file is loaded on the first
// instance and stays loaded while the session lives. Each check has its own
// random source, seeded from the run's seed.
class Session {
public:
    Session(const Options& options, std::uint64_t seed, bool keepMapped = false);
    std::unique_ptr<vsthost::PluginInstance> instantiate();
    // A started instance (standard start-up sequence).
    std::unique_ptr<vsthost::PluginInstance> started(double rate, int block);
    const Options& options() const { return options_; }
    std::mt19937_64& random() { return random_; }

private:
    const Options& options_;
    bool keepMapped_;
    std::shared_ptr<vsthost::PluginLibrary> library_;
    std::mt19937_64 random_;
};

// What one process call produced.
struct BlockReport {
    float peak = 0.0f;
    long unwritten = 0;     // frames the plug-in left as they were
    long nonFinite = 0;
    long denormals = 0;
    long overrun = 0;       // samples written past the block
};

// Output buffers with guard zones and a canary, so that a call that writes
// too little, too much or nonsense is caught. Inputs are silent unless fed:
// then every call carries on a test signal (sines of 441 Hz and 661.5 Hz at
// -12 dBFS, one per input, alternating).
class GuardedBuffers {
public:
    GuardedBuffers(const vsthost::PluginInstance& plugin, int maxFrames, bool feedInputs = false);
    void feedInputs(bool on) { feed_ = on; }
    // Sends the events, then processes frames with the audio guard active.
    BlockReport process(vsthost::PluginInstance& plugin, vsthost::EventList& events, int frames);
    float sample(int channel, int frame) const;
    int maxFrames() const { return maxFrames_; }

private:
    static constexpr int kGuard = 64;
    void fillInputs(int frames);

    int inputs_, outputs_, maxFrames_;
    bool double_;
    bool feed_;
    double rate_;
    long fed_ = 0;  // frames of test signal given so far
    std::vector<float> inF_, outF_;
    std::vector<double> inD_, outD_;
    std::vector<float*> inPtrF_, outPtrF_;
    std::vector<double*> inPtrD_, outPtrD_;
};

// Problems a render found, collected over many blocks.
struct RenderTally {
    long blocks = 0;
    long unwritten = 0, nonFinite = 0, denormals = 0, overrun = 0;
    float peak = 0.0f;
    void add(const BlockReport& r);
    void merge(const RenderTally& other);
    bool clean() const { return unwritten == 0 && nonFinite == 0 && denormals == 0 && overrun == 0; }
    std::string problems() const;  // empty when clean
    // What "clean" means, with the peak, for a check's summary line.
    std::string cleanSummary() const;
};

// Random playing: notes with matching note-offs, and controllers.
class RandomMidi {
public:
    explicit RandomMidi(std::mt19937_64& random) : random_(random) {}
    // Adds up to `count` events at random offsets within frames.
    void fill(vsthost::EventList& events, int frames, int count, bool controllers);
    // Note-offs for every note still down, at offset 0.
    void releaseAll(vsthost::EventList& events);
    bool anyHeld() const;

private:
    std::mt19937_64& random_;
    bool held_[16][128] = {};
};

// Renders `seconds` of audio in blocks, events from `midi` when given.
RenderTally renderFor(vsthost::PluginInstance& plugin, GuardedBuffers& buffers, double seconds,
                      int block, RandomMidi* midi = nullptr, int eventsPerBlock = 0,
                      bool controllers = false);
// Plays middle C for 0.3 s; true when it is audible (peak above -80 dBFS)
// and the output stays clean. For an effect (`effect`) it feeds the test
// signal to the inputs for 0.3 s instead, without MIDI, and asks only that
// the output stays clean: an effect's current settings may keep it quiet.
bool playsANote(vsthost::PluginInstance& plugin, std::string& why, bool effect = false);
// Renders without notes until the output stays below -100 dBFS for 0.2 s;
// the seconds it took, or a negative value when it never fell silent
// within maxSeconds.
double secondsToSilence(vsthost::PluginInstance& plugin, GuardedBuffers& buffers, int block,
                        double maxSeconds);

// Names of string queries and the size a host gives for each.
struct TextQuery {
    const char* what;
    VstInt32 opcode;
    std::size_t buffer;
};
// Runs a string query into a canary-filled buffer; fails unless the answer
// is terminated within `buffer` bytes and holds no control characters.
std::string checkedText(vsthost::PluginInstance& plugin, const TextQuery& query,
                        VstInt32 index = 0);

// The checks.
struct CheckResult {
    bool skipped = false;
    std::string detail;
};
using CheckFunction = CheckResult (*)(Session& session);

struct Check {
    const char* name;
    const char* what;
    CheckFunction run;
};
const std::vector<Check>& allChecks();

CheckResult checkLoadCycles(Session& session);
CheckResult checkTwoInstances(Session& session);
CheckResult checkIdentity(Session& session);
CheckResult checkParameters(Session& session);
CheckResult checkProcessing(Session& session);
CheckResult checkZeroFrames(Session& session);
CheckResult checkProcessBeforeResume(Session& session);
CheckResult checkRateAndBlockChanges(Session& session);
CheckResult checkEventFlood(Session& session);
CheckResult checkEventOffsets(Session& session);
CheckResult checkSysex(Session& session);
CheckResult checkStateRoundTrip(Session& session);
CheckResult checkStateThenProgram(Session& session);
CheckResult checkBadStates(Session& session);
CheckResult checkRealtimeSafety(Session& session);
CheckResult checkThreads(Session& session);
CheckResult checkEditorCalls(Session& session);
CheckResult checkFuzz(Session& session);

}  // namespace validate
