#pragma once

// A native view without a window system: the panel draws into a 1010 x 623
// offscreen bitmap, redraw requests are collected in a damage list, popup
// menus answer with scripted choices and text fields hold what the test
// types. The timer is whoever calls timerTick().

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/cocoa/NativeHostView.h"

class HeadlessHostView : public NativeHostView {
public:
    explicit HeadlessHostView(int width = kPanelViewWidth, int height = kPanelViewHeight);
    ~HeadlessHostView() override;

    CGContextRef context() { return context_; }

    // Redraw requests since the last clear, in view coordinates (y up).
    const std::vector<CGRect>& damage() const { return damage_; }
    void clearDamage() { damage_.clear(); }
    // True when panel pixel (h, v) (v from the top) lies in a damaged rectangle.
    bool isDamaged(int h, int v) const;

    // Each popup takes the next scripted choice; -1, or none left, closes the
    // menu without a choice.
    void scriptMenuChoice(int index) { scriptedChoices_.push_back(index); }
    int menusShown() const { return menusShown_; }
    int lastShownMenu() const { return lastShownMenu_; }

    // File panels take the next scripted answer: a path (raw bytes), or none
    // for Cancel; with nothing scripted they are cancelled.
    void scriptFilePanelAnswer(std::optional<std::string> path) { scriptedPaths_.push_back(std::move(path)); }
    // Alerts take the next scripted answer (true = OK); with nothing scripted
    // a question is cancelled and a notice is acknowledged.
    void scriptAlertAnswer(bool ok) { scriptedAlerts_.push_back(ok); }
    struct ShownAlert {
        bool withCancel;
        std::string message, detail;
    };
    const std::vector<ShownAlert>& alertsShown() const { return alertsShown_; }
    // Save panels (true) and open panels (false) in the order shown.
    const std::vector<bool>& filePanelsShown() const { return filePanelsShown_; }

    int runFilePanel(bool save, std::string& path) override;
    bool runAlert(bool withCancel, const std::string& message, const std::string& detail) override;

    // Mouse helpers in panel coordinates (h from the left, v from the top).
    void pressAt(int h, int v, UInt32 modifiers = 0);
    void dragTo(int h, int v, UInt32 modifiers = 0);
    void releaseAt(int h, int v, UInt32 modifiers = 0);
    void moveTo(int h, int v, UInt32 modifiers = 0);
    void clickAt(int h, int v, UInt32 modifiers = 0);

    // Pixel at panel (h, v) as 0xAARRGGBB (premultiplied).
    std::uint32_t pixel(int h, int v);
    bool writePNG(const std::string& path);

protected:
    CGContextRef drawingContext() override { return context_; }
    void requestRedraw(const CGRect& r) override { damage_.push_back(r); }
    int runPopupMenu(int slot) override;

private:
    CGContextRef context_;
    std::vector<CGRect> damage_;
    std::deque<int> scriptedChoices_;
    std::deque<std::optional<std::string>> scriptedPaths_;
    std::deque<bool> scriptedAlerts_;
    std::vector<ShownAlert> alertsShown_;
    std::vector<bool> filePanelsShown_;
    int menusShown_ = 0;
    int lastShownMenu_ = -1;
};
