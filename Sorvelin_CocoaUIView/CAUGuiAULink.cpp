/*
 * Connects a panel's controls to one audio unit instance. Control moves go out as parameter sets,
 * panel commands go out as property sets, and parameter changes come back through a listener that
 * looks up the control by its parameter id. A replaced sound only raises a flag, and the next
 * idle() then reads the values again. Library, map, tables and lock are borrowed from the unit as
 * addresses, so isAlive() drops them once the unit has closed, and methods that need the lock test
 * access_ first. managerClosing() ends both kinds of listening and runs before the object goes.
 */
#include "Sorvelin_CocoaUIView/CAUGuiAULink.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "AUSpecific/Sorvelin_AU.h"
#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiMan.h"
#include "DSP/controller_map.h"
#include "instrument/au_parameter_table.h"
#include "instrument/instrument.h"
#include "instrument/midi_map_list.h"
#include "panel/Sorvelin_PanelView.h"
#include "patch_library/patch_library.h"

using namespace SorvelinAUProperty;

namespace {

constexpr AudioUnitElement kPropertyElement = 1;  // the element the view asks its properties on
// Size of the stack buffer in readAddress. A bufferSize passed there must not exceed it, since the
// unit is told it may write that many bytes.
constexpr int kBlockBufferSize = 72;
// What a host sets to replace the whole sound.
constexpr AudioUnitPropertyID kStateProperties[] = {kAudioUnitProperty_ClassInfo,
                                                    kAudioUnitProperty_ClassInfoFromDocument,
                                                    kAudioUnitProperty_PresentPreset};

AudioUnitParameter parameterOf(AudioUnit unit, int id)
{
    AudioUnitParameter p;
    p.mAudioUnit = unit;
    p.mParameterID = AudioUnitParameterID(id);
    p.mScope = kAudioUnitScope_Global;
    p.mElement = 0;
    return p;
}

}  // namespace

// unitRef is kept as a pointer, not read once into a handle, so what it points to must outlive
// this object. Construct it on the view's thread, because the listener is tied to the run loop
// current here.
CAUGuiAULink::CAUGuiAULink(AudioUnit* unitRef) : unitRef_(unitRef)
{
    // The objects the panel borrows: each read is checked, and a refused one
    // stays null so that what needs it stays inert.
    mapInfo_ = static_cast<midi_map_collection*>(readAddress(kGetMidiMapInfo));
    library_ = static_cast<QYXUKTMk7PatchLibrary*>(readAddress(kGetPatchLibrary));
    dataFolder_ = static_cast<const char*>(readAddress(kGetDataFolder));
    noteTables_ = static_cast<NoteTables*>(readAddress(kGetNoteTables));
    access_ = static_cast<SorvelinEditorAccess*>(readAddress(kGetEditorAccess));
    // One missing entry rejects the whole table, so later code tests access_ alone before calling
    // these five. tuningNumber is not part of the check and is tested where it is used.
    if (access_ && (!access_->instrument || !access_->lock || !access_->unlock || !access_->mapController ||
                    !access_->copyControllerMap))
        access_ = nullptr;
    // Without the instance's lock the view may not touch what rendering uses.
    if (!access_) {
        library_ = nullptr;
        mapInfo_ = nullptr;
    }
    const OSStatus status = AUListenerCreate(parameterListenerProc, this, CFRunLoopGetCurrent(), nullptr, 0.0f,
                                             &listener_);
    if (status != noErr) {
        std::printf("GuiErr : AUListenerCreate - %ld\n", long(status));
        listener_ = nullptr;
    }
    for (AudioUnitPropertyID id : kStateProperties)
        AudioUnitAddPropertyListener(unit(), id, stateListenerProc, this);
    // Tells managerClosing() that there are property listeners to take back.
    stateListening_ = true;
}

