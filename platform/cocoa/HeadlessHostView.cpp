/*
 * Runs the panel without a window: the mouse helpers flip panel coordinates and feed the base
 * class's mouse entry points, while menus, file panels and alerts take the front of a scripted
 * queue and return at once. Each of these requests is recorded before its queue is looked at, so
 * one that ends without a scripted answer is counted too. The bitmap belongs to the view from
 * constructor to destructor.
 */
#include "platform/cocoa/HeadlessHostView.h"

#include <algorithm>

HeadlessHostView::HeadlessHostView(int width, int height)
    : NativeHostView(width, height), context_(CGBitmapContextCreateARGB(width, height))
{
}

HeadlessHostView::~HeadlessHostView()
{
    CGContextRelease(context_);
}

bool HeadlessHostView::isDamaged(int h, int v) const
{
    // Pixel centre in view coordinates.
    const double x = h + 0.5;
    // In a view 623 high, row 0 has its centre at y 622.5.
    const double y = height() - v - 0.5;
    for (const CGRect& r : damage_) {
        // A size may be negative, so the edges are sorted: origin 10 with width -4 covers 6 to 10.
        const double x0 = std::min(r.origin.x, r.origin.x + r.size.width);
        const double x1 = std::max(r.origin.x, r.origin.x + r.size.width);
        const double y0 = std::min(r.origin.y, r.origin.y + r.size.height);
        const double y1 = std::max(r.origin.y, r.origin.y + r.size.height);
        if (x >= x0 && x < x1 && y >= y0 && y < y1)
            return true;
    }
    return false;
}

int HeadlessHostView::runPopupMenu(int slot)
{
    ++menusShown_;
    lastShownMenu_ = slot;
    if (scriptedChoices_.empty())
        return -1;
    const int choice = scriptedChoices_.front();
    scriptedChoices_.pop_front();
    return choice;
}

int HeadlessHostView::runFilePanel(bool save, std::string& path)
{
    filePanelsShown_.push_back(save);
    if (scriptedPaths_.empty())
        return 0;
    std::optional<std::string> answer = std::move(scriptedPaths_.front());
    scriptedPaths_.pop_front();
    // A scripted Cancel is used up like any other answer, and path keeps its old value.
    if (!answer)
        return 0;
    path = std::move(*answer);
    return 1;
}

bool HeadlessHostView::runAlert(bool withCancel, const std::string& message, const std::string& detail)
{
    alertsShown_.push_back({withCancel, message, detail});
    if (scriptedAlerts_.empty())
        return !withCancel;
    const bool ok = scriptedAlerts_.front();
    scriptedAlerts_.pop_front();
    return ok;
}

void HeadlessHostView::pressAt(int h, int v, UInt32 modifiers)
{
    // The base class flips y back: in a view 623 high, v 20 goes in as y 603 and reaches the
    // client as 20.
    mouseDown(h, height() - v, modifiers);
}

void HeadlessHostView::dragTo(int h, int v, UInt32 modifiers)
{
    mouseDragged(h, height() - v, modifiers);
}

void HeadlessHostView::releaseAt(int h, int v, UInt32 modifiers)
{
    mouseUp(h, height() - v, modifiers);
}

void HeadlessHostView::moveTo(int h, int v, UInt32 modifiers)
{
    mouseMoved(h, height() - v, modifiers);
}

void HeadlessHostView::clickAt(int h, int v, UInt32 modifiers)
{
    pressAt(h, v, modifiers);
    releaseAt(h, v, modifiers);
}

std::uint32_t HeadlessHostView::pixel(int h, int v)
{
    const std::uint32_t* data = CGBitmapContextGetData(context_);
    if (!data || h < 0 || v < 0 || h >= width() || v >= height())
        return 0;
    // The step between rows comes from the context, in bytes, and is turned into 4-byte pixels; it
    // need not equal the width.
    const size_t stride = CGBitmapContextGetBytesPerRow(context_) / sizeof(std::uint32_t);
    return data[size_t(v) * stride + size_t(h)];
}

bool HeadlessHostView::writePNG(const std::string& path)
{
    return CGBitmapContextWritePNG(context_, path.c_str());
}
