/*
 * Runs the panel: it owns the controls and images, sends the mouse to the right control, passes
 * values and requests to the plug-in link, and draws whatever is invalid. Mouse handlers only
 * change state and mark areas invalid, while painting happens in idle when it is given a context.
 * An open dialog takes presses and hover ahead of the control list. The link may be null, in which
 * case the panel works without a plug-in. Pointers such as tracked_, hover_, focus_ and popup_
 * refer to controls without owning them.
 */
#include "CAUGui/CAUGuiMan.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "CAUGui/CAUGuiHooks.h"
#include "CAUGui/CAUGuiMath.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "platform/cocoa/CocoaBridge.h"
#include "platform/corefoundation/CoreFoundation.h"

namespace {

constexpr int kFirstUnmappableParameter = 79;
constexpr int kLastControllerSlot = 5;
// Counted in idle steps that have a context, not in time.
constexpr int kTipDelaySteps = 5;
// Nested dialogs are at most a few deep; a longer chain can only be a cycle.
constexpr int kMaxDialogDepth = 16;

}  // namespace

CAUGuiMan::CAUGuiMan(CAUGuiPluginLink* link, void* window, unsigned int x, unsigned int y)
    : originX_(x), originY_(y), link_(link), window_(window)
{
    if (link_)
        mapInfo_ = link_->getMidiMapInfo();
}

CAUGuiMan::~CAUGuiMan()
{
    inIdle_ = true;  // no idle step from here on
    // Closing the hold goes through the link, so it comes before the link is told of the end and
    // before ownedLink_ is deleted.
    holdLibraryForDialog(false);
    if (link_)
        link_->managerClosing();
    // Deleting the first item deletes the whole chain. Controls go before the images they point
    // to.
    delete controlList_;
    delete imageList_;
    delete ownedLink_;
}

void CAUGuiMan::SetMenu(CAUGuiCtrl* menu, int kind)
{
    if (kind == 2)
        groupMenu_ = menu;
    else if (kind == 1)
        categoryMenu_ = menu;
    else
        patchMenu_ = menu;
}

AudioEffectX* CAUGuiMan::getAUCarbonViewBase() const
{
    return link_ ? link_->getPlugin() : nullptr;
}

void CAUGuiMan::addCtrl(CAUGuiCtrl* c)
{
    c->setID(requestID());
    // A control with a parent is reached through that parent, so only top-level controls join the
    // list and take the panel's origin as their offset.
    if (!c->getDaddy()) {
        if (controlList_)
            controlList_->append(c);
        else
            controlList_ = c;
        c->setOffset(int(originX_), int(originY_));
    }
    c->invalidate();
    // Positions run from 0 to range times resolution: a range of 10 at resolution 100 gives 1000.
    c->setCtrlMaximum(caugui_trunc(c->getRange() * float(c->getResolution())));
    c->setCtrlMinimum(0);
    // The link is told last, when the control already has its id, offset and limits.
    if (link_ && c->isAUVPattached())
        link_->controlAdded(c);
}

void CAUGuiMan::addImage(CAUGuiGraphic* g)
{
    g->setID(requestID());
    if (imageList_)
        imageList_->append(g);
    else
        imageList_ = g;
}

CAUGuiCtrl* CAUGuiMan::findCtrl(unsigned int parameterId)
{
    return controlList_ ? controlList_->findCtrl(parameterId) : nullptr;
}

int CAUGuiMan::registerCable(CAUGuiCtrl* jack)
{
    // Returns the slot number, or -1 for a null jack or a full table.
    if (!jack || cableCount_ >= kCableSlots)
        return -1;
    cables_[cableCount_] = jack;
    return cableCount_++;
}

CAUGuiCtrl* CAUGuiMan::findCable(Point* p)
{
    for (int i = 0; i < cableCount_; ++i)
        if (cables_[i]->getBounds()->isPointInRect(p))
            return cables_[i];
    return nullptr;
}