CAUGuiAULink::~CAUGuiAULink()
{
    // Goes first, so that no callback arrives with a pointer to a half-destroyed object.
    managerClosing();
    // Gives back each lock still counted, so the unit is not left waiting on a view that is gone.
    // unlockLibrary() does nothing without access_, so the loop ends only because access_ is never
    // cleared while the depth stays above 0: isAlive() resets both together.
    while (libraryLockDepth_ > 0)
        unlockLibrary();
    // The controller map record is allocated here in the link, by findControllerMap(); the
    // library, maps and tables belong to the unit and are not deleted.
    delete record_;
}

// Asks the unit for a property whose value starts with an address and returns that address, or
// null when the unit refuses or writes less than a pointer. The result is cast without a further
// check, so the type at each call must match what the unit publishes under that id.
void* CAUGuiAULink::readAddress(AudioUnitPropertyID id, UInt32 bufferSize)
{
    unsigned char buffer[kBlockBufferSize] = {};
    // Goes in as the room available and comes back as the bytes written, which is why it is tested
    // after the call.
    UInt32 size = bufferSize;
    const OSStatus status = AudioUnitGetProperty(unit(), id, kAudioUnitScope_Global, kPropertyElement, buffer, &size);
    if (status != noErr || size < sizeof(void*)) {
        if (id == kGetMidiMapInfo)
            std::printf("GuiErr : kGetMidiMapInfo - %ld\n", long(status));
        return nullptr;
    }
    void* address = nullptr;
    // Copied rather than cast, because a byte array has no alignment guarantee for a pointer.
    std::memcpy(&address, buffer, sizeof address);
    return address;
}

// Asks the unit whether it still exists, and on the first no clears what was borrowed. The answer
// is final: dead_ is never reset, so later calls return false without touching the unit. Call it
// before testing access_ or using a borrowed pointer, since it may turn them null.
bool CAUGuiAULink::isAlive()
{
    if (dead_)
        return false;
    if (CallComponentVersion(unit()) == badComponentInstance) {
        // The component closed before its view: drop everything it lent.
        dead_ = true;
        // Runs after dead_ is set, so that it makes no listener removal calls into the closed
        // unit.
        managerClosing();
        library_ = nullptr;
        mapInfo_ = nullptr;
        dataFolder_ = nullptr;
        noteTables_ = nullptr;
        internalBlock_ = nullptr;
        access_ = nullptr;
        // The lock went with the unit. At zero, an unlock still to come from an earlier lock is
        // ignored and the destructor's loop does not start.
        libraryLockDepth_ = 0;
    }
    return !dead_;
}

// The exchange clears the flag as it reads it: several state changes between two steps cost one
// refresh, and one that arrives during the refresh is kept for the next step.
void CAUGuiAULink::idle()
{
    // Deliveries of the listener happen here, on the view's thread.
    if (listener_ && !closing_)
        CFRunLoopRunInMode(nullptr, 0.0, false);
    // After the deliveries: a change queued before the state came must not
    // show over it.
    if (stateReplaced_.exchange(false) && !closing_)
        showAllValues();
}

void CAUGuiAULink::stateListenerProc(void* userData, AudioUnit, AudioUnitPropertyID, AudioUnitScope,
                                     AudioUnitElement)
{
    // Any thread: the view reads the values at its next idle step.
    static_cast<CAUGuiAULink*>(userData)->stateReplaced_.store(true);
}

void CAUGuiAULink::showAllValues()
{
    CAUGuiCtrl* root = manager_ ? manager_->getControlList() : nullptr;
    if (!root || !isAlive())
        return;
    // Goes through the unit's parameter ids rather than the controls, so ids without a control are
    // skipped. A refused or non-finite value leaves the control as it was.
    for (int id = 0; id < kAuNumParameters; ++id) {
        CAUGuiCtrl* c = root->findCtrl(unsigned(id));
        AudioUnitParameterValue value = 0;
        if (!c || AudioUnitGetParameter(unit(), AudioUnitParameterID(id), kAudioUnitScope_Global, 0, &value) != noErr ||
            !std::isfinite(value))
            continue;
        const float shown = auValuePlayed(id, value);  // what plays, as the listener shows it
        // Only controls whose value differs are redrawn, so a sound that changes three parameters
        // repaints three controls and not the whole panel.
        if (c->getFloatValue() != shown) {
            c->setCtrlValue(shown);
            c->invalidate();
        }
    }
    showPowerOnLight();
}

