// Loading, identity and the editor.

#include "tools/sorvelin-validate/validator.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace validate {

using vsthost::EventList;
using vsthost::PluginInstance;
using vsthost::PluginLibrary;

namespace {

// One load: instance, start-up, a block with a note, shut-down, close.
void loadOnce(const Options& options, const std::shared_ptr<PluginLibrary>& library,
              VstInt32& uniqueId, int& numParams, int cycle)
{
    std::string error;
    auto plugin = PluginInstance::create(library, error);
    require(plugin != nullptr, format("cycle %d: %s", cycle, error.c_str()));
    // Cycle 0, the first cold load, sets the reference. Both values live in checkLoadCycles and
    // are passed by reference, so each later load, cold or warm, is compared with that first one.
    // An identity that depends on what an earlier load left behind fails here from cycle 1 on.
    if (cycle == 0) {
        uniqueId = plugin->uniqueId();
        numParams = plugin->numParams();
    }
    require(plugin->uniqueId() == uniqueId && plugin->numParams() == numParams,
            format("cycle %d: identity changed between loads", cycle));
    plugin->startUp(44100.0, 512);
    GuardedBuffers buffers(*plugin, 512, options.effect);
    EventList events;
    events.addMidi(0, 0x90, 60, 100);
    const BlockReport report = buffers.process(*plugin, events, 512);
    // These three counters must be zero. Denormals, which checkFuzz also refuses, are let through
    // here, and a silent block passes too: this check is about loading, not about sound.
    require(report.nonFinite == 0 && report.overrun == 0 && report.unwritten == 0,
            format("cycle %d: the first block is not clean", cycle));
    plugin->close();
}

// Asks the dynamic loader itself whether the library is resident. With RTLD_NOLOAD, dlopen hands
// out a handle only for an object that is already mapped and never loads one.
bool stillMapped(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    // A successful dlopen takes a reference even with RTLD_NOLOAD. Without giving it back, the
    // probe would itself keep the library mapped and turn the following cold cycles into warm
    // ones.
    dlclose(handle);
    return true;
}

}  // namespace

// Runs cycles 0 to 9 cold, dropping the library after each, and 10 to 19 warm, with a second
// reference held throughout. It opens the library itself because the cold cycles depend on when
// that reference is dropped.
CheckResult checkLoadCycles(Session& session)
{
    const Options& options = session.options();
    // dlopen takes a name without a slash as something to look up on the library search path. A
    // bare "synth.so" therefore becomes "./synth.so", while "/opt/synth.so" stays as it is. Only
    // stillMapped uses this form.
    const std::string path = options.plugin.find('/') == std::string::npos ? "./" + options.plugin
                                                                          : options.plugin;
    VstInt32 uniqueId = 0;
    int numParams = 0;
    constexpr int kCold = 10;
    constexpr int kWarm = 10;
    bool unloads = true;
    for (int cycle = 0; cycle < kCold; ++cycle) {
        std::string error;
        auto library = PluginLibrary::open(options.plugin, error);
        require(library != nullptr, format("cold load %d: %s", cycle, error.c_str()));
        loadOnce(options, library, uniqueId, numParams, cycle);
        // Has to come before the stillMapped probe: while this pointer holds the library, the
        // probe would find it mapped whatever the plug-in does.
        library.reset();
        // One cycle that stays mapped makes this false for good, and the short circuit then skips
        // the remaining probes. It fails nothing and only adds a remark to the result text.
        unloads = unloads && !stillMapped(path);
    }
    std::string error;
    auto pinned = PluginLibrary::open(options.plugin, error);  // keeps the code mapped
    require(pinned != nullptr, error);
    // Numbering goes on at 10, so loadOnce does not take a new reference and compares with the
    // cold one. Because pinned stays open until the function returns, the library's global
    // variables carry over from one warm cycle to the next, whereas a load after a real unload
    // starts with fresh ones.
    for (int cycle = kCold; cycle < kCold + kWarm; ++cycle) {
        auto library = PluginLibrary::open(options.plugin, error);
        require(library != nullptr, format("warm load %d: %s", cycle, error.c_str()));
        loadOnce(options, library, uniqueId, numParams, cycle);
    }
    return {false, format("%d cold and %d warm load/open/process/close/unload cycles%s", kCold,
                          kWarm, unloads ? "" : " (the library stays mapped after unloading)")};
}

