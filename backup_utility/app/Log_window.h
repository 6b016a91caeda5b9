#pragma once
// The dialog "Logs": one task's log lines, oldest first, and the Clear button. The list holds no
// lines of its own: it reads the ones it shows from the task database, a page at a time, so a
// log of millions of lines opens as fast as a short one; the lines are counted after the dialog
// is shown, a step at a time, and the list's scroll range follows the count.
#include "fw/controls.h"
#include "fw/timer.h"

#include <string>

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
    // Counts the task's lines after the dialog is shown (not a control of the design).
    fw::Timer counting;

    // ---- Events ----
    void clear_btn_Action();
    void Close_BTN_Action();

  protected:
    void Open() override;

  private:
    void countMore();

    std::string taskName_; // the name of the task whose lines are shown
};

} // namespace backup
