// Menu bars: menus and items with shortcuts, the quit item and the standard edit items.
#include "fw/application.h"
#include "fw/controls.h"
#include "widgets_private.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

namespace fw {

using detail::Q;

// Neither constructor argument is checked: an item whose text is "-" becomes a separator in Fill,
// and an empty shortcut means no key.
MenuItem::MenuItem(const std::string &text, const std::string &shortcut) : Text{text}, Shortcut{shortcut} {}

// Appends a child and returns it, so the caller can set its StandardRole or Action on the item the
// menu will show; an item with children becomes a submenu in Fill.
std::shared_ptr<MenuItem> MenuItem::Add(const std::string &text, const std::string &shortcut)
{
    Children.push_back(std::make_shared<MenuItem>(text, shortcut));
    return Children.back();
}

MenuBar::MenuBar() = default;

std::shared_ptr<MenuItem> MenuBar::AddMenu(const std::string &text)
{
    Menus.push_back(std::make_shared<MenuItem>(text));
    return Menus.back();
}

// An existing File or Edit menu, matched by exact text, is reused; otherwise one is created. Each
// call appends the Quit and edit items again, so calling it twice lists them twice.
void MenuBar::AddStandardItems()
{
    auto findMenu = [this](const std::string &text) {
        for (auto &m : Menus)
            if (m->Text == text)
                return m;
        return std::shared_ptr<MenuItem>{};
    };
    auto file = findMenu("File");
    if (!file) {
        file = std::make_shared<MenuItem>("File");
        // A new File menu goes first in the bar.
        Menus.insert(Menus.begin(), file);
    }
    file->Add("Quit", "Q")->StandardRole = MenuItem::RoleQuit;

    auto edit = findMenu("Edit");
    if (!edit) {
        edit = std::make_shared<MenuItem>("Edit");
        // Menus holds at least the File menu here, so position 1 is in range: a new Edit menu goes
        // second.
        Menus.insert(Menus.begin() + 1, edit);
    }
    edit->Add("Undo", "Z")->StandardRole = MenuItem::RoleUndo;
    edit->Add("-");
    edit->Add("Cut", "X")->StandardRole = MenuItem::RoleCut;
    edit->Add("Copy", "C")->StandardRole = MenuItem::RoleCopy;
    edit->Add("Paste", "V")->StandardRole = MenuItem::RolePaste;
    edit->Add("Clear")->StandardRole = MenuItem::RoleClear;
    edit->Add("-");
    edit->Add("Select All", "A")->StandardRole = MenuItem::RoleSelectAll;
}

namespace {

// Takes every role from RoleUndo to RoleSelectAll, so the edit roles must stay contiguous in that
// order in the enum; RoleQuit and a zero role fall outside.
bool IsEditRole(int role)
{
    return role >= MenuItem::RoleUndo && role <= MenuItem::RoleSelectAll;
}

// The text field with the keyboard focus acts on the standard edit items by itself.
bool RunEditRole(int role)
{
    // With no widget focused, f is null, both casts give null and the call returns false.
    QWidget *f = QApplication::focusWidget();
    if (auto *le = qobject_cast<QLineEdit *>(f)) {
        switch (role) {
        case MenuItem::RoleUndo:
            le->undo();
            return true;
        case MenuItem::RoleCut:
            le->cut();
            return true;
        case MenuItem::RoleCopy:
            le->copy();
            return true;
        case MenuItem::RolePaste:
            le->paste();
            return true;
        case MenuItem::RoleClear:
            le->del();
            return true;
        case MenuItem::RoleSelectAll:
            le->selectAll();
            return true;
        default:
            return false;
        }
    }
    if (auto *te = qobject_cast<QPlainTextEdit *>(f)) {
        switch (role) {
        case MenuItem::RoleUndo:
            te->undo();
            return true;
        case MenuItem::RoleCut:
            te->cut();
            return true;
        case MenuItem::RoleCopy:
            te->copy();
            return true;
        case MenuItem::RolePaste:
            te->paste();
            return true;
        case MenuItem::RoleClear:
            // Deletes only the selection; with none selected nothing changes.
            te->textCursor().removeSelectedText();
            return true;
        case MenuItem::RoleSelectAll:
            te->selectAll();
            return true;
        default:
            return false;
        }
    }
    return false;
}

bool TextFieldFocused()
{
    QWidget *f = QApplication::focusWidget();
    return qobject_cast<QLineEdit *>(f) || qobject_cast<QPlainTextEdit *>(f);
}

// A single letter becomes Ctrl plus that letter in upper case: "q" gives "Ctrl+Q". An empty
// shortcut gives an empty sequence, so the action has no key.
QKeySequence ToKeys(const std::string &shortcut)
{
    if (shortcut.empty())
        return {};
    if (shortcut.size() == 1) // a command-key letter, as the designs give it
        return QKeySequence{QStringLiteral("Ctrl+") + Q(shortcut).toUpper()};
    // The designs name the platform's command key "Cmd" (or "Command"); here it is Ctrl. Qt
    // would take "Cmd" for an unknown key and give an empty shortcut.
    QStringList keys = Q(shortcut).split(QLatin1Char('+'));
    for (QString &key : keys) {
        if (key.compare(QLatin1String("Cmd"), Qt::CaseInsensitive) == 0 ||
            key.compare(QLatin1String("Command"), Qt::CaseInsensitive) == 0)
            key = QStringLiteral("Ctrl");
    }
    // Only "Cmd" or "Command" parts are renamed: "cmd+Shift+S" becomes "Ctrl+Shift+S".
    return QKeySequence{keys.join(QLatin1Char('+'))};
}

// Each child adds exactly one action to menu, in order: a separator, a submenu filled recursively,
// or a leaf action. The enabling pass below depends on that one-to-one order.
void Fill(QMenu *menu, const std::shared_ptr<MenuItem> &parent, Window *w)
{
    for (const auto &item : parent->Children) {
        if (item->Text == "-") {
            menu->addSeparator();
            continue;
        }
        if (!item->Children.empty()) {
            Fill(menu->addMenu(Q(item->Text)), item, w);
            continue;
        }
        QAction *a = menu->addAction(Q(item->Text));
        a->setShortcut(ToKeys(item->Shortcut));
        // The shortcut works only while the window holding this menu bar is active.
        a->setShortcutContext(Qt::WindowShortcut);
        // The lambdas hold the item's shared_ptr, so the item lives as long as the action.
        QObject::connect(a, &QAction::triggered, a, [item, w] {
            Dispatch(w, "Menu Action", [item] {
                // An Action that returns true has handled the item; otherwise the item's standard
                // role runs.
                if (item->Action && item->Action())
                    return;
                if (item->StandardRole == MenuItem::RoleQuit) {
                    // With no Application, Quit does nothing.
                    if (Application *app = App())
                        app->Quit(0);
                    return;
                }
                if (IsEditRole(item->StandardRole))
                    RunEditRole(item->StandardRole);
            });
        });
    }
    // Automatic enabling when the menu opens: edit items only while a text field has the focus.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, parent] {
        // One action per item, in order: separators and submenus included.
        const auto actions = menu->actions();
        // The loop stops at the shorter of the two lists, so an index never runs past either.
        for (qsizetype i = 0; i < actions.size() && i < static_cast<qsizetype>(parent->Children.size()); ++i) {
            QAction *a = actions[i];
            const auto &item = parent->Children[static_cast<std::size_t>(i)];
            if (a->isSeparator())
                continue;
            // An item with Enabled false stays off. AutoEnable can only turn an edit item off,
            // while no text field has the focus.
            bool on = item->Enabled;
            if (on && item->AutoEnable && IsEditRole(item->StandardRole))
                on = TextFieldFocused();
            a->setEnabled(on);
        }
    });
}

} // namespace

void MenuBar::InstallInto(Window &w) const
{
    auto *bar = new QMenuBar;
    // Keeps the bar inside the window instead of handing it to a platform-wide menu bar.
    bar->setNativeMenuBar(false);
    for (const auto &m : Menus)
        Fill(bar->addMenu(Q(m->Text)), m, &w);
    // The window's top widget takes the bar as a child and deletes any earlier bar.
    InstallMenuBarWidget(w, bar);
}

} // namespace fw
