/*
 * Builds the synthesizer's panel on a host's native view, connects it to the plug-in and takes it
 * down again. buildPanel creates the manager first, then images, root pane, dialogs and controls,
 * because each step uses what the earlier ones made; the controls bound to parameters come from
 * layout tables. The MIDI beat, tuning and MIDI map dialogs report back through the DialogClosed
 * methods, which read the dialog's choice and pass it to the plug-in link. That link is reached
 * through the manager, so it is available only between buildPanel and deletePanel. The list of
 * MIDI map names is shared through mapInfo_ and is replaced under the library lock.
 */
#include "panel/Sorvelin_PanelView.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CAUGui/CAAUParameter.h"
#include "CAUGui/CAUGuiButton.h"
#include "CAUGui/CAUGuiCroppingImage.h"
#include "CAUGui/CAUGuiHandleImage.h"
#include "CAUGui/CAUGuiKnob.h"
#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiMeter.h"
#include "CAUGui/CAUGuiPane.h"
#include "CAUGui/CAUGuiSlider.h"
#include "CAUGui/CAUGuiSpinImage.h"
#include "CAUGui/CAUGuiViewClient.h"
#include "DSP/controller_map.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "dialogs/QYXPanelDialogs.h"
#include "instrument/midi_map_list.h"
#include "instrument/parameter_table.h"
#include "panel/PanelLayout.h"
#include "panel/PanelParts.h"
#include "panel/QYXAboutBox.h"
#include "panel/QYXNotesArea.h"
#include "panel/QYXPrefsMenu.h"
#include "patch_library/file_io.h"
#include "platform/cocoa/CocoaBridge.h"
#include "platform/cocoa/NativeViewFactory.h"
#include "platform/corefoundation/MacRoman.h"
#include "widgets/QYXNotesSlider.h"

namespace {

using namespace panel_layout;

// The limit is compared with the trimmed name's size in bytes when a map is saved.
constexpr int kMidiMapNameLength = QYXSaveMidiMapInternal::kNameLength;

// The images of the board, by name; the manager owns them.
struct PanelImages {
    std::map<std::string, CAUGuiGraphic*> byName;
    // Answers null for a name that is not in the table. Using find rather than operator[] keeps
    // the method const and adds no empty entry for an unknown name.
    CAUGuiGraphic* get(const char* name) const
    {
        auto it = byName.find(name);
        return it == byName.end() ? nullptr : it->second;
    }
};

// Turns one row of the image table into the graphic class its kind calls for. The caller hands the
// new object to the manager, and an unlisted kind falls back to a plain graphic.
CAUGuiGraphic* makeImage(const ImageSpec& spec)
{
    const std::string name = spec.name;
    switch (spec.kind) {
    case ImageKind::Filmstrip:
        return new CAUGuiGraphic(spec.name, unsigned(spec.frames));
    case ImageKind::Handle: {
        // The direction of a handle is told by its file name, not by the table: another vertical
        // handle picture has to be added here, or it is built with 0 like the horizontal ones.
        const bool vertical = name == "vert_knob.png" || name == "vert_switch.png";
        return new CAUGuiHandleImage(spec.name, 0, 0, vertical ? 1 : 0);
    }
    case ImageKind::Needle:
        // The same two limits are given to the round knobs in buildParameterControls; change them
        // together.
        return new CAUGuiSpinImage(spec.name, -0.375f, 0.375f, 4, 4, false);
    case ImageKind::Cropping:
        return new CAUGuiCroppingImage(spec.name, 164, 0, 4, 0);
    case ImageKind::Plain:
    default:
        return new CAUGuiGraphic(spec.name);
    }
}

// Shown instead of the board when its images are missing, as when the
// plug-in's file was copied without its resources folder.
class MissingArtworkNotice : public CAUGuiCtrl {
public:
    MissingArtworkNotice(CAUGuiMan* manager, eRect* rect, std::vector<std::string> lines)
        : CAUGuiCtrl(manager, rect), lines_(std::move(lines))
    {
    }

    void draw(CGContextRef ctx, unsigned int viewHeight) override
    {
        const eRect& b = *getBounds();
        CGContextSaveGState(ctx);
        CGContextSetRGBFillColor(ctx, 0.16, 0.16, 0.18, 1);
        CGContextFillRect(ctx, b.toCG(viewHeight));
        CGContextSetRGBFillColor(ctx, 1, 1, 1, 1);
        CGContextSelectFont(ctx, "Geneva", 15, kCGEncodingMacRoman);
        CGContextSetShouldAntialias(ctx, true);
        CGContextSetTextDrawingMode(ctx, kCGTextFill);
        CGContextSetTextMatrix(ctx, CGAffineTransformIdentity);
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            const double baseline = double(viewHeight) - double(b.y + 80 + 26 * int(k));
            CGContextShowTextAtPoint(ctx, b.x + 50, baseline, lines_[k].data(), lines_[k].size());
        }
        CGContextRestoreGState(ctx);
    }

private:
    std::vector<std::string> lines_;
};

