/*
 * Runs audio components inside the process and carries parameter changes to listeners. Each
 * AudioUnit and MusicDevice call packs its arguments into a ComponentParameters record and passes
 * it to the instance's entry procedure. A parameter change goes through AUParameterListenerNotify
 * into a lock-free pool; distribute sorts it into the pending lists of the run loops whose
 * listeners registered for it, and CFRunLoopRunInMode calls those listeners on its own thread.
 * Listeners, run loops and pending lists are shared under the registry's recursive lock, and a
 * thread receives values only while it runs its loop.
 */
#include "platform/audiotoolbox/AudioToolbox.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// --- Components ---

namespace {

// Arguments are told apart by position alone, so their order in each list below is part of the
// contract with the component. Three arguments on a 64-bit host give a paramSize of 24. The list
// must fit the params array.
OSStatus call(ComponentInstance instance, SInt16 what, std::initializer_list<intptr_t> args)
{
    if (!instance || !instance->entry)
        return badComponentInstance;
    ComponentParameters p;
    p.what = what;
    p.paramSize = static_cast<UInt8>(args.size() * sizeof(intptr_t));
    size_t i = 0;
    for (intptr_t a : args)
        p.params[i++] = a;
    return instance->entry(&p, instance->storage);
}

template <typename T>
intptr_t arg(T* pointer)
{
    return reinterpret_cast<intptr_t>(pointer);
}

// Copies the float's bits rather than converting the number, which would cut 0.5 to 0. Starting
// from zero leaves the remaining bytes of a wider word defined. The receiver must copy the bits
// back the same way.
intptr_t argf(Float32 value)
{
    intptr_t bits = 0;
    static_assert(sizeof(Float32) <= sizeof(intptr_t));
    __builtin_memcpy(&bits, &value, sizeof value);
    return bits;
}

// The instances open now: a call on a closed one is refused instead of
// reaching freed memory (a view that outlives its component asks this).
std::mutex& openInstancesLock()
{
    // Allocated once and never deleted, so the lock still works for a component closed while
    // static objects are being destroyed at exit; the list below is kept the same way.
    static std::mutex* m = new std::mutex;
    return *m;
}
std::vector<ComponentInstance>& openInstances()
{
    static auto* v = new std::vector<ComponentInstance>;
    return *v;
}

// Drops every notification of a closed unit, queued or waiting in a run loop.
void forgetNotificationsOf(ComponentInstance unit);

}  // namespace

OSStatus OpenAComponent(ComponentEntryProc entry, ComponentInstance* out)
{
    if (!entry || !out)
        return paramErr;
    auto* instance = new ComponentInstanceRecord;
    instance->entry = entry;
    // The open handler receives the instance itself so that it can set storage, which later calls
    // pass back to it. Success without storage counts as out of memory.
    OSStatus result = call(instance, kComponentOpenSelect, {arg(instance)});
    if (result != noErr || !instance->storage) {
        delete instance;
        *out = nullptr;
        return result != noErr ? result : memFullErr;
    }
    {
        std::lock_guard lock(openInstancesLock());
        openInstances().push_back(instance);
    }
    *out = instance;
    return noErr;
}

// Takes the instance off the open list first, so CallComponentVersion refuses it from then on, and
// calls the component without holding that lock. The record is deleted even when the close handler
// reports an error, so the pointer must not be used again whatever the result.
OSStatus CloseComponent(ComponentInstance instance)
{
    if (!instance)
        return badComponentInstance;
    {
        std::lock_guard lock(openInstancesLock());
        auto& open = openInstances();
        open.erase(std::remove(open.begin(), open.end(), instance), open.end());
    }
    OSStatus result = call(instance, kComponentCloseSelect, {arg(instance)});
    // A unit opened later may be given this address: the closed one's values
    // must not reach its listeners.
    forgetNotificationsOf(instance);
    delete instance;
    return result;
}

