/*
 * Fills a test panel with one working set of controls and keeps pointers to them for tests and the
 * demo editor. The constructor runs in a fixed order: parameter rows go into the panel's fake
 * link, images are registered with its manager, and controls built from both are added to the root
 * pane. Values and meter slots come last. The dialog stays outside the root pane, held by its own
 * pointer. The controls are built on the panel's manager, so the panel has to outlive the
 * DemoPanel, as the demo editor's close() arranges.
 */
#include "tests/toolkit/demo_panel.h"

#include "CAUGui/CAUGuiCroppingImage.h"
#include "CAUGui/CAUGuiHandleImage.h"
#include "CAUGui/CAUGuiSpinImage.h"

namespace {

// Forwards the arguments to the image's own constructor, so one helper serves plain, framed,
// spinning and cropping images. Registration comes before the pointer is returned, which lets
// several controls share one image.
template <class Image, class... Args>
Image* image(TestPanel& panel, Args&&... args)
{
    auto* g = new Image(std::forward<Args>(args)...);
    panel.man->addImage(g);
    return g;
}

// Gives all three buttons the same value. Each has its own on-value (0, 1 or 2), so only the
// matching one shows as chosen: a click on the second passes 1, and the buttons with on-values 0
// and 2 go dark. The data pointer is the DemoPanel itself, which therefore must not be moved or
// copied while its buttons are in use.
void radioChosen(unsigned value, CAUGuiButton* button, void* data)
{
    auto* demo = static_cast<DemoPanel*>(data);
    for (CAUGuiButton* b : demo->radio) {
        b->setCtrlValue(int(value));
        b->invalidate();
    }
    (void)button;
}

// The rectangle is taken by value because the control's constructor wants a pointer and the
// callers pass temporaries. It is relative to the parent, so a label on the dialog uses dialog
// coordinates.
QYXTextCtrl* label(TestPanel& panel, CAUGuiCtrl* parent, eRect r, const char* text, int size)
{
    auto* l = new QYXTextCtrl(panel.man, &r);
    l->setText(text);
    l->setSize(size);
    parent->addCtrl(l);
    return l;
}

}  // namespace

