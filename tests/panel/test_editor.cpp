// The editor object as hosts drive it: size, open and close, host values on
// the editor thread and from other threads, and what the panel sends back.

#include <cmath>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CAUGui/CAUGuiButton.h"
#include "CAUGui/CAUGuiGraphic.h"
#include "panel/PanelLayout.h"
#include "dialogs/QYXPanelDialogs.h"
#include "panel/QYXPrefsMenu.h"
#include "CAUGui/CAUGuiSlider.h"
#include "DSP/envelope.h"
#include "DSP/keyboard.h"
#include "instrument/engine_access.h"
#include "tests/panel/panel_fixture.h"


class Editor : public PanelTest {
protected:
    ERect* rect()
    {
        ERect* r = nullptr;
        EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &r), 1);
        return r;
    }
};

TEST_F(Editor, ReportsItsSizeAndEditorFlagBeforeAndAfterOpen)
{
    EXPECT_TRUE(plugin->getAeffect()->flags & effFlagsHasEditor);
    for (int step = 0; step < 3; ++step) {
        ERect* r = rect();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->right - r->left, 1010);
        EXPECT_EQ(r->bottom - r->top, 623);
        if (step == 0)
            openEditor();
        else if (step == 1)
            closeEditor();
    }
}

TEST_F(Editor, OpenBuildsAPanelCloseFreesItAndReopenReplacesIt)
{
    EXPECT_EQ(window()->getView(), nullptr);
    openEditor();
    EXPECT_TRUE(window()->isOpen());
    // A second open while a view exists replaces it (the sanitizer build sees any leak).
    openEditor();
    EXPECT_TRUE(window()->isOpen());
    closeEditor();
    EXPECT_EQ(window()->getView(), nullptr);
    EXPECT_FALSE(window()->isOpen());
    closeEditor();  // a second close is harmless
    openEditor();
    EXPECT_EQ(view()->getTuning(), 0);
}

TEST_F(Editor, OpeningLeavesThePowerAsItIsAndTellsTheHostNothing)
{
    for (const float power : {0.0f, 1.0f}) {
        SCOPED_TRACE(power);
        plugin->setParameter(1, power);
        hostRecord().automated.clear();
        openEditor();
        idle();
        EXPECT_FLOAT_EQ(plugin->getParameter(1), power);
        EXPECT_EQ(view()->getPowerSwitch()->getCtrlValue(), int(power));
        EXPECT_EQ(view()->getPowerLight()->getCtrlValue(), int(power));
        EXPECT_TRUE(hostRecord().automated.empty()) << hostRecord().automated.size() << " automation writes";
        // The host switches the power: switch and light follow, nothing echoes.
        plugin->getAeffect()->setParameter(plugin->getAeffect(), 1, 1.0f - power);
        idle();
        EXPECT_EQ(view()->getPowerSwitch()->getCtrlValue(), int(1.0f - power));
        EXPECT_EQ(view()->getPowerLight()->getCtrlValue(), int(1.0f - power));
        EXPECT_TRUE(hostRecord().automated.empty());
        closeEditor();
    }
    openEditor();
    // The switch is found first for parameter 1.
    EXPECT_EQ(man()->findCtrl(1u), static_cast<CAUGuiCtrl*>(view()->getPowerSwitch()));
}

TEST_F(Editor, ControlsShowTheCurrentValuesWhenTheEditorOpens)
{
    plugin->setParameter(2, 0.25f);     // a slider
    plugin->setParameter(94, 0.004f);   // jack 5: a cord from jack 4
    openEditor();
    const ParInfoRecord row = plugin->getParamInfo(2);
    EXPECT_NEAR(man()->findCtrl(2u)->getFloatValue(), row.minValue + 0.25f * (row.maxValue - row.minValue), 1e-4);
    EXPECT_EQ(man()->findCtrl(94u)->getFloatValue(), 4.0f);
    EXPECT_EQ(man()->findCtrl(95u)->getFloatValue(), 0.0f);
}

