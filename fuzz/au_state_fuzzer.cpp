// The Audio Unit as a host drives it: saved states (class-info property lists)
// with keys missing, of the wrong type, holding huge numbers, NaN or damaged
// patch text, restored between render calls; System Exclusive (tuning dumps
// and single-note changes) and channel messages while it renders; parameter
// values of any bits. A state is refused or restored, every sample out is one
// a host can take, every parameter a host reads back is a number, and a state
// the unit saves always restores.
//
// Input: a sequence of operations, the low three bits of each first byte
// picking one (see LLVMFuzzerTestOneInput).

#include "fuzz/instrument_fuzz.h"

#include "AUSpecific/Sorvelin_AU.h"
#include "platform/audiotoolbox/AudioToolbox.h"
#include "platform/audiounit/ComponentEntryPoint.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The saved state holds its patch text as data under this key. hostileValue() reads the good text
// back through it, and the key list in hostileState() has it again with a trailing space, as a
// near miss.
constexpr const char* kStateKey = "SorvelinMk7-DATA-KEY";

ComponentResult entry(ComponentParameters* params, void* storage)
{
    return ComponentEntryPoint<Sorvelin_AU>::Dispatch(params, static_cast<Sorvelin_AU*>(storage));
}

// Reads past the end give 0 rather than fail, so a decoder may ask for more bytes than are left.
// Loops whose length comes from the input still test more(), or they would run on over zeros.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t word()
    {
        // First byte highest: 7F C0 00 00 reads as 0x7FC00000, and an input that ends after 12 34
        // gives 0x12340000.
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | byte();
        return w;
    }
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The caller owns the returned reference: operation 6 releases it, while opened() keeps its one
// for the whole run.
CFPropertyListRef saveState(AudioUnit unit)
{
    CFPropertyListRef state = nullptr;
    UInt32 size = sizeof state;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, &size) != noErr ||
        !state)
        fail("the unit would not save its state");
    return state;
}

OSStatus restoreState(AudioUnit unit, CFPropertyListRef state)
{
    return AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, sizeof state);
}

// The static buffers hold 512 frames, so no caller may ask for more. With 0 frames the call is
// still made, but there is no sample to check.
void render(AudioUnit unit, UInt32 frames)
{
    static float left[512], right[512];
    AudioBufferListN<2> buffers;
    // One channel to a buffer, its size in bytes: 512 frames of 4-byte floats make 2048.
    buffers.mBuffers[0] = {1, frames * 4, left};
    buffers.mBuffers[1] = {1, frames * 4, right};
    AudioTimeStamp time{};
    AudioUnitRenderActionFlags flags = 0;
    if (AudioUnitRender(unit, &flags, &time, 0, frames, buffers.list()) != noErr)
        fail("render refused");
    for (UInt32 i = 0; i < frames; ++i)
        if (!fuzz_instrument::playable(left[i], kOutputCeiling) ||
            !fuzz_instrument::playable(right[i], kOutputCeiling)) {
            std::fprintf(stderr, "unplayable sample %u of %u: %g %g\n", i, frames, left[i], right[i]);
            std::abort();
        }
}

void checkParameters(AudioUnit unit)
{
    for (AudioUnitParameterID id = 0; id < kAuNumParameters; ++id) {
        Float32 v = 0;
        // An id the unit refuses to read is passed over. A value it does return has to be finite,
        // but is not held to the parameter's range.
        if (AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v) == noErr && !std::isfinite(v)) {
            std::fprintf(stderr, "parameter %u reads back as %g\n", id, v);
            std::abort();
        }
    }
}

float floatOfBits(std::uint32_t bits)
{
    // Copying the bits keeps them as they are, so 0x7FC00000 becomes a NaN. A numeric conversion
    // would give 2143289344 instead.
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

double hostileReal(Input& in)
{
    // Many of these lie just outside a type a reader may convert to: 9.3e18 is past 64-bit signed
    // integers, 4294967296 past 32-bit unsigned, 2147483648 and -2147483649 past either end of
    // 32-bit signed, and 1e300 past float.
    static const double table[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 9.3e18, -9.3e18, 4294967296.0,
                                   2147483648.0, -2147483649.0, 0.5, -0.0, 1.0, 1e-310};
    const std::uint8_t pick = in.byte();
    if (pick < std::size(table))
        return table[pick];
    return floatOfBits(in.word());
}

CFDataRef dataOf(const std::vector<UInt8>& bytes)
{
    // CFDataCreate copies the bytes, so the vector may go out of scope. The caller releases the
    // result.
    return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
}

// A parameter block as the base writes it (count, then id and value pairs,
// big-endian), with ids and value bits from the input, or plain bytes.
CFDataRef parameterBlock(Input& in)
{
    std::vector<UInt8> bytes;
    auto put = [&bytes](std::uint32_t w) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<UInt8>(w >> shift));
    };
    const std::uint8_t count = in.byte();
    // The count written is either the number of pairs aimed at or any 32-bit word, so it can
    // disagree with what follows. Even the honest count is too high when the input runs out in the
    // loop.
    put(in.byte() & 1 ? count : in.word());
    for (int i = 0; i < count && in.more(); ++i) {
        put(in.byte() & 0x80 ? in.word() : in.byte());
        const std::uint8_t kind = in.byte();
        // A quarter of the kinds give NaN, an eighth each plus and minus infinity, and the other
        // half take any bits from the input.
        put(kind < 64 ? 0x7FC00000u : kind < 96 ? 0x7F800000u : kind < 128 ? 0xFF800000u : in.word());
    }
    return dataOf(bytes);
}

