#include "panel/Sorvelin_Cable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "CAUGui/CAUGuiMan.h"
#include "CAUGui/CAUGuiPluginLink.h"
#include "CAUGui/CAUGuiMath.h"

namespace {

constexpr int kLastJack = 89;  // registration numbers 1..89 name jacks
constexpr int kCordParameterBase = 89;

eRect grown(eRect r, int by)
{
    r.grow(by, by, by, by);
    return r;
}

struct CordStroke {
    double width;
    double grey;  // above 1 draws as white
    double alpha;
    int ox;
    int oy;
};

// Body, then the two edges 2 pixels to either side along the diagonal.
constexpr CordStroke kCordStrokes[] = {
    {6, 4.0, 1, 6, 6},
    {3, 0.6, 1, 4, 8},
    {3, 0.8, 1, 8, 4},
};

}  // namespace

Sorvelin_Cable::Sorvelin_Cable(CAUGuiMan* manager, CAAUParameter& parameter, eRect* rect,
                               CAUGuiResolution resolution, CAUGuiGraphic* cableEndImage,
                               CAUGuiGraphic* plugImage, long id, int type)
    : CAUGuiCtrl(manager, parameter, rect, resolution),
      cableEndImage(cableEndImage),
      plugImage(plugImage),
      id(id),
      type(type)
{
    eRect r = *rect;
    CAUGuiGraphic* sizing = plugImage ? plugImage : cableEndImage;
    if (r.width == 0 && sizing) {
        r.width = int(sizing->getWidth());
        setBounds(&r);
    }
    if (r.height == 0 && sizing) {
        r.height = int(sizing->getHeight());
        setBounds(&r);
    }
    setForeBounds(&r);
    setType(kCAUGuiSliderType);
    setTolerance(int(resolution));
    coverRect = r;
    endRect = r;
    index = manager->registerCable(this) + 1;
    setFloatValue(0);
}

Sorvelin_Cable::~Sorvelin_Cable()
{
    deleteList(connected);
    deleteList(dragList);
    connected = nullptr;
    dragList = nullptr;
    cableEndImage = nullptr;
    plugImage = nullptr;
}

void Sorvelin_Cable::setOffset(int dx, int dy)
{
    CAUGuiCtrl::setOffset(dx, dy);
    coverRect.offset(dx, dy);
    endRect.offset(dx, dy);
    cableRect.offset(dx, dy);
}

// --- Lists ---

Sorvelin_Cable_List* Sorvelin_Cable::copyList(Sorvelin_Cable_List* list)
{
    Sorvelin_Cable_List* copy = nullptr;
    for (Sorvelin_Cable_List* node = list; node; node = node->next) {
        auto* made = new Sorvelin_Cable_List;
        made->cable = node->cable;
        made->id = node->cable ? node->cable->id : 0;
        if (node->cable)
            made->rect = node->cable->endRect;
        made->next = copy;
        copy = made;
    }
    return copy;
}

void Sorvelin_Cable::deleteList(Sorvelin_Cable_List* list)
{
    while (list) {
        Sorvelin_Cable_List* next = list->next;
        delete list;
        list = next;
    }
}

bool Sorvelin_Cable::isItConnected(Sorvelin_Cable* other)
{
    if (!other)
        return false;
    for (Sorvelin_Cable_List* node = connected; node; node = node->next)
        if (node->cable && node->cable->id == other->id)
            return true;
    return false;
}

void Sorvelin_Cable::addToConnected(Sorvelin_Cable* other)
{
    if (!other || isItConnected(other))
        return;
    auto* node = new Sorvelin_Cable_List;
    node->cable = other;
    node->id = other->id;
    node->rect = other->endRect;
    node->next = connected;
    connected = node;
}

void Sorvelin_Cable::removeFromConnected(Sorvelin_Cable* other)
{
    if (!other)
        return;
    for (Sorvelin_Cable_List** link = &connected; *link; link = &(*link)->next) {
        if ((*link)->cable && (*link)->cable->id == other->id) {
            Sorvelin_Cable_List* gone = *link;
            *link = gone->next;
            delete gone;
            return;
        }
    }
}

