#pragma once

// A patch-cord jack of the panel. Each jack draws the cords it owns, lets the
// user plug, pull off and carry cords with the mouse, sends the resulting
// cord values and follows cord values from the host.
//
// The plug-in knows a cord only as the value of the receiving jack's
// parameter: the registration number of the jack that feeds it (0: none).
// So the jack registered n-th must carry parameter id 89 + n wherever it can
// feed another jack; the panel registers its jacks in cord-table order.
//
// Jack kinds: 1 input (one cord, receives), 2 output (any number of cords,
// never receives through the mouse), 3 bidirectional (one cord).

#include "CAUGui/CAUGuiCtrl.h"
#include "CAUGui/CAUGuiGraphic.h"
#include "CAUGui/CAUGuiHooks.h"

class Sorvelin_Cable;

// One link in a jack's list: the jack at the other end.
struct Sorvelin_Cable_List {
    Sorvelin_Cable_List* next = nullptr;
    Sorvelin_Cable* cable = nullptr;
    long id = 0;
    eRect rect;  // that jack's end rectangle when the node was made or last carried
};

class Sorvelin_Cable : public CAUGuiCtrl, public CAUGuiCableJack {
public:
    enum { kInput = 1, kOutput = 2, kBidirectional = 3 };
    static constexpr int kEndSize = 14;  // the loose end follows the pointer as a 14 x 14 square
    static constexpr int kCoverMargin = 7;

    // Registers itself with the manager; a jack beyond the registry's room
    // gets index 0 and never takes a cord.
    Sorvelin_Cable(CAUGuiMan* manager, CAAUParameter& parameter, eRect* rect,
                   CAUGuiResolution resolution, CAUGuiGraphic* cableEndImage,
                   CAUGuiGraphic* plugImage, long id, int type);
    ~Sorvelin_Cable() override;

    void draw(CGContextRef context, unsigned int height) override;
    int mouseDown(Point* p, bool command, bool shift) override;
    int mouseTrack(Point* p, bool command, bool shift) override;
    int mouseUp(Point* p, bool command, bool shift) override;
    // A cord value from the host: n / 1000 (or n itself) names the source jack.
    using CAUGuiCtrl::setCtrlValue;
    void setCtrlValue(float value) override;
    // Keeps the cord areas with the jack when the panel moves it into place.
    void setOffset(int dx, int dy) override;

    // Links this jack to partner; null unplugs every cord of this jack.
    int hookup(Sorvelin_Cable* partner);
    void renderCable(CGContextRef context, unsigned int height, eRect from, eRect to);
    eRect determineCableRect(eRect other);
    Sorvelin_Cable_List* copyList(Sorvelin_Cable_List* list);
    void deleteList(Sorvelin_Cable_List* list);
    bool isItConnected(Sorvelin_Cable* other);
    void addToConnected(Sorvelin_Cable* other);
    void removeFromConnected(Sorvelin_Cable* other);

    int getType() const { return type; }
    long getId() override { return id; }
    int getIndex() const { return index; }
    void setFloatValue(float value) { setRealValueOnly(value); }

    // State, for the panel's tests and tools.
    Sorvelin_Cable_List* getConnected() const { return connected; }
    Sorvelin_Cable_List* getDragList() const { return dragList; }
    int connectionCount() const;
    bool isTracking() const { return tracking; }
    const eRect& getEndRect() const { return endRect; }
    const eRect& getCoverRect() const { return coverRect; }

private:
    void unplugAll();
    // Host values: shows exactly the cords the jacks' values name.
    void followCordParameters();
    Sorvelin_Cable* jackNumbered(long number);
    void coverCords();
    void followPointer(Point* p);
    void sendValue(Sorvelin_Cable* jack, int value);

    eRect coverRect;
    eRect endRect;
    Sorvelin_Cable_List* connected = nullptr;
    Sorvelin_Cable_List* dragList = nullptr;
    CAUGuiGraphic* cableEndImage = nullptr;
    CAUGuiGraphic* plugImage = nullptr;
    eRect cableRect;
    float droop = 60.0f;
    bool tracking = false;
    long id = 0;
    int type = 0;
    int index = 0;
};
