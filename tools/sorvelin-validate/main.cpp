// sorvelin-validate: checks a VST 2.4 plug-in the way strict hosts and
// validators do. Each check runs in its own process, so that a crash fails
// that check and the others still run.

#include "tools/sorvelin-validate/audio_guard.h"
#include "tools/sorvelin-validate/validator.h"
#include "tools/vsthost/plugin_library.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace validate {

// The position in this list is part of each check's seed, so a check inserted in the middle
// changes the random numbers of those after it, and earlier seeds no longer replay them. The names
// are what --only matches.
const std::vector<Check>& allChecks()
{
    static const std::vector<Check> checks = {
        {"load-cycles", "load, open, close, unload cold and warm, 20 times", checkLoadCycles},
        {"two-instances", "two instances alive at once", checkTwoInstances},
        {"identity", "magic, counts, flags, canDo, names and strings", checkIdentity},
        {"parameters", "names, labels, displays, round trips, odd values", checkParameters},
        {"processing", "every rate and block size, finite and denormal-free", checkProcessing},
        {"zero-frames", "process calls of zero frames", checkZeroFrames},
        {"process-before-resume", "scanning, and processing before resume", checkProcessBeforeResume},
        {"rate-block-changes", "sample-rate and block-size changes between calls", checkRateAndBlockChanges},
        {"event-flood", "more events in one block than a queue holds", checkEventFlood},
        {"event-offsets", "events at 0, the last frame, past the block", checkEventOffsets},
        {"sysex", "System Exclusive events", checkSysex},
        {"state-roundtrip", "get, set, get gives the same state", checkStateRoundTrip},
        {"state-then-program", "a program selection after a restore", checkStateThenProgram},
        {"state-bad-data", "garbage, empty, truncated, oversized states", checkBadStates},
        {"realtime-safety", "no allocation or file access in audio calls", checkRealtimeSafety},
        {"threads", "parameters and state from another thread while rendering", checkThreads},
        {"editor-calls", "editor calls without a window system", checkEditorCalls},
        {"fuzz", "seeded random parameters and MIDI during processing", checkFuzz},
    };
    return checks;
}

}  // namespace validate

