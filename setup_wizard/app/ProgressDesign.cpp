#include "ProgressDesign.h"

#include "Main.h"

#include <QPalette>
#include <QWidget>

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

fw::StaticText *Caption(fw::Window &w, std::vector<std::unique_ptr<fw::Control>> &owned, const std::string &name,
                        const std::string &text, int left, int top)
{
    auto *t = Add<fw::StaticText>(w, owned, name, left, top, 117, 20);
    t->SetText(text);
    t->SetTextAlign(fw::StaticText::AlignRight);
    return t;
}

fw::StaticText *Status(fw::Window &w, std::vector<std::unique_ptr<fw::Control>> &owned, const std::string &name,
                       int left, int top)
{
    auto *t = Add<fw::StaticText>(w, owned, name, left, top, 80, 20);
    t->SetText("OK");
    t->SetTextAlign(fw::StaticText::AlignLeft);
    t->SetTextColor(0x000000);
    t->SetVisible(false);
    return t;
}

} // namespace wizard::progress