// Cuts blanks from both ends and keeps those inside: " my map " gives "my map". For a text of
// blanks only, the first loop runs b up to e, the second has nothing left to do, and the result is
// empty, which the callers test for.
std::string trimmed(const std::string& s)
{
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

}  // namespace

// ------------------------------------------------------------------ lifecycle

Sorvelin_PanelView::Sorvelin_PanelView()
{
    // The menu needs no manager, so it is made here and not in buildPanel; deletePanel deletes it.
    prefsMenu_ = new QYXPrefsMenu();
}

// May follow an explicit deletePanel: that leaves the pointers null, so a second pass finds
// nothing to release.
Sorvelin_PanelView::~Sorvelin_PanelView()
{
    deletePanel();
}

// Takes the panel down in a fixed order: messages to the plug-in first, then the native view's
// client, the dialogs, and the manager last, since the earlier steps still work through it. Each
// pointer is cleared once its object is gone, so the method can run again or without a panel ever
// having been built.
void Sorvelin_PanelView::deletePanel()
{
    // The editor closed under a held envelope or portamento button: its
    // release will never come, so the envelopes would stay open (or the
    // portamento on) until the button was pressed again.
    if (CAUGuiPluginLink* link = getLink()) {
        if (envelopeButton_ && envelopeButton_->getCtrlValue() != 0)
            link->triggerEnv(false);
        if (portamentoButton_ && portamentoButton_->getCtrlValue() != 0)
            link->triggerPorta(false);
    }
    // Both have had their release sent, and they must not be used once the manager and its panes
    // go.
    envelopeButton_ = portamentoButton_ = nullptr;
    if (manager_)
        manager_->setCocoaWindow(nullptr);  // the native view is gone
    // The client was built on the manager, so it goes while the manager still exists.
    viewClient_.reset();
    // Closing the editor under an open dialog is that dialog's Cancel: what
    // the user left unconfirmed (the patch manager's edits) is not kept.
    if (manager_)
        if (auto* open = dynamic_cast<QYXPanelDialog*>(manager_->getPopupCtrl()))
            open->closeDialog();
    // The dialogs go while the manager still exists: their parameter
    // controls leave the plug-in link's registrations as they are deleted.
    if (manager_)
        manager_->removePopupCtrl();
    // The popup was taken off the manager just above, so that it does not go on holding one of the
    // dialogs deleted from here on.
    delete tuningsDialog_;
    tuningsDialog_ = nullptr;
    delete saveAsDialog_;
    saveAsDialog_ = nullptr;
    delete mapEditor_;
    mapEditor_ = nullptr;
    delete saveMapDialog_;
    saveMapDialog_ = nullptr;
    delete patchDialog_;
    patchDialog_ = nullptr;
    delete midiBeatDialog_;
    midiBeatDialog_ = nullptr;
    delete loadMapDialog_;
    loadMapDialog_ = nullptr;
    delete aboutBox_;
    aboutBox_ = nullptr;
    // From here getLink() answers null: whatever has to reach the plug-in must come before this
    // line.
    delete manager_;
    manager_ = nullptr;
    delete prefsMenu_;
    prefsMenu_ = nullptr;
    // showPowerOnLight and toggleBypass test these two for null, so clearing them turns later
    // calls into no-ops.
    powerSwitch_ = nullptr;
    powerLight_ = nullptr;
}

// Null before buildPanel and after deletePanel, and also when the manager has no link, so the
// callers check the result each time.
CAUGuiPluginLink* Sorvelin_PanelView::getLink() const
{
    return manager_ ? manager_->getPluginLink() : nullptr;
}

// Takes ownership, and a view adopted earlier is destroyed by the assignment. Adopt before
// buildPanel, which is where the view gets its client.
void Sorvelin_PanelView::adoptNativeView(std::unique_ptr<NativeHostView> view)
{
    nativeView_ = std::move(view);
}

// Gives the view back to the caller. Its client is cut off first, because the client stays with
// this object and the view may outlive it. Afterwards nativeView_ is null and idle() does nothing.
std::unique_ptr<NativeHostView> Sorvelin_PanelView::releaseNativeView()
{
    if (nativeView_)
        nativeView_->setClient(nullptr);
    return std::move(nativeView_);
}

// ------------------------------------------------------------------ construction

long Sorvelin_PanelView::buildPanel(float x, float y, void* nativeView)
{
    // Must be stored before the other overload runs, which gives it to the manager and compares it
    // with the adopted view's handle.
    hostView_ = nativeView;
    return buildPanel(x, y);
}

