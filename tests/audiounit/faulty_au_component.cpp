// The Audio Unit with one fault, named by SORVELIN_TEST_AU_FAULT, that
// sorvelin-auval must catch; without it the component is the real one.

#include <cstdlib>
#include <cstring>

#include "AUSpecific/Sorvelin_AU.h"
#include "platform/audiounit/ComponentEntryPoint.h"

namespace {

// Compares the whole variable, so at most one fault is active, and an unset variable matches none.
// It is read again at each call.
bool injected(const char* fault)
{
    const char* chosen = std::getenv("SORVELIN_TEST_AU_FAULT");
    return chosen && std::strcmp(chosen, fault) == 0;
}

// Each override checks for its own fault and otherwise hands the call to Sorvelin_AU unchanged.
class FaultyAU final : public Sorvelin_AU {
public:
    using Sorvelin_AU::Sorvelin_AU;

    OSStatus PrepareInstrument(MusicDeviceInstrumentID instrument) override
    {
        if (injected("selector-refused"))
            return badComponentSelector;
        return Sorvelin_AU::PrepareInstrument(instrument);
    }

    OSStatus StartNote(MusicDeviceInstrumentID instrument, MusicDeviceGroupID group, NoteInstanceID* note,
                       UInt32 offset, const MusicDeviceNoteParams* params) override
    {
        // Sends a note-on on channel 0 and still forwards the call, so the caller gets the usual
        // status while the note also plays. The casts drop fractions: a pitch of 60.7 plays 60.
        if (injected("start-note-plays") && params)
            HandleMidiEvent(0x90, 0, UInt8(params->mPitch), UInt8(params->mVelocity), offset);
        return Sorvelin_AU::StartNote(instrument, group, note, offset, params);
    }

    ComponentResult ComponentEntryDispatch(ComponentParameters* params) override
    {
        // Removal answered but not done: the listener stays registered.
        if (injected("listener-kept") && (params->what == kAudioUnitRemovePropertyListenerSelect ||
                                          params->what == kAudioUnitRemovePropertyListenerWithUserDataSelect))
            return noErr;
        return Sorvelin_AU::ComponentEntryDispatch(params);
    }

    OSStatus RestoreState(CFPropertyListRef state) override
    {
        // The SDK's keys applied before the rest of the state is checked.
        if (injected("applied-before-checked"))
            AUBase::RestoreState(state);
        // A "name" of another type skipped instead of refused.
        if (injected("wrong-type-skipped") && CFGetTypeID(state) == kCFTypeIDDictionary) {
            // Filters into a new dictionary, so the caller's state is left as it was.
            CFMutableDictionaryRef rest = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                    &kCFTypeDictionaryValueCallBacks);
            // Drops an entry only when its key is "name" and its value is no string. A number
            // under "name" goes, a string there stays, and a number under "data" still reaches the
            // real check.
            for (const auto& [key, value] : static_cast<CFDictionaryRef>(state)->entries)
                if (CFStringToStdString(key) != "name" || CFGetTypeID(value) == kCFTypeIDString)
                    CFDictionarySetValue(rest, key, value);
            // The result is kept in a variable because the copy can be released only after the
            // restore has read it.
            const OSStatus result = Sorvelin_AU::RestoreState(rest);
            CFRelease(rest);
            return result;
        }
        return Sorvelin_AU::RestoreState(state);
    }
};

}  // namespace

// C linkage and default visibility keep the symbol findable by its plain name. Dispatch is
// instantiated for FaultyAU, so that the overrides above are the ones in use.
extern "C" __attribute__((visibility("default"))) ComponentResult Sorvelin_AUEntry(ComponentParameters* params,
                                                                                  FaultyAU* instance)
{
    return ComponentEntryPoint<FaultyAU>::Dispatch(params, instance);
}
