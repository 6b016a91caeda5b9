#include "ProgressDesign.h"

#include "Main.h"

#include <QPalette>
#include <QWidget>

#include <utility>

namespace wizard::progress {

void StyleWindow(fw::Window &w)
{
    if (QWidget *q = w.Widget()) {
        q->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        q->setFixedSize(w.Width(), w.Height());
        QPalette pal = q->palette();
        pal.setColor(QPalette::Window, QColor::fromRgb(kBackground));
        q->setPalette(pal);
        q->setAutoFillBackground(true);
    }
    w.SetFitTexts(true);
    // Over the wizard window where it stands when this window is shown; the first settings
    // window is created while the wizard window opens, before that one is on the screen.
    w.PlaceOver([]() -> fw::Window * { return Main::Peek(); });
}

void StyleCaption(fw::StaticText &t, const std::string &text)
{
    t.SetText(text);
    t.SetTextAlign(fw::StaticText::AlignRight);
}

void StyleStatus(fw::StaticText &t)
{
    t.SetText("OK");
    t.SetTextAlign(fw::StaticText::AlignLeft);
    t.SetTextColor(0x000000);
    t.SetVisible(false);
}

void StyleFooter(fw::Window &w, fw::ProgressWheel &wheel, fw::BevelButton &ok, std::function<void()> okAction)
{
    wheel.SetVisible(false);
    ok.SetCaption("OK");
    ok.Action = std::move(okAction);
    w.CancelClose = [] { return true; };
}

} // namespace wizard::progress