// Builds the whole panel once for this view and answers 0, also when only the notice about missing
// images could be shown. The order matters: dialogs need the root pane, the parameter controls
// need the images and the top pane, and current values can be shown only once the controls exist.
long Sorvelin_PanelView::buildPanel(float x, float y)
{
    CAUGuiPluginLink* link = makePluginLink();
    // Positions are cut to whole pixels and held at 0 or above before the conversion to unsigned:
    // 12.9 becomes 12 and -5.7 becomes 0, where a negative number would wrap to a huge one.
    manager_ = new CAUGuiMan(link, parent_, unsigned(std::max(0, int(x))), unsigned(std::max(0, int(y))));
    manager_->adoptPluginLink();
    manager_->setCocoaWindow(hostView_);
    manager_->initialize();
    manager_->setVSTView(this);
    // A plug-in whose controls take its values as they are added must not
    // hear them back, nor the power switch's "on" of a fresh panel.
    manager_->setBuilding(link && link->buildsSilently());
    // The native view's mouse, timer and redraws reach the manager.
    viewClient_ = std::make_unique<CAUGuiViewClient>(manager_);
    // Only a view that is the one the panel is being built on gets the client; another adopted
    // view stays unconnected.
    if (nativeView_ && nativeView_->handle() == hostView_)
        nativeView_->setClient(viewClient_.get());

    // Without a link there is no patch library and the data folder is empty, which
    // readMidiMapNames takes as nothing to read.
    library_ = link ? link->getPatchLibrary() : nullptr;
    mapInfo_ = manager_->getMidiMapInfo();
    dataFolder_ = link ? link->getDataFolder() : std::string();
    manager_->setPatchLibrary(library_);

    PanelImages images;
    // Every row is added, in table order, even if its picture turns out unreadable:
    // buildParameterControls later pairs the manager's image list with kImages by position, so
    // leaving one out would give all later pictures the wrong name.
    for (std::size_t i = 0; i < kPanelImageCount; ++i) {
        CAUGuiGraphic* g = makeImage(kImages[i]);
        manager_->addImage(g);
        images.byName[kImages[i].name] = g;
    }

    // Root pane, sized by the board.
    CAUGuiGraphic* board = images.get("Stereo-Stereo-Board1.2.0.png");
    if (board->getWidth() == 0) {  // no readable image (sized from its header)
        // Nothing after this point is built: the dialog pointers stay null, which deletePanel
        // accepts.
        showMissingArtwork();
        return 0;
    }
    eRect paneRect(0, 0, int(board->getWidth()), int(board->getHeight()));
    auto* root = new CAUGuiPane(manager_, &paneRect, board);
    manager_->addCtrl(root);
    manager_->setTopPane(root);

    // Dialogs: hidden, owned by this view, shown over the root pane.
    auto dialogRect = [&](const char* image, int dx, int dy) {
        CAUGuiGraphic* g = images.get(image);
        return eRect(dx, dy, int(g->getWidth()), int(g->getHeight()));
    };
    eRect r = dialogRect("midibeat.png", kDialogX, kDialogY);
    midiBeatDialog_ = new QYXMidiBeatInternal(manager_, &r, images.get("midibeat.png"), root, this);
    manager_->setMidiBeatInternal(midiBeatDialog_);
    r = dialogRect("midimap.png", kDialogX, kDialogY);
    mapEditor_ = new QYXMidiMapInternals(manager_, &r, images.get("midimap.png"), nullptr, root);
    manager_->setMapDialog(mapEditor_);
    // The one dialog with a fixed size; the others take theirs from their background picture.
    r = eRect(kDialogX, kDialogY, 670, 450);
    patchDialog_ = new QYXPatchManagerInternal(manager_, &r, images.get("patch.png"), root);
    manager_->setPatchDialog(patchDialog_);
    r = dialogRect("saveasback.png", kDialogX, kDialogY);
    saveAsDialog_ = new QYXSaveAsInternal(manager_, &r, images.get("saveasback.png"), root, library_, this);
    manager_->setSaveAsInternal(saveAsDialog_);
    r = dialogRect("microselect.png", kDialogX, kDialogY);
    loadMapDialog_ = new QYXLoadMidiMapInternal(manager_, &r, images.get("microselect.png"), root, this);
    manager_->setLoadMidiMapInternal(loadMapDialog_);
    r = dialogRect("microselect.png", kDialogX, kDialogY);
    saveMapDialog_ = new QYXSaveMidiMapInternal(manager_, &r, images.get("microselect.png"), root, this);
    manager_->setSaveMidiMapInternal(saveMapDialog_);
    r = dialogRect("microselect.png", kDialogX, kDialogY);
    // This hands over a pointer into dataFolder_, so the folder must already be set, as it is
    // above, and must not be reassigned while the dialog uses the pointer.
    tuningsDialog_ = new QYXTuningsInternal(manager_, &r, images.get("microselect.png"), root, dataFolder_.c_str(),
                                            this);
    manager_->setTuningsInternal(tuningsDialog_);
    r = dialogRect("aboutBack.png", kAboutX, kAboutY);
    aboutBox_ = new QYXAboutBox(manager_, &r, images.get("aboutBack.png"), root);

    // Patch menus.
    const panel_layout::Rect menuRects[3] = {kGroupMenuRect, kCategoryMenuRect, kPatchMenuRect};
    // Paired by index with menuRects: kind 2 is the group menu, 1 the category menu and 0 the
    // patch menu. Reorder both arrays together.
    const int menuKinds[3] = {2, 1, 0};
    for (int i = 0; i < 3; ++i) {
        eRect mr(menuRects[i].x, menuRects[i].y, menuRects[i].width, menuRects[i].height);
        CAUGuiCtrl* menu = makePatchMenu(manager_, &mr, library_, menuKinds[i]);
        menu->shrinkForeBounds(0, 0, 20, 0);
        root->addCtrl(menu);
    }

    // Notes area with its scroll bar.
    CAUGuiGraphic* notesBox = images.get("Notes_Box.png");
    const int nw = int(notesBox->getWidth());
    const int nh = int(notesBox->getHeight());
    // Placed from the size of the box picture: a box 300 wide and 120 high gives a bar at x = 361
    // that is 90 high.
    eRect sliderRect(nw + 61, 359, 10, nh - 30);
    auto* notesSlider = new QYXNotesSlider(manager_, &sliderRect, static_cast<CAUGuiGraphic*>(nullptr));
    eRect notesRect(kNotesAreaOrigin.x, kNotesAreaOrigin.y, nw, nh);
    auto* notes = new QYXNotesArea(manager_, &notesRect, notesBox, library_, notesSlider);
    root->addCtrl(notes);
    notes->shrinkForeBounds(0, 0, 25, 0);
    manager_->setNotesArea(notes);
    // The two refer to each other: the notes area takes the bar in its constructor, so the bar has
    // to be made first and learns of the area only here.
    notesSlider->setControlled(notes);
    root->addCtrl(notesSlider);

    // Command buttons.
    struct Command {
        // Compared by address further down to pick out the logo, envelope and portamento buttons,
        // so it must point at the layout constants themselves, not at copies.
        const ButtonSpec* spec;
        int mode;
        int shrinkTopBottom;
        CAUGuiButtonProc procedure;
        // Chooses what the procedure receives as its untyped argument: this view if true, the
        // manager if false. It has to match the type the procedure converts the pointer back to,
        // as the compiler cannot check it.
        bool withView;
        int maximum;  // 0: the constructor's
    };
    const Command commands[] = {
        {&kPatchManagerButton, kMomentaryButton, 0, patchMgrButtonPress, false, 0},
        {&kSaveAsButton, kMomentaryButton, 0, saveAsButtonPress, false, 0},
        {&kEnvelopeButton, kMomentaryBothButton, 7, envStartButtonPress, true, 1},
        {&kPortamentoButton, kMomentaryBothButton, 7, portaButtonPress, true, 1},
        {&kSaveButton, kMomentaryButton, 0, saveButtonPress, false, 0},
        {&kLogoButton, kRadioButton, 0, prefsMenuPress, true, 0},
    };
    for (const Command& c : commands) {
        eRect br(c.spec->rect.x, c.spec->rect.y, c.spec->rect.width, c.spec->rect.height);
        auto* button = new CAUGuiButton(manager_, 2, &br, images.get(c.spec->image), nullptr, c.mode);
        button->shrinkForeBounds(0, c.shrinkTopBottom, 0, c.shrinkTopBottom);
        button->setUserProcedure(c.procedure, c.withView ? static_cast<void*>(this) : static_cast<void*>(manager_));
        root->addCtrl(button);
        if (c.maximum)
            button->setCtrlMaximum(c.maximum);
        // The logo button, the only radio button here, keeps the value it was constructed with;
        // the others start released.
        if (c.spec != &kLogoButton)
            button->setCtrlValue(0);
        // These two act for as long as they are held, so deletePanel needs them to send a release
        // if the editor closes meanwhile.
        if (c.spec == &kEnvelopeButton)
            envelopeButton_ = button;
        else if (c.spec == &kPortamentoButton)
            portamentoButton_ = button;
    }

    // Voices menu.
    {
        // The link translates the layout's parameter number into the plug-in's own; without a link
        // the number is used as it stands.
        CAAUParameter voices(link, link ? link->panelParameterId(kParamVoices) : kParamVoices);
        eRect vr(kVoicesMenuRect.x, kVoicesMenuRect.y, kVoicesMenuRect.width, kVoicesMenuRect.height);
        CAUGuiCtrl* menu = makeVoicesMenu(manager_, voices, &vr);
        menu->shrinkForeBounds(0, 0, 20, 0);
        root->addCtrl(menu);
    }

    // Meters.
    struct MeterSpec {
        unsigned index;
        panel_layout::Rect rect;
        const char* fore;
        // May be null, for a meter without a backing picture.
        const char* back;
        int mode;
    };
    const MeterSpec meters[] = {
        {0, kLeftMeterRect, "led_front.png", "led_back_qz.png", 1},
        {1, kRightMeterRect, "led_front.png", "led_back_qz.png", 1},
        {2, kLoadMeterRect, "led_front.png", "led_back_qz.png", 2},
        {4, kMidiLightRect, "midi.png", nullptr, 3},
    };
    for (const MeterSpec& m : meters) {
        eRect mr(m.rect.x, m.rect.y, m.rect.width, m.rect.height);
        // A missing back picture is passed on as null without a lookup: get() would turn the null
        // name into a std::string, which is undefined behaviour.
        auto* meter = new CAUGuiMeter(manager_, m.index, &mr, 100, images.get(m.fore),
                                      m.back ? images.get(m.back) : nullptr, m.mode);
        meter->shrinkForeBounds(0, 0, 0, 0);
        root->addCtrl(meter);
    }

    // Reset and lock buttons.
    {
        eRect rr(kResetButton.rect.x, kResetButton.rect.y, kResetButton.rect.width, kResetButton.rect.height);
        auto* reset = new CAUGuiButton(manager_, 2, &rr, images.get(kResetButton.image), nullptr, kMomentaryButton);
        reset->shrinkForeBounds(0, 0, 0, 0);
        reset->setUserProcedure(resetButtonPress, manager_);
        root->addCtrl(reset);
        reset->setCtrlValue(0);

        eRect lr(kLockButton.rect.x, kLockButton.rect.y, kLockButton.rect.width, kLockButton.rect.height);
        auto* lock = new CAUGuiButton(manager_, 2, &lr, images.get(kLockButton.image), nullptr, kToggleButton);
        lock->setCtrlMaximum(1);
        lock->shrinkForeBounds(0, 0, 0, 0);
        lock->setUserProcedure(lockButtonPress, manager_);
        root->addCtrl(lock);
        lock->setCtrlMaximum(1);  // a toggle between unlocked and locked
        lock->setCtrlValue(0);
        manager_->setLockButton(lock);
    }

    // Keyboard.
    {
        eRect kr(kKeyboardRect.x, kKeyboardRect.y, kKeyboardRect.width, kKeyboardRect.height);
        // Without a link the keyboard gets a null note table, which Sorvelin_Keyboard allows. The
        // highest note goes before the lowest, in the order SetMaxMinNote takes them; swapped, the
        // range would be refused there.
        CAUGuiCtrl* keyboard = makeKeyboard(manager_, &kr, link ? link->getNoteIsOn() : nullptr, kKeyboardHighestNote,
                                            kKeyboardLowestNote);
        root->addCtrl(keyboard);
    }

    buildParameterControls();
    // Opening the editor changes nothing in the instrument: the power
    // controls show the power as it is.
    showCurrentValues();
    // Has to follow showCurrentValues: the light copies whatever the switch shows at this moment.
    showPowerOnLight();
    // Comes last, so that all values set while the panel was being filled still fall under the
    // building state.
    manager_->setBuilding(false);
    return 0;
}