// Looks for state shared between instances in three places: parameter values, rendered audio, and
// whatever the first close releases.
CheckResult checkTwoInstances(Session& session)
{
    auto a = session.started(44100.0, 512);
    auto b = session.started(44100.0, 512);
    // A parameter change on one instance leaves the other alone.
    std::vector<float> before;
    for (int i = 0; i < b->numParams(); ++i)
        before.push_back(b->getParameter(i));
    for (int i = 0; i < a->numParams(); ++i) {
        const float v = a->getParameter(i);
        // Moves each value across the middle by at least 0.4, for example 0.3 to 0.9 and 0.7 to
        // 0.1. A smaller step could vanish in a parameter that quantises, and a leak into b would
        // then go unseen.
        a->setParameter(i, v < 0.5f ? 0.9f : 0.1f);
    }
    // Compares exactly, without a tolerance, because b has only been read since its values were
    // recorded.
    for (int i = 0; i < b->numParams(); ++i)
        require(b->getParameter(i) == before[std::size_t(i)],
                format("setting parameter %d on one instance changed it on the other", i));
    // Puts a on b's values, which stand in for its own since both were started the same way. Left
    // at the moved values, a level might be turned down so far that a fails the loudness test
    // below.
    for (int i = 0; i < a->numParams(); ++i)
        a->setParameter(i, before[std::size_t(i)]);

    // Both render, interleaved; a note in one is not heard in the other. An
    // effect gets the test signal on one instance's inputs instead, and
    // silence on the other's.
    const bool effect = session.options().effect;
    GuardedBuffers bufferA(*a, 512, effect), bufferB(*b, 512);
    EventList noteOn, none;
    if (!effect)
        noteOn.addMidi(0, 0x90, 64, 100);
    RenderTally tallyA, tallyB;
    // 40 blocks of 512 frames are about 0.46 s. The calls alternate block by block, so working
    // memory shared by the instances would be overwritten between one block of a and its next. The
    // note starts in block 0 and is held throughout.
    for (int block = 0; block < 40; ++block) {
        tallyA.add(bufferA.process(*a, block == 0 ? noteOn : none, 512));
        tallyB.add(bufferB.process(*b, none, 512));
    }
    require(tallyA.clean() && tallyB.clean(), "rendering two instances: " + tallyA.problems() +
                                                  tallyB.problems());
    if (effect) {
        // An effect may be quiet on the test signal, so the ratio is tested only when there is a
        // level to compare with. With a peak of 0.5 on a, b must stay below 0.0005, which is 60 dB
        // down.
        if (tallyA.peak > 1e-4f)
            require(tallyB.peak < tallyA.peak * 1e-3f,
                    format("audio fed to one instance comes out of the other (peak %.2g)",
                           double(tallyB.peak)));
    } else {
        require(tallyA.peak > 1e-4f, "the instance given a note is silent");
        // Silence from b is demanded only of a plug-in that flags itself a synth. Another kind may
        // sound without a note, and its output would then prove no leak.
        if (b->hasFlag(effFlagsIsSynth))
            require(tallyB.peak < 1e-5f,
                    format("a note sent to one instance sounds in the other (peak %.2g)",
                           double(tallyB.peak)));
    }
    // Closes a while b is still running. Tables or other globals that the first close frees for
    // everyone show up when b has to play next.
    a->close();
    std::string why;
    require(playsANote(*b, why, session.options().effect), "after closing the other instance: " + why);
    return {false, "independent parameters and audio; one survives the other's close"};
}