int Sorvelin_Cable::connectionCount() const
{
    int n = 0;
    for (Sorvelin_Cable_List* node = connected; node; node = node->next)
        ++n;
    return n;
}

// --- Linking ---

void Sorvelin_Cable::sendValue(Sorvelin_Cable* jack, int value)
{
    jack->setFloatValue(float(value));
    getCAUGuiMan()->sendParameterToEngine(jack, float(value));
}

void Sorvelin_Cable::unplugAll()
{
    Sorvelin_Cable_List* node = connected;
    connected = nullptr;
    while (node) {
        Sorvelin_Cable* other = node->cable;
        if (other) {
            other->removeFromConnected(this);
            other->invalidate(other->coverRect);
            other->coverCords();
            // Only a jack this one feeds loses its value. The jack feeding
            // this one keeps its own: a 0 there would also remove its other
            // cords in the engine (an insert output drops every cord it
            // feeds, a multiple its own source) while the panel still
            // showed them. Between two bidirectional jacks the engine runs
            // the signal the other way, so both ends say unplugged.
            if (std::lround(other->getFloatValue()) == index ||
                (type == kBidirectional && other->type == kBidirectional))
                sendValue(other, 0);
        }
        Sorvelin_Cable_List* next = node->next;
        delete node;
        node = next;
    }
    invalidate(coverRect);
    sendValue(this, 0);
    setForeBounds(getBounds());
}

int Sorvelin_Cable::hookup(Sorvelin_Cable* partner)
{
    if (partner == this || (partner && isItConnected(partner)))
        return 0;
    if (!partner) {
        unplugAll();
        return 1;
    }
    // A jack the registry had no room for has no number to send.
    if (index == 0 || partner->index == 0)
        return 0;
    if (partner->type != kOutput)
        partner->hookup(nullptr);  // an input or bidirectional jack keeps one cord
    // So does this one when it is an input: a cord the host gave it while
    // the mouse carried it would otherwise stay drawn beside the new one.
    if (type == kInput && connected)
        unplugAll();

    endRect = *partner->getBounds();
    partner->endRect = *getBounds();
    addToConnected(partner);
    partner->addToConnected(this);
    if (partner->type == kOutput || type == kInput)
        sendValue(this, partner->index);
    else
        sendValue(partner, index);
    invalidate(coverRect);
    coverCords();
    partner->coverCords();
    return 1;
}

eRect Sorvelin_Cable::determineCableRect(eRect other)
{
    eRect r = *getBounds();
    r.eunion(&other);
    const int d = std::abs(getBounds()->y - (other.y + 7));
    const float x = float(d) / 360.0f;
    const float square = float((double(x) - 1.5) * (double(x) - 1.5));
    const float sag = float((double(x) * x - square) * -60.0 + 20.0);  // = 155 - d / 2
    if (sag > 41)
        r.height = caugui_trunc(double(r.height) + sag);
    else
        r.height += 40;
    return r;
}

// --- Host values ---

Sorvelin_Cable* Sorvelin_Cable::jackNumbered(long number)
{
    if (number < 1 || number > kLastJack)
        return nullptr;
    // The parameter of the number-th registered jack, in the plug-in's ids.
    CAUGuiPluginLink* link = getCAUGuiMan()->getPluginLink();
    const int vstId = int(number) + kCordParameterBase;
    const int id = link ? link->panelParameterId(vstId) : vstId;
    return dynamic_cast<Sorvelin_Cable*>(getCAUGuiMan()->findCtrl(unsigned(id)));
}

void Sorvelin_Cable::coverCords()
{
    // The toolkit redraws a control when an invalid area meets its fore
    // bounds, so they cover every cord the jack draws or ends.
    eRect fore = *getBounds();
    for (Sorvelin_Cable_List* node = connected; node; node = node->next) {
        const eRect cord = determineCableRect(*node->cable->getBounds());
        fore.eunion(&cord);
    }
    setForeBounds(&fore);
    coverRect = grown(fore, kCoverMargin);
}