CAUGuiCtrl* CAUGuiMan::findCable(long id)
{
    for (int i = 0; i < cableCount_; ++i) {
        // The table holds plain controls, so one without the jack interface is passed over.
        auto* jack = dynamic_cast<CAUGuiCableJack*>(cables_[i]);
        if (jack && jack->getId() == id)
            return cables_[i];
    }
    return nullptr;
}

int CAUGuiMan::setMouseDown(Point p, int command, int shift)
{
    return mouseDown(&p, command != 0, shift != 0);
}

int CAUGuiMan::setMouseUp(Point p, int command, int shift)
{
    return mouseUp(&p, command != 0, shift != 0);
}

int CAUGuiMan::setMouseDragged(Point p, int command, int shift)
{
    return mouseDrag(&p, command != 0, shift != 0);
}

int CAUGuiMan::setMouseMoved(Point p, int command, int shift)
{
    return mouseMove(&p, command != 0, shift != 0);
}

int CAUGuiMan::mouseDown(Point* p, bool command, bool shift)
{
    if (link_ && !link_->isAlive())
        return kCAUGuiNotHandled;
    // While a dialog is open the controls behind it get no presses.
    CAUGuiCtrl* target = popup_ ? popup_ : controlList_;
    if (!target)
        return 0;
    CAUGuiCtrl* c = target->findCtrl(p);
    // Done before the null test, so a press on an empty spot takes the focus away from the control
    // that had it.
    setFocus(c);
    if (!c)
        return kCAUGuiNotHandled;
    const int id = c->getParameterID();
    // Without a link, parameters 0 to 78 count as mappable.
    const bool mappable = link_ ? link_->mapsOnControlClick(id) : id >= 0 && id < kFirstUnmappableParameter;
    if ((GetCurrentEventKeyModifiers() & controlKey) && c->isAUVPattached() && mappable) {
        // A Control-click maps the control instead of moving it. While a dialog
        // is open it does nothing: the editor could otherwise nest in itself.
        if (!popup_)
            openMapEditor(c);
        return kCAUGuiNotHandled;
    }
    // From here drags and the release go to this control, even when the pointer leaves its bounds.
    tracked_ = c;
    TellMouseDown(c);
    return c->mouseDown(p, command, shift);
}

void CAUGuiMan::openMapEditor(CAUGuiCtrl* c)
{
    // The cast gives null both for a missing dialog and for one without the editor interface, so
    // one test covers both.
    auto* hook = dynamic_cast<CAUGuiMapEditorHook*>(mapDialog_);
    if (!hook)
        return;
    setMidiLearn(mapDialog_);
    // Links the dialog under the top pane, because addClipRects finds dialogs by following
    // getPopupChild.
    if (topPane_)
        topPane_->setPopupChild(mapDialog_);
    controller_map* map = link_ ? link_->findControllerMap(c->getParameterID()) : nullptr;
    hook->processSetupDialog(c, map, nullptr);
    // Shown only after the setup, so its first drawing already has the parameter's data.
    addPopupCtrl(mapDialog_);
}

int CAUGuiMan::mouseDrag(Point* p, bool command, bool shift)
{
    if (link_ && !link_->isAlive())
        return kCAUGuiNotHandled;
    return tracked_ ? tracked_->mouseTrack(p, command, shift) : kCAUGuiNotHandled;
}

int CAUGuiMan::mouseUp(Point* p, bool command, bool shift)
{
    if (link_ && !link_->isAlive())
        return kCAUGuiNotHandled;
    if (!tracked_)
        return kCAUGuiNotHandled;
    // Cleared first: the release may close the dialog the control sits in.
    CAUGuiCtrl* c = tracked_;
    tracked_ = nullptr;
    const int result = c->mouseUp(p, command, shift);
    TellMouseUp(c);
    return result;
}

