// sorvelin-auval: validates an Audio Unit music device the way the platform's
// validator does, each check in a child process of its own: open and close,
// version and descriptions, channel configurations and formats, the slice
// limit, every parameter, presets, the saved state, the note selectors and
// property-listener removal, saved states of wrong types, damaged or fuzzed
// (refused ones change nothing), initialize and cleanup while another thread
// renders, rendering at several rates and slice sizes (no NaN, denormal or
// allocation on the render thread), MIDI and System Exclusive floods and
// malformed System Exclusive. Ends "N passed, N failed".

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/audiounit/CAStreamBasicDescription.h"
#include "platform/corefoundation/CFPropertyList.h"
#include "tools/auhost/au_component.h"
#include "tools/sorvelin-validate/audio_guard.h"

namespace {

// Runs a table of checks against one component, each in a forked child that sends back "P" or "F"
// and a text through a pipe, so a crash or a hang costs one check. A check returns a detail line
// when it passes and throws Failure through the require helpers when it does not. Checks that play
// render under a guard that counts heap calls and file opens into a Tally, and requireClean judges
// the sum. Checks of saved states compare their XML text before and after. The settings from the
// command line are globals that must be set before the first fork, because children inherit
// copies.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The attribute lets the compiler check the arguments against the format string. It sits on a
// declaration of its own because GCC does not accept it in that place on a definition.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...)
{
    // Text beyond 511 characters is cut off, not overrun. Long lists of faults are therefore
    // joined with + rather than formatted here.
    char buffer[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(buffer, sizeof buffer, f, args);
    va_end(args);
    return buffer;
}

// The message is built by the caller even when the condition holds, so whatever goes into it must
// be valid in the passing case as well.
void require(bool condition, const std::string& why)
{
    if (!condition)
        throw Failure(why);
}

void requireOk(OSStatus status, const std::string& what)
{
    if (status != noErr)
        throw Failure(fmt("%s failed (%d)", what.c_str(), int(status)));
}

// Set by main while it reads the arguments. A check works on its child's copy, so nothing it
// changes here reaches main or another check.
std::string componentPath;
bool quick = false;
uint32_t fuzzSeed = 1;

// Throws instead of returning null, so callers use the result without a test. The instance is open
// but not initialized, which checks of the set-up phase rely on.
std::unique_ptr<auhost::AuComponent> openComponent()
{
    std::string error;
    auto c = auhost::AuComponent::open(componentPath, error);
    if (!c)
        throw Failure(error);
    return c;
}

// The order is fixed: rate and slice limit first, initialize last, since the limit can no longer
// be changed afterwards. Callers must not render more than maxFrames at a time.
std::unique_ptr<auhost::AuComponent> started(double rate, UInt32 maxFrames)
{
    auto c = openComponent();
    requireOk(c->setSampleRate(rate), "setting the rate");
    requireOk(c->setMaxFramesPerSlice(maxFrames), "setting the slice limit");
    requireOk(c->initialize(), "initialize");
    return c;
}

// Adds up over as many slices as the caller passes it to. The four counts must end at zero, while
// the peak lets a check prove that there was sound at all.
struct Tally {
    long nonFinite = 0, denormal = 0, allocations = 0, files = 0;
    float peak = 0;
};

// Renders one slice with the audio guard watching this thread.
OSStatus renderChecked(auhost::AuComponent& c, std::vector<float>& l, std::vector<float>& r, UInt32 frames, Tally& t)
{
    // Clears the guard's counts, so what is read after the call belongs to this slice alone and
    // can be added to the caller's sum.
    audio_guard::reset();
    OSStatus status;
    {
        // The inner braces end the watched part right after the render call. Heap use by the check
        // itself, such as building a message, is then not charged to the component.
        audio_guard::AudioCallScope scope;
        status = c.render(l.data(), r.data(), frames);
    }
    const audio_guard::Tally g = audio_guard::tally();
    t.allocations += g.count[audio_guard::kAllocate] + g.count[audio_guard::kFree];
    t.files += g.count[audio_guard::kOpenFile];
    for (UInt32 i = 0; i < frames; ++i) {
        for (float v : {l[i], r[i]}) {
            // The test for finite values comes first because NaN would slip through the
            // comparisons that follow. The limit is the smallest normal float, so 1e-40 counts as
            // denormal. Exact zero is excluded and falls through to the peak, where it changes
            // nothing.
            if (!std::isfinite(v))
                ++t.nonFinite;
            else if (v != 0.0f && std::fabs(v) < 1.17549435e-38f)
                ++t.denormal;
            else
                t.peak = std::max(t.peak, std::fabs(v));
        }
    }
    return status;
}

// Judges the whole sum, so when one Tally serves many slices the place named in the message is
// where the fault was noticed, with earlier slices included.
void requireClean(const Tally& t, const std::string& where)
{
    require(t.nonFinite == 0, fmt("%s: %ld samples not finite", where.c_str(), t.nonFinite));
    require(t.denormal == 0, fmt("%s: %ld denormal samples", where.c_str(), t.denormal));
    require(t.allocations == 0, fmt("%s: %ld heap calls on the render thread", where.c_str(), t.allocations));
    require(t.files == 0, fmt("%s: %ld file opens on the render thread", where.c_str(), t.files));
}

// --- Checks ---

std::string checkOpenClose()
{
    // The first open is timed on its own, as it can include the one-time work of loading the
    // library. The inner braces put the closing into the measured time too.
    const auto start = std::chrono::steady_clock::now();
    { auto c = openComponent(); }
    const double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto again = std::chrono::steady_clock::now();
    // These cycles include initialize and are averaged: 10 cycles in 12 s count as 1.2 s each,
    // well under the limit of 5 s.
    const int cycles = quick ? 3 : 10;
    for (int i = 0; i < cycles; ++i) {
        auto c = openComponent();
        requireOk(c->initialize(), "initialize");
    }
    const double each =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count() / cycles;
    require(first < 10.0, fmt("first open took %.2f s", first));
    require(each < 5.0, fmt("open took %.2f s", each));
    return fmt("first open %.1f ms, then %.1f ms per open and close", first * 1e3, each * 1e3);
}

// Takes the bytes from the highest down, the order in which a four-character code is read:
// 0x61756D75 gives "aumu".
std::string codeText(OSType code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += char((code >> shift) & 0xFF);
    return text;
}

std::string checkVersionAndDescriptions()
{
    auto c = openComponent();
    const OSStatus version = CallComponentVersion(c->unit());
    // Must be above zero, which rules out both a missing version and a negative error code
    // returned in its place.
    require(version > 0, fmt("version %d", int(version)));
    const ComponentDescription& d = c->unit()->description;
    require(d.componentType == osTypeOf("aumu"), "not a music device");
    // Takes each code apart into its four bytes and wants them between 0x20 and 0x7E, the
    // printable ASCII characters.
    for (OSType code : {d.componentSubType, d.componentManufacturer})
        for (int shift = 0; shift < 32; shift += 8)
            require(((code >> shift) & 0xFF) >= 0x20 && ((code >> shift) & 0xFF) < 0x7F, "codes must be printable");
    std::string detail = fmt("version 0x%x", unsigned(version));
    UInt32 size = 0;
    Boolean writable = false;
    // Having no view is allowed: if the property is not there, the block is skipped. A view that
    // is listed must have the view type and the same manufacturer as the component.
    if (AudioUnitGetPropertyInfo(c->unit(), kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, &size,
                                 &writable) == noErr) {
        std::vector<ComponentDescription> views(size / sizeof(ComponentDescription));
        requireOk(AudioUnitGetProperty(c->unit(), kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0,
                                       views.data(), &size),
                  "view list");
        for (const ComponentDescription& v : views) {
            require(v.componentType == osTypeOf("auvw"), "a view description that is not a view");
            require(v.componentManufacturer == d.componentManufacturer, "a view of another manufacturer");
            detail += ", view " + codeText(v.componentSubType);
        }
    }
    // A Cocoa view, when named, is a bundle among the component's own resources.
    AudioUnitCocoaViewInfo cocoa;
    size = sizeof cocoa;
    if (AudioUnitGetProperty(c->unit(), kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &cocoa, &size) ==
        noErr) {
        UInt8 path[4096];
        const bool located = CFURLGetFileSystemRepresentation(cocoa.mCocoaAUViewBundleLocation, true, path, sizeof path);
        const std::string bundle = located ? reinterpret_cast<const char*>(path) : "";
        // For a component at /opt/x/Synth.so the stem is "Synth", and the bundle path has to
        // contain "/Synth.resources/". A path without a slash works too, because npos + 1 is 0 and
        // the whole string is kept.
        std::string stem = componentPath.substr(componentPath.rfind('/') + 1);
        stem = stem.substr(0, stem.rfind('.'));
        // The location and the class name are the caller's to release. This happens before the
        // check below, which may throw. A location that could not be turned into a path leaves the
        // bundle string empty and so fails that check.
        CFRelease(cocoa.mCocoaAUViewBundleLocation);
        CFRelease(cocoa.mCocoaAUViewClass[0]);
        require(bundle.find("/" + stem + ".resources/") != std::string::npos,
                "the Cocoa view bundle " + bundle + " is not among the component's resources");
        detail += ", Cocoa view in " + stem + ".resources";
    }
    return detail;
}

std::string checkChannelsAndFormats()
{
    auto c = openComponent();
    UInt32 size = 0;
    requireOk(AudioUnitGetProperty(c->unit(), kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0,
                                   nullptr, &size),
              "channel configurations");
    std::vector<AUChannelInfo> configs(size / sizeof(AUChannelInfo));
    AudioUnitGetProperty(c->unit(), kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, configs.data(),
                         &size);
    require(!configs.empty(), "no channel configuration");
    // Passes the size of the plain C structure, which is what the property expects, although the
    // value is built with the C++ wrapper.
    auto setFormat = [&](AudioUnitScope scope, double rate, UInt32 channels) {
        CAStreamBasicDescription f(rate, channels);
        return AudioUnitSetProperty(c->unit(), kAudioUnitProperty_StreamFormat, scope, 0, &f,
                                    sizeof(AudioStreamBasicDescription));
    };
    auto channelsOf = [&](AudioUnitScope scope) {
        AudioStreamBasicDescription f;
        UInt32 s = sizeof f;
        AudioUnitGetProperty(c->unit(), kAudioUnitProperty_StreamFormat, scope, 0, &f, &s);
        return f.mChannelsPerFrame;
    };
    for (const AUChannelInfo& config : configs) {
        if (config.inChannels > 0)
            requireOk(setFormat(kAudioUnitScope_Input, 44100, UInt32(config.inChannels)),
                      fmt("input of %d channels", config.inChannels));
        requireOk(setFormat(kAudioUnitScope_Output, 44100, UInt32(config.outChannels)),
                  fmt("output of %d channels", config.outChannels));
    }
    // A channel count that some configuration offers is passed over, so only counts the component
    // does not claim are expected to be refused.
    for (UInt32 bad : {1u, 3u, 8u}) {
        bool offered = false;
        for (const AUChannelInfo& config : configs)
            offered |= config.outChannels == SInt16(bad);
        if (offered)
            continue;
        // The count is read before and after, because a refusal that had already stored part of
        // the format would leave the unit in a state the host does not know about.
        const UInt32 before = channelsOf(kAudioUnitScope_Output);
        require(setFormat(kAudioUnitScope_Output, 48000, bad) != noErr, fmt("an output of %u channels was taken", bad));
        require(channelsOf(kAudioUnitScope_Output) == before, "a refused format changed the format");
    }
    for (double rate : {22050.0, 44100.0, 48000.0, 88200.0, 96000.0})
        requireOk(setFormat(kAudioUnitScope_Output, rate, 2), fmt("rate %.0f", rate));
    // Clearing this one flag turns an otherwise acceptable stereo format into an interleaved one,
    // so a refusal can be put down to the layout.
    CAStreamBasicDescription interleaved(44100, 2);
    interleaved.mFormatFlags &= ~kAudioFormatFlagIsNonInterleaved;
    require(AudioUnitSetProperty(c->unit(), kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &interleaved,
                                 sizeof(AudioStreamBasicDescription)) != noErr,
            "an interleaved format was taken");
    // The format itself is acceptable and only the element number is off. The check wants the
    // exact error code here, not just any failure.
    CAStreamBasicDescription f(44100, 2);
    require(AudioUnitSetProperty(c->unit(), kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 5, &f,
                                 sizeof(AudioStreamBasicDescription)) == kAudioUnitErr_InvalidElement,
            "a missing element did not fail with the invalid-element code");
    return fmt("%zu channel configurations", configs.size());
}

std::string checkMaximumFrames()
{
    auto c = openComponent();
    requireOk(c->setMaxFramesPerSlice(4096), "slice limit 4096");
    requireOk(c->initialize(), "initialize");
    // Has to follow initialize: the same call is legal before it, and the check is that the limit
    // is locked from then on.
    require(c->setMaxFramesPerSlice(512) == kAudioUnitErr_Initialized, "slice limit changed while initialized");
    // Twice the limit, so that a component that wrongly renders the 4097 frames tried below still
    // writes inside the buffers and the check can report it.
    std::vector<float> l(8192), r(8192);
    Tally t;
    requireOk(renderChecked(*c, l, r, 4096, t), "render of 4096 frames");
    // One frame above the limit is the closest value that must be refused. It calls render
    // directly, as no output is expected that could be tallied.
    require(c->render(l.data(), r.data(), 4097) == kAudioUnitErr_TooManyFramesToProcess,
            "more frames than the limit were not refused");
    requireClean(t, "slice limit");
    return "4096 frames per slice";
}

std::string checkParameters()
{
    auto c = openComponent();
    AudioUnit u = c->unit();
    UInt32 size = 0;
    requireOk(AudioUnitGetProperty(u, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, nullptr, &size),
              "parameter list");
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    AudioUnitGetProperty(u, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size);
    require(!ids.empty(), "no parameters");
    std::vector<UInt32> clumps;
    int withStrings = 0;
    for (AudioUnitParameterID id : ids) {
        AudioUnitParameterInfo info;
        UInt32 s = sizeof info;
        requireOk(AudioUnitGetProperty(u, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &s),
                  fmt("info of parameter %u", id));
        // The name must not be empty and must end inside its fixed array. The search for the zero
        // byte is limited to the array's size, so a name without an end is not read past it.
        require(info.name[0] != 0 && std::memchr(info.name, 0, sizeof info.name), fmt("parameter %u: name", id));
        require(info.minValue < info.maxValue, fmt("parameter %u: empty range", id));
        require(info.defaultValue >= info.minValue && info.defaultValue <= info.maxValue,
                fmt("parameter %u: default outside its range", id));
        require((info.flags & kAudioUnitParameterFlag_IsReadable) && (info.flags & kAudioUnitParameterFlag_IsWritable),
                fmt("parameter %u: not readable and writable", id));
        if (info.flags & kAudioUnitParameterFlag_HasCFNameString)
            require(CFGetTypeID(info.cfNameString) == CFStringGetTypeID(), fmt("parameter %u: CF name", id));
        // Each clump ID is kept once, however many parameters share it, so the loop further down
        // asks for each name a single time.
        if (info.flags & kAudioUnitParameterFlag_HasClump) {
            if (std::find(clumps.begin(), clumps.end(), info.clumpID) == clumps.end())
                clumps.push_back(info.clumpID);
        }
        CFArrayRef strings = nullptr;
        s = sizeof strings;
        if (AudioUnitGetProperty(u, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, id, &strings,
                                 &s) == noErr) {
            // Value names stand for whole steps from minimum to maximum, both included, so a range
            // of 0 to 3 needs four of them.
            require(CFArrayGetCount(strings) == CFIndex(info.maxValue - info.minValue + 1),
                    fmt("parameter %u: %ld value names for its range", id, CFArrayGetCount(strings)));
            CFRelease(strings);
            ++withStrings;
        }
        // Goes to both ends of the range and finishes on the default, which leaves the parameter
        // as a new instance would have it. The value must read back exactly, without tolerance.
        for (Float32 v : {info.minValue, info.maxValue, info.defaultValue}) {
            requireOk(c->setParameter(id, v), fmt("setting parameter %u", id));
            require(c->parameter(id) == v, fmt("parameter %u reads %g after %g", id, double(c->parameter(id)), double(v)));
        }
    }
    for (UInt32 clump : clumps) {
        AudioUnitParameterNameInfo name;
        name.inID = SInt32(clump);
        name.inDesiredLength = 0;
        UInt32 s = sizeof name;
        requireOk(AudioUnitGetProperty(u, kAudioUnitProperty_ParameterClumpName, kAudioUnitScope_Global, 0, &name, &s),
                  fmt("clump name %u", clump));
        require(!CFStringToStdString(name.outName).empty(), fmt("clump %u has no name", clump));
        CFRelease(name.outName);
    }
    // With 200 parameters this tries ID 1200, which serves as an unknown one as long as the
    // component numbers its parameters from near zero.
    require(c->setParameter(AudioUnitParameterID(ids.size() + 1000), 0) != noErr, "an unknown parameter was taken");
    return fmt("%zu parameters, %zu clumps, %d with value names", ids.size(), clumps.size(), withStrings);
}

std::string checkPresets()
{
    // Factory presets are optional, so a component that does not answer passes with a remark.
    auto c = openComponent();
    CFArrayRef presets = nullptr;
    UInt32 size = sizeof presets;
    if (AudioUnitGetProperty(c->unit(), kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets,
                             &size) != noErr)
        return "no factory presets";
    const CFIndex n = CFArrayGetCount(presets);
    for (CFIndex i = 0; i < n; ++i) {
        // The array holds pointers to preset structures. The structure is copied but its name is
        // not retained, so the array has to live until the loop is done.
        const AUPreset p = *static_cast<const AUPreset*>(CFArrayGetValueAtIndex(presets, i));
        requireOk(AudioUnitSetProperty(c->unit(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &p,
                                       sizeof p),
                  fmt("applying factory preset %d", int(p.presetNumber)));
        AUPreset now;
        size = sizeof now;
        requireOk(AudioUnitGetProperty(c->unit(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &now,
                                       &size),
                  "present preset");
        // Reads the present preset back and compares number and name, because a component could
        // take the setting without keeping it. The name handed out with it is released each time
        // round.
        require(now.presetNumber == p.presetNumber, "the present preset is not the one applied");
        require(CFStringToStdString(now.presetName) == CFStringToStdString(p.presetName), "preset name lost");
        CFRelease(now.presetName);
    }
    CFRelease(presets);
    return fmt("%ld factory presets apply", long(n));
}

// The XML text serves as the form in which states are compared, which makes a difference in any
// key or value visible as a difference between two strings. The caller keeps the list, and the
// temporary data is freed here.
std::string xmlOf(CFPropertyListRef list)
{
    CFDataRef xml = CFPropertyListCreateData(nullptr, list, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    require(xml != nullptr, "the state is not a property list");
    std::string text(xml->bytes.begin(), xml->bytes.end());
    CFRelease(xml);
    return text;
}

// Takes a snapshot for a before-and-after comparison. The state is released at once, so callers
// deal with a plain string only.
std::string stateXml(auhost::AuComponent& c)
{
    CFPropertyListRef state = nullptr;
    requireOk(c.saveState(&state), "saving the state");
    const std::string text = xmlOf(state);
    CFRelease(state);
    return text;
}

std::string checkStateRoundTrip()
{
    auto c = started(44100, 512);
    // The fixed seed makes each run choose the same values, so a failure can be repeated.
    std::mt19937 random(7);
    AudioUnitParameterInfo info;
    // Touches IDs 2, 5, 8 and so on up to 179. An ID without info returns a non-zero status and is
    // skipped, so gaps in the numbering do no harm.
    for (AudioUnitParameterID id = 2; id < 180; id += 3) {
        UInt32 s = sizeof info;
        if (AudioUnitGetProperty(c->unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &s))
            continue;
        std::uniform_real_distribution<float> pick(info.minValue, info.maxValue);
        float v = pick(random);
        // Indexed and boolean parameters stand for whole steps, so the random value is rounded:
        // 2.7 becomes 3.
        if (info.unit == kAudioUnitParameterUnit_Indexed || info.unit == kAudioUnitParameterUnit_Boolean)
            v = std::round(v);
        c->setParameter(id, v);
    }
    CFPropertyListRef state = nullptr;
    requireOk(c->saveState(&state), "saving the state");
    const std::string first = xmlOf(state);
    // A second instance does the restoring. In the first one the values would be there already,
    // and a restore that did nothing would go unnoticed.
    auto fresh = started(44100, 512);
    requireOk(fresh->restoreState(state), "restoring into a fresh instance");
    CFRelease(state);
    CFPropertyListRef again = nullptr;
    requireOk(fresh->saveState(&again), "saving again");
    const std::string second = xmlOf(again);
    CFRelease(again);
    require(first == second, "the state saved by the fresh instance differs");
    return fmt("%zu bytes, identical", first.size());
}

// --- Selectors and listeners ---

// Renders `blocks` slices of 256 frames and returns the samples.
std::vector<float> renderBlocks(auhost::AuComponent& c, int blocks)
{
    // Stores each slice as 256 left samples followed by 256 right ones. That order suits comparing
    // two results, which is what the callers do, but it is not the interleaved order of a file.
    std::vector<float> l(256), r(256), all;
    Tally t;
    for (int b = 0; b < blocks; ++b) {
        requireOk(renderChecked(c, l, r, 256, t), "render");
        all.insert(all.end(), l.begin(), l.end());
        all.insert(all.end(), r.begin(), r.end());
    }
    requireClean(t, "render");
    return all;
}

// Prepare and release instrument, start and stop note: each answers 0 and
// changes nothing (notes come as MIDI): the instance plays on exactly as a
// twin that was not called, and its saved state stays as it was.
std::string checkNoteSelectors()
{
    // The twin gets the same note and the same number of slices but none of the selector calls, so
    // any effect of those calls shows up as a difference between the two.
    auto c = started(44100, 512);
    auto twin = started(44100, 512);
    for (auhost::AuComponent* u : {c.get(), twin.get()})
        u->midi(0x90, 48, 100);
    // Shows first that two untouched instances agree sample for sample. Without that, the later
    // comparisons would prove nothing.
    require(renderBlocks(*c, 8) == renderBlocks(*twin, 8), "two instances played one note differently");
    const std::string before = stateXml(*c);
    requireOk(MusicDevicePrepareInstrument(c->unit(), 0), "PrepareInstrument");
    requireOk(MusicDeviceReleaseInstrument(c->unit(), 0), "ReleaseInstrument");
    MusicDeviceNoteParams params;
    // A different pitch from the MIDI note 48 that is sounding, and the highest velocity, so a
    // note started here would stand out in the output.
    params.mPitch = 72;
    params.mVelocity = 127;
    NoteInstanceID note = 0;
    requireOk(MusicDeviceStartNote(c->unit(), 0, 0, &note, 0, &params), "StartNote");
    // 16 slices of 256 frames are 4096 frames, about 93 ms. Both instances must be advanced by the
    // same amount in each comparison, or they would fall out of step and differ for that reason
    // alone.
    require(renderBlocks(*c, 16) == renderBlocks(*twin, 16), "the output changed after StartNote");
    requireOk(MusicDeviceStopNote(c->unit(), 0, note, 0), "StopNote");
    require(renderBlocks(*c, 16) == renderBlocks(*twin, 16), "the output changed after StopNote");
    require(stateXml(*c) == before, "the selectors changed the saved state");
    return "4 selectors answer 0, output and state unchanged";
}

struct ListenerCalls {
    int count = 0;
};

// Counts through the user-data pointer, so a single function serves two listeners that can still
// be told apart.
void countListenerCall(void* refCon, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
{
    ++static_cast<ListenerCalls*>(refCon)->count;
}

// Property listeners on the slice limit: added ones are told of a change; a
// removed one is never called again (its owner may be gone).
std::string checkPropertyListeners()
{
    auto c = openComponent();
    const AudioUnitPropertyID id = kAudioUnitProperty_MaximumFramesPerSlice;
    // Both listeners use the same function and differ only in their user data. They live on this
    // stack frame, so they must outlast the last change made to the unit.
    ListenerCalls a, b;
    requireOk(AudioUnitAddPropertyListener(c->unit(), id, countListenerCall, &a), "adding a listener");
    requireOk(AudioUnitAddPropertyListener(c->unit(), id, countListenerCall, &b), "adding a second listener");
    requireOk(c->setMaxFramesPerSlice(1024), "slice limit");
    require(a.count == 1 && b.count == 1, fmt("listeners called %d and %d times for one change", a.count, b.count));
    // Names function and user data, and so must take out the first listener alone. After the
    // change to 2048 the counts are 1 for the first and 2 for the second.
    requireOk(AudioUnitRemovePropertyListenerWithUserData(c->unit(), id, countListenerCall, &a),
              "RemovePropertyListenerWithUserData");
    requireOk(c->setMaxFramesPerSlice(2048), "slice limit");
    require(a.count == 1, "a listener removed with its user data was called");
    require(b.count == 2, "removing one listener silenced another");
    // This older call names the function only and removes the listener that is left, so its count
    // has to stay at 2 through the change to 512.
    requireOk(AudioUnitRemovePropertyListener(c->unit(), id, countListenerCall), "RemovePropertyListener");
    requireOk(c->setMaxFramesPerSlice(512), "slice limit");
    require(b.count == 2, "a removed listener was called");
    return "removed listeners are not called";
}

// --- Saved states from outside ---

OSStatus restoreThroughProperty(auhost::AuComponent& c, CFPropertyListRef list)
{
    // Sets the class-info property directly and returns the raw status, so that checks can ask for
    // an exact code. The property's value is the reference itself, hence the address and size of
    // the pointer. The list stays with the caller.
    return AudioUnitSetProperty(c.unit(), kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &list,
                                sizeof list);
}

// A shallow copy: the new dictionary holds further references to the same keys and values.
// Replacing a key in it leaves the original as it was, but changing a shared value in place would
// show in both. The caller releases the copy.
CFMutableDictionaryRef copyOf(CFDictionaryRef d)
{
    CFMutableDictionaryRef copy =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const auto& [key, value] : d->entries)
        CFDictionarySetValue(copy, key, value);
    return copy;
}

// The dictionary takes its own reference to the key, so the one made here is released. The value
// remains the caller's to release.
void setKey(CFMutableDictionaryRef d, const std::string& key, CFTypeRef value)
{
    CFStringRef k = CFStringCreateWithStdString(key);
    CFDictionarySetValue(d, k, value);
    CFRelease(k);
}

// Only checks and converts the reference. Ownership does not change, so it is the original that
// gets released.
CFDictionaryRef asDictionary(CFPropertyListRef state)
{
    require(state && CFGetTypeID(state) == CFDictionaryGetTypeID(), "the saved state is not a dictionary");
    return static_cast<CFDictionaryRef>(state);
}

// A state worth restoring: parameters away from where `target` has them and a
// preset name, saved by another instance.
CFPropertyListRef donorState(auhost::AuComponent& target)
{
    // The donor is never initialized, as parameters can be set and the state saved on an instance
    // that is merely open.
    auto donor = openComponent();
    CFArrayRef presets = nullptr;
    UInt32 size = sizeof presets;
    if (AudioUnitGetProperty(donor->unit(), kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets,
                             &size) == noErr) {
        if (CFArrayGetCount(presets) > 0) {
            const AUPreset p = *static_cast<const AUPreset*>(CFArrayGetValueAtIndex(presets, 0));
            AudioUnitSetProperty(donor->unit(), kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &p,
                                 sizeof p);
        }
        CFRelease(presets);
    }
    AudioUnitParameterInfo info;
    for (AudioUnitParameterID id = 2; id < 180; id += 5) {
        UInt32 s = sizeof info;
        if (AudioUnitGetProperty(donor->unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info,
                                 &s) != noErr)
            continue;
        // Picks the maximum unless the target is already there, in which case it picks the
        // minimum. Since the two ends differ, the donor's value is never the target's, and
        // restoring the state must change something.
        const Float32 away = target.parameter(id) == info.maxValue ? info.minValue : info.maxValue;
        donor->setParameter(id, away);
    }
    CFPropertyListRef state = nullptr;
    requireOk(donor->saveState(&state), "saving the donor's state");
    // Called for its check alone, so a state that is not a dictionary fails here and not later in
    // the caller. The state returned is the caller's to release.
    asDictionary(state);
    return state;
}

std::string describe(CFTypeRef value)
{
    switch (CFGetTypeID(value)) {
    case kCFTypeIDString: return "a string";
    case kCFTypeIDNumber: return "a number";
    case kCFTypeIDBoolean: return "a boolean";
    case kCFTypeIDData: return fmt("data of %ld bytes", long(CFDataGetLength(static_cast<CFDataRef>(value))));
    case kCFTypeIDArray: return "an array";
    case kCFTypeIDDictionary: return "a dictionary";
    default: return "an object";
    }
}

// Every key of a saved state given a value of each other type: the restore is
// refused with kAudioUnitErr_InvalidPropertyValue and the instance's state
// stays byte for byte what it was; then the good state still restores.
std::string checkWrongTypedStates()
{
    auto c = started(44100, 512);
    CFPropertyListRef good = donorState(*c);
    const CFDictionaryRef goodDictionary = asDictionary(good);
    const SInt32 seven = 7;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
    CFStringRef string = CFStringCreateWithStdString("text where another type belongs");
    const std::string filler(6000, 'x');
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(filler.data()), CFIndex(filler.size()));
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, string);
    CFMutableDictionaryRef nested = copyOf(goodDictionary);
    // One value for each of the six property-list types. The nested dictionary is a copy of the
    // good state, which makes it the right type with plausible contents when it turns up as the
    // value of a key.
    const CFTypeRef values[] = {string, number, kCFBooleanTrue, data, array, nested};

    const std::string before = stateXml(*c);
    int cases = 0;
    std::vector<std::string> faults;
    // Collects faults instead of throwing, so one run covers all cases and the summary can say how
    // many failed. The state is compared only when the code was right, so a case adds at most one
    // fault.
    auto attempt = [&](CFPropertyListRef list, const std::string& what) {
        ++cases;
        const OSStatus result = restoreThroughProperty(*c, list);
        if (result != kAudioUnitErr_InvalidPropertyValue)
            faults.push_back(fmt("%s: answered %d, not %d", what.c_str(), int(result),
                                 int(kAudioUnitErr_InvalidPropertyValue)));
        else if (stateXml(*c) != before)
            faults.push_back(what + ": refused, but the state changed");
    };
    // The dictionary is left out here because it is a copy of the good state and would rightly be
    // accepted.
    for (CFTypeRef whole : values)
        if (CFGetTypeID(whole) != kCFTypeIDDictionary)
            attempt(whole, "a state that is " + describe(whole));
    for (const auto& entry : goodDictionary->entries) {
        const std::string key = CFStringToStdString(entry.first);
        // Values of the key's own type are passed over, as only the type is under test. A state
        // with six keys makes 5 whole replacements and 6 * 5 = 30 key replacements, 35 cases in
        // all.
        for (CFTypeRef value : values) {
            if (CFGetTypeID(value) == CFGetTypeID(entry.second))
                continue;
            CFMutableDictionaryRef hostile = copyOf(goodDictionary);
            setKey(hostile, key, value);
            attempt(hostile, "\"" + key + "\" as " + describe(value));
            CFRelease(hostile);
        }
    }
    for (CFTypeRef object : {CFTypeRef(number), CFTypeRef(string), CFTypeRef(data), CFTypeRef(array),
                             CFTypeRef(nested)})
        CFRelease(object);
    if (!faults.empty()) {
        CFRelease(good);
        std::string all = fmt("%zu of %d wrong-typed states: ", faults.size(), cases);
        for (size_t i = 0; i < faults.size() && i < 4; ++i)
            all += (i ? "; " : "") + faults[i];
        throw Failure(all);
    }
    // The counterpart to the refusals: the same instance must still take the good state, and its
    // saved state must then differ. A component that refuses or ignores everything would otherwise
    // pass.
    const OSStatus restored = restoreThroughProperty(*c, good);
    CFRelease(good);
    requireOk(restored, "restoring the good state after the wrong-typed ones");
    require(stateXml(*c) != before, "the good state changed nothing: the check proves nothing");
    return fmt("%d wrong-typed states refused, nothing changed", cases);
}

// States that fail late (another component, a cut-off parameter block, the
// component's own keys missing or cut short) after the SDK's keys read well:
// whatever the answer, a refused state changes nothing.
std::string checkRefusedStateChangesNothing()
{
    auto c = started(44100, 512);
    CFPropertyListRef good = donorState(*c);
    const CFDictionaryRef goodDictionary = asDictionary(good);
    static const char* const kSdkKeys[] = {"version", "type", "subtype", "manufacturer", "data", "name"};
    auto isSdkKey = [](const std::string& key) {
        return std::find(std::begin(kSdkKeys), std::end(kSdkKeys), key) != std::end(kSdkKeys);
    };
    struct Variant {
        std::string what;
        CFMutableDictionaryRef state;
    };
    std::vector<Variant> variants;
    // Returns the dictionary's pointer and not a reference to the list entry, so it stays valid
    // when a later addition moves the entries. The list keeps ownership until the loop at the end
    // releases each state.
    auto variant = [&](const std::string& what) {
        variants.push_back({what, copyOf(goodDictionary)});
        return variants.back().state;
    };
    const SInt32 otherSubtype = SInt32(osTypeOf("zzzz")), laterVersion = 1;
    CFNumberRef subtype = CFNumberCreate(nullptr, kCFNumberSInt32Type, &otherSubtype);
    CFNumberRef version = CFNumberCreate(nullptr, kCFNumberSInt32Type, &laterVersion);
    setKey(variant("another component's subtype"), "subtype", subtype);
    setKey(variant("a later version"), "version", version);
    // The variants hold references of their own by now, so the numbers can be released before the
    // states are used.
    CFRelease(subtype);
    CFRelease(version);
    for (const auto& [key, value] : goodDictionary->entries) {
        const std::string name = CFStringToStdString(key);
        if (CFGetTypeID(value) != kCFTypeIDData)
            continue;
        const auto& bytes = static_cast<CFDataRef>(value)->bytes;
        // Values under 16 bytes are too short for a meaningful cut and are left alone.
        if (bytes.size() < 16)
            continue;
        // Cut inside a record: a parameter block mid-pair, a text at a quarter.
        const size_t cut = name == "data" ? bytes.size() - 3 : bytes.size() / 4;
        // With 1000 bytes, the "data" value is cut to 997 and any other data value to 250.
        CFDataRef shorter = CFDataCreate(nullptr, bytes.data(), CFIndex(cut));
        setKey(variant("\"" + name + "\" cut short"), name, shorter);
        CFRelease(shorter);
        if (!isSdkKey(name)) {
            // Builds a second variant for the component's own keys by copying all entries but this
            // one, which leaves the good state as it was.
            CFMutableDictionaryRef without = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                       &kCFTypeDictionaryValueCallBacks);
            for (const auto& other : goodDictionary->entries)
                if (!CFStringEqual(other.first, key))
                    CFDictionarySetValue(without, other.first, other.second);
            variants.push_back({"without \"" + name + "\"", without});
        }
    }
    const std::string before = stateXml(*c);
    int refused = 0;
    std::string fault;
    for (const Variant& v : variants) {
        if (fault.empty() && restoreThroughProperty(*c, v.state) != noErr) {
            ++refused;
            if (stateXml(*c) != before)
                fault = "a refused state (" + v.what + ") changed the instance's state";
        }
        CFRelease(v.state);
    }
    const OSStatus restored = restoreThroughProperty(*c, good);
    CFRelease(good);
    require(fault.empty(), fault);
    // If nothing were refused, the claim about refusals would hold without having been tested.
    require(refused > 0, "no variant was refused");
    requireOk(restored, "restoring the good state afterwards");
    require(stateXml(*c) != before, "the good state changed nothing: the check proves nothing");
    return fmt("%d of %zu damaged states refused, each changing nothing", refused, variants.size());
}

// --- Saved-state fuzzing ---

class StateFuzzer {
public:
    // One generator drives all choices, so the seed decides the whole run. A failure message names
    // its seed, which can be passed again with --seed.
    explicit StateFuzzer(uint32_t seed) : random(seed) {}

    // A good state with one to three of its keys changed, removed or added.
    CFPropertyListRef mutate(CFDictionaryRef good)
    {
        CFMutableDictionaryRef d = copyOf(good);
        // Makes one to three changes, which may hit the same key or one added just before.
        // Dropping keys can empty the dictionary, and the second condition then ends the loop
        // before an entry is picked from nothing.
        for (int n = 1 + below(3); n > 0 && !d->entries.empty(); --n) {
            const size_t pick = size_t(below(int(d->entries.size())));
            const CFStringRef key = d->entries[pick].first;
            switch (below(6)) {
            case 0:
                replace(d, key, randomValue(0));
                break;
            case 1:
                replace(d, key, nestedValue());
                break;
            case 2: {  // drop the key
                CFMutableDictionaryRef rest = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                        &kCFTypeDictionaryValueCallBacks);
                // Comparing pointers is enough, as the key was taken from this very dictionary.
                // The old one is released only after its entries have been copied, because until
                // then it keeps the key alive.
                for (const auto& e : d->entries)
                    if (e.first != key)
                        CFDictionarySetValue(rest, e.first, e.second);
                CFRelease(d);
                d = rest;
                break;
            }
            case 3:
                replace(d, CFStringCreateWithStdString("key" + std::to_string(below(100))), randomValue(0), true);
                break;
            // Two of the six draws end up here, so damaged data comes up twice as often as each
            // other kind of change.
            default:  // damage the bytes of a data value (the parameter block, the component's own data)
                if (CFGetTypeID(d->entries[pick].second) == kCFTypeIDData) {
                    // Works on a copy of the bytes. The data object is shared with the good state
                    // through the shallow copy, and changing it in place would spoil the later
                    // rounds.
                    std::vector<UInt8> bytes = static_cast<CFDataRef>(d->entries[pick].second)->bytes;
                    damage(bytes);
                    replace(d, key, CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
                } else {
                    replace(d, key, randomData());
                }
                break;
            }
        }
        return d;
    }

    // The XML text of a preset file, damaged, then read as a host reads one:
    // null when it no longer parses.
    CFPropertyListRef mutateText(const std::string& xml)
    {
        std::string text = xml;
        for (int n = 1 + below(3); n > 0; --n) {
            // The position may equal the length, which is valid for cutting and inserting and
            // means the very end of the text.
            const size_t at = size_t(below(int(text.size()) + 1));
            switch (below(6)) {
            case 0:  // flip bytes
                // Runs one to eight times and flips a single bit each time. The test for empty
                // text is needed because an earlier change may have cut everything away.
                for (int k = below(8); k >= 0 && !text.empty(); --k)
                    text[size_t(below(int(text.size())))] ^= char(1 << below(8));
                break;
            case 1:  // cut
                text.resize(at);
                break;
            case 2: {  // repeat a span
                const size_t length = size_t(below(400));
                text.insert(at, text.substr(at, length));
                break;
            }
            case 3: {  // deep nesting
                // One nesting in four is 20000 levels deep, enough to show a parser that recurses
                // without a limit. The others have fewer than 200.
                const int depth = below(4) == 0 ? 20000 : below(200);
                std::string open, close;
                for (int k = 0; k < depth; ++k) {
                    const bool dict = below(2) == 0;
                    open += dict ? "<dict><key>k</key>" : "<array>";
                    // Closing tags go in at the front, so they come out in the reverse order of
                    // the opening ones and the inserted part is well formed by itself.
                    close.insert(0, dict ? "</dict>" : "</array>");
                }
                text.insert(at, open + "<integer>1</integer>" + close);
                break;
            }
            case 4: {  // a value of another type in place of one
                static const char* const kTags[] = {"string", "data", "integer", "real", "true/", "array", "dict"};
                // Replaces the name in the next opening tag and leaves the closing one, so
                // <integer>5</integer> can turn into <string>5</integer>. Closing tags, the XML
                // declaration and comments are passed over, and so is the case where no tag
                // follows.
                const size_t tag = text.find('<', at);
                const size_t end = tag == std::string::npos ? tag : text.find('>', tag);
                if (end != std::string::npos && text[tag + 1] != '/' && text[tag + 1] != '?' && text[tag + 1] != '!')
                    text.replace(tag + 1, end - tag - 1, kTags[below(7)]);
                break;
            }
            default: {  // odd contents: huge numbers, junk in base64, stray entities
                // The number given to below must match the length of this table, as with the other
                // tables in this class. An entry added without raising it would never be picked.
                static const char* const kJunk[] = {"99999999999999999999999", "-1e400", "nan", "&#0;", "&bogus;",
                                                    "====", "\xff\xfe", "]]>", "<![CDATA[x"};
                text.insert(at, kJunk[below(9)]);
                break;
            }
            }
        }
        // Goes through the same parser a preset file would, so damaged text is judged by real
        // reading. The caller owns a list that is returned.
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
        CFPropertyListRef list = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
        CFRelease(data);
        return list;
    }

private:
    // Gives 0 to n - 1, and 0 when n is zero or negative. An empty container therefore does not
    // divide by zero, but indexing it still needs a check at the call.
    int below(int n) { return n <= 0 ? 0 : int(random() % uint32_t(n)); }

    // Takes ownership of a new key (when owned) and of the value.
    static void replace(CFMutableDictionaryRef d, CFStringRef key, CFTypeRef value, bool ownedKey = false)
    {
        CFDictionarySetValue(d, key, value);
        CFRelease(value);
        if (ownedKey)
            CFRelease(key);
    }

    std::string randomText(int maxLength)
    {
        std::string text(size_t(below(maxLength + 1)), ' ');
        // About a third of the characters are arbitrary bytes and the rest small letters, so the
        // text need not be valid UTF-8.
        for (char& ch : text)
            ch = char(below(3) == 0 ? below(256) : 'a' + below(26));
        return text;
    }

    CFDataRef randomData()
    {
        // Half the draws use one of these sizes, which include empty data, neighbours such as 4999
        // and 5000, and 1 MiB. The other half take any size below 70000.
        static const int kSizes[] = {0, 1, 4, 8, 12, 4999, 5000, 50000, 1 << 20};
        std::vector<UInt8> bytes(size_t(below(2) ? kSizes[below(9)] : below(70000)));
        for (UInt8& b : bytes)
            b = UInt8(random());
        return CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    }

    CFTypeRef randomValue(int depth)
    {
        // Below depth 7 an array or dictionary may come up, each with at most three members. From
        // depth 7 on only plain values are drawn, which bounds the recursion.
        switch (below(depth > 6 ? 4 : 6)) {
        case 0: {
            return CFStringCreateWithStdString(randomText(300));
        }
        case 1: {
            static const double kOdd[] = {0, -1, 1e300, -1e-300, 4294967296.0, std::nan(""), INFINITY};
            const double v = below(2) ? kOdd[below(7)] : double(int32_t(random()));
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
        }
        case 2:
            // The two constants are shared objects. Retaining one gives the caller a reference to
            // release, just as with the values created in the other branches.
            return CFRetain(below(2) ? kCFBooleanTrue : kCFBooleanFalse);
        case 3:
            return randomData();
        case 4: {
            CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            for (int n = below(4); n > 0; --n) {
                CFTypeRef item = randomValue(depth + 1);
                CFArrayAppendValue(a, item);
                CFRelease(item);
            }
            return a;
        }
        default: {
            CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
            for (int n = below(4); n > 0; --n)
                replace(d, CFStringCreateWithStdString("k" + std::to_string(n)), randomValue(depth + 1), true);
            return d;
        }
        }
    }

    // Containers nested a few hundred levels deep.
    CFTypeRef nestedValue()
    {
        CFTypeRef inner = CFNumberCreate(nullptr, kCFNumberSInt32Type, &kInnermost);
        // Builds from the inside out, 1 to 300 levels. Each new container takes its own reference
        // to the inner value and the old one is released, so the caller owns just the outermost
        // object.
        for (int level = 1 + below(300); level > 0; --level) {
            if (below(2)) {
                CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
                CFArrayAppendValue(a, inner);
                CFRelease(inner);
                inner = a;
            } else {
                CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                     &kCFTypeDictionaryValueCallBacks);
                replace(d, CFStringCreateWithStdString("data"), inner, true);
                inner = d;
            }
        }
        return inner;
    }

    void damage(std::vector<UInt8>& bytes)
    {
        switch (below(4)) {
        case 0:
            for (int k = below(16); k >= 0 && !bytes.empty(); --k)
                bytes[size_t(below(int(bytes.size())))] = UInt8(random());
            break;
        case 1:
            // The new length runs from nothing up to the full size, so the data can also come out
            // empty or unchanged.
            bytes.resize(size_t(below(int(bytes.size()) + 1)));
            break;
        case 2:
            for (int k = below(5000); k >= 0; --k)
                bytes.push_back(UInt8(random()));
            break;
        default:  // odd float bits in place of words: NaN, infinity, denormals
            static const UInt32 kBits[] = {0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x00000001u, 0xFFFFFFFFu};
            for (int k = below(16); k >= 0 && bytes.size() >= 4; --k) {
                // Picks a whole word inside the data, so 10 bytes offer offsets 0 and 4. The bits
                // are written highest byte first, which puts 0x7FC00000 down as 7F C0 00 00.
                const size_t at = size_t(below(int(bytes.size() / 4))) * 4;
                const UInt32 bits = kBits[below(5)];
                for (int b = 0; b < 4; ++b)
                    bytes[at + size_t(b)] = UInt8(bits >> (24 - 8 * b));
            }
            break;
        }
    }

    // An object and not a plain literal, because CFNumberCreate reads its value through a pointer.
    static constexpr SInt32 kInnermost = 1;
    std::mt19937 random;
};

// Restores fuzzed saved states and preset files into one instance: a refused
// one changes nothing, no state crashes it or trips the sanitizers, and it
// renders cleanly throughout and plays afterwards.
std::string checkStateFuzz()
{
    auto c = started(44100, 512);
    // The state from before the fuzzing, kept so that the instance can be brought back to known
    // settings for the final listening test.
    CFPropertyListRef first = nullptr;
    requireOk(c->saveState(&first), "saving the state");
    CFPropertyListRef good = donorState(*c);
    const std::string goodXml = xmlOf(good);
    const uint32_t seed = fuzzSeed;
    StateFuzzer fuzzer(seed);
    const int rounds = quick ? 300 : 1500;
    int accepted = 0, refused = 0, unparsed = 0;
    std::string now = stateXml(*c);
    std::vector<float> l(256), r(256);
    Tally t;
    for (int i = 0; i < rounds; ++i) {
        // Every third round damages preset text and the others change the dictionary, so 1500
        // rounds are 500 texts and 1000 dictionaries.
        CFPropertyListRef list = i % 3 == 2 ? fuzzer.mutateText(goodXml) : fuzzer.mutate(asDictionary(good));
        // The parser turned the text down, so the component never sees it. It is counted
        // separately and the round ends without rendering.
        if (!list) {
            ++unparsed;
            continue;
        }
        const OSStatus result = restoreThroughProperty(*c, list);
        CFRelease(list);
        const std::string after = stateXml(*c);
        if (result == noErr) {
            ++accepted;
        } else {
            ++refused;
            // Compares with the state after the previous round and not with the first one, because
            // fuzzed states that are accepted may change the instance.
            require(after == now, fmt("round %d (seed %u): a refused state changed the instance's state", i, seed));
        }
        now = after;
        // Renders in every fourth round that gets this far, with a new note, so that accepted
        // settings are used in playing and not only stored.
        if (i % 4 == 0) {
            c->midi(0x90, uint8_t(40 + i % 40), 100);
            requireOk(renderChecked(*c, l, r, 256, t), "render");
            requireClean(t, fmt("round %d (seed %u)", i, seed));
        }
    }
    CFRelease(good);
    // Comes before the final notes because an accepted fuzzed state may be silent by its settings,
    // and then the demand for sound below would fail without a fault.
    const OSStatus restored = restoreThroughProperty(*c, first);
    CFRelease(first);
    requireOk(restored, "restoring the first state after the fuzzing");
    c->midi(0x90, 60, 100);
    // A new Tally, so the peak can come only from these 40 slices, 10240 frames or about 0.23 s,
    // and not from sound made during the fuzzing.
    Tally end;
    for (int b = 0; b < 40; ++b)
        requireOk(renderChecked(*c, l, r, 256, end), "render");
    requireClean(end, "after the fuzzing");
    require(end.peak > 0.0f, "no sound after the fuzzing");
    return fmt("%d states (seed %u): %d restored, %d refused, %d preset texts unreadable", rounds, seed, accepted,
               refused, unparsed);
}

std::string checkInitializeWhileRendering()
{
    auto c = openComponent();
    requireOk(c->setMaxFramesPerSlice(512), "slice limit");
    requireOk(c->initialize(), "initialize");
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    // From here to the join nothing may throw, since destroying a running std::thread ends the
    // process. That is why the status codes in between are not passed to requireOk. Render calls
    // that fall into an uninitialized moment may fail, and they are counted all the same.
    std::thread renderer([&] {
        std::vector<float> l(256), r(256);
        while (!stop) {
            c->render(l.data(), r.data(), 256);
            ++calls;
        }
    });
    // Every cycle lands between render calls that really happen.
    auto waitForCalls = [&](long atLeast) {
        // Gives up after 5 seconds, so a renderer that has stopped leads to a failed count below
        // and not to an endless wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (calls < atLeast && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    };
    const int cycles = quick ? 10 : 40;
    for (int i = 0; i < cycles; ++i) {
        c->midi(0x90, uint8_t(40 + i % 40), 100);
        // Two more finished calls mean that at least one began after this wait did, so the
        // renderer is really running when the unit is taken down.
        waitForCalls(calls + 2);
        c->uninitialize();
        c->initialize();
    }
    stop = true;
    // The join must come before the render below, so that two threads do not render the same
    // instance.
    renderer.join();
    // Each cycle waits for two calls, so 40 cycles need at least 80. Fewer means a wait ran out
    // and the threads hardly overlapped.
    require(calls >= 2L * cycles, fmt("only %ld render calls ran", calls.load()));
    std::vector<float> l(512), r(512);
    Tally t;
    requireOk(renderChecked(*c, l, r, 512, t), "render after the cycles");
    requireClean(t, "after the cycles");
    return fmt("%d cycles against %ld render calls", cycles, calls.load());
}

std::string checkRenderRatesAndSlices()
{
    std::mt19937 random(11);
    long slices = 0;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (UInt32 slice : {1u, 64u, 512u, 1156u}) {
            // Each of the 12 combinations gets a new instance with the same limit of 1156, so the
            // smaller slices also test rendering well under the limit.
            auto c = started(rate, 1156);
            std::vector<float> l(1156), r(1156);
            Tally t;
            // Half a second at 48000 Hz is 24000 frames, which slices of 512 cover in 47 calls.
            const long frames = long(rate * (quick ? 0.2 : 0.5));
            c->midi(0x90, 60, 100, 0);
            for (long done = 0; done < frames; done += slice) {
                // One slice in eight on average gets a note. The velocity starts at 1 because a
                // note-on with velocity 0 means note-off in MIDI, and the offset always lies
                // inside the slice.
                if (random() % 8 == 0)
                    c->midi(0x90, uint8_t(36 + random() % 60), uint8_t(1 + random() % 127), random() % slice);
                if (random() % 8 == 0)
                    c->midi(0x80, uint8_t(36 + random() % 60), 0, random() % slice);
                requireOk(renderChecked(*c, l, r, slice, t), "render");
                ++slices;
            }
            requireClean(t, fmt("%.0f Hz, %u frames", rate, slice));
            // Sound is demanded for all slice sizes except single frames, which are only checked
            // for clean samples and no heap or file calls.
            require(t.peak > 0.0f || slice == 1, fmt("%.0f Hz, %u frames: silence", rate, slice));
        }
    }
    return fmt("%ld slices at 3 rates and 4 slice sizes", slices);
}

std::string checkMidiFlood()
{
    auto c = started(48000, 512);
    std::vector<float> l(512), r(512);
    Tally t;
    std::mt19937 random(5);
    const int blocks = quick ? 50 : 200;
    for (int b = 0; b < blocks; ++b) {
        for (int e = 0; e < 600; ++e) {
            // The message kind and a random channel from 0 to 15 are joined into the status byte.
            // The offsets run to 599 while the slice has 512 frames, so some messages lie past its
            // end on purpose of the loop's range.
            const uint8_t kinds[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
            c->midi(uint8_t(kinds[random() % 7] | (random() % 16)), uint8_t(random() % 128), uint8_t(random() % 128),
                    random() % 600);
        }
        requireOk(renderChecked(*c, l, r, 512, t), "render under a MIDI flood");
    }
    // Releases all 128 notes on the first channel before the second part begins.
    for (int n = 0; n < 128; ++n)
        c->midi(0x80, uint8_t(n), 0);
    requireClean(t, "MIDI flood");
    // System Exclusive flood: single-note changes and bulk dumps.
    for (int i = 0; i < 300; ++i) {
        // The three changing bytes are kept under 128, as bytes within a System Exclusive message
        // must be. These messages are well formed, so a refusal is a fault.
        std::vector<UInt8> single = {0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00, 0x01, UInt8(i % 128), UInt8((i * 7) % 128),
                                     UInt8(i % 128), 0, 0xF7};
        requireOk(c->sysex(single), "single-note change");
        if (i % 30 == 0) {
            std::vector<UInt8> bulk(408, 0);
            bulk[0] = 0xF0, bulk[1] = 0x7E, bulk[3] = 0x08, bulk[4] = 0x01;
            // Writes the note number into the first of three bytes per entry. The 128 entries fill
            // indexes 22 to 405, index 406 stays zero, and the end byte goes to 407.
            for (int k = 0; k < 128; ++k)
                bulk[size_t(22 + 3 * k)] = UInt8(k);
            bulk[407] = 0xF7;
            requireOk(c->sysex(bulk), "bulk dump");
        }
        requireOk(renderChecked(*c, l, r, 64, t), "render under a System Exclusive flood");
    }
    requireClean(t, "System Exclusive flood");
    return fmt("%d slices of 600 messages, 300 System Exclusive messages", blocks);
}

std::string checkMalformedSysex()
{
    auto c = started(44100, 512);
    std::vector<float> l(512), r(512);
    Tally t;
    std::mt19937 random(3);
    int sent = 0;
    // Tries each length from 1 to 16 and then steps of 37 from 53 to 386. That makes 26 lengths
    // with three kinds each, 78 messages.
    for (size_t length = 1; length <= 420; length += (length < 16 ? 1 : 37)) {
        for (UInt8 kind : {UInt8(0x01), UInt8(0x02), UInt8(0x7F)}) {
            std::vector<UInt8> m(length);
            for (UInt8& b : m)
                b = UInt8(random());
            // The start byte, and below it the bytes at 3 and 4, match the well-formed messages of
            // the flood check, so the random rest has a better chance of reaching the code behind
            // the header test. Each is set only if the message is long enough to have it.
            m[0] = 0xF0;
            if (length > 3)
                m[3] = 0x08;
            if (length > 4)
                m[4] = kind;
            if (length > 6)
                m[6] = 0xFF;  // an entry count far beyond the message
            // The answer is not looked at, since refusing and ignoring are both fine. What counts
            // is that the rendering afterwards still works.
            c->sysex(m);
            ++sent;
        }
        requireOk(renderChecked(*c, l, r, 512, t), "render after malformed System Exclusive");
    }
    // The first note sent in this check, so it shows that the instance still plays after all the
    // messages before it.
    c->midi(0x90, 60, 100);
    for (int i = 0; i < 20; ++i)
        requireOk(renderChecked(*c, l, r, 512, t), "render");
    requireClean(t, "malformed System Exclusive");
    require(t.peak > 0.0f, "no sound after malformed System Exclusive");
    return fmt("%d malformed messages", sent);
}

// The name is what --only matches and --list prints. The function returns its detail text on a
// pass and throws on a failure.
struct Check {
    const char* name;
    std::function<std::string()> run;
};

const std::vector<Check>& checks()
{
    // Table order is the order of the run, also under --only, whatever order the names are given
    // in.
    static const std::vector<Check> all = {
        {"open-close", checkOpenClose},
        {"version", checkVersionAndDescriptions},
        {"channels-formats", checkChannelsAndFormats},
        {"max-frames", checkMaximumFrames},
        {"parameters", checkParameters},
        {"presets", checkPresets},
        {"state", checkStateRoundTrip},
        {"selectors", checkNoteSelectors},
        {"listeners", checkPropertyListeners},
        {"wrong-typed-state", checkWrongTypedStates},
        {"refused-state", checkRefusedStateChangesNothing},
        {"state-fuzz", checkStateFuzz},
        {"init-cleanup", checkInitializeWhileRendering},
        {"render", checkRenderRatesAndSlices},
        {"midi-flood", checkMidiFlood},
        {"malformed-sysex", checkMalformedSysex},
    };
    return all;
}

// Runs one check in a child; its verdict comes back through a pipe.
bool runIsolated(const Check& check, std::string& detail, double timeout)
{
    int channel[2];
    if (pipe(channel) != 0) {
        detail = "cannot create a pipe";
        return false;
    }
    // Text still in the buffer would be copied into the child by fork and could be written twice.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        detail = "cannot fork";
        return false;
    }
    if (child == 0) {
        close(channel[0]);
        // Sends whatever the component prints to nowhere, so that the report holds only the lines
        // of the parent.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        std::string message;
        // The first letter carries the verdict and the rest the text. An exception not derived
        // from std::exception is not caught and ends the child by a signal, which the parent
        // reports as a crash.
        try {
            message = "P" + check.run();
        } catch (const std::exception& e) {
            message = std::string("F") + e.what();
        }
        if (write(channel[1], message.data(), message.size()) < 0)
            std::_Exit(3);
        close(channel[1]);
        // A failed check is reported as it failed: what its unwinding left
        // behind (objects a leak checker would find at exit) is not a verdict.
        if (message[0] == 'F')
            std::_Exit(0);
        // A passing check leaves through the normal exit, so exit handlers run. A leak checker
        // that then ends the child with another status turns the pass into a failure in the
        // parent.
        std::exit(0);
    }
    close(channel[1]);
    std::string message;
    // Without blocking, an empty pipe returns at once and the loop can also look at the child and
    // the deadline. Reading while the child runs keeps it from getting stuck on a full pipe.
    fcntl(channel[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    int status = 0;
    for (;;) {
        char buffer[1024];
        ssize_t n;
        while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
            message.append(buffer, size_t(n));
        if (waitpid(child, &status, WNOHANG) == child) {
            // Reads once more after the child has ended, as it may have written between the last
            // read and its exit.
            while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
                message.append(buffer, size_t(n));
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The kill cannot be caught by the child, so the waiting call after it returns and
            // leaves no zombie process behind.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(channel[0]);
            detail = fmt("timed out after %.0f s", timeout);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(channel[0]);
    if (WIFSIGNALED(status)) {
        detail = fmt("the check crashed (signal %d)", WTERMSIG(status));
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // Skips the verdict letter at the front of the message, which is possible only when the
        // message is not empty.
        detail = fmt("the check exited with status %d%s%s", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                     message.empty() ? "" : ": ", message.empty() ? "" : message.c_str() + 1);
        return false;
    }
    if (message.empty()) {
        detail = "the check reported nothing";
        return false;
    }
    // Reached only after a normal exit with status 0, so a "P" from a child that crashed or failed
    // later does not count.
    detail = message.substr(1);
    return message[0] == 'P';
}

const char* kUsage =
    "usage: sorvelin-auval COMPONENT.so [--quick] [--only NAME,NAME...] [--seed N] [--timeout SECONDS] [--list]\n"
    "  --seed N   seed of the saved-state fuzzing (default 1)\n";

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> only;
    double timeout = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--list") {
            for (const Check& c : checks())
                std::printf("%s\n", c.name);
            return 0;
        } else if (arg == "--only" && i + 1 < argc) {
            std::string list = argv[++i];
            // Splits at commas, so "state,render" gives two names. A comma at the end adds an
            // empty name, which the check of names below turns down.
            for (size_t start = 0; start <= list.size();) {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos)
                    comma = list.size();
                only.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (arg == "--seed" && i + 1 < argc) {
            fuzzSeed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--timeout" && i + 1 < argc) {
            timeout = std::atof(argv[++i]);
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (componentPath.empty() && arg.rfind("--", 0) != 0) {
            componentPath = arg;
        } else {
            std::fprintf(stderr, "sorvelin-auval: unknown argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (componentPath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A name that is no check would run nothing and pass.
    for (const std::string& name : only) {
        // Compares the names with the table before anything is set up, so a typing error ends with
        // status 2 and no check runs.
        const auto& all = checks();
        if (std::none_of(all.begin(), all.end(), [&](const Check& c) { return name == c.name; })) {
            std::fprintf(stderr, "sorvelin-auval: no check named \"%s\" (--list shows them)\n", name.c_str());
            return 2;
        }
    }
    // Without a data folder of the caller's, the checks get a scratch one,
    // removed when they are done.
    std::string scratchFolder;
    if (!::getenv("SORVELIN_DATA_DIR")) {
        // mkdtemp replaces the X characters in place, so it needs a string it can write to. The
        // variable is set before the first fork, and all children share the one folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvelin-auval-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            scratchFolder = pattern;
            ::setenv("SORVELIN_DATA_DIR", scratchFolder.c_str(), 1);
        }
    }
    // Installed once in the parent, so that each forked child starts with the guard already in
    // place.
    audio_guard::install();
    int passed = 0, failed = 0;
    for (const Check& check : checks()) {
        if (!only.empty() && std::find(only.begin(), only.end(), check.name) == only.end())
            continue;
        std::string detail;
        const bool ok = runIsolated(check, detail, timeout);
        std::printf("%s %-16s %s\n", ok ? "PASS" : "FAIL", check.name, detail.c_str());
        std::fflush(stdout);
        (ok ? passed : failed)++;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    if (!scratchFolder.empty()) {
        std::error_code ignored;
        // The form with an error code does not throw, so a folder that cannot be removed neither
        // hides the result nor changes the exit status.
        std::filesystem::remove_all(scratchFolder, ignored);
    }
    return failed == 0 ? 0 : 1;
}