void Sorvelin_Cable::setCtrlValue(float value)
{
    if (!std::isfinite(value))
        return;
    // A normalised value is scaled as the instrument scales it (n / 1000
    // comes back as n exactly, rounded to single precision) and names the
    // jack it truncates to: a value between two jacks plays the lower one,
    // and rounding would draw the cord to the jack above.
    const double scaled = value < 1.0f ? double(float(double(value) * 1000.0)) : double(value);
    const long source = scaled > 0 && scaled < 1e6 ? long(scaled) : 0;
    setFloatValue(float(source));
    followCordParameters();
}

void Sorvelin_Cable::followCordParameters()
{
    // The instrument keeps one cord per receiving jack: the one its value
    // names. This jack's cords are that one and those of every jack whose
    // value names this jack, so a multiple fed by one jack and feeding
    // another shows both. The other jacks' cords stay as they are.
    Sorvelin_Cable* byNumber[kLastJack + 1] = {};
    long own = 0;
    for (int n = 1; n <= kLastJack; ++n) {
        byNumber[n] = jackNumbered(n);
        if (byNumber[n] == this)
            own = n;
    }
    std::vector<Sorvelin_Cable*> wanted;
    const long named = std::lround(getFloatValue());
    Sorvelin_Cable* source = named >= 1 && named <= kLastJack ? byNumber[named] : nullptr;
    if (source && source != this)
        wanted.push_back(source);
    for (int n = 1; n <= kLastJack && own != 0; ++n) {
        Sorvelin_Cable* other = byNumber[n];
        if (other && other != this && other != source && std::lround(other->getFloatValue()) == own)
            wanted.push_back(other);
    }
    const auto isWanted = [&](Sorvelin_Cable* jack) {
        return std::find(wanted.begin(), wanted.end(), jack) != wanted.end();
    };

    std::vector<Sorvelin_Cable*> touched;
    invalidate(*getForeBounds());
    for (Sorvelin_Cable_List* node = connected; node;) {
        Sorvelin_Cable* other = node->cable;
        node = node->next;
        if (other && !isWanted(other)) {
            other->invalidate(*other->getForeBounds());
            other->removeFromConnected(this);
            removeFromConnected(other);
            touched.push_back(other);
        }
    }
    for (Sorvelin_Cable* other : wanted) {
        if (isItConnected(other))
            continue;
        addToConnected(other);
        other->addToConnected(this);
        endRect = *other->getBounds();
        other->endRect = *getBounds();
        touched.push_back(other);
    }
    coverCords();
    invalidate(*getForeBounds());
    for (Sorvelin_Cable* other : touched) {
        other->coverCords();
        other->invalidate(*other->getForeBounds());
    }
}

// --- Mouse ---

void Sorvelin_Cable::followPointer(Point* p)
{
    endRect.set(p->h - kEndSize / 2, p->v - kEndSize / 2, kEndSize, kEndSize);
    cableRect = determineCableRect(endRect);
    if (tracking) {
        eRect area = cableRect;
        area.eunion(&coverRect);
        invalidate(grown(area, kCoverMargin));
    }
    coverRect = grown(cableRect, kCoverMargin);
    // A carried output keeps its other cords: they stay in its fore bounds,
    // or a redraw of the panel under them would wipe them.
    eRect fore = coverRect;
    for (Sorvelin_Cable_List* node = connected; node; node = node->next) {
        const eRect cord = determineCableRect(*node->cable->getBounds());
        fore.eunion(&cord);
    }
    setForeBounds(&fore);
}

int Sorvelin_Cable::mouseDown(Point* p, bool command, bool shift)
{
    if (!p)
        return kCAUGuiHandled;
    tracking = true;
    if (connected) {
        // Pull every cord off this jack and carry their loose ends.
        deleteList(dragList);
        dragList = copyList(connected);
        hookup(nullptr);
        for (Sorvelin_Cable_List* node = dragList; node; node = node->next) {
            node->cable->mouseTrack(p, command, shift);
            node->rect = node->cable->endRect;
        }
    } else {
        followPointer(p);
    }
    return kCAUGuiHandled;
}