// The patch text of a good state, damaged: bytes overwritten, cut short or
// extended, or replaced by input bytes.
CFDataRef patchText(Input& in, CFDataRef good)
{
    // Works on a copy, since the good state serves every later input too. `good` must not be null.
    std::vector<UInt8> bytes(CFDataGetBytePtr(good), CFDataGetBytePtr(good) + CFDataGetLength(good));
    const std::uint8_t how = in.byte();
    // One choice in eight drops the good text for up to 255 * 64 = 16320 input bytes, with zeros
    // once the input has run out.
    if (how < 32) {
        bytes.clear();
        const std::size_t n = static_cast<std::size_t>(in.byte()) * 64;
        for (std::size_t i = 0; i < n; ++i)
            bytes.push_back(in.byte());
        return dataOf(bytes);
    }
    const int edits = in.byte() & 15;
    // A cut at position 0 leaves nothing, and the remainder by size() below would then divide by
    // zero, so the edits stop there.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const std::size_t at = (static_cast<std::size_t>(in.byte()) << 8 | in.byte()) % bytes.size();
        switch (in.byte() & 3) {
        case 0: bytes[at] = in.byte(); break;
        case 1: bytes.resize(at); break;
        case 2: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), in.byte() & 3 ? '9' : '\n'); break;
        default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), 200, in.byte()); break;
        }
    }
    return dataOf(bytes);
}

// Each case returns a reference the caller must release, whatever the type made.
CFTypeRef hostileValue(Input& in, const char* key, CFDictionaryRef good)
{
    switch (in.byte() % 9) {
    case 0: {
        const SInt32 v = static_cast<SInt32>(in.word());
        return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
    }
    case 1: {
        const std::int64_t v = static_cast<std::int64_t>(static_cast<std::uint64_t>(in.word()) << 32 | in.word());
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    }
    case 2: {
        const double v = hostileReal(in);
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
    }
    case 3: {
        std::string text;
        for (int n = in.byte() & 31; n > 0; --n)
            text += static_cast<char>(in.byte());
        return CFStringCreateWithStdString(text);
    }
    // The boolean constants are shared, so they are retained here to balance the release in
    // hostileState().
    case 4: return CFRetain(in.byte() & 1 ? kCFBooleanTrue : kCFBooleanFalse);
    case 5: return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    case 6:
        return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    case 7: return parameterBlock(in);
    default: {
        CFStringRef k = CFStringCreateWithStdString(kStateKey);
        // The text found still belongs to `good`, so only the lookup key is released.
        auto text = static_cast<CFDataRef>(CFDictionaryGetValueOfType(good, k, kCFTypeIDData));
        CFRelease(k);
        (void)key;
        return patchText(in, text);
    }
    }
}

// A good state with some of its keys removed or given hostile values.
CFPropertyListRef hostileState(Input& in, CFDictionaryRef good)
{
    static const char* const keys[] = {"version", "type",     "subtype", "manufacturer",
                                       "data",    "name",     kStateKey, "SorvelinMk7-DATA-KEY "};
    CFMutableDictionaryRef state =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The copy shares its values with `good` but has its own entries, so removing or replacing a
    // key leaves the starting state whole.
    for (const auto& [key, value] : good->entries)
        CFDictionarySetValue(state, key, value);
    for (int changes = 1 + (in.byte() & 3); changes > 0 && in.more(); --changes) {
        const std::uint8_t pick = in.byte();
        // The low three bits pick the key and the top bit removes it: 0x86 deletes the patch text,
        // 0x06 gives it a hostile value.
        const char* key = keys[pick % std::size(keys)];
        CFStringRef k = CFStringCreateWithStdString(key);
        if (pick & 0x80) {
            // Erasing straight from `entries` goes round the dictionary calls, so the references
            // held for key and value have to be released by hand.
            std::erase_if(state->entries, [k](const auto& entry) {
                if (!CFStringEqual(entry.first, k))
                    return false;
                CFRelease(entry.first);
                CFRelease(entry.second);
                return true;
            });
        } else {
            CFTypeRef value = hostileValue(in, key, good);
            // The dictionary takes its own reference, so the one from hostileValue() is given up
            // just after.
            CFDictionarySetValue(state, k, value);
            CFRelease(value);
        }
        CFRelease(k);
    }
    return state;
}