// Opens the plug-in without resuming it, then checks the effect record, the dispatcher's answers,
// and whether the two agree. The record's counts are bounded first because the loops further down
// run over them.
CheckResult checkIdentity(Session& session)
{
    auto plugin = session.instantiate();
    plugin->open();
    AEffect* e = plugin->effect();
    require(e->magic == kEffectMagic, "bad magic");
    require(e->numInputs >= 0 && e->numInputs <= 64, format("%d inputs", e->numInputs));
    require(e->numOutputs >= 1 && e->numOutputs <= 64, format("%d outputs", e->numOutputs));
    require(e->numParams >= 0 && e->numParams <= 100000, format("%d parameters", e->numParams));
    require(e->numPrograms >= 0 && e->numPrograms <= 100000, format("%d programs", e->numPrograms));
    require(plugin->hasFlag(effFlagsCanReplacing), "no replacing processing (required since 2.4)");
    require(e->processReplacing != nullptr, "no processReplacing function");
    // 64-bit processing is optional, so only the flag without a function fails; a function without
    // the flag is accepted.
    if (plugin->hasFlag(effFlagsCanDoubleReplacing))
        require(e->processDoubleReplacing != nullptr, "flags 64-bit processing without a function");
    require(e->uniqueID != 0, "unique identifier 0");
    const bool synth = plugin->hasFlag(effFlagsIsSynth);
    if (session.options().expectSynth)
        require(synth, "the instrument build does not flag itself a synth");
    if (session.options().effect) {
        require(!synth, "an effect that flags itself a synth (hosts list it as an instrument)");
        require(e->numInputs >= 1, "an effect without audio inputs");
    }
    const VstInt32 category = plugin->category();
    require(category >= kPlugCategUnknown && category <= kPlugCategGenerator,
            format("plug-in category %d out of range", category));
    // Refuses only the direct contradiction. A synth that answers category unknown still passes.
    require(!(synth && category == kPlugCategEffect), "flags a synth but answers category effect");
    if (session.options().effect)
        require(category != kPlugCategSynth && category != kPlugCategGenerator,
                format("an effect that answers category %d (an instrument's)", category));
    const VstInt32 version = plugin->vstVersion();
    require(version >= 2400, format("answers VST version %d, not 2400", version));

    // canDo answers are -1, 0 or 1; a synth takes MIDI.
    const char* questions[] = {"sendVstEvents", "sendVstMidiEvent",   "receiveVstEvents",
                               "receiveVstMidiEvent", "receiveVstTimeInfo", "offline",
                               "bypass", "midiProgramNames", "", "noSuchCapabilityExists"};
    // Only the range is tested, not which answer is given, so a plug-in that claims even
    // noSuchCapabilityExists passes. The one answer whose value counts is the synth's on receiving
    // MIDI, below.
    for (const char* q : questions) {
        const VstInt32 answer = plugin->canDo(q);
        require(answer >= -1 && answer <= 1, format("canDo(\"%s\") answers %d", q, answer));
    }
    if (synth)
        require(plugin->canDo("receiveVstEvents") == 1 || plugin->canDo("receiveVstMidiEvent") == 1,
                "a synth that does not say it receives MIDI");

    const std::string name = checkedText(*plugin, {"effect name", effGetEffectName, kVstMaxEffectNameLen});
    const std::string vendor = checkedText(*plugin, {"vendor", effGetVendorString, kVstMaxVendorStrLen});
    const std::string product =
        checkedText(*plugin, {"product", effGetProductString, kVstMaxProductStrLen});
    // Either string may be empty, but not both, or a host would have nothing to show for the
    // plug-in.
    require(!name.empty() || !product.empty(), "neither an effect name nor a product string");
    const std::string program = checkedText(*plugin, {"program name", effGetProgramName, kVstMaxProgNameLen});
    // Asks for at most 16 names, so a plug-in with thousands of programs does not slow the check
    // down.
    for (int p = 0; p < std::min(e->numPrograms, 16); ++p) {
        // The filler contains no zero byte, so a terminator found later was written by the
        // plug-in. The 1024 bytes give an overlong name room to land in memory owned here, where
        // it can be measured.
        std::vector<char> text(1024, char(0xA5));
        plugin->dispatch(effGetProgramNameIndexed, p, -1, text.data());
        const auto end = std::find(text.begin(), text.end(), 0);
        require(end - text.begin() < kVstMaxProgNameLen,
                format("program name %d not terminated within %d bytes", p, kVstMaxProgNameLen));
    }
    for (int pin = 0; pin < e->numOutputs; ++pin) {
        // The record is zeroed, and the 256 bytes behind it keep the filler as a guard. A plug-in
        // that writes a larger record changes the guard instead of foreign memory.
        std::vector<unsigned char> raw(sizeof(VstPinProperties) + 256, 0xA5);
        auto* properties = reinterpret_cast<VstPinProperties*>(raw.data());
        std::memset(properties, 0, sizeof(VstPinProperties));
        // A zero answer means that the plug-in describes no such pin, and nothing is checked for
        // it.
        if (plugin->dispatch(effGetOutputProperties, pin, 0, properties) != 0) {
            require(std::memchr(properties->label, 0, kVstMaxLabelLen) != nullptr,
                    format("output %d label not terminated", pin));
            require(std::all_of(raw.begin() + sizeof(VstPinProperties), raw.end(),
                                [](unsigned char c) { return c == 0xA5; }),
                    format("output %d properties written past the record", pin));
        }
    }
    // The answers to these two calls are dropped; the plug-in only has to survive being asked.
    plugin->dispatch(effGetTailSize);
    plugin->dispatch(effGetNumMidiInputChannels);
    const std::string detail =
        format("\"%s\" by \"%s\" (\"%s\"), id 0x%08x, %d in, %d out, %d parameters, %d programs "
               "(\"%s\"), category %d, flags 0x%x",
               name.c_str(), vendor.c_str(), product.c_str(), unsigned(e->uniqueID), e->numInputs,
               e->numOutputs, e->numParams, e->numPrograms, program.c_str(), category,
               unsigned(e->flags));
    plugin->close();  // the record goes with the plug-in
    return {false, detail};
}