void CAUGuiAULink::parameterListenerProc(void* userData, void* object, const AudioUnitParameter* parameter,
                                         AudioUnitParameterValue value)
{
    // userData is the link given to AUListenerCreate, and object is the link again, as
    // controlAdded() registered it. Here object is only tested for null.
    auto* self = static_cast<CAUGuiAULink*>(userData);
    if (!self || !object || !parameter || self->closing_ || !self->manager_)
        return;
    CAUGuiCtrl* root = self->manager_->getControlList();
    if (!root)
        return;
    CAUGuiCtrl* c = root->findCtrl(unsigned(parameter->mParameterID));
    if (!c)
        return;
    // The unit reports a value as it was set (0.7 for a switch, 200 for a
    // jack): the control shows what plays.
    c->setCtrlValue(auValuePlayed(int(parameter->mParameterID), float(value)));
    c->invalidate();
    // The light has no listener entry of its own, so a change of the bypass parameter has to
    // refresh it here.
    if (parameter->mParameterID == AudioUnitParameterID(auIdOf(kParamMasterBypass)))
        self->showPowerOnLight();
}

void CAUGuiAULink::showPowerOnLight()
{
    // The light stands for the power too, but only the switch is found by
    // its parameter: the panel view sets the light from it.
    if (auto* view = manager_ ? static_cast<Sorvelin_PanelView*>(manager_->getVSTView()) : nullptr)
        view->showPowerOnLight();
}

// Translates the unit's parameter description into the toolkit's row. A negative id or a refused
// request returns the row zeroed, with an empty name and a range of 0 to 0, so a caller that
// divides by the range must check it.
ParInfoRecord CAUGuiAULink::getParamInfo(int id)
{
    ParInfoRecord row{};
    AudioUnitParameterInfo info;
    UInt32 size = sizeof info;
    if (id < 0 || AudioUnitGetProperty(unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global,
                                       AudioUnitElement(id), &info, &size) != noErr)
        return row;
    // Copies as many bytes as row.name holds, so that field must not be larger than the 52 bytes
    // of info.name. The terminator set next cuts a name that fills the field.
    std::memcpy(row.name, info.name, sizeof row.name);
    row.name[sizeof row.name - 1] = 0;
    row.clumpID = int32_t(info.clumpID);
    row.unit = int32_t(info.unit);
    row.minValue = info.minValue;
    row.maxValue = info.maxValue;
    row.defaultValue = info.defaultValue;
    // The toolkit's logarithmic flag follows the Audio Unit's display flag.
    row.flags = (info.flags & kAudioUnitParameterFlag_DisplayLogarithmic) ? kParamFlagLogarithmic : 0;
    return row;
}

float CAUGuiAULink::getMeterVal(int slot)
{
    if (slot < 0 || slot >= kNumInternalParameters)
        return 0.0f;
    // The block's address is fetched on first use and kept until isAlive() finds the unit closed.
    // A refused read is tried again at the next call, and the meter shows 0 meanwhile.
    if (!internalBlock_)
        internalBlock_ = static_cast<InternalParameterBlock*>(readAddress(kGetInternalParameters, kBlockBufferSize));
    return internalBlock_ ? internalBlock_->slot[slot].load(std::memory_order_relaxed) : 0.0f;
}

// Fills the link's single record and returns it. The next call overwrites it, so copy what must
// last and do not delete it. Null means no access, no core parameter for this id, or no map
// copied.
controller_map* CAUGuiAULink::findControllerMap(int parameterId)
{
    const int core = coreIdOf(parameterId);
    if (!access_ || core < 0)
        return nullptr;
    if (!record_)
        record_ = new controller_map{};
    return access_->copyControllerMap(access_->instrument, core, record_) ? record_ : nullptr;
}