std::vector<UInt8> sysEx(Input& in)
{
    std::vector<UInt8> message;
    const std::uint8_t form = in.byte();
    // The extra 400 brings a full bulk dump within reach of one length byte: form 0xE0 with length
    // 2 makes 5 header bytes, 402 from the input and a closing 0xF7, 408 in all.
    const std::size_t n = in.byte() + (form & 0x40 ? 400u : 0u);
    if (form & 0x80) {
        // A tuning message's header: bulk dump or single-note change.
        const UInt8 head[] = {0xF0, static_cast<UInt8>(form & 1 ? 0x7F : 0x7E), in.byte(), 0x08,
                              static_cast<UInt8>(form & 2 ? 0x02 : 0x01)};
        message.assign(std::begin(head), std::end(head));
    }
    for (std::size_t i = 0; i < n && in.more(); ++i)
        message.push_back(in.byte());
    if (form & 0x20)
        message.push_back(0xF7);
    return message;
}

struct Unit {
    AudioUnit unit = nullptr;
    CFPropertyListRef start = nullptr;
};

// The unit is opened once and shared by all inputs, which is why each input has to end by putting
// it back to `start`.
Unit& opened()
{
    static Unit made = [] {
        // Sets the data folder's environment variable, so it has to run before the unit is opened
        // and the instrument looks for its files.
        fuzz_instrument::dataFolder();
        Unit u;
        if (OpenAComponent(entry, &u.unit) != noErr || AudioUnitInitialize(u.unit) != noErr)
            fail("the unit would not open");
        u.start = saveState(u.unit);
        return u;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Unit& u = opened();
    auto good = static_cast<CFDictionaryRef>(u.start);
    Input in{data, size};
    while (in.more()) {
        const std::uint8_t op = in.byte();
        switch (op & 7) {
        case 0:
        // The upper five bits give the length in steps of 17 frames: 1 gives 17, 30 gives 510, and
        // 31 would give 527, so it is held to 512.
        case 1: render(u.unit, std::min<UInt32>(512, (op >> 3) * 17u)); break;
        case 2: {
            const std::uint8_t status = in.byte() | 0x80, d1 = in.byte(), d2 = in.byte();
            // Offsets run up to 1020 frames, so an event can lie beyond the longest render call
            // made here.
            MusicDeviceMIDIEvent(u.unit, status, d1, d2, in.byte() * 4u);
            break;
        }
        case 3: {
            const std::vector<UInt8> message = sysEx(in);
            MusicDeviceSysEx(u.unit, message.data(), static_cast<UInt32>(message.size()));
            break;
        }
        case 4: {
            CFPropertyListRef state = hostileState(in, good);
            // Refusing a damaged state is a valid answer. One that is accepted must play at once,
            // and the parameters are checked in both cases.
            if (restoreState(u.unit, state) == noErr)
                render(u.unit, 64);
            CFRelease(state);
            checkParameters(u.unit);
            break;
        }
        case 5: {
            // Ids go up to 255, past the 180 the unit has, and the status is ignored because a
            // refusal is allowed.
            const AudioUnitParameterID id = in.byte();
            AudioUnitSetParameter(u.unit, id, kAudioUnitScope_Global, 0, floatOfBits(in.word()), 0);
            break;
        }
        case 6: {
            CFPropertyListRef saved = saveState(u.unit);
            if (restoreState(u.unit, saved) != noErr)
                fail("the unit refused a state it saved");
            CFRelease(saved);
            checkParameters(u.unit);
            break;
        }
        default: AudioUnitReset(u.unit, kAudioUnitScope_Global, 0); break;
        }
    }
    render(u.unit, 128);

    // Back to where every input starts.
    for (UInt32 channel = 0; channel < 16; ++channel) {
        // Controller 120 is All Sound Off and 121 Reset All Controllers, neither of which is left
        // to the state restored below.
        MusicDeviceMIDIEvent(u.unit, 0xB0 | channel, 120, 0, 0);
        MusicDeviceMIDIEvent(u.unit, 0xB0 | channel, 121, 0, 0);
    }
    render(u.unit, 16);
    // Anything carried over would make a later failure depend on earlier inputs, so it could not
    // be repeated from its own input alone.
    if (restoreState(u.unit, u.start) != noErr)
        fail("the starting state was refused");
    AudioUnitReset(u.unit, kAudioUnitScope_Global, 0);
    return 0;
}