// Compares the pointer with the open list before reading through it, so a closed instance gives
// badComponentInstance. The AudioUnit and MusicDevice calls below go without this lookup and need
// an instance that is still open.
OSStatus CallComponentVersion(ComponentInstance instance)
{
    {
        std::lock_guard lock(openInstancesLock());
        const auto& open = openInstances();
        if (std::find(open.begin(), open.end(), instance) == open.end())
            return badComponentInstance;
    }
    return call(instance, kComponentVersionSelect, {});
}

OSStatus AudioUnitInitialize(AudioUnit unit) { return call(unit, kAudioUnitInitializeSelect, {}); }
OSStatus AudioUnitUninitialize(AudioUnit unit) { return call(unit, kAudioUnitUninitializeSelect, {}); }

OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element)
{
    return call(unit, kAudioUnitResetSelect, {intptr_t(scope), intptr_t(element)});
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, UInt32* size, Boolean* writable)
{
    return call(unit, kAudioUnitGetPropertyInfoSelect,
                {intptr_t(id), intptr_t(scope), intptr_t(element), arg(size), arg(writable)});
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* data, UInt32* ioSize)
{
    // Only a null ioSize is refused here; a null data pointer is passed on for the component to
    // judge.
    if (!ioSize)
        return paramErr;
    return call(unit, kAudioUnitGetPropertySelect,
                {intptr_t(id), intptr_t(scope), intptr_t(element), arg(data), arg(ioSize)});
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, UInt32 size)
{
    return call(unit, kAudioUnitSetPropertySelect,
                {intptr_t(id), intptr_t(scope), intptr_t(element), arg(data), intptr_t(size)});
}

OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                      void* refCon)
{
    return call(unit, kAudioUnitAddPropertyListenerSelect,
                {intptr_t(id), reinterpret_cast<intptr_t>(proc), arg(refCon)});
}

// Passes no user data, so which of several registrations of the same proc goes is up to the
// component; the variant below adds it as a third argument.
OSStatus AudioUnitRemovePropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc)
{
    return call(unit, kAudioUnitRemovePropertyListenerSelect, {intptr_t(id), reinterpret_cast<intptr_t>(proc)});
}

OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit unit, AudioUnitPropertyID id,
                                                     AudioUnitPropertyListenerProc proc, void* userData)
{
    return call(unit, kAudioUnitRemovePropertyListenerWithUserDataSelect,
                {intptr_t(id), reinterpret_cast<intptr_t>(proc), arg(userData)});
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* value)
{
    if (!value)
        return paramErr;
    return call(unit, kAudioUnitGetParameterSelect, {intptr_t(id), intptr_t(scope), intptr_t(element), arg(value)});
}

OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, UInt32 bufferOffset)
{
    // The value must go through argf: a plain intptr_t cast would lose the fraction.
    return call(unit, kAudioUnitSetParameterSelect,
                {intptr_t(id), intptr_t(scope), intptr_t(element), argf(value), intptr_t(bufferOffset)});
}

OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                         UInt32 outputBus, UInt32 frames, AudioBufferList* data)
{
    return call(unit, kAudioUnitRenderSelect,
                {arg(flags), arg(time), intptr_t(outputBus), intptr_t(frames), arg(data)});
}

OSStatus MusicDeviceMIDIEvent(AudioUnit unit, UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame)
{
    return call(unit, kMusicDeviceMIDIEventSelect,
                {intptr_t(status), intptr_t(data1), intptr_t(data2), intptr_t(offsetSampleFrame)});
}

OSStatus MusicDeviceSysEx(AudioUnit unit, const UInt8* data, UInt32 length)
{
    return call(unit, kMusicDeviceSysExSelect, {arg(data), intptr_t(length)});
}

OSStatus MusicDevicePrepareInstrument(AudioUnit unit, MusicDeviceInstrumentID instrument)
{
    return call(unit, kMusicDevicePrepareInstrumentSelect, {intptr_t(instrument)});
}

OSStatus MusicDeviceReleaseInstrument(AudioUnit unit, MusicDeviceInstrumentID instrument)
{
    return call(unit, kMusicDeviceReleaseInstrumentSelect, {intptr_t(instrument)});
}