void CAUGuiAULink::mapController(long controller, int channel, int parameterId, int sources, const float ranges[8],
                                 const int curvesAndInverts[8])
{
    // The unit's map functions take core ids, not the panel's parameter ids; a negative result
    // means the parameter has none and cannot be mapped.
    const int core = coreIdOf(parameterId);
    if (!access_ || core < 0) {
        std::printf("GuiErr : no MIDI map to edit\n");
        return;
    }
    access_->mapController(access_->instrument, int(controller), channel, core, sources, ranges, curvesAndInverts);
}

QYXUKTMk7Patch* CAUGuiAULink::getCurrentPatch(QYXUKTMk7PatchLibrary* library)
{
    if (!library || !access_)
        return nullptr;
    // Covers the lookup only and has ended when the caller gets the pointer. Reading through the
    // patch takes the lock again, as isPatchLocked() does.
    CAUGuiLibraryLock lock(this);
    return library->getCurrentPatch();
}

bool CAUGuiAULink::catchUpLibrary(QYXUKTMk7PatchLibrary* library)
{
    // The library swaps its tree in under the unit's render lock itself.
    return library && access_ && library->catchUpIfChangedOnDisk();
}

// A unit closed under its view freed its library: nothing to tell then.
void CAUGuiAULink::libraryDialogOpened(QYXUKTMk7PatchLibrary* library)
{
    // isAlive() has to come before the test of access_ because it clears access_ when the unit has
    // closed. The caller's library pointer then dangles and must not be followed.
    if (library && isAlive() && access_)
        library->dialogOpened();
}

void CAUGuiAULink::libraryDialogClosed(QYXUKTMk7PatchLibrary* library)
{
    if (library && isAlive() && access_)
        library->dialogClosed();
}

std::uint32_t CAUGuiAULink::patchLoadCount(QYXUKTMk7PatchLibrary* library)
{
    if (!library || !access_)
        return 0;
    CAUGuiLibraryLock lock(this);
    return library->patchLoads;
}

bool CAUGuiAULink::isPatchLocked(QYXUKTMk7Patch* patch)
{
    // A missing patch or missing access reads as not locked, so false alone does not prove that
    // the patch can be written.
    if (!patch || !access_)
        return false;
    CAUGuiLibraryLock lock(this);
    return patch->locked != 0;
}

void CAUGuiAULink::lockLibrary()
{
    if (!access_)
        return;
    access_->lock(access_->instrument);
    // Raised once the lock is held and lowered before it is released, so the count changes under
    // the lock. Two nested calls give 2 and need two unlocks.
    ++libraryLockDepth_;
}

void CAUGuiAULink::unlockLibrary()
{
    // An unlock without a counted lock is dropped, so it cannot release a lock that this link does
    // not hold.
    if (!access_ || libraryLockDepth_ <= 0)
        return;
    --libraryLockDepth_;
    access_->unlock(access_->instrument);
}

OSStatus CAUGuiAULink::sendCommand(AudioUnitPropertyID id, const void* data, UInt32 size)
{
    if (!isAlive())
        return badComponentInstance;
    // Commands go to element 0, while readAddress() asks on kPropertyElement.
    return AudioUnitSetProperty(unit(), id, kAudioUnitScope_Global, 0, data, size);
}

OSStatus CAUGuiAULink::sendWord(AudioUnitPropertyID id)
{
    // A set without data would be a removal: one ignored word goes along.
    const int64_t word = 0;
    return sendCommand(id, &word, sizeof word);
}

void CAUGuiAULink::setKeyboard(long key)
{
    const Float32 note = Float32(key);
    sendCommand(kKeyboardNote, &note, sizeof note);
}

void CAUGuiAULink::loadPatch(int which, bool)
{
    // Only 1 resets the patch; every other number selects. The second argument is not used.
    sendWord(which == 1 ? SorvelinAUProperty::kResetPatch : SorvelinAUProperty::kSelectPatch);
}

void CAUGuiAULink::sendControlValue(CAUGuiCtrl* control, float value)
{
    if (!isAlive())
        return;
    // In the parameter's own units; this link names itself as the sender, so
    // only the other listeners hear of it.
    const AudioUnitParameter p = parameterOf(unit(), control->getParameterID());
    AUParameterSet(listener_, this, &p, value, 0);
}