// What a knob or slider draws is its step, not its real value: both must
// agree when the editor opens and after every host value, also for ranges
// that do not start at 0 (pitch bend and octave centred on 0 V).
TEST_F(Editor, ControlsDrawTheStepOfTheValueTheyHold)
{
    struct Case {
        int index;
        float host;
    };
    const Case atOpen[] = {{71, 0.5f}, {64, 0.5f}, {2, 0.25f}, {65, 0.0f}};
    for (const Case& c : atOpen)
        plugin->setParameter(c.index, c.host);
    openEditor();
    auto expectStep = [&](const Case& c, const char* when) {
        CAUGuiCtrl* ctrl = man()->findCtrl(unsigned(c.index));
        ASSERT_NE(ctrl, nullptr) << c.index;
        const int maximum = ctrl->getCtrlMaximum();
        const float played = plugin->getParameter(c.index);
        EXPECT_NEAR(ctrl->getCtrlValue(), played * float(maximum), 1.0f)
            << "parameter " << c.index << " at " << played << ", " << when;
    };
    for (const Case& c : atOpen)
        expectStep(c, "when the editor opens");
    // From the host: to 0 V from either side, and to a range's minimum.
    const Case fromHost[] = {{71, 1.0f}, {71, 0.5f}, {64, 0.0f}, {64, 0.5f}, {65, 0.0f}};
    for (const Case& c : fromHost) {
        dispatch(effEditIdle);
        plugin->getAeffect()->setParameter(plugin->getAeffect(), c.index, c.host);
        expectStep(c, "after a host value");
    }
}

TEST_F(Editor, HostValuesReachTheControlWithoutEcho)
{
    openEditor();
    struct Case {
        int index;
        float host;
    };
    const Case cases[] = {{2, 0.5f}, {25, 0.125f}, {45, 1.0f}, {93, 0.047f}, {120, 0.004f}, {178, 0.0f}};
    for (const Case& c : cases) {
        hostRecord().automated.clear();
        dispatch(effEditIdle);
        plugin->getAeffect()->setParameter(plugin->getAeffect(), c.index, c.host);
        CAUGuiCtrl* ctrl = man()->findCtrl(unsigned(c.index));
        ASSERT_NE(ctrl, nullptr) << c.index;
        float expected;
        if (c.index >= 90) {
            expected = float(std::lround(c.host * 1000.0));
        } else {
            const ParInfoRecord row = plugin->getParamInfo(c.index);
            expected = row.minValue + c.host * (row.maxValue - row.minValue);
        }
        EXPECT_NEAR(ctrl->getFloatValue(), expected, 1e-4) << c.index;
        EXPECT_TRUE(hostRecord().automated.empty()) << "echo for " << c.index;
    }
}

TEST_F(Editor, ASwitchTheHostLeavesBetweenPositionsShowsThePositionThatPlays)
{
    openEditor();
    struct Case {
        int index;
        float host;
        float shown;  // the position the engine acts on
    };
    const Case cases[] = {{61, 0.7f, 1.0f}, {38, 0.3f, 0.0f}, {69, 0.3f, 0.0f}, {69, 0.6f, 1.0f}, {64, 0.49f, 0.0f}};
    for (const Case& c : cases) {
        dispatch(effEditIdle);
        plugin->getAeffect()->setParameter(plugin->getAeffect(), c.index, c.host);
        CAUGuiCtrl* ctrl = man()->findCtrl(unsigned(c.index));
        ASSERT_NE(ctrl, nullptr) << c.index;
        EXPECT_EQ(ctrl->getFloatValue(), c.shown) << c.index << " at " << c.host;
    }
}

TEST_F(Editor, ACordTheHostLeavesBetweenTwoJacksShowsTheJackThatPlays)
{
    // The instrument plays the jack such a value truncates to.
    plugin->setParameter(93, 0.0476f);
    openEditor();
    EXPECT_EQ(man()->findCtrl(93u)->getFloatValue(), 47.0f) << "when the editor opens";
    for (const float host : {0.0476f, 0.0125f, 0.0899f}) {
        SCOPED_TRACE(host);
        dispatch(effEditIdle);
        plugin->getAeffect()->setParameter(plugin->getAeffect(), 94, host);
        EXPECT_EQ(man()->findCtrl(94u)->getFloatValue(), std::trunc(float(double(host) * 1000.0)));
    }
}

