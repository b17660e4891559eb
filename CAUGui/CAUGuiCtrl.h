#pragma once

// Base of every element of the panel: geometry, the tree links (parent,
// children, nested dialog), the list of invalid rectangles, the binding to
// one plug-in parameter with the integer position and the real value, and
// the value text of its tooltip. Each control belongs to one panel manager,
// which routes the mouse to it, sends its value and redraws it.
//
// Ownership: a control owns its children (and, as a list item, its later
// siblings); not its nested dialog, parent or images.

#include "CAUGui/CAAUParameter.h"
#include "CAUGui/CAUGuiItem.h"
#include "CAUGui/eRect.h"

class CAUGuiMan;

class CAUGuiCtrl : public CAUGuiItem {
public:
    // Bound to a parameter: span = row maximum - row minimum.
    CAUGuiCtrl(CAUGuiMan* man, CAAUParameter& param, eRect* rect, CAUGuiResolution res);
    // No parameter, a fixed integer range (resolution 1, span = range).
    CAUGuiCtrl(CAUGuiMan* man, eRect* rect, unsigned int range);
    // No parameter, no range.
    CAUGuiCtrl(CAUGuiMan* man, eRect* rect);
    ~CAUGuiCtrl() override;

    virtual void clip(bool force);
    virtual void setVisible(bool visible);
    virtual void setWindowRef(OpaqueWindowPtr* window);
    virtual void draw(CGContextRef ctx, unsigned int viewHeight);
    // Mouse handlers answer kCAUGuiHandled (0) or kCAUGuiNotHandled (-9874).
    virtual int mouseDown(Point* p, bool command, bool shift);
    virtual int mouseTrack(Point* p, bool command, bool shift);
    virtual int mouseUp(Point* p, bool command, bool shift);
    virtual void mouseRight(Point* p);
    virtual void setDefault();
    // Visits the first child and the next sibling; true when this control or
    // anything visited needs drawing.
    virtual bool idle();
    virtual bool isAUVPattached();
    virtual void embedCAUGuiCtrl();
    virtual void addCtrl(CAUGuiCtrl* child);
    virtual eRect* getBounds(Rect* r);
    virtual eRect* getForeBounds(Rect* r);
    virtual CAUGuiResolution getResolution();
    virtual CAAUParameter& getAUVP();
    virtual float getRange();
    virtual eRect* getBounds();
    virtual eRect* getForeBounds();
    virtual CAUGuiMan* getCAUGuiMan();
    virtual CAUGuiCtrl* getDaddy();
    virtual void setDaddy(CAUGuiCtrl* parent);
    virtual void setOffset(int dx, int dy);
    virtual void setBounds(eRect* r);
    virtual void setForeBounds(eRect* r);
    virtual void setForeBounds(int x, int y, int w, int h);
    virtual void shrinkForeBounds(int left, int top, int right, int bottom);
    virtual void setLastUpdated(int v);
    virtual int getLastUpdated();
    virtual void setTolerance(int t);
    virtual bool mustUpdate();
    virtual bool wantsTracking();
    virtual void invalidate();
    virtual void validate();
    // Records r (panel coordinates) clipped to the bounds, passes it to the
    // overlapped children, the nested dialog and the parent, and asks the
    // native view to redraw it.
    virtual void invalidate(eRect r);
    virtual bool isInvalid();
    virtual eRectList* getInvalidRectList();
    virtual int getInvalidRectCount();
    virtual void setColour(float r, float g, float b, float a);
    virtual void setFont(const char* name);
    virtual void setTextAlign(int align);
    virtual int getCtrlValue();
    virtual int getCtrlMaximum();
    virtual int getCtrlMinimum();
    // A user edit: clamps, converts and sends the value to the plug-in.
    virtual void setCtrlValue(int v);
    // A value from the plug-in or host (parameter units): stored, never sent.
    // A non-finite value is ignored.
    virtual void setCtrlValue(float f);
    virtual void setCtrlMaximum(int m);
    virtual void setCtrlMinimum(int m);
    virtual void renderTip(CGContextRef ctx, unsigned int viewHeight, bool show);
    // Children before their parent, earlier siblings first.
    virtual CAUGuiCtrl* findCtrl(Point* p);
    virtual CAUGuiCtrl* findCtrl(unsigned int parameterId);
    // The value text of the control's metric; the length written.
    virtual int getCtrlText(float value, char* text, int size);
    // Integer position -> parameter value, and back (never from NaN or a zero span).
    virtual float convertValue(int v);
    virtual int convertValue(float f);
    virtual void setPopupChild(CAUGuiCtrl* dialog);
    virtual CAUGuiCtrl* getPopupChild();
    virtual void setFocus(bool focused);
    virtual int keyDown(EventRef event);
    virtual bool isSelectionEmpty();
    virtual void learnMidi();
    virtual void setEnabled(bool enabled);
    virtual bool getEnabled();
    virtual void invalidateTip();

    int getParameterID() const { return parameter_.getParameterID(); }
    // Copies the parameter's name into out, which holds len bytes: at most
    // len - 1 characters, always terminated.
    void GetNameOfLength(char* out, int len, const char* ignored = nullptr) const;
    float getFloatValue() const { return realValue_; }
    int getSending() const { return sending_; }
    void setSending(int sending) { sending_ = sending; }
    bool getOpaque() const { return opaque_; }
    void calcTipRect();
    const eRect& getTipRect() const { return tipRect_; }
    int getMetric() const { return metric_; }
    bool hasParameter() const { return hasParameter_; }
    CAUGuiCtrl* getFirstChild() const { return firstChild_; }
    CAUGuiCtrl* getNextSibling() const { return static_cast<CAUGuiCtrl*>(getNext()); }
    const char* getFontName() const { return fontName_; }

protected:
    // The value as a part of the range, 0..1 (0 for an empty range).
    float valueFraction() const;
    // Sets the position directly, without converting or sending (meters).
    void setRawValue(int v) { value_ = v; }
    void setRealValueOnly(float f) { realValue_ = f; }

private:
    void initDefaults(CAUGuiMan* man, eRect* rect);

    eRectList invalidRects_;
    eRect tipRect_;
    int sending_ = 0;
    bool enabled_ = true;
    CAUGuiMan* manager_ = nullptr;
    CAAUParameter parameter_;
    CAUGuiCtrl* parent_ = nullptr;
    CAUGuiCtrl* popupChild_ = nullptr;
    CAUGuiCtrl* firstChild_ = nullptr;
    CAUGuiResolution resolution_ = 0;
    float span_ = 0;
    int metric_ = -1;
    bool hasParameter_ = false;
    bool opaque_ = true;
    bool invalid_ = false;
    int value_ = 0;
    int maximum_ = 0;
    int minimum_ = 0;
    float realValue_ = 0;
    eRect bounds_;
    eRect foreBounds_;
    int lastUpdated_ = 0;
    int tolerance_ = 1;
    bool wantsTracking_ = true;
    float colour_[4] = {0, 0, 0, 1};
    float fontSize_ = 11;
    int textAlign_ = 1;
    char fontName_[32] = "Monaco";
};
