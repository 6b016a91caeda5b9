#pragma once
// The dialog "Add new task": the task form, empty, and the Add button that inserts the task.
#include "fw/controls.h"

namespace backup {

class add_task : public fw::Window
{
  public:
    add_task();

    // The implicit instance: the open dialog, or a fresh one built from the design.
    static add_task &Get();
    static add_task *Peek();

    // ---- Controls, in the order the dialog creates them ----
    fw::BevelButton Apply_BTN;
    fw::BevelButton Cancel_BTN;
    fw::StaticText StaticText1;
    fw::Separator Separator1;
    fw::EditField task_name_field;
    fw::Separator Separator2;
    fw::Separator Separator3;
    fw::Separator Separator4;
    fw::StaticText StaticText2;
    fw::EditField Comment_field;
    fw::StaticText StaticText3;
    fw::StaticText StaticText4;
    fw::EditField src_field;
    fw::EditField dst_field;
    fw::Separator Separator5;
    fw::StaticText StaticText5;
    fw::EditField Excluded_extensions_field;
    fw::CheckBox incr_box;

    // ---- Events ----
    void Apply_BTN_Action();
    void Cancel_BTN_Action();
    bool src_field_MouseDown(int x, int y);
    bool dst_field_MouseDown(int x, int y);

  protected:
    void Open() override;
};

} // namespace backup