// Puts up a pane holding only the text notice, and writes the folder that was searched to stderr
// as well. The manager still gets a top pane, as it does with the full panel.
void Sorvelin_PanelView::showMissingArtwork()
{
    const std::string folder = CAUGuiGraphic::resourceFolder();
    std::fprintf(stderr,
                 "Sorvelin Mk7: the panel images are missing: no readable images in %s; the plug-in's "
                 "resources folder must sit beside its file (cmake --install installs both)\n",
                 folder.c_str());
    // The board normally gives the pane its size; with no readable picture the layout's constants
    // stand in.
    eRect paneRect(0, 0, kPanelWidth, kPanelHeight);
    auto* root = new CAUGuiPane(manager_, &paneRect, nullptr);
    manager_->addCtrl(root);
    manager_->setTopPane(root);
    root->addCtrl(new MissingArtworkNotice(
        manager_, &paneRect,
        {"Sorvelin Mk7 cannot show its panel: its images are missing.", "They are looked up in",
         "    " + folder, "which must sit beside the plug-in's file, as cmake --install puts it.",
         "The synthesizer itself plays; install it again with its resources folder."}));
    // buildPanel returns right after this method and never reaches its own call, so the building
    // state is ended here.
    manager_->setBuilding(false);
}

// Creates one control for each row of kControls and one jack for each row of kJacks, all added to
// the top pane. Controls are also noted by parameter number, so that coarse and fine sliders can
// be tied to each other and to their range switch, whatever order the rows come in.
void Sorvelin_PanelView::buildParameterControls()
{
    CAUGuiCtrl* root = manager_->getTopPane();
    CAUGuiPluginLink* link = manager_->getPluginLink();
    // Translates only what goes into the CAAUParameter. The two maps below stay keyed by the
    // layout's own numbers, because partner and rangeSwitch in the table use those.
    auto idOf = [link](int vstId) { return link ? link->panelParameterId(vstId) : vstId; };
    // The link may replace the table's resolution for a parameter; without a link the table's
    // value stands.
    auto resolutionOf = [link](int vstId, int resolution) {
        return CAUGuiResolution(link ? link->controlResolution(vstId, resolution) : resolution);
    };
    // Look the images up by name in the order they were loaded.
    std::map<std::string, CAUGuiGraphic*> byName;
    {
        // Relies on buildPanel having added the images in the order of kImages. The walk ends at
        // the table's count or at the end of the list, whichever comes first.
        CAUGuiItem* item = manager_->getImageList();
        for (std::size_t i = 0; i < kPanelImageCount && item; ++i, item = item->getNext())
            byName[kImages[i].name] = static_cast<CAUGuiGraphic*>(item);
    }
    // An unknown name gives null here, as operator[] adds an empty entry for it.
    auto img = [&](const char* name) { return byName[name]; };

    std::map<int, CAUGuiSlider*> sliders;
    // Holds every control that is not a slider, knobs included. A later row for the same parameter
    // replaces the earlier one, as with the power switch and the power light, which share a
    // parameter.
    std::map<int, CAUGuiCtrl*> switches;
    for (const ControlSpec& spec : kControls) {
        CAAUParameter param(link, idOf(spec.parameter));
        const CAUGuiResolution resolution = resolutionOf(spec.parameter, spec.resolution);
        eRect r(spec.rect.x, spec.rect.y, spec.rect.width, spec.rect.height);
        CAUGuiCtrl* control = nullptr;
        switch (spec.kind) {
        case ControlKind::VSlider: {
            auto* s = new CAUGuiSlider(manager_, param, &r, 0, resolution,
                                       img("vert_knob.png"), nullptr);
            s->shrinkForeBounds(0, 10, 0, 10);
            control = s;
            break;
        }
        case ControlKind::HSlider:
        case ControlKind::SmallHSlider: {
            const char* handle = spec.kind == ControlKind::HSlider ? "horz_knob.png" : "smallslider.png";
            auto* s = new CAUGuiSlider(manager_, param, &r, 1, resolution, img(handle),
                                       nullptr);
            s->shrinkForeBounds(10, 0, 11, 0);
            control = s;
            break;
        }
        case ControlKind::VSwitch:
        case ControlKind::PowerSwitch: {
            auto* b = new CAUGuiButton(manager_, param, &r, img("vert_switch.png"), nullptr, kToggleButton);
            b->shrinkForeBounds(0, 7, 0, 7);
            // The power switch is a vertical switch that also reports its clicks to this view, and
            // it is remembered so that the light can be kept equal to it.
            if (spec.kind == ControlKind::PowerSwitch) {
                b->setUserProcedure(powerButtonPress, this);
                powerSwitch_ = b;
            }
            control = b;
            break;
        }
        case ControlKind::HSwitch: {
            auto* b = new CAUGuiButton(manager_, param, &r, img("horz_switch.png"), nullptr, kToggleButton);
            b->shrinkForeBounds(7, 0, 7, 0);
            control = b;
            break;
        }
        case ControlKind::PowerLight: {
            auto* b = new CAUGuiButton(manager_, param, &r, img(spec.image), nullptr, kToggleButton);
            b->shrinkForeBounds(0, 0, 0, 0);
            b->setUserProcedure(lightButtonPress, this);
            powerLight_ = b;
            control = b;
            break;
        }
        case ControlKind::RoundKnob: {
            auto* k = new CAUGuiKnob(manager_, param, &r, resolution, img("needle.png"),
                                     img("dial.png"), 1, -0.375f, 0.375f);
            k->shrinkForeBounds(0, 0, 3, 3);
            control = k;
            break;
        }
        case ControlKind::FilmstripKnob:
            control = new CAUGuiKnob(manager_, param, &r, resolution, img(spec.image),
                                     nullptr, 0, 0, 0);
            break;
        }
        // The cast is unchecked: only slider rows of the table may be marked as flipped.
        if (spec.flipped)
            static_cast<CAUGuiSlider*>(control)->setFlip(true);
        root->addCtrl(control);
        if (auto* s = dynamic_cast<CAUGuiSlider*>(control))
            sliders[spec.parameter] = s;
        else
            switches[spec.parameter] = control;
        // Link a coarse/fine pair once its second member (and switch) exist.
        if (spec.partner != kNone && sliders.count(spec.partner)) {
            // Of the two rows of a pair, the first finds its partner not yet built and waits; the
            // second makes the tie. If the range switch has no control yet, null is passed for now
            // and the second pass supplies it. A row that names a partner must itself be a slider,
            // since its own entry in sliders is used unchecked.
            CAUGuiCtrl* rangeSwitch = spec.rangeSwitch != kNone && switches.count(spec.rangeSwitch)
                                          ? switches[spec.rangeSwitch]
                                          : nullptr;
            // Set in both directions, so it does not matter which slider of the pair came first in
            // the table.
            sliders[spec.parameter]->SetSliderController(sliders[spec.partner], rangeSwitch);
            sliders[spec.partner]->SetSliderController(sliders[spec.parameter], rangeSwitch);
        }
    }
    // The range switches come after their sliders: link again once they exist.
    for (const ControlSpec& spec : kControls) {
        if (spec.partner == kNone || spec.rangeSwitch == kNone || !switches.count(spec.rangeSwitch))
            continue;
        // Sets only this row's direction. For a switch built after its sliders, both rows of the
        // pair must name partner and switch, or one slider is left without the switch.
        sliders[spec.parameter]->SetSliderController(sliders[spec.partner], switches[spec.rangeSwitch]);
    }

    for (const JackSpec& jack : kJacks) {
        CAAUParameter param(link, idOf(jack.parameter));
        eRect r(jack.x, jack.y, kJackSize, kJackSize);
        // Packs the four characters into one number with the first in the highest byte: 'A', 'B',
        // 'C', 'D' give 0x41424344.
        const long id = (long(jack.id[0]) << 24) | (long(jack.id[1]) << 16) | (long(jack.id[2]) << 8) | long(jack.id[3]);
        CAUGuiCtrl* c = makeJack(manager_, param, &r, 100, img("cableend.png"), img("goldplug.png"), id, jack.type);
        root->addCtrl(c);
    }
}

