#pragma once
// Shared look of the two progress windows: right-aligned captions, hidden status labels that
// start as "OK", a busy wheel, the OK button and a log list below the lower edge.
#include "fw/controls.h"
#include "fw/window.h"

#include <memory>
#include <string>
#include <vector>

namespace wizard::progress {

constexpr fw::Color kBackground = 0xCCCCCC;

// Fixed size, no close/minimise/maximise button, grey background, texts fitted to their
// controls, placed over the wizard window when shown.
void StyleWindow(fw::Window &w);

fw::StaticText *Caption(fw::Window &w, std::vector<std::unique_ptr<fw::Control>> &owned, const std::string &name,
                        const std::string &text, int left, int top);
fw::StaticText *Status(fw::Window &w, std::vector<std::unique_ptr<fw::Control>> &owned, const std::string &name,
                       int left, int top);

template <class C>
C *Add(fw::Window &w, std::vector<std::unique_ptr<fw::Control>> &owned, const std::string &name, int left, int top,
       int width, int height)
{
    auto c = std::make_unique<C>(&w);
    c->Name = name;
    c->SetBounds(left, top, width, height);
    C *raw = c.get();
    w.Register(raw);
    owned.push_back(std::move(c));
    return raw;
}

} // namespace wizard::progress
