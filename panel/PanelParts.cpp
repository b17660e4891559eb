#include "panel/PanelParts.h"

#include "CAUGui/CAUGuiHooks.h"
#include "CAUGui/CAUGuiMan.h"

namespace {

// Placeholder jack until the cord controls join: it holds the jack's value
// and registers like a jack, drawing nothing over the printed socket.
class PlaceholderJack : public CAUGuiCtrl, public CAUGuiCableJack {
public:
    PlaceholderJack(CAUGuiMan* manager, CAAUParameter& parameter, eRect* rect, CAUGuiResolution resolution,
                    long id)
        : CAUGuiCtrl(manager, parameter, rect, resolution), id_(id)
    {
        setType(kCAUGuiSliderType);
        manager->registerCable(this);
    }
    long getId() override { return id_; }
    void draw(CGContextRef, unsigned int) override {}

private:
    long id_;
};

class PlaceholderControl : public CAUGuiCtrl {
public:
    using CAUGuiCtrl::CAUGuiCtrl;
    void draw(CGContextRef, unsigned int) override {}
};

}  // namespace

CAUGuiCtrl* makeJack(CAUGuiMan* manager, CAAUParameter& parameter, eRect* rect, CAUGuiResolution resolution,
                     CAUGuiGraphic*, CAUGuiGraphic*, long id, int)
{
    return new PlaceholderJack(manager, parameter, rect, resolution, id);
}

CAUGuiCtrl* makeKeyboard(CAUGuiMan* manager, eRect* rect, const std::int32_t*, int, int)
{
    return new PlaceholderControl(manager, rect);
}

CAUGuiCtrl* makePatchMenu(CAUGuiMan* manager, eRect* rect, QYXUKTMk7PatchLibrary*, int kind)
{
    auto* menu = new PlaceholderControl(manager, rect);
    manager->SetMenu(menu, kind);
    return menu;
}

CAUGuiCtrl* makeVoicesMenu(CAUGuiMan* manager, CAAUParameter& parameter, eRect* rect)
{
    return new PlaceholderControl(manager, parameter, rect, 1);
}
