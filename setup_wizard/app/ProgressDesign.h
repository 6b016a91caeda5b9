#pragma once
// Shared look of the two progress windows: right-aligned captions, hidden status labels that
// start as "OK", a busy wheel, the OK button and a log list below the lower edge.
#include "fw/controls.h"
#include "fw/window.h"

#include <functional>
#include <string>

namespace wizard::progress {

constexpr fw::Color kBackground = 0xCCCCCC;

// Width and height of a row's caption and of its status label.
constexpr int kCaptionWidth = 117;
constexpr int kStatusWidth = 80;
constexpr int kRowHeight = 20;

// Fixed size, no close/minimise/maximise button, grey background, texts fitted to their
// controls, placed over the wizard window when shown.
void StyleWindow(fw::Window &w);

// A row's caption: the text, right-aligned.
void StyleCaption(fw::StaticText &t, const std::string &text);
// A row's status label: "OK" in black, hidden until its step has run.
void StyleStatus(fw::StaticText &t);

// The busy wheel hidden, the OK button captioned "OK" and running okAction. The window has no
// close button and goes away through its OK button only: a close request from the window
// manager (Alt+F4, the taskbar) is refused.
void StyleFooter(fw::Window &w, fw::ProgressWheel &wheel, fw::BevelButton &ok, std::function<void()> okAction);

} // namespace wizard::progress
