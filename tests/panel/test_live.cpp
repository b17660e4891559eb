// The editor open while the host plays: an audio thread renders and takes
// MIDI and automation, the test thread is the host's editor thread.

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "CAUGui/CAUGuiMeter.h"
#include "panel/Sorvelin_Keyboard.h"
#include "tests/panel/panel_fixture.h"

namespace {

// The host's audio thread: renders the blocks it is given, handing each its
// MIDI and running the host's per-block work (automation) first.
class AudioThread {
public:
    // The thread is started in the body, after all members are built, so run() never sees a
    // half-made mutex or queue. It then sleeps until play() or start() gives it blocks.
    explicit AudioThread(Sorvelin_VSTEdit& plugin) : plugin_(plugin), left_(kBlock), right_(kBlock), in_(kBlock)
    {
        thread_ = std::thread([this] { run(); });
    }
    // The loop looks at quit_ before the budget, so a block in progress is finished but blocks
    // still owed are dropped. The join comes before the members go, and the plug-in must outlive
    // this object.
    ~AudioThread()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Only queues the message and does not wake the thread. Everything queued goes to the next
    // block that begins: with start(30) pending, the first of those blocks takes it all.
    void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0)
    {
        std::lock_guard lock(mutex_);
        midi_.push_back({status, data1, data2});
    }
    // The work runs once, on the audio thread and without mutex_ held. A lambda that captures
    // locals by reference needs its caller to stay in scope until the block is done, which play()
    // ensures.
    void beforeBlock(std::function<void()> work)
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    // Renders n blocks and waits for them.
    void play(int n)
    {
        std::unique_lock lock(mutex_);
        budget_ += n;
        wake_.notify_all();
        // The count falls to zero after the last block's samples are in output, so the caller may
        // read output once this returns. The same holds for wait(), but not between start() and
        // wait().
        done_.wait(lock, [&] { return budget_ == 0; });
    }
    // Renders n blocks while the caller goes on.
    void start(int n)
    {
        std::lock_guard lock(mutex_);
        budget_ += n;
        wake_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return budget_ == 0; });
    }
    // Every sample rendered so far, left then right per block.
    std::vector<float> output;

    // At the 44100 Hz these tests set, a block lasts about 11.6 ms, so play(40) is roughly 0.46 s
    // of sound.
    static constexpr int kBlock = 512;

private:
    struct Midi {
        std::uint8_t status, data1, data2;
    };
    void run()
    {
        for (;;) {
            std::vector<Midi> midi;
            std::vector<std::function<void()>> work;
            {
                std::unique_lock lock(mutex_);
                // The condition also covers a budget added before the thread first gets here: the
                // wait then returns at once instead of missing the notification.
                wake_.wait(lock, [&] { return quit_ || budget_ > 0; });
                if (quit_)
                    return;
                // Taking both queues by swap keeps the lock short. The work and the rendering
                // below run unlocked, so the test thread can queue more or open the editor in the
                // middle of a block.
                midi.swap(midi_);
                work.swap(work_);
            }
            for (auto& w : work)
                w();
            // Sized in full before any address is taken, since growing it later would leave the
            // pointers dangling. The elements start zeroed, so deltaFrames is 0 and each message
            // falls on the first sample of the block.
            std::vector<VstMidiEvent> events(midi.size());
            std::vector<VstEvent*> pointers;
            for (std::size_t i = 0; i < midi.size(); ++i) {
                events[i].type = kVstMidiType;
                events[i].byteSize = sizeof(VstMidiEvent);
                events[i].midiData[0] = char(midi[i].status);
                events[i].midiData[1] = char(midi[i].data1);
                events[i].midiData[2] = char(midi[i].data2);
                pointers.push_back(reinterpret_cast<VstEvent*>(&events[i]));
            }
            // VstEvents ends in a short pointer array that is written past its declared length, so
            // the buffer holds the header plus room for one pointer per event. With no MIDI it is
            // still a valid list of zero events.
            std::vector<char> list(sizeof(VstEvents) + pointers.size() * sizeof(VstEvent*));
            auto* vstEvents = reinterpret_cast<VstEvents*>(list.data());
            vstEvents->numEvents = VstInt32(pointers.size());
            for (std::size_t i = 0; i < pointers.size(); ++i)
                vstEvents->events[i] = pointers[i];
            AEffect* effect = plugin_.getAeffect();
            // Sent before the render call, so the messages take effect in this block and not the
            // one after.
            effect->dispatcher(effect, effProcessEvents, 0, 0, vstEvents, 0);
            float* outs[2] = {left_.data(), right_.data()};
            float* ins[2] = {in_.data(), in_.data()};
            effect->processReplacing(effect, ins, outs, kBlock);
            // Each block adds 1024 floats: 512 left, then 512 right. No lock is held here, which
            // is why output is to be read only when no blocks are owed.
            output.insert(output.end(), left_.begin(), left_.end());
            output.insert(output.end(), right_.begin(), right_.end());
            std::lock_guard lock(mutex_);
            if (--budget_ == 0)
                done_.notify_all();
        }
    }

    Sorvelin_VSTEdit& plugin_;
    std::vector<float> left_, right_, in_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<Midi> midi_;
    std::vector<std::function<void()>> work_;
    // Blocks still owed, including the one being rendered, because it is lowered after the block
    // rather than before.
    int budget_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