// Goes one of two ways. A plug-in with a usable view is never opened, only idled and closed. One
// without is put through the whole set of editor calls with a null window. Both ways end with a
// note that must still play.
CheckResult checkEditorCalls(Session& session)
{
    auto plugin = session.started(44100.0, 512);
    ERect* rect = nullptr;
    const VstIntPtr answered = plugin->dispatch(effEditGetRect, 0, 0, &rect);
    // The answer alone is not enough: the pointer must have been set and the rectangle must have
    // an area. An editor flag with an empty rectangle therefore takes the path without a view.
    const bool hasRect = answered != 0 && rect != nullptr && rect->right > rect->left &&
                         rect->bottom > rect->top;
    if (plugin->hasFlag(effFlagsHasEditor) && hasRect) {
        const int width = rect->right - rect->left;
        const int height = rect->bottom - rect->top;
        require(width <= 8192 && height <= 8192, format("editor of %d x %d pixels", width, height));
        plugin->dispatch(effEditIdle);   // idle and close before any open, as hosts do
        plugin->dispatch(effEditClose);
        std::string why;
        require(playsANote(*plugin, why, session.options().effect), why);
        return {false, format("has a %d x %d editor view; not opened (no window system)", width,
                              height)};
    }
    // Without a view every editor call must be harmless.
    for (int round = 0; round < 3; ++round) {
        plugin->dispatch(effEditOpen, 0, 0, nullptr);
        plugin->dispatch(effEditIdle);
        plugin->dispatch(effEditKeyDown, 'a', 0, nullptr, 0.0f);
        plugin->dispatch(effEditKeyUp, 'a', 0, nullptr, 0.0f);
        plugin->dispatch(effSetEditKnobMode, 0, 2);
        rect = nullptr;
        plugin->dispatch(effEditGetRect, 0, 0, &rect);
        plugin->dispatch(effEditClose);
    }
    // One close more than there were opens, for plug-ins that would release their editor twice.
    plugin->dispatch(effEditClose);
    std::string why;
    require(playsANote(*plugin, why, session.options().effect), "after editor calls: " + why);
    return {false, plugin->hasFlag(effFlagsHasEditor)
                       ? "editor without a view tolerates open, idle, keys, knob mode and close"
                       : "no editor; editor calls are harmless"};
}

}  // namespace validate
