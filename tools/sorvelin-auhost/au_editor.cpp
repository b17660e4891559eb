/*
 * Opens the Cocoa-style view of an audio unit in the shared editor host and can load the same unit
 * from other threads meanwhile. The unit's view property names a library and a factory; the
 * factory's view is wrapped in an EditorTarget, which runEditorHost then drives. The optional busy
 * host renders, plays notes, moves parameters and restores state on two threads of its own. All of
 * them work on the one AudioUnit, which belongs to the caller, so the threads are joined and the
 * view is closed before control returns.
 */
#include "tools/sorvelin-auhost/au_editor.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Sorvelin_CocoaUIView/Sorvelin_CocoaUIViewAU.h"
#include "tools/editor-driver/editor_driver.h"

namespace {

constexpr int kViewWidth = 1010;
constexpr int kViewHeight = 623;
constexpr int kParameterCount = 180;

// The view library of the component's view property and its factory.
const SorvelinAUViewFactory* loadViewFactory(AudioUnit unit, std::string& error)
{
    AudioUnitCocoaViewInfo info;
    UInt32 size = sizeof info;
    const OSStatus status =
        AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &info, &size);
    if (status != noErr) {
        error = "the component names no view (" + std::to_string(status) + ")";
        return nullptr;
    }
    char bundle[4096] = {};
    char factoryName[256] = {};
    const bool havePath = CFURLGetFileSystemRepresentation(info.mCocoaAUViewBundleLocation, true,
                                                           reinterpret_cast<UInt8*>(bundle), sizeof bundle);
    const bool haveName = CFStringGetCString(info.mCocoaAUViewClass[0], factoryName, sizeof factoryName,
                                             kCFStringEncodingASCII);
    // The property hands its references over to the caller. Both are released as soon as the C
    // strings are made and ahead of the failure check, so the error return needs no clean-up.
    CFRelease(info.mCocoaAUViewBundleLocation);
    CFRelease(info.mCocoaAUViewClass[0]);
    if (!havePath || !haveName) {
        error = "the view property is unreadable";
        return nullptr;
    }
    // "<name>.bundle" holds "<name>.so".
    std::string path = bundle;
    // For "/x/Foo.bundle" the stem is "Foo" and the library "/x/Foo.bundle/Foo.so". A path without
    // a slash also works, because npos + 1 is 0.
    std::string stem = path.substr(path.find_last_of('/') + 1);
    if (const auto dot = stem.rfind(".bundle"); dot != std::string::npos)
        stem.resize(dot);
    const std::string library = path + "/" + stem + ".so";
    // RTLD_NOW makes an unresolved function show up here as a load error rather than in the middle
    // of a run.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = "cannot load " + library + ": " + (why ? why : "?");
        return nullptr;
    }
    // Left loaded: leak reports can then name the view's code.
    auto proc = reinterpret_cast<SorvelinAUViewFactoryProc>(::dlsym(handle, factoryName));
    // The version is compared before any function of the table is called, since another version
    // could lay the table out differently. A missing symbol, a null table and a wrong version
    // share one message.
    const SorvelinAUViewFactory* factory = proc ? proc() : nullptr;
    if (!factory || factory->interfaceVersion != SorvelinAUViewFactory::kInterfaceVersion) {
        error = std::string("no factory ") + factoryName + " in " + library;
        return nullptr;
    }
    std::printf("view: %s (%s from %s)\n", factory->description, factoryName, library.c_str());
    return factory;
}

// Borrows the unit and the factory but owns the view. view_ is null while no view is open, which
// lets idle calls pass and makes closing twice harmless: runAuEditor closes explicitly and the
// destructor closes again.
class AuEditorTarget final : public EditorTarget {
public:
    AuEditorTarget(AudioUnit unit, const SorvelinAUViewFactory* factory) : unit_(unit), factory_(factory) {}
    ~AuEditorTarget() override { closeEditor(); }