class LiveEditor : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        plugin->setSampleRate(44100);
        dispatch(effMainsChanged, 0, 1);
    }
    template <class Control>
    Control* controlAt(int x, int y)
    {
        // Walks the control tree with an explicit stack and matches on both type and exact top
        // left corner, so a control moved in the layout is no longer found and the result is null.
        std::vector<CAUGuiCtrl*> stack{man()->getTopPane()};
        while (!stack.empty()) {
            CAUGuiCtrl* c = stack.back();
            stack.pop_back();
            if (auto* found = dynamic_cast<Control*>(c);
                found && found->getBounds()->x == x && found->getBounds()->y == y)
                return found;
            for (CAUGuiCtrl* child = c->getFirstChild(); child; child = child->getNextSibling())
                stack.push_back(child);
        }
        return nullptr;
    }
    CAUGuiMeter* meterAt(int x, int y) { return controlAt<CAUGuiMeter>(x, y); }
    float shown(int id) { return man()->findCtrl(unsigned(id))->getFloatValue(); }
    // Turns the plug-in's 0 to 1 value into the units the control shows. A cord counts whole
    // thousandths, so 0.25 gives 250; another parameter is spread over its row's range, so 0.5 in
    // a row from 0 to 10 would give 5.
    float expected(int id)
    {
        const float v = plugin->getParameter(id);
        if (id >= kFirstCordParameter)
            return std::trunc(v * 1000.0f);
        const ParInfoRecord row = plugin->getParamInfo(id);
        return row.minValue + v * (row.maxValue - row.minValue);
    }
};

}  // namespace

TEST_F(LiveEditor, MetersAndTheMidiLightFollowTheSoundAndFallBack)
{
    openEditor();
    AudioThread audio(*plugin);
    CAUGuiMeter* left = meterAt(803, 6);
    CAUGuiMeter* right = meterAt(803, 12);
    CAUGuiMeter* light = meterAt(742, 2);
    ASSERT_TRUE(left && right && light);

    audio.midi(0x90, 60, 110);
    audio.play(1);
    idle();
    EXPECT_EQ(light->getCtrlValue(), light->getCtrlMaximum()) << "lit by the note";
    audio.play(40);
    idle();
    EXPECT_GT(left->getCtrlValue(), 0);
    EXPECT_GT(right->getCtrlValue(), 0);
    EXPECT_EQ(light->getCtrlValue(), 0) << "out 20 calls after the last message";

    audio.midi(0x80, 60, 0);
    // 8 * 44100 / 512 is 689 blocks, about eight seconds, which leaves the released note time to
    // die away before the meters are read.
    audio.play(int(8 * 44100 / AudioThread::kBlock));
    idle();
    EXPECT_EQ(left->getCtrlValue(), 0) << "the note has ended";
    EXPECT_EQ(right->getCtrlValue(), 0);

    // The host stops (switches the plug-in off) while a note sounds and just
    // after MIDI came: no render call comes to let the readouts fall.
    audio.midi(0x90, 64, 110);
    audio.play(40);
    // The 40 blocks before this have put the light out again, so a controller message is sent to
    // light it just before the switch-off.
    audio.midi(0xB0, 1, 20);
    audio.play(1);
    idle();
    ASSERT_GT(left->getCtrlValue(), 0);
    ASSERT_EQ(light->getCtrlValue(), light->getCtrlMaximum());
    dispatch(effMainsChanged, 0, 0);
    idle();
    EXPECT_EQ(left->getCtrlValue(), 0);
    EXPECT_EQ(right->getCtrlValue(), 0);
    EXPECT_EQ(light->getCtrlValue(), 0);
    EXPECT_EQ(meterAt(923, 6)->getCtrlValue(), 0) << "no load while nothing renders";
    dispatch(effMainsChanged, 0, 1);
}

