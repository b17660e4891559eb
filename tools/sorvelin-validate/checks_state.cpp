// Saved state: round trips, program changes after a restore, bad data.

#include "tools/sorvelin-validate/validator.h"

#include <algorithm>
#include <cmath>

namespace validate {

using vsthost::PluginInstance;

namespace {

// Called before the first getChunk of a check. The exception ends the check with the verdict
// "skipped" rather than "failed", because runHere catches CheckSkipped apart from CheckFailure.
void requireChunks(PluginInstance& plugin)
{
    if (!plugin.hasFlag(effFlagsProgramChunks))
        throw CheckSkipped("the plug-in keeps no chunked state");
}

// The values of the parameters the host may automate: those are the
// plug-in's state. Action and read-out parameters a plug-in marks as not
// automatable are left out.
std::vector<float> parameters(PluginInstance& plugin)
{
    std::vector<float> values;
    // A parameter that is left out still takes a place, as 0, so that an index into the result is
    // the parameter's number. differences() relies on this when it asks for names.
    for (int i = 0; i < plugin.numParams(); ++i)
        values.push_back(plugin.dispatch(effCanBeAutomated, i) != 0 ? plugin.getParameter(i) : 0.0f);
    return values;
}

// The parameters that differ, named, at most eight; empty when none does.
std::string differences(PluginInstance& plugin, const std::vector<float>& expected,
                        const std::vector<float>& actual)
{
    std::string text;
    int count = 0;
    for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
        // The test is written so that a NaN on either side fails it and counts as a difference.
        if (std::fabs(expected[i] - actual[i]) <= 1e-5f)
            continue;
        // Counting goes on past the eighth so that the rest can be summed up: 11 differences give
        // eight names and "and 3 more".
        if (++count <= 8)
            text += format("%s%zu \"%s\" (%g, not %g)", text.empty() ? "" : ", ", i,
                           plugin.parameterName(int(i)).c_str(), double(actual[i]), double(expected[i]));
    }
    if (count > 8)
        text += format(" and %d more", count - 8);
    return text;
}

// Moves every automatable parameter away from its default, as a user would.
void tweak(PluginInstance& plugin, std::mt19937_64& random)
{
    // Values between 0.2 and 0.8 keep clear of both ends of the range.
    std::uniform_real_distribution<float> unit(0.2f, 0.8f);
    for (int i = 0; i < plugin.numParams(); ++i)
        if (plugin.dispatch(effCanBeAutomated, i) != 0)
            plugin.setParameter(i, unit(random));
}

// The comparison stops at the end of the shorter vector. When 10 bytes are the start of the other
// 12, the text says byte 10, the length of the shorter one.
std::string firstDifferentByte(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return format("%zu and %zu bytes, first difference at byte %zu", a.size(), b.size(),
                  std::size_t(mismatch.first - a.begin()));
}

}  // namespace

// The state goes through two tests: back into the instance that saved it, then into a fresh one.
// The bytes are compared first and the parameters after, so that state the chunk itself fails to
// carry shows up by parameter name.
CheckResult checkStateRoundTrip(Session& session)
{
    auto a = session.started(44100.0, 512);
    requireChunks(*a);
    std::string why;
    // require takes its reason by reference, so it sees the text playsANote has put into why,
    // whichever argument is evaluated first.
    require(playsANote(*a, why, session.options().effect), why);
    tweak(*a, session.random());
    const std::vector<std::uint8_t> first = a->getChunk();
    require(!first.empty(), "getChunk gave no state");
    a->setChunk(first.data(), first.size());
    const std::vector<std::uint8_t> second = a->getChunk();
    require(second == first, "get, set, get is not byte-identical: " + firstDifferentByte(first, second));

    // The same state in a fresh instance restores every parameter.
    auto b = session.started(44100.0, 512);
    b->setChunk(first.data(), first.size());
    require(b->getChunk() == first, "a fresh instance given the state saves something else");
    // Instance a has had its own state set back above, so both sides hold restored values and
    // rounding done while saving does not count as a difference.
    const std::string differs = differences(*b, parameters(*a), parameters(*b));
    require(differs.empty(), "restoring the state in a fresh instance missed parameters " + differs);
    return {false, format("%zu-byte state: get/set/get identical, restored whole in a fresh instance",
                          first.size())};
}