int CAUGuiMan::mouseMove(Point* p, bool, bool)
{
    if (link_ && !link_->isAlive())
        return kCAUGuiNotHandled;
    CAUGuiCtrl* target = popup_ ? popup_ : controlList_;
    if (!target)
        return 0;
    CAUGuiCtrl* now = target->findCtrl(p);
    // Leaving a control hides its tip and has the area under it redrawn.
    if (hover_ && hover_ != now) {
        tipShowing_ = false;
        hover_->invalidateTip();
    }
    hover_ = now;
    // Every move starts the count again, so a tip appears only once the pointer rests.
    tipCountdown_ = kTipDelaySteps;
    return kCAUGuiNotHandled;
}

void CAUGuiMan::setFocus(CAUGuiCtrl* c)
{
    // The old control loses the focus before the new one gains it. During both calls focus_ still
    // names the old one.
    CAUGuiCtrl* previous = focus_;
    if (previous && previous != c)
        previous->setFocus(false);
    if (c && c != previous)
        c->setFocus(true);
    focus_ = c;
}

void CAUGuiMan::hideTip()
{
    // A tip is drawn over everything, a dialog too: one that opens or closes
    // takes the tip away until the pointer rests again.
    if (hover_ && tipShowing_)
        hover_->invalidateTip();
    hover_ = nullptr;
    tipShowing_ = false;
    tipCountdown_ = 0;
}

void CAUGuiMan::addPopupCtrl(CAUGuiCtrl* dialog)
{
    hideTip();
    // The library is held while a dialog is open; a null dialog releases it.
    holdLibraryForDialog(dialog != nullptr);
    popup_ = dialog;
    if (dialog)
        dialog->invalidate();
}

void CAUGuiMan::removePopupCtrl()
{
    hideTip();
    popup_ = nullptr;
    holdLibraryForDialog(false);
    if (topPane_)
        topPane_->setPopupChild(nullptr);
}

void CAUGuiMan::holdLibraryForDialog(bool hold)
{
    // libraryHeld_ is also the flag for the hold, so opening a second dialog does not announce the
    // library twice, and closing without a hold does nothing.
    if (hold == (libraryHeld_ != nullptr))
        return;
    if (hold) {
        if (library_ && link_) {
            link_->libraryDialogOpened(library_);
            libraryHeld_ = library_;
        }
        return;
    }
    // A hold is taken only with a link present, so link_ needs no test here. The library closed is
    // the one that was opened, even if library_ has changed since.
    link_->libraryDialogClosed(libraryHeld_);
    libraryHeld_ = nullptr;
}

void CAUGuiMan::invalidateMenu(int kind)
{
    // Uses the same numbers as SetMenu: 2 for group, 1 for category, anything else for patch.
    CAUGuiCtrl* menu = kind == 2 ? groupMenu_ : kind == 1 ? categoryMenu_ : patchMenu_;
    if (menu)
        menu->invalidate();
    if (lockButton_) {
        // A patch can be non-null only when there is a link, which is why the next line uses link_
        // without a test.
        QYXUKTMk7Patch* patch = library_ && link_ ? link_->getCurrentPatch(library_) : nullptr;
        lockButton_->setCtrlValue(patch && link_->isPatchLocked(patch) ? 1 : 0);
        lockButton_->invalidate();
    }
    if (notesArea_)
        notesArea_->invalidate();
}

