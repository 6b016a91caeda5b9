#pragma once
// Building a window from its design: every control is a typed member of its window class, and
// one table names each member and places it. Nothing is looked up by name afterwards, so a
// misspelt control is a compile error, never a null pointer at run time.
#include "fw/window.h"

#include <vector>

namespace fw {

// One row of a design table: a control, its name and its place in its window's coordinates.
struct DesignRow
{
    Control &control;
    const char *name;
    int left, top, width, height;
};

// Names and places every control of the table, in table order.
void ApplyDesign(const std::vector<DesignRow> &rows);

} // namespace fw