// Registers the control for changes and gives it its first value, since the listener reports only
// what changes later. Undone by controlRemoved().
void CAUGuiAULink::controlAdded(CAUGuiCtrl* control)
{
    // Set before the id is tested, so a control without a parameter also makes the manager known.
    // Until a control has been added, callbacks and refreshes find no control list and do nothing.
    manager_ = control->getCAUGuiMan();
    const int id = control->getParameterID();
    if (id < 0 || dead_)
        return;
    const AudioUnitParameter p = parameterOf(unit(), id);
    if (listener_ && !closing_ && AUListenerAddParameter(listener_, this, &p) == noErr)
        ++registrations_;
    AudioUnitParameterValue value = 0;
    if (AudioUnitGetParameter(unit(), AudioUnitParameterID(id), kAudioUnitScope_Global, 0, &value) == noErr)
        control->setCtrlValue(auValuePlayed(id, float(value)));
}

void CAUGuiAULink::controlRemoved(CAUGuiCtrl* control)
{
    // After managerClosing() there is nothing to take back: disposing of the listener dropped its
    // registrations and the count is already 0.
    if (!listener_ || closing_)
        return;
    const AudioUnitParameter p = parameterOf(unit(), control->getParameterID());
    if (AUListenerRemoveParameter(listener_, this, &p) == noErr)
        --registrations_;
}

// Reached from the destructor and from isAlive(), and harmless to repeat: a second run finds
// stateListening_ false and listener_ null. closing_ is set first so that a callback already under
// way returns early.
void CAUGuiAULink::managerClosing()
{
    closing_ = true;
    // Once removed the unit calls it no more; a closed unit calls nothing.
    if (stateListening_ && !dead_ && CallComponentVersion(unit()) != badComponentInstance)
        for (AudioUnitPropertyID id : kStateProperties)
            AudioUnitRemovePropertyListenerWithUserData(unit(), id, stateListenerProc, this);
    stateListening_ = false;
    if (listener_) {
        AUListenerDispose(listener_);  // no delivery after this returns
        listener_ = nullptr;
        registrations_ = 0;
    }
    manager_ = nullptr;
}

// The order of the tests matters: a pitch bend knob with 10000 in the table gets 1000, and with
// any other number 1200. Another control with 100 keeps 100.
int CAUGuiAULink::controlResolution(int vstId, int tableResolution)
{
    // Steps of 0.001 of the unit on the fine sliders, and a finer pitch bend knob.
    if (tableResolution == 10000)
        return 1000;
    if (vstId == kParamPitchBend)
        return 1200;
    return tableResolution;
}

// The result points into the unit's own tables, so do not keep it beyond the unit's life. It is
// null when the tables were refused or dropped.
const NoteEntry* CAUGuiAULink::getNoteIsOn()
{
    return noteTables_ ? noteTables_->noteIsOn : nullptr;
}

void CAUGuiAULink::writePatch() { sendWord(kWritePatch); }

void CAUGuiAULink::loadedPatchRenamed() { sendWord(kLoadedPatchRenamed); }

void CAUGuiAULink::lockPatch(bool locked) { sendWord(locked ? kLockPatch : kUnlockPatch); }

void CAUGuiAULink::triggerEnv(bool on)
{
    // The triggers send 4 bytes, while the tuning and map numbers send 8. The size travels with
    // the data, so changing a type here changes what the unit receives.
    const int32_t value = on ? 1 : 0;
    sendCommand(kTriggerEnv, &value, sizeof value);
}

void CAUGuiAULink::triggerPorta(bool on)
{
    const int32_t value = on ? 1 : 0;
    sendCommand(kTriggerPorta, &value, sizeof value);
}

void CAUGuiAULink::loadTuning(int number)
{
    const int64_t value = number;
    sendCommand(kLoadTuning, &value, sizeof value);
}