void CAUGuiMan::idle(CGContextRef ctx)
{
    context_ = ctx;
    // Stops a second step that is entered from inside a running one. The destructor sets the same
    // flag to block steps while it works.
    if (inIdle_) {
        std::printf("inIdle... return\n");
        return;
    }
    if (link_ && !link_->isAlive())
        return;
    // Set after the last early return, so it is cleared again at the end of the function. A new
    // return below this line would have to clear it, or the panel would stop updating.
    inIdle_ = true;
    if (link_)
        link_->idle();

    if (learnTarget_) {
        // The slot packs two numbers: bits 0 to 7 are the controller and bits 8 to 11 the channel,
        // while any bit from 12 to 15 makes the controller 128. For example 0x34A gives channel 3
        // and controller 74. At 0 the learning control is not called.
        const int v = caugui_trunc(getInternalParameter(kLastControllerSlot));
        learnedChannel_ = (v & 0xF00) >> 8;
        learnedController_ = (v & 0xF000) ? 128 : (v & 0xFF);
        if (v != 0)
            learnTarget_->learnMidi();
    }

    bool needsDrawing = false;
    if (popup_)
        needsDrawing = popup_->idle();
    if (controlList_)
        needsDrawing = controlList_->idle();

    // Without a context the step ends after the housekeeping above; nothing is painted and the tip
    // does not count down.
    if (ctx) {
        // Another instance on the data folder (or a file manager, a text
        // editor) saved, renamed or removed patches: the plates list what is
        // on disk now. Not while a dialog holds its own view of the tree, nor
        // over changes not yet written.
        if (library_ && link_ && !popup_ && link_->catchUpLibrary(library_)) {
            invalidateMenu(0);
            invalidateMenu(1);
            invalidateMenu(2);
        }
        if (library_ && link_) {
            QYXUKTMk7Patch* current = link_->getCurrentPatch(library_);
            const std::uint32_t loads = link_->patchLoadCount(library_);
            // The load count catches a patch that was loaded again, where the pointer stays the
            // same. A current patch of null does not by itself trigger the redraw.
            if ((current && current != lastSeenPatch_) || loads != lastSeenPatchLoads_) {
                lastSeenPatch_ = current;
                lastSeenPatchLoads_ = loads;
                invalidateMenu(0);
                invalidateMenu(1);
                invalidateMenu(2);
            }
        }
        // A tip on its way counts down on a panel at rest too, where nothing
        // else asks for drawing.
        if (needsDrawing || (tipCountdown_ != 0 && tipsEnabled_)) {
            for (CAUGuiCtrl* c = controlList_; c; c = c->getNextSibling())
                addClipRects(ctx, c);
            if (tracked_ && tipsEnabled_)
                tracked_->renderTip(ctx, kCAUGuiViewHeight, false);
            if (tipCountdown_ != 0 && tipsEnabled_) {
                // Starting from 5, the fifth drawing step after the last move brings the count to
                // 0, and the tip is painted in that same step further down.
                if (--tipCountdown_ == 0 && hover_) {
                    tipShowing_ = true;
                    // The tip appears over other controls: have its area redrawn
                    // with it, so the view knows it changed.
                    hover_->invalidateTip();
                }
            }
            // Comes after the controls, so the tip lies on top of them.
            if (hover_ && tipShowing_)
                hover_->renderTip(ctx, kCAUGuiViewHeight, true);
        }
    }
    inIdle_ = false;
}

// Paints one top-level control and the dialogs nested under it, limited to their invalid
// rectangles, then marks them valid. A control that is not invalid is skipped together with its
// dialogs.
void CAUGuiMan::addClipRects(CGContextRef ctx, CAUGuiCtrl* c)
{
    if (!c->isInvalid())
        return;
    CGContextSaveGState(ctx);
    std::vector<CGRect> rects;
    eRectList* list = c->getInvalidRectList();
    for (int i = 0; i < list->getRectCount(); ++i)
        rects.push_back(list->getRect(i)->toCG(kCAUGuiViewHeight));
    if (!rects.empty())
        CGContextClipToRects(ctx, rects.data(), rects.size());
    c->draw(ctx, kCAUGuiViewHeight);

    rects.clear();
    int depth = 0;
    for (CAUGuiCtrl* d = c->getPopupChild(); d && depth < kMaxDialogDepth; d = d->getPopupChild(), ++depth) {
        if (!d->isInvalid())
            continue;
        eRectList* dl = d->getInvalidRectList();
        for (int i = 0; i < dl->getRectCount(); ++i)
            rects.push_back(dl->getRect(i)->toCG(kCAUGuiViewHeight));
    }
    // Clips add up by intersection, so the dialogs paint only where this area overlaps the
    // control's own rectangles above.
    if (!rects.empty())
        CGContextClipToRects(ctx, rects.data(), rects.size());
    // A second pass is needed because the clip must cover the rectangles of all the dialogs before
    // the first one is drawn. Outer dialogs come first, so inner ones lie over them.
    depth = 0;
    for (CAUGuiCtrl* d = c->getPopupChild(); d && depth < kMaxDialogDepth; d = d->getPopupChild(), ++depth) {
        if (d->isInvalid()) {
            d->draw(ctx, kCAUGuiViewHeight);
            d->validate();
        }
    }
    // Removes both clips before the next control is drawn.
    CGContextRestoreGState(ctx);
    c->validate();
}