// Passes the idle call on to the adopted native view; without one, nothing happens.
void Sorvelin_PanelView::idle()
{
    if (nativeView_)
        nativeView_->hostIdle();
}

void Sorvelin_PanelView::showPowerOnLight()
{
    // Both controls stand for parameter 1, but the manager finds only the
    // switch for it: the light follows the switch without telling anyone.
    if (!powerSwitch_ || !powerLight_ || powerLight_->getFloatValue() == powerSwitch_->getFloatValue())
        return;
    // The copy goes from switch to light only. The early return above spares the redraw when both
    // already agree.
    powerLight_->setCtrlValue(powerSwitch_->getFloatValue());
    powerLight_->invalidate();
}

// Brings the other power control in line after a click on one of them. It reads the clicked
// control's value as it stands, so it must run once the click has changed it: with the light just
// set to 1 and the switch still at 0, the switch becomes 1. Any argument other than the light,
// null included, counts as the switch.
void Sorvelin_PanelView::toggleBypass(CAUGuiButton* clicked)
{
    if (!powerSwitch_ || !powerLight_)
        return;
    CAUGuiButton* from = clicked == powerLight_ ? powerLight_ : powerSwitch_;
    CAUGuiButton* to = from == powerLight_ ? powerSwitch_ : powerLight_;
    to->setCtrlValue(from->getCtrlValue());
    to->invalidate();
}

