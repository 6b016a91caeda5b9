/*
 * Walks the design rows in order, giving each row's control its name and bounds.
 */
#include "fw/design.h"

namespace fw {

void ApplyDesign(const std::vector<DesignRow> &rows)
{
    for (const DesignRow &r : rows) {
        r.control.Name = r.name;
        r.control.SetBounds(r.left, r.top, r.width, r.height);
    }
}

} // namespace fw