void CAUGuiMan::invalidate(eRect r)
{
    if (!controlList_)
        return;
    // An open dialog is redrawn whole, whatever the size of r.
    if (popup_)
        popup_->invalidate();
    controlList_->invalidate(r);
    CGRect cg;
    r.to(&cg, kCAUGuiViewHeight);
    invalidateCocoaNSViewRect(nativeView_, &cg);
}

void CAUGuiMan::invalidate()
{
    if (controlList_)
        controlList_->invalidate(*controlList_->getBounds());
}

void CAUGuiMan::sendValue(CAUGuiCtrl* c, float value)
{
    // Nothing goes out while the panel is being built, for a control without a parameter id, or
    // for a NaN or infinite value.
    if (!link_ || building_ || c->getParameterID() < 0 || !std::isfinite(value))
        return;
    link_->sendControlValue(c, value);
}

void CAUGuiMan::sendParameterToEngine(CAUGuiCtrl* c)
{
    // This form sends the control's present value without testing inSetParameter_ or marking the
    // control as sending, unlike the one that takes a value.
    if (c && c->isAUVPattached())
        sendValue(c, c->getFloatValue());
}

void CAUGuiMan::sendParameterToEngine(CAUGuiCtrl* c, float value)
{
    if (!c || !c->isAUVPattached() || inSetParameter_ || building_)
        return;
    // The mark lasts only for the call, so code reached from it can tell that this control's own
    // value is on its way out.
    c->setSending(1);
    sendValue(c, value);
    c->setSending(0);
}

void CAUGuiMan::sendParameterToEngine(CAUGuiCtrl* c, long value)
{
    // A float holds whole numbers exactly up to 16777216; larger ones may be rounded.
    sendParameterToEngine(c, float(value));
}

float CAUGuiMan::getInternalParameter(int slot)
{
    return link_ ? link_->getMeterVal(slot) : 0.0f;
}

bool CAUGuiMan::getHostID(char* out, int size)
{
    if (!out || size <= 0)
        return false;
    // Leaves an empty string for the caller when the host has no bundle or no identifier.
    out[0] = 0;
    CFBundleRef host = CFBundleGetMainBundle();
    if (!host)
        return false;
    // Neither the bundle nor this string is owned here, so neither is released.
    CFStringRef identifier = CFBundleGetIdentifier(host);
    return identifier && CFStringGetCString(identifier, out, size, kCFStringEncodingMacRoman);
}

void CAUGuiMan::getMidiLearn(int* channel, int* controller) const
{
    if (channel)
        *channel = learnedChannel_;
    if (controller)
        *controller = learnedController_;
}

void CAUGuiMan::SetMidiMap(int parameterId, long controller, int sourceFlags, int channel, float f1,
                           float f2, float f3, float f4, float f5, float f6, float f7, float f8,
                           int i1, int i2, int i3, int i4, int i5, int i6, int i7, int i8)
{
    if (!link_)
        return;
    // The values keep their argument order: f1 becomes ranges[0] and i1 becomes
    // curvesAndInverts[0].
    const float ranges[8] = {f1, f2, f3, f4, f5, f6, f7, f8};
    const int curvesAndInverts[8] = {i1, i2, i3, i4, i5, i6, i7, i8};
    link_->mapController(controller, channel, parameterId, sourceFlags, ranges, curvesAndInverts);
}