// ------------------------------------------------------------------ dialog results

void Sorvelin_PanelView::saveAsDialogClosed(QYXSaveAsInternal*) {}

void Sorvelin_PanelView::midiBeatDialogClosed(QYXMidiBeatInternal* dialog)
{
    if (!dialog)
        return;
    int clockPulses = 24, clockSync = 0, lfoPulses = 24, lfoSync = 0;
    dialog->getInfo(&clockPulses, &clockSync, &lfoPulses, &lfoSync);
    // The orders differ: getInfo fills pulses before sync, while setMidiBeat takes sync before
    // pulses, for the clock first and then for the LFO.
    if (CAUGuiPluginLink* link = getLink())
        link->setMidiBeat(clockSync, clockPulses, lfoSync, lfoPulses);
}

void Sorvelin_PanelView::loadMidiMapDialogClosed(QYXLoadMidiMapInternal* dialog)
{
    if (!dialog || !mapInfo_)
        return;
    const int index = dialog->getInfo();
    // The index is used on the names below, so it has to lie inside the list: with three names, 0
    // to 2 pass, while -1 and 3 end here without a message.
    if (index < 0 || index >= int(mapInfo_->names.size()))
        return;
    // The index follows only a map that really loaded.
    CAUGuiPluginLink* link = getLink();
    if (link && link->loadMidiMap(index)) {
        mapInfo_->currentMapIndex = index;
        return;
    }
    // The map in use stays; say so rather than look as if it loaded.
    getOKForMessage("The MIDI map could not be loaded.",
                    macRomanToUtf8("\"" + mapInfo_->names[std::size_t(index)] +
                                   "\" is missing or damaged; the map in use is unchanged.")
                        .c_str());
}