int Sorvelin_Cable::mouseTrack(Point* p, bool command, bool shift)
{
    if (!p)
        return kCAUGuiHandled;
    if (dragList && tracking) {
        eRect area = *getBounds();
        for (Sorvelin_Cable_List* node = dragList; node; node = node->next) {
            Sorvelin_Cable* carried = node->cable;
            area.eunion(&carried->coverRect);
            carried->mouseTrack(p, command, shift);
            node->rect = carried->endRect;
            area.eunion(&carried->coverRect);
        }
        setForeBounds(&area);
        invalidate(area);
    } else {
        followPointer(p);
    }
    return kCAUGuiHandled;
}

int Sorvelin_Cable::mouseUp(Point* p, bool command, bool shift)
{
    if (!p) {
        tracking = false;
        return kCAUGuiHandled;
    }
    auto* target = dynamic_cast<Sorvelin_Cable*>(getCAUGuiMan()->findCable(p));
    if (dragList && tracking) {
        eRect area = *getBounds();
        for (Sorvelin_Cable_List* node = dragList; node; node = node->next) {
            Sorvelin_Cable* carried = node->cable;
            area.eunion(&carried->coverRect);
            if (target)
                carried->mouseUp(p, command, shift);
            if (carried->connected)
                carried->coverCords();  // its other cords, without the loose one
            else
                carried->setForeBounds(carried->getBounds());
        }
        invalidate(area);
        deleteList(dragList);
        dragList = nullptr;
        // Cords dropped back on this jack are its own again.
        if (connected)
            coverCords();
        else
            setForeBounds(getBounds());
    } else {
        if (target && (type | target->type) == kBidirectional)
            hookup(target);
        if (tracking)
            invalidate(coverRect);
        if (!connected)
            setForeBounds(getBounds());
    }
    tracking = false;
    return kCAUGuiHandled;
}

// --- Drawing ---

void Sorvelin_Cable::renderCable(CGContextRef context, unsigned int height, eRect from, eRect to)
{
    const double H = height;
    const float dx = float(from.x - to.x);
    const float dy = float(from.y - to.y);
    float c = float(double(dy) / (double(droop) * 6));
    c = c - 1.5f;
    const float e = c + 3.0f;
    const float c2 = c * c;
    CGContextSetLineCap(context, kCGLineCapRound);
    for (const CordStroke& s : kCordStrokes) {
        CGContextSetLineWidth(context, s.width);
        CGContextSetGrayStrokeColor(context, s.grey, s.alpha);
        CGContextBeginPath(context);
        CGContextMoveToPoint(context, from.x + s.ox, (H - from.y) - s.oy);
        for (float t = c; t < e; t = float(double(t) + 0.1)) {
            const double X = from.x - double((t - c) / (e - c)) * dx + s.ox;
            const double Y = double((t * t - c2) * droop) + (H - from.y) - s.oy;
            CGContextAddLineToPoint(context, X, Y);
        }
        CGContextAddLineToPoint(context, to.x + s.ox, (H - to.y) - s.oy);
        CGContextStrokePath(context);
    }
}

void Sorvelin_Cable::draw(CGContextRef context, unsigned int height)
{
    Sorvelin_Cable_List* list = tracking ? dragList : connected;
    if (list) {
        CGContextSaveGState(context);
        CGContextSetShouldAntialias(context, true);
        for (Sorvelin_Cable_List* node = list; node; node = node->next) {
            if (!cableEndImage)
                break;
            cableEndImage->draw(context, height, node->cable->getBounds(), 0);
            if (tracking)
                cableEndImage->draw(context, height, &node->cable->endRect, 0);
        }
        for (Sorvelin_Cable_List* node = list; node; node = node->next) {
            // A cord to an output is drawn once, by the output.
            if (node->cable->type == kOutput && !tracking)
                continue;
            const eRect& far = tracking ? node->cable->endRect : *getBounds();
            renderCable(context, height, *node->cable->getBounds(), far);
        }
        CGContextRestoreGState(context);
    } else if (tracking) {
        if (cableEndImage) {
            cableEndImage->draw(context, height, getBounds(), 0);
            cableEndImage->draw(context, height, &endRect, 0);
        }
        CGContextSaveGState(context);
        renderCable(context, height, *getBounds(), endRect);
        CGContextRestoreGState(context);
    }
}