TEST_F(Editor, AValueTheControlAlreadyShowsRequestsNoRedraw)
{
    openEditor();
    redrawAll();
    const float current = plugin->getParameter(2);
    plugin->getAeffect()->setParameter(plugin->getAeffect(), 2, current);
    EXPECT_TRUE(headless()->damage().empty());
    plugin->getAeffect()->setParameter(plugin->getAeffect(), 2, current > 0.5f ? 0.1f : 0.9f);
    EXPECT_FALSE(headless()->damage().empty());
}

TEST_F(Editor, ValuesFromOtherThreadsWaitForTheIdleStep)
{
    openEditor();
    const float before = man()->findCtrl(2u)->getFloatValue();
    std::thread automation([&] {
        plugin->getAeffect()->setParameter(plugin->getAeffect(), 2, 0.75f);
        plugin->getAeffect()->setParameter(plugin->getAeffect(), 100, 0.012f);
    });
    automation.join();
    // Nothing on the panel changed on the other thread.
    EXPECT_EQ(man()->findCtrl(2u)->getFloatValue(), before);
    EXPECT_EQ(man()->findCtrl(100u)->getFloatValue(), 0.0f);
    idle();
    const ParInfoRecord row = plugin->getParamInfo(2);
    EXPECT_NEAR(man()->findCtrl(2u)->getFloatValue(), row.minValue + 0.75f * (row.maxValue - row.minValue), 1e-4);
    EXPECT_EQ(man()->findCtrl(100u)->getFloatValue(), 12.0f);
}

TEST_F(Editor, ASliderDragTellsTheHostOncePerChangeAndFollowsTheInstrument)
{
    openEditor();
    redrawAll();
    hostRecord().automated.clear();
    // VCF resonance: horizontal, 535..623 x 99..123, handle travel 545..612.
    CAUGuiCtrl* slider = man()->findCtrl(25u);
    headless()->pressAt(560, 111);
    int changes = 1;
    int last = slider->getCtrlValue();
    for (int x = 562; x <= 610; x += 4) {
        headless()->dragTo(x, 111);
        if (slider->getCtrlValue() != last)
            ++changes;
        last = slider->getCtrlValue();
    }
    headless()->releaseAt(610, 111);
    EXPECT_EQ(hostRecord().automatedCount(25), changes);
    EXPECT_EQ(int(hostRecord().automated.size()), changes);
    EXPECT_NEAR(plugin->getParameter(25), hostRecord().automated.back().second, 1e-6);
    const ParInfoRecord row = plugin->getParamInfo(25);
    EXPECT_NEAR(slider->getFloatValue(), row.minValue + plugin->getParameter(25) * (row.maxValue - row.minValue),
                1e-3);
}

TEST_F(Editor, ClickingThePowerLightSwitchesBothPowerControls)
{
    openEditor();
    redrawAll();
    headless()->clickAt(947 + 17, 342 + 17);
    EXPECT_EQ(view()->getPowerLight()->getCtrlValue(), 0);
    EXPECT_EQ(view()->getPowerSwitch()->getCtrlValue(), 0);
    EXPECT_FLOAT_EQ(plugin->getParameter(1), 0.0f);
    headless()->clickAt(963, 412);  // the switch
    EXPECT_EQ(view()->getPowerLight()->getCtrlValue(), 1);
    EXPECT_FLOAT_EQ(plugin->getParameter(1), 1.0f);
}