void Sorvelin_PanelView::tuningsDialogClosed(QYXTuningsInternal* dialog)
{
    if (!dialog)
        return;
    // The plug-in keeps the number, and only of a tuning that loaded.
    if (CAUGuiPluginLink* link = getLink())
        link->loadTuning(dialog->getInfo());
}

// Asks the plug-in each time instead of keeping a copy, so the answer follows a tuning that was
// changed elsewhere or did not load. It is 0 without a link.
int Sorvelin_PanelView::getTuning() const
{
    CAUGuiPluginLink* link = getLink();
    return link ? link->currentTuning() : 0;
}

// Checks the typed name step by step, asks before replacing a map, and only then writes through
// SaveMidiMap. Each refusal goes through one helper and returns at once, so nothing has been
// written when the dialog stays open for another try, except where the writing itself failed.
void Sorvelin_PanelView::saveMidiMapDialogClosed(QYXSaveMidiMapInternal* dialog)
{
    if (!dialog)
        return;
    // Whatever is not saved leaves the dialog open with the name as typed.
    const auto refuse = [dialog](const char* message, const std::string& detail) {
        // The message is null when the user has just answered Cancel to the replace question: no
        // second box is needed.
        if (message)
            getOKForMessage(message, detail.c_str());
        dialog->refuseName();
    };
    // The list file holds one trimmed name per line: refuse what would not
    // come back the same, and ask before a map of that name is replaced.
    // The whole field is read: a longer name is refused, never cut.
    const std::string name = trimmed(dialog->text());
    if (name.empty())
        return refuse("Please enter a name for the MIDI map.", "A map name must not be blank.");
    // Measured after trimming, so blanks around the name do not count. A name of exactly the limit
    // passes; one byte more is refused.
    if (name.size() > std::size_t(kMidiMapNameLength))
        return refuse(("The MIDI map name must not be longer than " + std::to_string(kMidiMapNameLength) +
                       " characters.")
                          .c_str(),
                      "Nothing was saved. Please choose a shorter name.");
    // Trimming has already removed tabs and line breaks at the ends, so this finds those inside,
    // as in "a\tb". The bytes are read as unsigned because Mac Roman letters lie above 0x7F: as a
    // signed char, 0x8E would be -114 and look like a control character.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return refuse("The MIDI map name must not contain control characters.",
                          "Line breaks and tabs cannot be stored in a name.");
    // The comparison is exact, so names that differ only in case count as different maps.
    bool taken = mapInfo_ && std::find(mapInfo_->names.begin(), mapInfo_->names.end(), name) != mapInfo_->names.end();
    // Another instance may have saved a map of that name since this list was read.
    std::string listText;
    // The file is read only if the list in memory has no such name. If it cannot be read, the name
    // counts as free.
    if (!taken && !dataFolder_.empty() && readTextFile(dataFolder_ + "midiMapList", listText)) {
        const std::vector<std::string> onDisk = parseMidiMapNames(std::move(listText));
        taken = std::find(onDisk.begin(), onDisk.end(), name) != onDisk.end();
    }
    // The question is asked only for a name in use; a new name goes straight to saving.
    if (taken &&
        !getOKCancelForMessage("Replace MIDI map?",
                               macRomanToUtf8("The MIDI map \"" + name +
                                              "\" will be replaced by the current controller map.")
                                   .c_str()))
        return refuse(nullptr, {});
    if (!SaveMidiMap(name))
        refuse("The MIDI map could not be saved.", "Its file or the list of maps cannot be written.");
}

