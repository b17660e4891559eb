#include "CAUGui/CAUGuiItem.h"

CAUGuiItem::~CAUGuiItem()
{
    // Unlink before deleting, one item at a time, so a long chain does not
    // recurse once per item.
    CAUGuiItem* item = next_;
    next_ = nullptr;
    while (item) {
        CAUGuiItem* after = item->next_;
        item->next_ = nullptr;
        delete item;
        item = after;
    }
}

void CAUGuiItem::append(CAUGuiItem* item)
{
    CAUGuiItem* last = this;
    while (last->next_)
        last = last->next_;
    last->next_ = item;
    item->prev_ = last;
}

CAUGuiItem* CAUGuiItem::getByID(unsigned int id)
{
    for (CAUGuiItem* item = this; item; item = item->next_)
        if (item->id_ == id)
            return item;
    return nullptr;
}
