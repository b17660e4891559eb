#pragma once

// A text entry box of the in-panel dialogs. While it has the focus a native
// text field of the host view lies over it and takes the typing; when the
// focus leaves, the editor reads the field's text back, hides it and draws
// the text itself. Text set by program must pass the character range and
// numeric range before it is accepted. Text is Mac Roman.

#include <string>

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"
#include "widgets/QYXTextEditHandler.h"

class QYXTextEditor : public CAUGuiCtrl {
public:
    QYXTextEditor(CAUGuiMan* manager, eRect* rect, QYXTextEditHandler* handler);
    // The form with an image: the editor draws no image, it is accepted for callers.
    QYXTextEditor(CAUGuiMan* manager, eRect* rect, CAUGuiGraphic* background,
                  QYXTextEditHandler* handler);
    ~QYXTextEditor() override;

    void setCharRange(int on, char low, char high);
    // Also limits the characters to '0'..'9'.
    void setNumericRange(int on, int minimum, int maximum);
    // Rejected text changes nothing; accepted text fills the native field.
    void setText(const char* text);
    // The field's current text (unvalidated) into buffer of length bytes,
    // always terminated.
    void getText(char* buffer, int length);
    // The field's whole current text.
    const std::string& getText();
    // False when the text last read held typed characters that Mac Roman
    // text cannot hold (they read as '?').
    bool textIsExact() const { return exact_; }
    // Whether setText would accept text.
    bool isAcceptable(const char* text) const;
    const std::string& text() const { return text_; }
    int getFieldSlot() const { return slot_; }
    bool isFocused() const { return focused_; }
    void setDrawDigiIdle(bool on) { drawDigiIdle_ = on; }

    void setVisible(bool visible) override;
    void draw(CGContextRef ctx, unsigned int height) override;
    int mouseDown(Point* point, bool cmd, bool shift) override;
    int mouseTrack(Point* point, bool cmd, bool shift) override;
    int mouseUp(Point* point, bool cmd, bool shift) override;
    bool idle() override;
    void setFocus(bool on) override;
    int keyDown(EventRef event) override;
    bool isSelectionEmpty() override { return true; }
    void invalidateTip() override {}

private:
    CGRect fieldFrame();

    std::string text_;
    bool exact_ = true;
    int slot_ = -1;
    bool focused_ = false;
    QYXTextEditHandler* handler_;
    bool charRangeOn_ = false;
    signed char low_ = 0;
    signed char high_ = 0;
    bool numericRangeOn_ = false;
    int minimum_ = 0;
    int maximum_ = 0;
    bool drawDigiIdle_ = false;
    char fontName_[31] = "Geneva";
    int fontSize_ = 12;
    int textColour_[3] = {0, 0, 0};
};