TEST_F(Editor, IdleStepsMoveTheMetersAndKeepTheHostUninformed)
{
    openEditor();
    redrawAll();
    idle();
    // The left and right level meters at (803, 6) and (803, 12), 80 x 6 each.
    const auto levelPixels = [&] {
        std::vector<std::uint32_t> pixels;
        for (int y = 6; y < 18; ++y)
            for (int x = 803; x < 883; ++x)
                pixels.push_back(headless()->pixel(x, y));
        return pixels;
    };
    const std::vector<std::uint32_t> silent = levelPixels();
    hostRecord().automated.clear();

    // A held note, rendered: the render loop writes the levels the meters show.
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof note;
    note.midiData[0] = char(0x90);
    note.midiData[1] = 60;
    note.midiData[2] = 110;
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effProcessEvents, 0, 0, &events);
    std::vector<float> left(512), right(512), inL(512), inR(512);
    float* outs[2] = {left.data(), right.data()};
    float* ins[2] = {inL.data(), inR.data()};
    for (int block = 0; block < 40; ++block)
        plugin->getAeffect()->processReplacing(plugin->getAeffect(), ins, outs, 512);
    for (int i = 0; i < 5; ++i)
        idle();
    EXPECT_NE(levelPixels(), silent) << "the level meters show the note";
    EXPECT_TRUE(hostRecord().automated.empty());
}

TEST_F(Editor, AnEditorThreadOfTheHostsOwnAndAutomationOnAnother)
{
    // As Linux hosts do: open, idle and close on the host's event-loop
    // thread, automation on another one at the same time.
    std::atomic<bool> opened{false}, automationDone{false};
    float shown = -1, expected = -2;
    std::thread editorThread([&] {
        dispatch(effEditOpen);
        opened = true;
        while (!automationDone)
            dispatch(effEditIdle);
        dispatch(effEditIdle);
        const ParInfoRecord row = plugin->getParamInfo(2);
        shown = view()->getChief()->findCtrl(2u)->getFloatValue();
        expected = row.minValue + plugin->getParameter(2) * (row.maxValue - row.minValue);
        dispatch(effEditClose);
    });
    while (!opened)
        std::this_thread::yield();
    for (int i = 0; i < 2000; ++i)
        plugin->getAeffect()->setParameter(plugin->getAeffect(), 2, float(i % 100) / 100.0f);
    automationDone = true;
    editorThread.join();
    EXPECT_NEAR(shown, expected, 1e-4);
    EXPECT_EQ(window()->getView(), nullptr);
    EXPECT_TRUE(hostRecord().automatedCount(2) == 0);
}

TEST_F(Editor, ImagesAreDecodedOncePerProcessAndADialogsWhenItFirstOpens)
{
    openEditor();
    redrawAll();
    // The panel's images in load order; the dialogs' backgrounds wait.
    auto graphic = [&](const char* name) -> CAUGuiGraphic* {
        CAUGuiItem* item = man()->getImageList();
        for (std::size_t i = 0; i < panel_layout::kPanelImageCount && item; ++i, item = item->getNext())
            if (std::string(panel_layout::kImages[i].name) == name)
                return static_cast<CAUGuiGraphic*>(item);
        return nullptr;
    };
    ASSERT_NE(graphic("Stereo-Stereo-Board1.2.0.png"), nullptr);
    EXPECT_TRUE(graphic("Stereo-Stereo-Board1.2.0.png")->isDecoded());
    for (const char* name : {"patch.png", "aboutBack.png", "midimap.png", "saveasback.png", "midibeat.png"}) {
        ASSERT_NE(graphic(name), nullptr) << name;
        EXPECT_FALSE(graphic(name)->isDecoded()) << name;
        EXPECT_GT(graphic(name)->getWidth(), 0u) << name << " is sized from its header";
    }
    // The MIDI beat dialog decodes its background when it first shows.
    headless()->scriptMenuChoice(QYXPrefsMenu::kMidiBeatSync - 1);
    const panel_layout::Rect& logo = panel_layout::kLogoButton.rect;
    headless()->clickAt(logo.x + logo.width / 2, logo.y + logo.height / 2);
    ASSERT_NE(man()->getPopupCtrl(), nullptr);
    idle();
    EXPECT_TRUE(graphic("midibeat.png")->isDecoded());
    EXPECT_FALSE(graphic("patch.png")->isDecoded());
    view()->getMIDIBeatDialog()->closeDialog();

    // Reopening, and a second instance, decode nothing again.
    const unsigned long decoded = CAUGuiGraphic::decodeCount();
    closeEditor();
    openEditor();
    redrawAll();
    Sorvelin_VSTEdit other(panelTestHost);
    other.getAeffect()->dispatcher(other.getAeffect(), effEditOpen, 0, 0, nullptr, 0);
    other.getAeffect()->dispatcher(other.getAeffect(), effEditIdle, 0, 0, nullptr, 0);
    other.getAeffect()->dispatcher(other.getAeffect(), effEditClose, 0, 0, nullptr, 0);
    EXPECT_EQ(CAUGuiGraphic::decodeCount(), decoded);
}

