#include "MenuBar1.h"

#include "fw/application.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace backup {
namespace {

// The edit items act on the text field that has the focus, as the framework's text fields
// handle them by themselves.
template <class Fn> bool onFocusedText(Fn &&fn)
{
    QWidget *w = QApplication::focusWidget();
    if (auto *line = qobject_cast<QLineEdit *>(w)) {
        fn(line);
        return true;
    }
    if (auto *text = qobject_cast<QTextEdit *>(w)) {
        fn(text);
        return true;
    }
    if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) {
        fn(plain);
        return true;
    }
    return false;
}

struct Undo
{
    void operator()(QLineEdit *e) const { e->undo(); }
    void operator()(QTextEdit *e) const { e->undo(); }
    void operator()(QPlainTextEdit *e) const { e->undo(); }
};
struct Cut
{
    void operator()(QLineEdit *e) const { e->cut(); }
    void operator()(QTextEdit *e) const { e->cut(); }
    void operator()(QPlainTextEdit *e) const { e->cut(); }
};
struct Copy
{
    void operator()(QLineEdit *e) const { e->copy(); }
    void operator()(QTextEdit *e) const { e->copy(); }
    void operator()(QPlainTextEdit *e) const { e->copy(); }
};
struct Paste
{
    void operator()(QLineEdit *e) const { e->paste(); }
    void operator()(QTextEdit *e) const { e->paste(); }
    void operator()(QPlainTextEdit *e) const { e->paste(); }
};
struct Clear
{
    void operator()(QLineEdit *e) const { e->del(); }
    void operator()(QTextEdit *e) const { e->textCursor().removeSelectedText(); }
    void operator()(QPlainTextEdit *e) const { e->textCursor().removeSelectedText(); }
};
struct SelectAll
{
    void operator()(QLineEdit *e) const { e->selectAll(); }
    void operator()(QTextEdit *e) const { e->selectAll(); }
    void operator()(QPlainTextEdit *e) const { e->selectAll(); }
};

std::unique_ptr<fw::MenuBar> build()
{
    auto bar = std::make_unique<fw::MenuBar>();
    auto file = bar->AddMenu("&File");
    auto quit = file->Add("Quit", "Cmd+Q");
    quit->Action = [] {
        if (fw::App() != nullptr)
            fw::App()->Quit(0);
        return true;
    };

    auto edit = bar->AddMenu("&Edit");
    edit->Add("&Undo", "Cmd+Z")->Action = [] { return onFocusedText(Undo{}); };
    edit->Add("-");
    edit->Add("Cu&t", "Cmd+X")->Action = [] { return onFocusedText(Cut{}); };
    edit->Add("&Copy", "Cmd+C")->Action = [] { return onFocusedText(Copy{}); };
    edit->Add("&Paste", "Cmd+V")->Action = [] { return onFocusedText(Paste{}); };
    edit->Add("&Delete")->Action = [] { return onFocusedText(Clear{}); };
    edit->Add("-");
    edit->Add("Select &All", "Cmd+A")->Action = [] { return onFocusedText(SelectAll{}); };
    for (auto &menu : bar->Menus) {
        menu->AutoEnable = true;
        for (auto &item : menu->Children)
            item->AutoEnable = true;
    }
    return bar;
}

} // namespace

fw::MenuBar &MenuBar1()
{
    static std::unique_ptr<fw::MenuBar> bar = build();
    return *bar;
}

} // namespace backup