OSStatus MusicDeviceStartNote(AudioUnit unit, MusicDeviceInstrumentID instrument, MusicDeviceGroupID group,
                              NoteInstanceID* outNote, UInt32 offsetSampleFrame, const MusicDeviceNoteParams* params)
{
    return call(unit, kMusicDeviceStartNoteSelect,
                {intptr_t(instrument), intptr_t(group), arg(outNote), intptr_t(offsetSampleFrame), arg(params)});
}

OSStatus MusicDeviceStopNote(AudioUnit unit, MusicDeviceGroupID group, NoteInstanceID note, UInt32 offsetSampleFrame)
{
    return call(unit, kMusicDeviceStopNoteSelect, {intptr_t(group), intptr_t(note), intptr_t(offsetSampleFrame)});
}

// --- Run loops and listeners ---

struct Notification {
    AudioUnitParameter parameter;
    AudioUnitParameterValue value = 0;
    // Compared in distribute so that the listener that made the change is not told about it; null
    // leaves nobody out.
    AUListenerObject* sender = nullptr;
    void* object = nullptr;  // the registration's object, handed to the listener
};

struct AUListenerObject {
    AUParameterListenerProc proc = nullptr;
    void* userData = nullptr;
    RunLoopObject* runLoop = nullptr;
    struct Registration {
        void* object;
        AudioUnitParameter parameter;
    };
    std::vector<Registration> registrations;
    // Cleared by AUListenerDispose, because a delivery in progress may still hold this pointer and
    // must skip it.
    bool alive = true;
};

struct RunLoopObject {
    std::vector<std::pair<AUListenerObject*, Notification>> pending;
};

namespace {

// Bounded multi-producer queue (sequence numbers per slot): a notification
// claims a slot with one atomic exchange, so the render thread never locks
// or allocates. A full pool drops the notification.
class NotificationPool {
public:
    static constexpr size_t kSize = 4096;

