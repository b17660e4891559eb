/*
 * Pairs a drawn text box with a native text field reached through a slot number. setText checks
 * the text, writes it to the field and keeps a copy; getText refreshes that copy whenever the
 * field can be read. setFocus shows or hides the field, and draw paints the copy only while the
 * editor is unfocused. Return, Tab and Escape go to the handler, whose result decides whether the
 * key counts as handled.
 */
#include "widgets/QYXTextEditor.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "CAUGui/CAUGuiMan.h"
#include "platform/cocoa/CocoaBridge.h"
#include "widgets/QYXDrawing.h"

namespace {

// The decimal prefix of text as atoi reads it; false when it does not fit an int.
bool parseDecimalPrefix(const char* text, int& value)
{
    const char* p = text;
    // isspace needs a value in the unsigned char range; where char is signed, a Mac Roman byte
    // above 127 would be negative.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // The limit is one above INT_MAX so that -2147483648 gets through; +2147483648 is refused
        // by the range check below. Stopping here also keeps v from overflowing on long digit
        // strings.
        if (v > 1LL + INT_MAX)
            return false;
    }
    if (negative)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    value = int(v);
    return true;
}

// Lines of a multi-line text end at CR, ETX or ESC (LF does not split).
bool isLineBreak(char c)
{
    return c == 13 || c == 3 || c == 27;
}

}  // namespace

QYXTextEditor::QYXTextEditor(CAUGuiMan* manager, eRect* rect, QYXTextEditHandler* handler)
    : CAUGuiCtrl(manager, rect), handler_(handler)
{
}

QYXTextEditor::QYXTextEditor(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic*,
                             QYXTextEditHandler* handler)
    : QYXTextEditor(manager, rect, handler)
{
}

QYXTextEditor::~QYXTextEditor()
{
    handler_ = nullptr;
}

void QYXTextEditor::setCharRange(int on, char low, char high)
{
    charRangeOn_ = on != 0;
    // The bounds are compared as signed chars, so bytes from 0x80 up count as negative and fall
    // below a range such as '0' to '9'.
    low_ = static_cast<signed char>(low);
    high_ = static_cast<signed char>(high);
}

void QYXTextEditor::setNumericRange(int on, int minimum, int maximum)
{
    numericRangeOn_ = on != 0;
    minimum_ = minimum;
    maximum_ = maximum;
    setCharRange(1, '0', '9');
}

bool QYXTextEditor::isAcceptable(const char* text) const
{
    // Null and empty text pass whatever ranges are set, so a numeric box can still be cleared.
    if (!text || !*text)
        return true;
    // Without the character range the numeric range is not tested either; setNumericRange switches
    // the character range on with it.
    if (!charRangeOn_)
        return true;
    for (const char* p = text; *p; ++p) {
        const signed char c = static_cast<signed char>(*p);
        if (c < low_ || c > high_)
            return false;
    }
    if (!numericRangeOn_)
        return true;
    int value = 0;
    // With a range of 1 to 99, "64" passes, "100" fails the comparison and "99999999999" already
    // fails in the parser.
    return parseDecimalPrefix(text, value) && value >= minimum_ && value <= maximum_;
}

CGRect QYXTextEditor::fieldFrame()
{
    return getBounds()->toCG(kCAUGuiViewHeight);
}

void QYXTextEditor::setText(const char* text)
{
    // A refused text returns before the field, the copy or the exact flag is touched.
    if (!isAcceptable(text))
        return;
    if (!text)
        text = "";
    slot_ = buildNSTextField(getCAUGuiMan()->getCocoaUI(), slot_, text, fieldFrame());
    text_ = text;
    exact_ = true;
    invalidate();
}