// Instance a supplies the state and the values expected from it; b restores that state and then
// selects a program. A plug-in that reloads the program's stored values on selection loses the
// restored ones, and differences() names them.
CheckResult checkStateThenProgram(Session& session)
{
    auto a = session.started(44100.0, 512);
    requireChunks(*a);
    tweak(*a, session.random());
    const std::vector<std::uint8_t> state = a->getChunk();
    // What the plug-in itself holds after restoring its state: values a
    // plug-in quantises when saving compare equal.
    a->setChunk(state.data(), state.size());
    const std::vector<float> expected = parameters(*a);

    // A host restoring a project sets the state, then selects the program
    // it had saved (the current one).
    auto b = session.started(44100.0, 512);
    b->setChunk(state.data(), state.size());
    // The number is asked of b after the restore, so the program selected is the one b itself
    // reports as current.
    b->setProgram(VstInt32(b->dispatch(effGetProgram)));
    const std::string differs = differences(*b, expected, parameters(*b));
    require(differs.empty(), "after restoring the state and re-selecting the program, parameters " +
                                 differs);
    return {false, "restored parameters survive the program selection that follows a restore"};
}

// One instance takes all the bad states in turn, so damage left by one case is still there for the
// next. After each case it must give a state when asked and still play cleanly; the good state
// must then come back byte for byte.
CheckResult checkBadStates(Session& session)
{
    auto plugin = session.started(44100.0, 512);
    requireChunks(*plugin);
    tweak(*plugin, session.random());
    const std::vector<std::uint8_t> good = plugin->getChunk();
    // The cases below need at least one byte: they take begin() + 1 and end() - 1.
    require(!good.empty(), "getChunk gave no state");
    auto& random = session.random();
    std::uniform_int_distribution<int> byte(0, 255);
    // Drawn from the session's generator, so the same seed gives the same garbage.
    auto garbage = [&](std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes)
            b = std::uint8_t(byte(random));
        return bytes;
    };

    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
    };
    // Cases 6, 8 and 9 start as copies of the good state and are altered by index below, so a new
    // case belongs at the end or those indices must move with it.
    std::vector<Case> cases = {
        {"1 byte of garbage", garbage(1)},
        {"100 bytes of garbage", garbage(100)},
        {"100000 bytes of garbage", garbage(100000)},
        {"the first byte", {good.begin(), good.begin() + 1}},
        {"half the state", {good.begin(), good.begin() + long(good.size() / 2)}},
        {"all but the last byte", {good.begin(), good.end() - 1}},
        {"the state with 1 MiB appended", good},
        {"16 MiB of zeros", std::vector<std::uint8_t>(16u << 20, 0)},
        {"the state with a zero byte in the middle", good},
        {"the state with every byte flipped", good},
    };
    cases[6].bytes.insert(cases[6].bytes.end(), 1u << 20, 'A');
    cases[8].bytes[good.size() / 2] = 0;
    // Flipping inverts all eight bits of each byte: 0x0F becomes 0xF0.
    for (auto& b : cases[9].bytes)
        b = std::uint8_t(~b);

    int answeredZero = 0;
    for (const Case& c : cases) {
        // The answer is counted for the summary but not judged: a plug-in may take or refuse a bad
        // state, as long as it still plays afterwards.
        answeredZero += plugin->setChunk(c.bytes.data(), c.bytes.size()) ? 0 : 1;
        plugin->getChunk();
        std::string why;
        require(playsANote(*plugin, why, session.options().effect), "after " + c.what + ": " + why);
    }
    // Empty states, with and without a buffer.
    std::uint8_t none = 0;
    // These go through dispatch directly, to pass a size of 0 once with a valid pointer and once
    // with null.
    plugin->dispatch(effSetChunk, 0, 0, &none);
    plugin->dispatch(effSetChunk, 0, 0, nullptr);
    std::string why;
    require(playsANote(*plugin, why, session.options().effect), "after empty states: " + why);

    plugin->setChunk(good.data(), good.size());
    require(plugin->getChunk() == good, "the good state does not come back whole after bad ones");
    return {false, format("%zu garbage, truncated and oversized states and 2 empty ones survived "
                          "(%d answered 0); the good state restores afterwards",
                          cases.size(), answeredZero)};
}

}  // namespace validate