    NotificationPool()
    {
        // A sequence equal to a position means the slot is free for the push at that position.
        // Slot 5 starts at 5, holds 6 once position 5 is filled, and 4101 once it is emptied,
        // which is what the push at 4101, one lap later, looks for.
        for (size_t i = 0; i < kSize; ++i)
            slots[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool push(const Notification& n)
    {
        size_t pos = tail.load(std::memory_order_relaxed);
        for (;;) {
            Slot& s = slots[pos % kSize];
            const size_t seq = s.sequence.load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos);
            if (diff == 0) {
                if (tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    s.value = n;
                    // Published last: the release pairs with the acquire in pop, so a reader that
                    // sees pos + 1 also sees the whole value.
                    s.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                // The slot has not been emptied since the last lap: with nothing popped, the push
                // at position 4096 finds slot 0 at sequence 1 and gives up instead of overwriting.
                dropped.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                pos = tail.load(std::memory_order_relaxed);
            }
        }
    }

    bool pop(Notification& out)
    {
        size_t pos = head.load(std::memory_order_relaxed);
        for (;;) {
            Slot& s = slots[pos % kSize];
            const size_t seq = s.sequence.load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos + 1);
            if (diff == 0) {
                if (head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    out = s.value;
                    s.sequence.store(pos + kSize, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                // Empty, or the producer that claimed this slot has not yet published its value;
                // either way later entries wait, which keeps the order of the positions.
                return false;
            } else {
                pos = head.load(std::memory_order_relaxed);
            }
        }
    }

    std::atomic<UInt64> dropped{0};

private:
    struct Slot {
        std::atomic<size_t> sequence{0};
        Notification value;
    };
    Slot slots[kSize];
    std::atomic<size_t> head{0};
    std::atomic<size_t> tail{0};
};

NotificationPool& pool()
{
    static NotificationPool instance;
    return instance;
}

struct Registry {
    // Recursive because listener procs run with it held and may themselves add, remove or dispose
    // listeners or run the loop again.
    std::recursive_mutex mutex;
    std::vector<AUListenerObject*> listeners;
    std::vector<RunLoopObject*> runLoops;
    std::vector<AUListenerObject*> disposedDuringDelivery;
    // Counts nested deliveries; only when the outermost ends may the disposed listeners be
    // deleted.
    int deliveryDepth = 0;
};

Registry& registry()
{
    static Registry* r = new Registry;  // outlives every thread's run loop
    return *r;
}

bool sameParameter(const AudioUnitParameter& a, const AudioUnitParameter& b)
{
    return a.mAudioUnit == b.mAudioUnit && a.mParameterID == b.mParameterID && a.mScope == b.mScope &&
           a.mElement == b.mElement;
}

struct ThreadRunLoop {
    RunLoopObject* loop = nullptr;
    // Runs at thread exit. Listeners bound to the loop stay registered but lose their target, and
    // values still pending go with the loop. It all happens under the lock, so distribute cannot
    // meet a half-removed loop.
    ~ThreadRunLoop()
    {
        if (!loop)
            return;
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        r.runLoops.erase(std::remove(r.runLoops.begin(), r.runLoops.end(), loop), r.runLoops.end());
        for (AUListenerObject* l : r.listeners)
            if (l->runLoop == loop)
                l->runLoop = nullptr;
        delete loop;
    }
};

thread_local ThreadRunLoop tl_runLoop;

// Moves queued notifications to the run loops of their listeners. Caller holds the registry lock.
void distribute(Registry& r)
{
    Notification n;
    while (pool().pop(n)) {
        for (AUListenerObject* l : r.listeners) {
            if (!l->alive || l == n.sender || !l->runLoop)
                continue;
            // One delivery per listener and change: if two objects registered the same parameter,
            // the earlier registration gets it.
            for (const auto& reg : l->registrations) {
                if (sameParameter(reg.parameter, n.parameter)) {
                    Notification delivery = n;
                    delivery.object = reg.object;
                    l->runLoop->pending.emplace_back(l, delivery);
                    break;
                }
            }
        }
    }
}

void forgetNotificationsOf(ComponentInstance unit)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    distribute(r);  // the queue cannot drop one unit's entries: move them all, in order, then drop
    for (RunLoopObject* loop : r.runLoops)
        std::erase_if(loop->pending, [unit](const auto& entry) { return entry.second.parameter.mAudioUnit == unit; });
}

}  // namespace

// Creates the calling thread's loop on first use and registers it, so that AUListenerDispose and
// forgetNotificationsOf can reach its pending values. The thread keeps ownership; callers must not
// delete the pointer.
CFRunLoopRef CFRunLoopGetCurrent()
{
    if (!tl_runLoop.loop) {
        tl_runLoop.loop = new RunLoopObject;
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        r.runLoops.push_back(tl_runLoop.loop);
    }
    return tl_runLoop.loop;
}

// Ignores the mode. A zero, negative or NaN time gives one pass, since end is then already reached
// at the check after the delivery.
SInt32 CFRunLoopRunInMode(CFStringRef, double seconds, Boolean returnAfterSourceHandled)
{
    RunLoopObject* loop = CFRunLoopGetCurrent();
    Registry& r = registry();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds > 0 ? seconds : 0);
    bool handled = false;
    for (;;) {
        {
            std::lock_guard lock(r.mutex);
            distribute(r);
            std::vector<std::pair<AUListenerObject*, Notification>> due;
            // Swapped out so that procs may change the pending list while this one is walked; what
            // they queue waits for a later pass.
            due.swap(loop->pending);
            ++r.deliveryDepth;
            for (auto& [listener, n] : due) {
                if (!listener->alive)
                    continue;
                listener->proc(listener->userData, n.object, &n.parameter, n.value);
                handled = true;
            }
            // An inner run started by a proc leaves the depth above 0, so listeners in the outer
            // due list stay readable.
            if (--r.deliveryDepth == 0) {
                for (AUListenerObject* l : r.disposedDuringDelivery)
                    delete l;
                r.disposedDuringDelivery.clear();
            }
        }
        if (handled && returnAfterSourceHandled)
            return kCFRunLoopRunHandledSource;
        if (std::chrono::steady_clock::now() >= end)
            return handled ? kCFRunLoopRunHandledSource : kCFRunLoopRunTimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The string and Float32 arguments are ignored. A null run loop binds the listener to the calling
// thread's own, and nothing arrives until a parameter is added.
OSStatus AUListenerCreate(AUParameterListenerProc proc, void* userData, CFRunLoopRef runLoop, CFStringRef, Float32,
                          AUParameterListenerRef* outListener)
{
    if (!proc || !outListener)
        return paramErr;
    auto* l = new AUListenerObject;
    l->proc = proc;
    l->userData = userData;
    l->runLoop = runLoop ? runLoop : CFRunLoopGetCurrent();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.listeners.push_back(l);
    *outListener = l;
    return noErr;
}

OSStatus AUListenerDispose(AUParameterListenerRef listener)
{
    if (!listener)
        return paramErr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Looks the pointer up before reading through it, so a listener no longer registered is
    // refused with paramErr.
    auto it = std::find(r.listeners.begin(), r.listeners.end(), listener);
    if (it == r.listeners.end())
        return paramErr;
    r.listeners.erase(it);
    listener->alive = false;
    for (RunLoopObject* loop : r.runLoops) {
        auto& p = loop->pending;
        p.erase(std::remove_if(p.begin(), p.end(), [&](const auto& e) { return e.first == listener; }), p.end());
    }
    // A proc may dispose its own listener, or one still waiting in the due list; the delete then
    // waits until the outermost delivery ends.
    if (r.deliveryDepth > 0)
        r.disposedDuringDelivery.push_back(listener);
    else
        delete listener;
    return noErr;
}

OSStatus AUListenerAddParameter(AUParameterListenerRef listener, void* object, const AudioUnitParameter* parameter)
{
    if (!listener || !parameter)
        return paramErr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // What was queued before goes to the listeners there were: with no view
    // open the queue fills and keeps its oldest changes, which a new listener
    // would take for the latest, after it has read the values as they stand.
    distribute(r);
    // Duplicates are not merged; AUListenerRemoveParameter takes out every equal entry at once.
    listener->registrations.push_back({object, *parameter});
    return noErr;
}

OSStatus AUListenerRemoveParameter(AUParameterListenerRef listener, void* object,
                                   const AudioUnitParameter* parameter)
{
    if (!listener || !parameter)
        return paramErr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto& regs = listener->registrations;
    regs.erase(std::remove_if(regs.begin(), regs.end(),
                              [&](const auto& reg) { return reg.object == object && sameParameter(reg.parameter, *parameter); }),
               regs.end());
    return noErr;
}

// Sets the value first and notifies only if the unit accepted it. The sending listener is left out
// of the delivery, so a control that moved does not receive its own change back.
OSStatus AUParameterSet(AUParameterListenerRef sendingListener, void* sendingObject,
                        const AudioUnitParameter* parameter, AudioUnitParameterValue value, UInt32 bufferOffset)
{
    if (!parameter)
        return paramErr;
    OSStatus result = AudioUnitSetParameter(parameter->mAudioUnit, parameter->mParameterID, parameter->mScope,
                                            parameter->mElement, value, bufferOffset);
    if (result != noErr)
        return result;
    return AUParameterListenerNotify(sendingListener, sendingObject, parameter);
}

OSStatus AUParameterListenerNotify(AUParameterListenerRef sendingListener, void*, const AudioUnitParameter* parameter)
{
    if (!parameter)
        return paramErr;
    Notification n;
    n.parameter = *parameter;
    n.sender = sendingListener;
    // Reads the value back from the unit, so listeners get what it now holds rather than what the
    // caller asked for.
    AudioUnitGetParameter(parameter->mAudioUnit, parameter->mParameterID, parameter->mScope, parameter->mElement,
                          &n.value);
    pool().push(n);
    return noErr;
}

// A running total for the whole process that nothing here resets; relaxed order is enough as no
// other data depends on it.
UInt64 AUParameterListenerDroppedCount()
{
    return pool().dropped.load(std::memory_order_relaxed);
}