    bool openEditor(Display*, Window window) override
    {
        // Releases a view that is still open, whose pointer would otherwise be overwritten.
        closeEditor();
        view_ = factory_->uiViewForAudioUnit(unit_, reinterpret_cast<void*>(window));
        return view_ != nullptr;
    }
    void closeEditor() override
    {
        if (view_)
            factory_->release(view_);
        view_ = nullptr;
    }
    void editorIdle() override
    {
        if (view_)
            factory_->idle(view_);
    }
    bool editorSize(int& width, int& height) override
    {
        width = kViewWidth;
        height = kViewHeight;
        return true;
    }
    int numParams() override { return kParameterCount; }
    int findParameter(const std::string& name) override
    {
        for (int id = 0; id < kParameterCount; ++id)
            if (parameterName(id) == name)
                return id;
        return -1;
    }
    std::string parameterName(int index) override
    {
        AudioUnitParameterInfo info;
        UInt32 size = sizeof info;
        if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global,
                                 AudioUnitElement(index), &info, &size) != noErr)
            return {};
        // The name is a fixed-size array that may be filled to its last byte, so strnlen stops at
        // its end when there is no terminator.
        return std::string(info.name, strnlen(info.name, sizeof info.name));
    }
    float getParameter(int index) override
    {
        // Stays 0 when the unit refuses the request.
        Float32 v = 0;
        AudioUnitGetParameter(unit_, AudioUnitParameterID(index), kAudioUnitScope_Global, 0, &v);
        return v;
    }
    void setParameter(int index, float value) override
    {
        // As a host's own parameter view does: every listener hears of it.
        AudioUnitParameter p;
        p.mAudioUnit = unit_;
        p.mParameterID = AudioUnitParameterID(index);
        AUParameterSet(nullptr, nullptr, &p, value, 0);
    }

private:
    AudioUnit unit_;
    const SorvelinAUViewFactory* factory_;
    void* view_ = nullptr;
};

// The host's other threads while the view runs: an audio thread that plays
// and a thread that automates parameters and restores saved states.
class BusyHost {
public:
    explicit BusyHost(AudioUnit unit) : unit_(unit)
    {
        // The ranges are complete before either thread starts, so automate can read them without a
        // lock. Ids 0 and 1 are left out of the automation.
        for (AudioUnitParameterID id = 2; id < kParameterCount; ++id) {
            AudioUnitParameterInfo info;
            UInt32 size = sizeof info;
            if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info,
                                     &size) == noErr)
                ranges_.push_back({id, info.minValue, info.maxValue});
        }
        audio_ = std::thread([this] { play(); });
        automation_ = std::thread([this] { automate(); });
    }
    ~BusyHost()
    {
        // Both threads see the flag at the top of their loop, finish the pass they are in and
        // return. Joining first makes the counters final when printed, and a std::thread still
        // joinable at destruction would end the program.
        stop_ = true;
        audio_.join();
        automation_.join();
        std::printf("busy host: %ld render calls, %ld parameter sets, %ld state restores\n", renders_.load(),
                    parameterSets_.load(), restores_.load());
    }