TEST_F(Editor, WithoutItsImagesThePanelSaysSoInsteadOfStayingBlank)
{
    // As a plug-in file copied without its resources folder.
    ::setenv("SORVELIN_RESOURCES_DIR", "/nonexistent/SorvelinMk7.resources", 1);
    testing::internal::CaptureStderr();
    openEditor();
    const std::string said = testing::internal::GetCapturedStderr();
    ::setenv("SORVELIN_RESOURCES_DIR", SORVELIN_PANEL_RESOURCES, 1);
    EXPECT_NE(said.find("Sorvelin Mk7: the panel images are missing: no readable images in "
                        "/nonexistent/SorvelinMk7.resources"),
              std::string::npos)
        << said;
    redrawAll();
    // The notice: a dark field with lines of light text across the panel.
    std::set<std::uint32_t> colours;
    for (int v = 60; v < 200; ++v)
        for (int h = 40; h < 600; h += 3)
            colours.insert(headless()->pixel(h, v));
    EXPECT_GT(colours.size(), 4u);
    closeEditor();
}

TEST_F(Editor, ClosingUnderAHeldKeyReleasesItUnlessLatched)
{
    // The lowest key, in the white-key zone, and the latch strip below it.
    const int h = 258 + 2, key = 493 + 80, latch = 493 + 118;
    for (bool latched : {false, true}) {
        SCOPED_TRACE(latched ? "latched" : "not latched");
        openEditor();
        if (latched)
            headless()->clickAt(h, latch);
        headless()->pressAt(h, key);
        ASSERT_EQ(plugin->notes().noteIsOn[36], 1);
        closeEditor();  // the release never comes
        EXPECT_EQ(plugin->notes().noteIsOn[36], latched ? 1 : 0);
        plugin->SetKeyboard(36 + 128);
    }
    // A key clicked before and held from elsewhere now is not the panel's to release.
    openEditor();
    headless()->clickAt(h, key);
    plugin->SetKeyboard(36);
    closeEditor();
    EXPECT_EQ(plugin->notes().noteIsOn[36], 1);
}

TEST_F(Editor, ClosingUnderAHeldEnvelopeOrPortamentoButtonReleasesIt)
{
    const panel_layout::Rect& e = panel_layout::kEnvelopeButton.rect;
    const panel_layout::Rect& p = panel_layout::kPortamentoButton.rect;
    const int envH = e.x + 6, envV = e.y + 5, portaH = p.x + 6, portaV = p.y + 5;
    const auto envelopesOpen = [&] {
        synth_graph& g = plugin->voiceGraph(0);
        return voice_ar(g)->state() == ENV_GATE_ON || voice_adsr(g)->state() == ENV_GATE_ON;
    };
    const auto portamentoOn = [&] { return get_porta_on_off(voice_kbd_lower(plugin->voiceGraph(0))) != 0; };

    openEditor();
    headless()->pressAt(envH, envV);
    ASSERT_TRUE(envelopesOpen());
    closeEditor();  // the release never comes
    EXPECT_FALSE(envelopesOpen());

    openEditor();
    headless()->pressAt(portaH, portaV);
    ASSERT_TRUE(portamentoOn());
    closeEditor();
    EXPECT_FALSE(portamentoOn());

    // Released before the close: nothing more is sent.
    openEditor();
    headless()->clickAt(envH, envV);
    plugin->triggerEnv(true);  // held from elsewhere (the Audio Unit's view, a second editor)
    closeEditor();
    EXPECT_TRUE(envelopesOpen());
}