int CAUGuiAULink::currentTuning()
{
    // 0 is returned when the unit offers no tuningNumber function as well as when that function
    // reports 0.
    return access_ && access_->tuningNumber ? access_->tuningNumber(access_->instrument) : 0;
}

// True means that the unit accepted the number; a closed unit gives false, as a refusal does.
bool CAUGuiAULink::loadMidiMap(int number)
{
    const int64_t value = number;
    return sendCommand(kLoadMidiMap, &value, sizeof value) == noErr;
}

// Reads the raw value as set, without auValuePlayed(). On failure *value is untouched, so the
// caller must look at the result first.
bool CAUGuiAULink::readParameter(AudioUnitParameterID id, float* value)
{
    if (!isAlive())
        return false;
    AudioUnitParameterValue v = 0;
    if (AudioUnitGetParameter(unit(), id, kAudioUnitScope_Global, 0, &v) != noErr || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

void CAUGuiAULink::setParameter(AudioUnitParameterID id, float value)
{
    if (!isAlive())
        return;
    // Not a control's change: every listener hears it, this view's included.
    const AudioUnitParameter p = parameterOf(unit(), int(id));
    AUParameterSet(nullptr, nullptr, &p, value, 0);
}

// These are four separate sets, so a listener can see the new sync beside the old pulses for a
// moment.
void CAUGuiAULink::setMidiBeat(int clockSync, int clockPulses, int lfoSync, int lfoPulses)
{
    setParameter(auIdOf(kParamClockSync), float(clockSync));
    setParameter(auIdOf(kParamClockPulses), float(clockPulses));
    setParameter(auIdOf(kParamLfoSync), float(lfoSync));
    setParameter(auIdOf(kParamLfoPulses), float(lfoPulses));
}

// Reads six parameters into locals before writing any result, so the caller gets all six or none.
// The integers drop their fraction: 3.9 becomes 3.
bool CAUGuiAULink::getMidiBeat(int* clockSync, int* clockPulses, int* lfoSync, int* lfoPulses, float* clockOffset,
                               float* lfoOffset)
{
    float clockSyncValue = 0, clockPulsesValue = 0, lfoSyncValue = 0, lfoPulsesValue = 0;
    float clockOffsetValue = 0, lfoOffsetValue = 0;
    if (!readParameter(auIdOf(kParamClockSync), &clockSyncValue) ||
        !readParameter(auIdOf(kParamClockPulses), &clockPulsesValue) ||
        !readParameter(auIdOf(kParamLfoSync), &lfoSyncValue) ||
        !readParameter(auIdOf(kParamLfoPulses), &lfoPulsesValue) ||
        !readParameter(auIdOf(kParamClockBeatOffset), &clockOffsetValue) ||
        !readParameter(auIdOf(kParamLfoBeatOffset), &lfoOffsetValue))
        return false;
    std::printf("%d %d %d %d, %f %f\n", int(clockPulsesValue), int(clockSyncValue), int(lfoPulsesValue),
                int(lfoSyncValue), double(clockOffsetValue), double(lfoOffsetValue));
    *clockSync = int(clockSyncValue);
    *clockPulses = int(clockPulsesValue);
    *lfoSync = int(lfoSyncValue);
    *lfoPulses = int(lfoPulsesValue);
    *clockOffset = clockOffsetValue;
    *lfoOffset = lfoOffsetValue;
    return true;
}

// The text is built under the lock and returned as the caller's own string, so it stays valid when
// the map changes. It is empty without access or a current map.
std::string CAUGuiAULink::controllerMapText()
{
    if (!access_ || !mapInfo_ || !mapInfo_->currentMap)
        return {};
    CAUGuiLibraryLock lock(this);
    return mapInfo_->currentMap->controller_map_text();
}

bool CAUGuiAULink::getVoicePerChannel(float* value)
{
    // A null pointer is answered with false before the unit is asked.
    return value && readParameter(kAuVoicePerChannel, value);
}

void CAUGuiAULink::setVoicePerChannel(float value)
{
    setParameter(kAuVoicePerChannel, value);
}