// Writes the current controller map under the given name and makes it the map in use. It repeats
// the blank and control character checks, so it keeps the list file readable for callers that do
// not come through the dialog. On false, mapInfo_ is unchanged.
bool Sorvelin_PanelView::SaveMidiMap(std::string name)
{
    if (!mapInfo_)
        return false;
    // The list file is read back trimmed, one name per line: a name that
    // would not come back the same is refused.
    name = trimmed(name);
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return false;
    CAUGuiPluginLink* link = getLink();
    const std::string text = link ? link->controllerMapText() : std::string();
    // Under the data folder's lock, from the list on disk: maps other
    // instances saved keep their lines.
    std::vector<std::string> names;
    // The new list and the map's place in it are filled into locals, so a failed write leaves the
    // shared list and the current index as they were.
    int index = 0;
    if (!saveMidiMapToFolder(dataFolder_, name, text, names, index))
        return false;
    // Taken only after the files are written: the lock covers the change in memory, not the slow
    // disk work, and is held until the method returns.
    CAUGuiLibraryLock lock(link);
    // The index belongs to the new list, so the list has to be in place before the current name is
    // looked up with it.
    mapInfo_->names = std::move(names);
    mapInfo_->currentMapIndex = index;
    // The map in use now goes by the name it was saved under.
    mapInfo_->currentName = mapInfo_->names[std::size_t(index)];
    return true;
}

// Replaces the names in memory with those on disk. If there is no data folder or the file cannot
// be read, the names already held stay.
void Sorvelin_PanelView::readMidiMapNames()
{
    std::string text;
    if (!mapInfo_ || dataFolder_.empty() || !readTextFile(dataFolder_ + "midiMapList", text))
        return;
    std::vector<std::string> names = parseMidiMapNames(std::move(text));
    CAUGuiLibraryLock lock(getLink());
    // Parsing is done before the lock, which then covers only this swap. The old names end up in
    // the local vector, which was declared before the lock and is therefore freed after its
    // release.
    mapInfo_->names.swap(names);
}

// False when there is no link, when the plug-in has no such mode, or when it gives no value; use
// *value only after true.
bool Sorvelin_PanelView::getVoicePerChan(float* value)
{
    CAUGuiPluginLink* link = getLink();
    return link && link->hasVoicePerChannelMode() && link->getVoicePerChannel(value);
}

void Sorvelin_PanelView::setVoicePerChan(float value)
{
    if (CAUGuiPluginLink* link = getLink())
        link->setVoicePerChannel(value);
}
