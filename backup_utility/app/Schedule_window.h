#pragma once
// The dialog "Schedule settings": one monthly or weekly schedule at a whole hour for a task.
#include "fw/controls.h"
#include "fw/database.h"

#include <array>

class QPainter;

namespace backup {

class Schedule_window : public fw::Window
{
  public:
    Schedule_window();

    static Schedule_window &Get();
    static Schedule_window *Peek();

    // ---- Properties ----
    std::array<bool, 32> month_cell{}; // entry d - 1: day d marked
    std::array<bool, 25> hour_cell{};  // entry h: hour h marked
    bool single_selection = false;
    std::array<bool, 8> week_cell{}; // entry w: weekday w marked, 0 Sunday
    static inline int t_id = -1;     // the task; written by the main window before showing
    bool is_new_schedule = false;

    // ---- Controls, in the order the dialog creates them ----
    fw::StaticText StaticText1;
    fw::StaticText task_name;
    fw::Separator Separator1;
    fw::TabPanel select_panel;
    fw::StaticText StaticText2;
    fw::ListBox month_day_select;
    fw::StaticText StaticText3;
    fw::Canvas Rectangle1;
    fw::ListBox week_day_select;
    fw::Separator Separator2;
    fw::StaticText Hour_text;
    fw::ListBox hour_select;
    fw::BevelButton Del_BTN;
    fw::BevelButton Apply_BTN;
    fw::BevelButton Cancel_BTN;

    // ---- Events and methods, in the order of the class's table ----
    void select_panel_Change();
    void Apply_BTN_Action();
    void Cancel_BTN_Action();
    bool hour_select_CellBackgroundPaint(QPainter &g, int row, int column);
    bool hour_select_CellClick(int row, int column, int x, int y);
    bool hour_select_CellTextPaint(QPainter &g, int row, int column, int x, int y, fw::Color &textColor);
    bool week_day_select_CellBackgroundPaint(QPainter &g, int row, int column);
    bool week_day_select_CellClick(int row, int column, int x, int y);
    bool week_day_select_CellTextPaint(QPainter &g, int row, int column, int x, int y, fw::Color &textColor);
    void Del_BTN_Action();
    bool month_day_select_CellBackgroundPaint(QPainter &g, int row, int column);
    bool month_day_select_CellClick(int row, int column, int x, int y);
    bool month_day_select_CellTextPaint(QPainter &g, int row, int column, int x, int y, fw::Color &textColor);
    void clear_hour_selected();
    void clear_month_select();
    void clear_week_selected();
    int get_selected_monthday() const;
    int get_selected_weekday() const;
    int get_selected_hour() const;

  protected:
    void Open() override;

  private:
    void dbError(const std::string &message);
    // A write of the dialog failed: told, and the dialog closed, as dbError does; while the
    // database cannot be written the dialog stays open instead ("again" says what to press).
    void writeError(fw::Database &db, const std::string &again);
};

} // namespace backup
