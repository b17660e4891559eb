#pragma once

#include <vector>

class QYXTextList;

// Told of every press on a text list, with a copy of its selection in the
// order the rows were selected (possibly empty).
class QYXListHandler {
public:
    virtual void listClickUpdate(QYXTextList*, std::vector<int> /*selection*/) {}

protected:
    ~QYXListHandler() = default;
};
