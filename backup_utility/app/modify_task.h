#pragma once
// The dialog "Modify task property": the task form filled from one task's row, written back
// through a record set.
#include "fw/controls.h"

namespace backup {

class modify_task : public fw::Window
{
  public:
    modify_task();

    static modify_task &Get();
    static modify_task *Peek();

    // The task to edit; written by the main window before it shows the dialog.
    static inline int t_id = 0;

    // ---- Controls, in the order the dialog creates them ----
    fw::BevelButton Apply_BTN;
    fw::BevelButton Cancel_BTN;
    fw::StaticText task_text;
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
    fw::StaticText StaticText5;
    fw::EditField Excluded_extension_field;
    fw::Separator Separator5;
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