namespace {

using namespace validate;

const char* kUsage =
    "usage: sorvelin-validate PLUGIN.so [--seed N] [--quick] [options]\n"
    "  --seed N        seed of the random checks (printed; default from the clock)\n"
    "  --quick         fewer configurations and shorter runs\n"
    "  --synth         the plug-in must flag itself a synth (instrument build)\n"
    "  --effect        an effect: a test signal on its inputs, no MIDI needed to\n"
    "                  sound; it must not flag itself a synth and must have inputs\n"
    "  --only A,B      run only the named checks\n"
    "  --list          list the checks and exit\n"
    "  --timeout S     seconds each check may take (default 600)\n"
    "  --no-isolate    run the checks in this process (for debuggers)\n"
    "  --verbose       keep the plug-in's own standard output\n";

enum class Outcome { Pass, Fail, Skip };

// Starts as a failure, so a report that nobody fills in cannot count as a pass.
struct Report {
    Outcome outcome = Outcome::Fail;
    std::string detail;
};

// Runs one check in the current process and turns its ending into a verdict, be it a normal return
// or an exception. Each check gets its own seed: with seed 5, the check at index 2 starts from 5 +
// 2 * 1000003 = 2000011.
Report runHere(const Options& options, std::size_t index)
{
    const Check& check = allChecks()[index];
    try {
        // The plug-in stays mapped until the process ends, as in a host, so
        // that leak reports can name it; load-cycles unloads on its own.
        Session session(options, options.seed + index * 1000003u, true);
        const CheckResult result = check.run(session);
        return {result.skipped ? Outcome::Skip : Outcome::Pass, result.detail};
    } catch (const CheckSkipped& skipped) {
        return {Outcome::Skip, skipped.what()};
    } catch (const CheckFailure& failure) {
        return {Outcome::Fail, failure.what()};
    } catch (const std::exception& error) {
        return {Outcome::Fail, std::string("a C++ exception reached the host: ") + error.what()};
    }
}

// Runs the check in a child; its verdict comes back through a pipe.
Report runIsolated(const Options& options, std::size_t index)
{
    // The message is one letter, P, S or F, followed by the detail text. An empty message means
    // that the child ended before its check had a verdict.
    int channel[2];
    if (pipe(channel) != 0)
        return {Outcome::Fail, "cannot create a pipe"};
    // Text still in the buffers would be copied into the child by fork and printed twice, as
    // std::exit flushes them there too.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0)
        return {Outcome::Fail, "cannot fork"};
    if (child == 0) {
        close(channel[0]);
        // Standard error is left alone, so sanitizer reports and the plug-in's own error messages
        // still show.
        if (!options.verbose) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, STDOUT_FILENO);
        }
        const Report report = runHere(options, index);
        const char tag = report.outcome == Outcome::Pass ? 'P' : report.outcome == Outcome::Skip ? 'S' : 'F';
        const std::string message = std::string(1, tag) + report.detail;
        // The verdict is sent before the exit handlers run. If the process then dies, the parent
        // still knows how the check itself went.
        if (write(channel[1], message.data(), message.size()) < 0)
            std::_Exit(3);
        close(channel[1]);
        std::exit(0);  // normal exit, so that leak checking runs
    }
    close(channel[1]);

    std::string message;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(options.timeoutSeconds);
    // Reads must not wait, because the loop also has to watch for the child's end and for the
    // deadline.
    fcntl(channel[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    bool exited = false, timedOut = false;
    while (!exited) {
        char buffer[4096];
        ssize_t n;
        // The pipe is emptied while the child runs. A pipe holds a limited amount, and a child
        // blocked in a long write would not reach its exit.
        while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
            message.append(buffer, std::size_t(n));
        if (waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            // Reads once more, for what the child wrote between the last read and its end.
            while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
                message.append(buffer, std::size_t(n));
        } else if (std::chrono::steady_clock::now() > deadline) {
            // SIGKILL cannot be caught or ignored, so the waitpid that follows can block until the
            // child is gone and collect its status.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            exited = timedOut = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    close(channel[0]);

    Report report;
    if (!message.empty()) {
        report.outcome = message[0] == 'P' ? Outcome::Pass : message[0] == 'S' ? Outcome::Skip : Outcome::Fail;
        report.detail = message.substr(1);
    }
    // The order of these tests matters. A timeout comes first, since the SIGKILL sent above would
    // otherwise read as a crash. A signal after a verdict is a death during exit, and a signal
    // without one is a crash in the check.
    if (timedOut)
        return {Outcome::Fail, format("timed out after %.0f s", options.timeoutSeconds)};
    if (WIFSIGNALED(status) && !message.empty())
        return {Outcome::Fail, format("the process died at exit (signal %d, %s; a sanitizer report "
                                      "above?) after: %s",
                                      WTERMSIG(status), strsignal(WTERMSIG(status)),
                                      report.detail.c_str())};
    if (WIFSIGNALED(status))
        return {Outcome::Fail, format("crashed (signal %d, %s)", WTERMSIG(status),
                                      strsignal(WTERMSIG(status)))};
    // No signal and no verdict: something ended the process by a normal exit during the check,
    // such as a call of exit() in the plug-in.
    if (message.empty())
        return {Outcome::Fail, format("the process ended (exit status %d) before the check finished",
                                      WEXITSTATUS(status))};
    // A child that sent P fails all the same when its exit status is not 0, which is how a leak
    // found at exit shows up.
    if (WEXITSTATUS(status) != 0)
        return {Outcome::Fail, format("exit status %d after the check (a sanitizer report above?): %s",
                                      WEXITSTATUS(status), report.detail.c_str())};
    return report;
}

// A plug-in that does not load would fail every check the same way: it is
// loaded once first, in a child process as the checks are. Empty when it
// loads, else why not.
std::string loadProblem(const std::string& path)
{
    // The pipe carries the error text alone, and no text means success. That differs from
    // runIsolated, where an empty message is a failure.
    int channel[2];
    if (pipe(channel) != 0)
        return "cannot create a pipe";
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0)
        return "cannot fork";
    if (child == 0) {
        close(channel[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        std::string error;
        const bool loaded = vsthost::PluginLibrary::open(path, error, true) != nullptr;
        // A failed load without an error text still needs some words here, or the parent would
        // take the empty message for success.
        const std::string message = loaded ? std::string() : error.empty() ? "it does not load" : error;
        if (!message.empty() && write(channel[1], message.data(), message.size()) < 0)
            std::_Exit(3);
        close(channel[1]);
        std::_Exit(0);  // only a load: no leak report to wait for
    }
    // Needed for the loop below to end: read reports the end of the data only when no write end is
    // open, and the parent holds one until this line.
    close(channel[1]);
    std::string message;
    char buffer[4096];
    ssize_t n;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
        message.append(buffer, std::size_t(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A crash while loading leaves the pipe empty, so the wait status is what tells it apart from
    // a clean load.
    if (message.empty() && WIFSIGNALED(status))
        return format("loading it crashed (signal %d, %s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    return message;
}

// Errors are reported by throwing, which main answers with the usage text and exit status 2; the
// return value is always true. What depends on several options together is checked after the loop,
// so their order on the command line does not matter.
bool parseOptions(int argc, char** argv, Options& options, bool& list)
{
    bool seeded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value it returns, so the loop does not read that value as an argument
        // of its own.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument("missing value for " + arg);
            return argv[++i];
        };
        if (arg == "--seed") {
            options.seed = std::stoull(value());
            seeded = true;
        } else if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--synth") {
            options.expectSynth = true;
        } else if (arg == "--effect") {
            options.effect = true;
        } else if (arg == "--only") {
            std::string names = value();
            std::size_t start = 0;
            // "a,b" gives "a" from position 0 and "b" from position 2, where no further comma ends
            // the loop. A trailing comma gives an empty name, which the check of names below
            // rejects.
            while (start <= names.size()) {
                const std::size_t comma = names.find(',', start);
                options.only.push_back(names.substr(start, comma - start));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--timeout") {
            options.timeoutSeconds = std::stod(value());
        } else if (arg == "--no-isolate") {
            options.isolate = false;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (!arg.empty() && arg[0] != '-' && options.plugin.empty()) {
            // The first argument without a dash is the plug-in. A second one finds options.plugin
            // filled and ends up as an unknown argument.
            options.plugin = arg;
        } else {
            throw std::invalid_argument("unknown argument " + arg);
        }
    }
    // Kept below 1000000000, so that the printed seed is short enough to type again.
    if (!seeded)
        options.seed = std::uint64_t(
            std::chrono::system_clock::now().time_since_epoch().count() % 1000000000);
    // Without this test a mistyped name would match no check, and the run would end with nothing
    // failed and status 0.
    for (const std::string& name : options.only) {
        bool known = false;
        for (const Check& c : allChecks())
            known = known || name == c.name;
        if (!known)
            throw std::invalid_argument("no check named " + name);
    }
    if (options.expectSynth && options.effect)
        throw std::invalid_argument("--synth and --effect exclude each other");
    // --list needs no plug-in, since main prints the checks and returns before loading one.
    if (options.plugin.empty() && !list)
        throw std::invalid_argument("no plug-in given");
    return true;
}

}  // namespace

// Exit status 0 means that no check failed, 1 that one failed or the plug-in did not load, and 2
// that the arguments were wrong. Skipped checks do not change the status.
int main(int argc, char** argv)
{
    Options options;
    bool list = false;
    try {
        parseOptions(argc, argv, options, list);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sorvelin-validate: %s\n%s", error.what(), kUsage);
        return 2;
    }
    if (list) {
        for (const Check& c : allChecks())
            std::printf("%-22s %s\n", c.name, c.what);
        return 0;
    }
    if (const std::string problem = loadProblem(options.plugin); !problem.empty()) {
        std::fprintf(stderr, "sorvelin-validate: %s\n", problem.c_str());
        return 1;
    }
    // Done before any check is forked, so that the children start with whatever it sets up in this
    // process. checkRealtimeSafety calls it again for its result.
    audio_guard::install();
    std::printf("sorvelin-validate %s (seed %llu, %s)\n", options.plugin.c_str(),
                static_cast<unsigned long long>(options.seed), options.quick ? "quick" : "full");
    std::fflush(stdout);

    int passed = 0, failed = 0, skipped = 0;
    for (std::size_t i = 0; i < allChecks().size(); ++i) {
        const Check& check = allChecks()[i];
        // A check left out by --only still keeps its index, so the ones that run get the same
        // seeds as in a full run. The replay command below depends on this.
        if (!options.only.empty() &&
            std::find(options.only.begin(), options.only.end(), std::string(check.name)) ==
                options.only.end())
            continue;
        const auto start = std::chrono::steady_clock::now();
        const Report report = options.isolate ? runIsolated(options, i) : runHere(options, i);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const char* verdict = report.outcome == Outcome::Pass   ? "PASS"
                              : report.outcome == Outcome::Skip ? "SKIP"
                                                                : "FAIL";
        std::printf("%s %-22s %s (%.1f s)\n", verdict, check.name, report.detail.c_str(), took);
        // Shows each verdict as soon as it is known, even when the output goes to a file or a
        // pipe, where it would wait in a buffer.
        std::fflush(stdout);
        (report.outcome == Outcome::Pass ? passed : report.outcome == Outcome::Skip ? skipped : failed)++;
    }
    // The command repeats the options that decide what the checks do: the seed, the quick mode,
    // the kind of plug-in and the chosen names.
    if (failed > 0) {
        std::string only;
        for (const std::string& name : options.only)
            only += (only.empty() ? " --only " : ",") + name;
        std::printf("replay with: sorvelin-validate %s --seed %llu%s%s%s\n", options.plugin.c_str(),
                    static_cast<unsigned long long>(options.seed), options.quick ? " --quick" : "",
                    options.expectSynth ? " --synth" : options.effect ? " --effect" : "", only.c_str());
    }
    if (skipped > 0)
        std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    else
        std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