// What an open panel asks the window system to repaint on each step: nothing
// at rest, and while a chord plays only the readouts that moved (meters, MIDI
// light, the keys shown held), never the panel around them.
TEST_F(LiveEditor, EachStepRepaintsOnlyWhatMoved)
{
    openEditor();
    AudioThread audio(*plugin);
    HeadlessHostView* view = headless();
    ASSERT_TRUE(view);
    std::vector<eRect> readouts;
    std::vector<CAUGuiCtrl*> stack{man()->getTopPane()};
    while (!stack.empty()) {
        CAUGuiCtrl* c = stack.back();
        stack.pop_back();
        if (dynamic_cast<CAUGuiMeter*>(c) || dynamic_cast<Sorvelin_Keyboard*>(c))
            readouts.push_back(*c->getBounds());
        for (CAUGuiCtrl* child = c->getFirstChild(); child; child = child->getNextSibling())
            stack.push_back(child);
    }
    ASSERT_EQ(readouts.size(), 5u);  // four meters and the keyboard
    const auto insideReadouts = [&](const CGRect& r) {
        // View rectangles are y up; the panel's are y down.
        if (r.size.width <= 0 || r.size.height <= 0)
            return true;  // paints nothing
        // The top edge in panel coordinates is the view height less the rectangle's upper edge. In
        // a view 600 high, a rectangle at y 580 and 10 high has its top at 600 - 590 = 10.
        const double top = kPanelViewHeight - (r.origin.y + r.size.height);
        // The rectangle has to fit inside a single readout. One that joins two meters would cover
        // panel between them and is refused.
        for (const eRect& b : readouts)
            if (r.origin.x >= b.x && r.origin.x + r.size.width <= b.x + b.width && top >= b.y &&
                top + r.size.height <= b.y + b.height)
                return true;
        return false;
    };
    const auto step = [&] {
        // Damage is cleared first, so what is returned comes from this one idle call.
        view->clearDamage();
        idle();
        return view->damage();
    };

    // Lets the repaints left over from opening the editor run out before silence is measured.
    for (int i = 0; i < 3; ++i)
        idle();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(step().empty()) << "silent panel, step " << i;

    // Set ahead of the notes, so that all nine notes of the chord can sound together.
    plugin->getAeffect()->setParameter(plugin->getAeffect(), 81, 1.0f);  // nine voices
    for (int note : {48, 52, 55, 59, 62, 65, 69, 72, 76})
        audio.midi(0x90, std::uint8_t(note), 100);
    // Without this flag the loop would also pass if the panel never repainted at all, since there
    // would be no rectangles to check.
    bool moved = false;
    for (int i = 0; i < 12; ++i) {
        audio.play(4);
        const std::vector<CGRect> damage = step();
        moved |= !damage.empty();
        for (const CGRect& r : damage)
            EXPECT_TRUE(insideReadouts(r)) << "step " << i << ": " << r.origin.x << "," << r.origin.y << " "
                                           << r.size.width << "x" << r.size.height;
    }
    EXPECT_TRUE(moved);

    for (int note : {48, 52, 55, 59, 62, 65, 69, 72, 76})
        audio.midi(0x80, std::uint8_t(note), 0);
    audio.play(int(8 * 44100 / AudioThread::kBlock));
    // The first calls after the long release may still repaint meters and keys falling back, so
    // they are not counted as steps.
    idle();
    idle();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(step().empty()) << "after the chord, step " << i;
}