void QYXTextEditor::getText(char* buffer, int length)
{
    if (!buffer || length <= 0)
        return;
    const std::string& text = getText();
    // One byte is kept for the terminator: with length 4, "12345" is copied as "123".
    const size_t n = std::min(text.size(), size_t(length - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

const std::string& QYXTextEditor::getText()
{
    // Without a field of its own the editor keeps its text.
    std::string typed;
    bool exact = true;
    // text_ and exact_ change together and only after a successful read; otherwise the last known
    // text is returned.
    if (slot_ >= 0 && readNSTextField(getCAUGuiMan()->getCocoaUI(), slot_, typed, &exact)) {
        text_ = std::move(typed);
        exact_ = exact;
    }
    return text_;
}

void QYXTextEditor::setVisible(bool visible)
{
    CAUGuiCtrl::setVisible(visible);
}

void QYXTextEditor::setFocus(bool on)
{
    std::printf("setFocus called\n");
    void* view = getCAUGuiMan()->getCocoaUI();
    showNSTextField(on, view, slot_, fieldFrame());
    // focused_ still holds the old state here, so the typed text is fetched when the focus leaves.
    // That must happen before the next draw, which paints text_.
    if (focused_)
        getText();
    focused_ = on;
    getCAUGuiMan()->invalidate();
}

int QYXTextEditor::mouseDown(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

int QYXTextEditor::mouseTrack(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

int QYXTextEditor::mouseUp(Point*, bool, bool)
{
    return kCAUGuiNotHandled;
}

bool QYXTextEditor::idle()
{
    return false;
}

int QYXTextEditor::keyDown(EventRef event)
{
    char key = 0;
    if (GetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, nullptr, sizeof key, nullptr,
                          &key) != noErr)
        return kCAUGuiNotHandled;
    const UInt32 modifiers = GetCurrentEventKeyModifiers();
    if (!handler_)
        return kCAUGuiNotHandled;
    int result;
    switch (key) {
    case 10:
    case 13:
        result = handler_->returnPressed(this);
        break;
    case 9:
        result = handler_->tabPressed(this, int(modifiers & shiftKey));
        break;
    case 27:
        result = handler_->escPressed(this);
        break;
    default:
        return kCAUGuiNotHandled;
    }
    // Any non-zero result from the handler leaves the key unhandled, not just one particular code.
    return result == 0 ? kCAUGuiHandled : kCAUGuiNotHandled;
}

void QYXTextEditor::draw(CGContextRef ctx, unsigned int height)
{
    const CGRect b = getBounds()->toCG(height);
    CGContextSaveGState(ctx);
    CGContextClipToRect(ctx, b);
    drawSunkenBevel(ctx, b);
    // The native field covers the box while focused, so no text is painted under it. The state
    // saved above has to be restored before this early return.
    if (focused_) {
        CGContextRestoreGState(ctx);
        return;
    }
    CGContextSetRGBFillColor(ctx, 1, 1, 1, 1);
    CGContextFillRect(ctx, b);
    const double r = textColour_[0] / 255.0, g = textColour_[1] / 255.0, bl = textColour_[2] / 255.0;
    CGContextSetRGBFillColor(ctx, r, g, bl, 1);
    CGContextSetRGBStrokeColor(ctx, r, g, bl, 1);
    CGContextSelectFont(ctx, fontName_, fontSize_, kCGEncodingMacRoman);
    CGContextSetShouldAntialias(ctx, true);
    CGContextSetShouldSmoothFonts(ctx, true);
    CGContextSetTextDrawingMode(ctx, kCGTextFill);
    CGContextSetTextMatrix(ctx, CGAffineTransformIdentity);
    // A box up to 50 pixels high is drawn as a single line, without looking for line breaks.
    if (getBounds()->height <= 50) {
        CGContextShowTextAtPoint(ctx, b.origin.x, b.origin.y + 3, text_.data(), text_.size());
    } else {
        const double top = b.origin.y + b.size.height;
        const int lineStep = fontSize_ + 3;
        size_t start = 0;
        for (int k = 0; start < text_.size() && lineStep * k < getBounds()->height; ++k) {
            size_t end = start;
            while (end < text_.size() && !isLineBreak(text_[end]))
                ++end;
            CGContextShowTextAtPoint(ctx, b.origin.x, top - (lineStep * k + fontSize_ + 3),
                                     text_.data() + start, end - start);
            // Steps over the break itself, so two breaks in a row give an empty line.
            start = end + 1;
        }
    }
    CGContextRestoreGState(ctx);
}
