#pragma once

// List node of every control and image: a four-character type, a numeric id
// and the links of the chain it belongs to. A chain is owned through next:
// destroying an item destroys every item after it.

#include "CAUGui/CAUGuiTypes.h"

class CAUGuiItem {
public:
    CAUGuiItem() = default;
    virtual ~CAUGuiItem();
    CAUGuiItem(const CAUGuiItem&) = delete;
    CAUGuiItem& operator=(const CAUGuiItem&) = delete;

    void setType(CAUGuiType type) { type_ = type; }
    CAUGuiType getType() const { return type_; }
    void setID(unsigned int id) { id_ = id; }
    unsigned int getID() const { return id_; }
    CAUGuiItem* getNext() const { return next_; }
    CAUGuiItem* getPrev() const { return prev_; }
    void setPrev(CAUGuiItem* prev) { prev_ = prev; }

    // Appends item at the end of the chain that starts here.
    void append(CAUGuiItem* item);
    // This item or a later one with that id; never an earlier one.
    CAUGuiItem* getByID(unsigned int id);

private:
    CAUGuiType type_ = 0;
    unsigned int id_ = 0;
    CAUGuiItem* prev_ = nullptr;
    CAUGuiItem* next_ = nullptr;
};
