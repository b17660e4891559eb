// Parameters: names and displays, value round trips, odd values, fuzz.

#include "tools/sorvelin-validate/validator.h"

#include <cmath>
#include <limits>

namespace validate {

using vsthost::EventList;

namespace {

// Parameter strings: VST names 8 bytes, but every host passes far more and
// plug-ins rely on it; we hold them to 64.
constexpr std::size_t kParamText = 64;

// The bounds are inclusive. The text in after names the action that came before the reading and
// only serves the message.
void requireValue(float value, int index, const char* after)
{
    require(std::isfinite(value) && value >= 0.0f && value <= 1.0f,
            format("parameter %d reads %g after %s", index, double(value), after));
}

}  // namespace

// Works through the parameters twice, first with ordinary values and then with odd ones. Both
// passes leave each parameter at its start value, so a parameter is tested with the others at
// their defaults and the final note is played on the initial sound.
CheckResult checkParameters(Session& session)
{
    auto plugin = session.started(44100.0, 512);
    const int count = plugin->numParams();
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int unnamed = 0, longNames = 0, quantised = 0;
    std::vector<float> initial;

    for (int i = 0; i < count; ++i) {
        const float start = plugin->getParameter(i);
        requireValue(start, i, "start-up");
        initial.push_back(start);
        const std::string name = checkedText(*plugin, {"parameter name", effGetParamName, kParamText}, i);
        checkedText(*plugin, {"parameter label", effGetParamLabel, kParamText}, i);
        unnamed += name.empty() ? 1 : 0;
        // The nominal 8 bytes include the terminator, so a name of 8 characters is already too
        // long. Such names are counted for the summary and do not fail.
        longNames += name.size() >= kVstMaxParamStrLen ? 1 : 0;

        // Both ends of the range, two random values, and the start value last, which restores the
        // parameter before the next one is tried.
        for (float v : {0.0f, 1.0f, unit(session.random()), unit(session.random()), start}) {
            plugin->setParameter(i, v);
            const float got = plugin->getParameter(i);
            requireValue(got, i, format("setting %g", double(v)).c_str());
            // Setting what it reads must read back the same (quantising is
            // fine, drifting is not).
            plugin->setParameter(i, got);
            const float again = plugin->getParameter(i);
            require(std::fabs(again - got) <= 1e-5f,
                    format("parameter %d: set %g reads %g, setting that reads %g", i, double(v),
                           double(got), double(again)));
            // A two-way switch set to 0.3 may read 0: setting 0 reads 0 again, so it passes the
            // test above, and the difference of 0.3 counts it here as quantised. The count is of
            // set values, up to five for each parameter.
            quantised += std::fabs(got - v) > 1e-3f ? 1 : 0;
            checkedText(*plugin, {"parameter display", effGetParamDisplay, kParamText}, i);
        }
    }

    // Odd values from a careless host: none may crash or poison the value.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < count; ++i) {
        plugin->setParameter(i, nan);
        // NaN is held to the full range, since a clamp made of comparisons can let it through. For
        // the infinities, -0.5 and 1.5 below, a finite reading is enough, so a plug-in that stores
        // 1.5 unclamped passes.
        requireValue(plugin->getParameter(i), i, "setting NaN");
        checkedText(*plugin, {"parameter display", effGetParamDisplay, kParamText}, i);
        for (float v : {inf, -inf, -0.5f, 1.5f}) {
            plugin->setParameter(i, v);
            const float got = plugin->getParameter(i);
            require(std::isfinite(got), format("parameter %d reads %g after setting %g", i,
                                               double(got), double(v)));
            checkedText(*plugin, {"parameter display", effGetParamDisplay, kParamText}, i);
        }
        // The last value set was 1.5, so the start value has to be put back before the note is
        // played.
        plugin->setParameter(i, initial[std::size_t(i)]);
    }
    std::string why;
    require(playsANote(*plugin, why, session.options().effect), "after the parameter checks: " + why);
    return {false, format("%d parameters: names, labels and displays terminated; values 0, 1, "
                          "random, NaN, infinities and out-of-range survived (%d unnamed, %d names "
                          "longer than the nominal 8 bytes, %d set values read back quantised)",
                          count, unnamed, longNames, quantised)};
}

// Throws random input at one running instance. Parameters, events and block lengths are drawn from
// the session's single generator, so adding, removing or reordering a draw changes what an
// existing seed replays.
CheckResult checkFuzz(Session& session)
{
    const Options& options = session.options();
    const int blocks = options.quick ? 400 : 2000;
    auto plugin = session.started(44100.0, 512);
    GuardedBuffers buffers(*plugin, 512, options.effect);
    auto& random = session.random();
    std::uniform_int_distribution<int> frames(1, 512), byte(0, 255), events(0, 6),
        params(0, 3), percent(0, 99);
    // Without parameters the upper bound would be -1, below the lower one, which the distribution
    // does not allow. The index is then never drawn, because the loop below is skipped.
    std::uniform_int_distribution<int> index(0, std::max(plugin->numParams() - 1, 0));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    EventList list;
    RenderTally tally;
    for (int block = 0; block < blocks; ++block) {
        // At least 1, so that n - 1 is a valid last offset below, and at most the 512 frames that
        // the plug-in and the buffers were set up for.
        const int n = frames(random);
        if (plugin->numParams() > 0)
            for (int p = params(random); p > 0; --p) {
                // 0 to 4 gives exactly 0, 5 to 9 exactly 1, and the other 90 in a hundred a
                // uniform value, which would hardly ever hit the ends by itself.
                const int edge = percent(random);
                plugin->setParameter(index(random), edge < 5 ? 0.0f : edge < 10 ? 1.0f : unit(random));
            }
        list.clear();
        for (int e = events(random); e > 0; --e) {
            // Offsets stay inside the block but are not sorted, so the plug-in also gets events
            // out of time order.
            const int offset = std::uniform_int_distribution<int>(0, n - 1)(random);
            if (percent(random) < 3) {
                const std::uint8_t sysex[] = {0xF0, std::uint8_t(byte(random) & 0x7f),
                                              std::uint8_t(byte(random) & 0x7f), 0xF7};
                list.addSysex(offset, sysex, sizeof sysex);
            } else {
                // Any status byte, data bytes not always below 128.
                list.addMidi(offset, std::uint8_t(0x80 | byte(random)), std::uint8_t(byte(random)),
                             std::uint8_t(byte(random)));
            }
        }
        const BlockReport report = buffers.process(*plugin, list, n);
        // Moves the transport by the frames really rendered, so that song position and audio stay
        // in step while n varies.
        plugin->transport().advance(n, 44100.0);
        tally.add(report);
        // Tests each block at once, so the message can name the block. The separate tally holds
        // this report alone and words the problem without the earlier blocks.
        if (report.nonFinite || report.denormals || report.unwritten || report.overrun) {
            RenderTally failed;
            failed.add(report);
            fail(format("block %d of the fuzz: %s (replay with --seed %llu)", block,
                        failed.problems().c_str(),
                        static_cast<unsigned long long>(options.seed)));
        }
    }
    return {false, format("%d blocks of random parameters, MIDI bytes and System Exclusive: %s", blocks,
                          tally.cleanSummary().c_str())};
}

}  // namespace validate