TEST_F(LiveEditor, AutomationAndMappedControllersWhilePlayingMoveTheControls)
{
    openEditor();
    AudioThread audio(*plugin);
    audio.midi(0x90, 60, 100);
    audio.play(4);

    // Automation as hosts send it, on the audio thread before a block: a
    // round knob, a switch, a cord, the voices menu and the power switch.
    struct Move {
        int id;
        float value;
    };
    const Move moves[] = {{70, 0.8f}, {38, 0.0f}, {100, 0.012f}, {81, 0.5f}, {1, 0.0f}};
    for (const Move& m : moves) {
        SCOPED_TRACE(m.id);
        const float before = shown(m.id);
        // The lambda refers to m in this loop; play(1) returns after the block that ran it, so the
        // reference is still good.
        audio.beforeBlock([&] { plugin->getAeffect()->setParameter(plugin->getAeffect(), m.id, m.value); });
        audio.play(1);
        idle();
        // Needed beside the next check: a parameter change that was ignored by both the plug-in
        // and the panel would leave those two in agreement.
        EXPECT_NE(shown(m.id), before);
        EXPECT_EQ(shown(m.id), expected(m.id));
    }
    EXPECT_EQ(view()->getPowerLight()->getCtrlValue(), view()->getPowerSwitch()->getCtrlValue());
    audio.beforeBlock([&] { plugin->getAeffect()->setParameter(plugin->getAeffect(), 1, 1.0f); });
    audio.play(1);
    idle();

    // A controller mapped to the knob by the map editor, then played.
    man()->SetMidiMap(71, 7, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    // Two values far apart on the controller's range. expected() reads the parameter back from the
    // plug-in, so the check is that knob and plug-in agree, whatever range the map gives.
    for (int value : {10, 120}) {
        audio.midi(0xB0, 7, std::uint8_t(value));
        audio.play(1);
        idle();
        EXPECT_EQ(shown(71), expected(71)) << "controller value " << value;
    }
}

TEST_F(LiveEditor, AProgramChangeWhilePlayingUpdatesTheMenusAndEveryControl)
{
    openEditor();
    redrawAll();
    AudioThread audio(*plugin);
    audio.midi(0x90, 48, 100);
    audio.play(4);
    idle();
    // The patch menu's plate at (244, 6), 108 x 12.
    const auto platePixels = [&] {
        std::vector<std::uint32_t> pixels;
        for (int y = 6; y < 18; ++y)
            for (int x = 244; x < 352; ++x)
                pixels.push_back(headless()->pixel(x, y));
        return pixels;
    };
    const std::vector<std::uint32_t> before = platePixels();

    // Program numbers count from 0 in MIDI, so 4 selects the fifth patch.
    audio.midi(0xC0, 4);  // "5: Round Bass"
    audio.play(40);
    idle();
    idle();
    EXPECT_EQ(plugin->getLoadedName(), "Round Bass");
    EXPECT_NE(platePixels(), before) << "the patch menu names the new patch";
    // Starts at 2, leaving out the power switch (1). Ids without a control on the panel are
    // skipped.
    for (int id = 2; id <= kLastCordParameter; ++id) {
        if (CAUGuiCtrl* c = man()->findCtrl(unsigned(id))) {
            EXPECT_EQ(c->getFloatValue(), expected(id)) << "parameter " << id;
        }
    }
}

TEST_F(LiveEditor, OpeningAndClosingTheEditorWhilePlayingLeavesTheSoundBitForBit)
{
    // Each run builds a new plug-in and sends the same notes before the first block, so the editor
    // is the one difference. The AudioThread is local: it is joined when the lambda returns,
    // before the next run replaces the plug-in it refers to.
    const auto render = [&](bool withEditor) {
        plugin = std::make_unique<Sorvelin_VSTEdit>(panelTestHost);
        plugin->setSampleRate(44100);
        dispatch(effMainsChanged, 0, 1);
        AudioThread audio(*plugin);
        audio.midi(0x90, 48, 100);
        audio.midi(0x90, 55, 90);
        // Each opening and closing between or during the blocks of a round.
        for (int round = 0; round < 8; ++round) {
            audio.start(30);
            if (withEditor) {
                dispatch(effEditOpen);
                for (int step = 0; step < 3; ++step)
                    idle();
                dispatch(effEditClose);
            }
            // Ends the round at exactly 30 blocks in both runs, however long the editor took, so
            // the outputs have equal length: 8 * 30 * 1024 floats.
            audio.wait();
        }
        return audio.output;
    };
    const std::vector<float> without = render(false);
    const std::vector<float> with = render(true);
    ASSERT_EQ(with.size(), without.size());
    // The size stands for "no difference". On failure the message shows the index of the first
    // differing sample, and dividing it by 1024 gives the block.
    std::size_t firstDifference = with.size();
    for (std::size_t i = 0; i < with.size() && firstDifference == with.size(); ++i)
        if (with[i] != without[i])
            firstDifference = i;
    EXPECT_EQ(firstDifference, with.size());
}

TEST_F(LiveEditor, APatchChosenFromTheMenuWhilePlayingFadesOutAndIn)
{
    openEditor();
    AudioThread audio(*plugin);
    audio.midi(0x90, 48, 110);
    audio.play(60);
    const std::size_t steadyEnd = audio.output.size();

    // The menu's load waits for the fade while the audio thread renders.
    const std::string before = plugin->getLoadedName();
    // Rendering has to be under way before the click, because the load waits for a fade that moves
    // on only as blocks are rendered. 300 blocks are about 3.5 s.
    audio.start(300);
    // The choice is set before the click that opens the menu, so it is ready when the menu asks
    // for it.
    headless()->scriptMenuChoice(1);
    headless()->clickAt(250, 12);
    idle();
    audio.wait();
    ASSERT_EQ(headless()->menusShown(), 1);
    EXPECT_NE(plugin->getLoadedName(), before);

    // Block by block, the peak: the old patch fades down to silence before
    // the new one comes in (a cut would go from sound to sound).
    const std::vector<float>& out = audio.output;
    float quietest = 1e9f;
    // A step of two block lengths covers one block's left and right parts, so a peak counts as
    // quiet only if both channels are.
    for (std::size_t first = steadyEnd; first < out.size(); first += 2 * AudioThread::kBlock) {
        float peak = 0.0f;
        for (std::size_t i = first; i < first + 2 * AudioThread::kBlock; ++i)
            peak = std::max(peak, std::fabs(out[i]));
        quietest = std::min(quietest, peak);
    }
    // One block under a thousandth of full scale (-60 dB) is enough to show that the sound went
    // down to silence between the patches.
    EXPECT_LT(quietest, 1e-3f);
}
