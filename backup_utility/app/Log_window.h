#pragma once
// The dialog "Logs": one task's log lines, oldest first, and the Clear button.
#include "fw/controls.h"

namespace backup {

class Log_window : public fw::Window
{
  public:
    Log_window();

    static Log_window &Get();
    static Log_window *Peek();

    // The task whose lines are shown; written by the main window before showing.
    static inline int t_id = 0;

    // ---- Controls, in the order the dialog creates them ----
    fw::ListBox Log_list;
    fw::PushButton clear_btn;
    fw::StaticText t_name;
    fw::PushButton Close_BTN;

    // ---- Events ----
    void clear_btn_Action();
    void Close_BTN_Action();

  protected:
    void Open() override;
};

} // namespace backup