DemoPanel::DemoPanel(TestPanel& panel)
{
    fixtureResources();
    FakePluginLink& link = panel.link;
    // Rows are minimum, maximum, default and flags. They have to be in place before the
    // panel.param calls below, which take each control's range from them.
    link.rows[2] = makeRow("VCO 1 Level", 0, 1, 0.7f);
    link.rows[45] = makeRow("Mixer Pan", 0, 1, 0.5f);
    link.rows[73] = makeRow("Reverb Mix", 0, 1, 0.3f, 0x10);
    link.rows[74] = makeRow("Octave", 0, 1, 0.5f);
    link.rows[63] = makeRow("VCO 1 Range", 0, 1, 1);

    auto* vHandle = image<CAUGuiHandleImage>(panel, "vert_knob.png", 0, 0, 1);
    auto* hHandle = image<CAUGuiHandleImage>(panel, "horz_knob.png", 0, 0, 0);
    auto* track = image<CAUGuiGraphic>(panel, "slider_track.png");
    auto* needle = image<CAUGuiSpinImage>(panel, "needle.png", -0.375f, 0.375f, 0, 0, false);
    auto* dial = image<CAUGuiGraphic>(panel, "dial.png");
    // The number after the name is the count of frames in the image.
    auto* switch3 = image<CAUGuiGraphic>(panel, "switch3.png", 3u);
    auto* toggle2 = image<CAUGuiGraphic>(panel, "toggle2.png", 2u);
    auto* button2 = image<CAUGuiGraphic>(panel, "button2.png", 2u);
    auto* arrow = image<CAUGuiGraphic>(panel, "arrow.png");
    auto* ledFront = image<CAUGuiCroppingImage>(panel, "led_front.png", 164, 0, 4, 0);
    auto* ledBack = image<CAUGuiGraphic>(panel, "led_back.png");
    auto* led2 = image<CAUGuiGraphic>(panel, "led2.png", 2u);
    CAUGuiPane* root = panel.root;

    label(panel, root, eRect(30, 30, 200, 20), "Sliders and knobs", 14);
    CAAUParameter p2 = panel.param(2), p45 = panel.param(45), p73 = panel.param(73),
                  p74 = panel.param(74), p63 = panel.param(63);
    // One scratch rectangle serves all the controls and is assigned afresh before each. A slider
    // given an empty size writes its image's size back through the pointer, so a value left over
    // from an earlier control should not be relied on.
    eRect r(40, 70, 20, 120);
    level = new CAUGuiSlider(panel.man, p2, &r, 0, 1000, vHandle, track);
    // Insets the travel by 10 at each end: the slider covers v 70 to 190, its track 80 to 180, so
    // 100 pixels span the 1000 steps.
    level->shrinkForeBounds(0, 10, 0, 10);
    root->addCtrl(level);
    r = eRect(80, 180, 160, 20);
    pan = new CAUGuiSlider(panel.man, p45, &r, 1, 1000, hHandle, nullptr);
    pan->shrinkForeBounds(10, 0, 11, 0);
    root->addCtrl(pan);
    r = eRect(100, 80, 43, 43);
    // The end angles are fractions of a turn and repeat those given to the needle image, so that
    // the drawn needle and the pointer's angle agree.
    needleKnob = new CAUGuiKnob(panel.man, p73, &r, 100, needle, dial, 1, -0.375f, 0.375f);
    needleKnob->shrinkForeBounds(0, 0, 3, 3);
    root->addCtrl(needleKnob);
    r = eRect(180, 90, 24, 24);
    // With no angles to turn between, this knob follows the pointer's height instead.
    switchKnob = new CAUGuiKnob(panel.man, p74, &r, 3, switch3, nullptr, 0, 0, 0);
    root->addCtrl(switchKnob);

    label(panel, root, eRect(30, 230, 200, 20), "Buttons", 14);
    r = eRect(40, 260, 20, 40);
    toggle = new CAUGuiButton(panel.man, p63, &r, toggle2, nullptr, kToggleButton);
    root->addCtrl(toggle);
    r = eRect(80, 270, 60, 20);
    // 2u is the maximum value of a button that has no parameter, so it runs over 0, 1 and 2.
    momentary = new CAUGuiButton(panel.man, 2u, &r, button2, nullptr, kMomentaryButton);
    root->addCtrl(momentary);
    for (int i = 0; i < 3; ++i) {
        r = eRect(160 + 36 * i, 270, 30, 20);
        radio[i] = new CAUGuiButton(panel.man, 2u, &r, button2, nullptr, kRadioButton);
        radio[i]->setOnValue(unsigned(i));
        radio[i]->setUserProcedure(radioChosen, this);
        root->addCtrl(radio[i]);
    }
    r = eRect(280, 272, 16, 16);
    stepper = new CAUGuiButton(panel.man, 2u, &r, arrow, nullptr, kIncrementButton);
    root->addCtrl(stepper);

    label(panel, root, eRect(30, 330, 200, 20), "Meters", 14);
    r = eRect(40, 360, 164, 10);
    leftMeter = new CAUGuiMeter(panel.man, 0, &r, 100, ledFront, ledBack, CAUGuiMeter::kLevel);
    root->addCtrl(leftMeter);
    r = eRect(40, 376, 164, 10);
    rightMeter = new CAUGuiMeter(panel.man, 1, &r, 100, ledFront, ledBack, CAUGuiMeter::kLevel);
    root->addCtrl(rightMeter);
    r = eRect(220, 366, 12, 12);
    midiLight = new CAUGuiMeter(panel.man, 4, &r, 100, led2, nullptr, CAUGuiMeter::kPlain);
    root->addCtrl(midiLight);

    label(panel, root, eRect(363, 30, 200, 20), "List, menu and text", 14);
    r = eRect(363, 60, 200, 147);
    list = new QYXTextList(panel.man, &r);
    list->setListItems({"Fat Bass", "Sync Lead", "Slow Pad", "Clock Sequence", "Noise Snare",
                        "Ring Bells", "Sample & Hold", "Lag Glide", "Filter Sweep", "Drone"});
    list->setSelection({1, 2});
    root->addCtrl(list);
    r = eRect(565, 60, 12, 147);
    listBar = new QYXListSlider(panel.man, &r, list);
    root->addCtrl(listBar);
    r = eRect(363, 220, 160, 20);
    menu = new QYXStringMenu(panel.man, &r, {"Default Map", "Live", "Studio"}, 1, nullptr);
    root->addCtrl(menu);
    r = eRect(363, 255, 200, 20);
    editor = new QYXTextEditor(panel.man, &r, nullptr);
    root->addCtrl(editor);
    editor->setText("Patch name");

    // A bank of faders, one of them flipped, with their track images.
    label(panel, root, eRect(696, 30, 200, 20), "Fader bank", 14);
    for (int i = 0; i < 6; ++i) {
        const int id = 26 + i;
        link.rows[id] = makeRow("Fader", 0, 1, 0.5f);
        CAAUParameter p = panel.param(id);
        r = eRect(700 + 45 * i, 70, 20, 120);
        auto* fader = new CAUGuiSlider(panel.man, p, &r, 0, 1000, vHandle, track);
        fader->shrinkForeBounds(0, 10, 0, 10);
        // Only the last fader is flipped: its top end means 0. The values set below rise from 0.15
        // to 0.9 across the bank.
        fader->setFlip(i == 5);
        root->addCtrl(fader);
        fader->setCtrlValue(0.15f * float(i + 1));
    }

    auto* dialogBackground = image<CAUGuiGraphic>(panel, "dialog_bg.png");
    r = eRect(700, 300, 260, 160);
    dialog = std::make_unique<QYXInternalPopup>(panel.man, &r, dialogBackground, root);
    label(panel, dialog.get(), eRect(15, 30, 200, 20), "Save As", 16);
    r = eRect(180, 125, 60, 20);
    dialogOK = new CAUGuiButton(panel.man, 2u, &r, button2, nullptr, kMomentaryButton);
    dialog->addCtrl(dialogOK);

    // Values as a running instrument would show them.
    level->setCtrlValue(0.7f);
    pan->setCtrlValue(0.3f);
    needleKnob->setCtrlValue(0.3f);
    switchKnob->setCtrlValue(0.5f);
    toggle->setCtrlValue(1.0f);
    // Slot 3 holds the frame count that the level meters divide by; left at 0, both bars would
    // read 0. Slot 4 at its full value lights the MIDI light.
    link.meters[0] = 40;
    link.meters[1] = 15;
    link.meters[3] = 512;
    link.meters[4] = 1;
}