private:
    struct Range {
        AudioUnitParameterID id;
        float low, high;
    };

    void play()
    {
        constexpr UInt32 kFrames = 256;
        std::vector<float> left(kFrames), right(kFrames);
        std::mt19937 random(1);
        AudioTimeStamp time;
        time.mFlags = kAudioTimeStampSampleTimeValid;
        while (!stop_) {
            const UInt8 note = UInt8(36 + random() % 48);
            // Five of the eight outcomes send an event and three send none. Notes run from 36 to
            // 83. Velocity starts at 1 because MIDI treats a note-on with velocity 0 as a
            // note-off. The fixed seed repeats the choices from run to run, though not their
            // timing against the other thread.
            switch (random() % 8) {
            case 0: MusicDeviceMIDIEvent(unit_, 0x90, note, UInt8(1 + random() % 127), random() % kFrames); break;
            case 1: MusicDeviceMIDIEvent(unit_, 0x80, note, 0, random() % kFrames); break;
            case 2: MusicDeviceMIDIEvent(unit_, 0xB0, 1, UInt8(random() % 128), 0); break;
            case 3: MusicDeviceMIDIEvent(unit_, 0xE0, 0, UInt8(random() % 128), 0); break;
            case 4: MusicDeviceMIDIEvent(unit_, 0xC0, UInt8(random() % 4), 0, 0); break;
            default: break;
            }
            // Set up anew on each pass, because a render call may change the list it is given.
            // Each channel has its own buffer of 256 four-byte floats, 1024 bytes.
            AudioBufferListN<2> buffers;
            buffers.mBuffers[0] = {1, kFrames * 4, left.data()};
            buffers.mBuffers[1] = {1, kFrames * 4, right.data()};
            AudioUnitRenderActionFlags flags = 0;
            AudioUnitRender(unit_, &flags, &time, 0, kFrames, buffers.list());
            time.mSampleTime += kFrames;
            ++renders_;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The random note-offs need not match the note-ons, so every key is released before the
        // thread ends.
        for (int n = 0; n < 128; ++n)
            MusicDeviceMIDIEvent(unit_, 0x80, UInt8(n), 0, 0);
    }

    void automate()
    {
        std::mt19937 random(2);
        while (!stop_) {
            const Range& r = ranges_[random() % ranges_.size()];
            AudioUnitParameter p;
            p.mAudioUnit = unit_;
            p.mParameterID = r.id;
            // Steps of a thousandth with both ends included: for a range of -64 to 63, a t of 0.5
            // sets -0.5.
            const float t = float(random() % 1001) / 1000.0f;
            AUParameterSet(nullptr, nullptr, &p, r.low + t * (r.high - r.low), 0);
            ++parameterSets_;
            // Each 16th set also presses a key from 48 to 71 and releases it at once; the release
            // is the key plus 128, so 60 is followed by 188.
            if (parameterSets_ % 16 == 0) {
                const Float32 key = Float32(48 + random() % 24);
                AudioUnitSetProperty(unit_, 64004, kAudioUnitScope_Global, 0, &key, sizeof key);  // on-screen key
                const Float32 release = key + 128.0f;
                AudioUnitSetProperty(unit_, 64004, kAudioUnitScope_Global, 0, &release, sizeof release);
            }
            // Each 64th set reads the whole state and writes it straight back while the audio
            // thread keeps playing. The property returns a reference this code owns, hence the
            // CFRelease after the write. The counter rises once the state could be read, whatever
            // the write returned.
            if (parameterSets_ % 64 == 0) {
                CFPropertyListRef state = nullptr;
                UInt32 size = sizeof state;
                if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state,
                                         &size) == noErr) {
                    AudioUnitSetProperty(unit_, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state,
                                         sizeof state);
                    CFRelease(state);
                    ++restores_;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    AudioUnit unit_;
    std::vector<Range> ranges_;
    std::atomic<bool> stop_{false};
    std::atomic<long> renders_{0}, parameterSets_{0}, restores_{0};
    std::thread audio_, automation_;
};

}  // namespace

// Returns 3 when the view cannot be loaded, otherwise the status of runEditorHost. A status of 3
// from there prints no verdict line either.
int runAuEditor(AudioUnit unit, const AuEditorOptions& options)
{
    std::string error;
    const SorvelinAUViewFactory* factory = loadViewFactory(unit, error);
    if (!factory) {
        std::fprintf(stderr, "sorvelin-auhost: %s\n", error.c_str());
        return 3;
    }
    AuEditorTarget target(unit, factory);
    EditorHost host;
    host.target = &target;
    host.idleMs = options.idleMs;
    EditorRunOptions run;
    run.title = "sorvelin-auhost: Sorvelin Mk7";
    run.screenshotPath = options.screenshotPath;
    run.scriptPath = options.scriptPath;
    run.reopen = options.reopen;
    run.settle = options.settle;
    run.expectNonBlank = options.expectNonBlank;
    std::unique_ptr<BusyHost> busy;
    if (options.busyHost)
        busy = std::make_unique<BusyHost>(unit);
    const int status = runEditorHost(host, run);
    // Joins the threads, so none of them still calls the unit while the view closes or after this
    // function returns.
    busy.reset();
    target.closeEditor();  // the view closes before the component
    if (status != 3)
        std::printf("%s\n", status == 0 ? "editor host: all passed" : "editor host: FAILED");
    return status;
}
