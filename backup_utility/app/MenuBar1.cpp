#include "MenuBar1.h"

#include "Main.h"

#include <initializer_list>
#include <memory>

namespace backup {
namespace {

// The items carry the framework's standard roles: "Quit" is the framework's quit item, and the
// edit items act on the text field that has the focus, as the framework's text fields handle them.
std::unique_ptr<fw::MenuBar> build()
{
    struct Item
    {
        const char *text;
        const char *shortcut;
        int role;
    };
    auto bar = std::make_unique<fw::MenuBar>();
    auto fill = [&bar](const char *menuText, std::initializer_list<Item> items) {
        auto menu = bar->AddMenu(menuText);
        menu->AutoEnable = true;
        for (const Item &i : items) {
            auto item = menu->Add(i.text, i.shortcut);
            item->StandardRole = i.role;
            item->AutoEnable = true;
        }
    };
    fill("&File", {{"Quit", "Cmd+Q", fw::MenuItem::RoleQuit}});
    // Quit runs the main window's close first: a task under way is asked about and logged.
    bar->Menus.front()->Children.front()->Action = [] { return Main::QuitItem_Action(); };
    fill("&Edit", {
                      {"&Undo", "Cmd+Z", fw::MenuItem::RoleUndo},
                      {"-", "", fw::MenuItem::RoleNone},
                      {"Cu&t", "Cmd+X", fw::MenuItem::RoleCut},
                      {"&Copy", "Cmd+C", fw::MenuItem::RoleCopy},
                      {"&Paste", "Cmd+V", fw::MenuItem::RolePaste},
                      {"&Delete", "", fw::MenuItem::RoleClear},
                      {"-", "", fw::MenuItem::RoleNone},
                      {"Select &All", "Cmd+A", fw::MenuItem::RoleSelectAll},
                  });
    return bar;
}

} // namespace

fw::MenuBar &MenuBar1()
{
    static std::unique_ptr<fw::MenuBar> bar = build();
    return *bar;
}

} // namespace backup
