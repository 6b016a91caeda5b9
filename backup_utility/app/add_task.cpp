#include "add_task.h"

#include "CopyExcludes.h"
#include "CopyFolderOwner.h"
#include "Main.h"
#include "TaskDatabase.h"
#include "dialog_support.h"

#include "fw/design.h"
#include "fw/dialogs.h"
#include "fw/text.h"

namespace backup {

add_task::add_task()
    : fw::Window{350, 461, "Add new task", false}, Apply_BTN{this}, Cancel_BTN{this}, StaticText1{this},
      Separator1{this}, task_name_field{this}, Separator2{this}, Separator3{this}, Separator4{this}, StaticText2{this},
      Comment_field{this, nullptr, true}, StaticText3{this}, StaticText4{this}, src_field{this}, dst_field{this},
      Separator5{this}, StaticText5{this}, Excluded_extensions_field{this, nullptr, true}, incr_box{this}
{
    MakeFixedDocumentWindow(*this);
    SetFitTexts(true); // a text wider than its control is drawn smaller; the design stays
    fw::ApplyDesign({
        {Apply_BTN, "Apply_BTN", 181, 419, 60, 22},
        {Cancel_BTN, "Cancel_BTN", 269, 419, 60, 22},
        {StaticText1, "StaticText1", 10, 12, 40, 20},
        {Separator1, "Separator1", 10, 44, 320, 5},
        {task_name_field, "task_name_field", 62, 11, 179, 22},
        {Separator2, "Separator2", 10, 110, 320, 5},
        {Separator3, "Separator3", 10, 185, 320, 5},
        {Separator4, "Separator4", 9, 402, 320, 5},
        {StaticText2, "StaticText2", 9, 290, 142, 20},
        {Comment_field, "Comment_field", 9, 312, 316, 78},
        {StaticText3, "StaticText3", 9, 61, 100, 20},
        {StaticText4, "StaticText4", 9, 127, 100, 20},
        {src_field, "src_field", 10, 85, 320, 22},
        {dst_field, "dst_field", 9, 151, 320, 22},
        {Separator5, "Separator5", 10, 283, 320, 5},
        {StaticText5, "StaticText5", 10, 195, 194, 20},
        {Excluded_extensions_field, "Excluded_extensions_field", 10, 222, 316, 56},
        {incr_box, "incr_box", 224, 61, 105, 20},
    });
    Apply_BTN.SetCaption("Add");
    Apply_BTN.SetTextSize(12);
    Apply_BTN.Action = [this] { Apply_BTN_Action(); };
    Cancel_BTN.SetCaption("Cancel");
    Cancel_BTN.SetTextSize(12);
    Cancel_BTN.Action = [this] { Cancel_BTN_Action(); };
    StaticText1.SetText("Task:");
    StaticText2.SetText("Comments(Optional):");
    StaticText3.SetText("Source:");
    StaticText4.SetText("Destination:");
    StaticText5.SetText("Excluded extensions(Optional):");
    Excluded_extensions_field.SetText("*.tmp\r*.trash");
    incr_box.SetCaption("Incremental");
    incr_box.SetValue(false);
    OnEditFieldMouseDown(src_field, [this](int x, int y) { return src_field_MouseDown(x, y); });
    OnEditFieldMouseDown(dst_field, [this](int x, int y) { return dst_field_MouseDown(x, y); });
    // From the keyboard: the folder fields, which Tab reaches as any field, open the chooser on
    // the keys that open one, as the click does; Escape cancels.
    OnEditFieldOpenKeys(src_field, [this] { src_field_MouseDown(0, 0); });
    OnEditFieldOpenKeys(dst_field, [this] { dst_field_MouseDown(0, 0); });
    Cancel_BTN.SetCancel(true);
}

add_task &add_task::Get()
{
    return fw::WindowAccessor<add_task>::Get();
}

add_task *add_task::Peek()
{
    return fw::WindowAccessor<add_task>::Peek();
}

void add_task::Open()
{
    src_field.SetReadOnly(true);
    dst_field.SetReadOnly(true);
    if (Main *main = Main::Peek())
        CentreOver(*this, *main);
    task_name_field.SetFocus(); // the name is the first thing to type
}

bool add_task::src_field_MouseDown(int, int)
{
    if (const std::string path = ChooseFolder("Please select the source directory"); !path.empty())
        src_field.SetText(path);
    Apply_BTN.SetFocus();
    return true;
}

bool add_task::dst_field_MouseDown(int, int)
{
    if (const std::string path = ChooseFolder("Please select the destination directory"); !path.empty())
        dst_field.SetText(path);
    Apply_BTN.SetFocus();
    return true;
}

void add_task::Apply_BTN_Action()
{
    const std::string now = DateTimeText(fw::Date::Now());
    const std::string name = fw::Trim(task_name_field.Text());
    if (name.empty() || src_field.Text().empty() || dst_field.Text().empty()) {
        fw::MsgBox("Please check inputs!");
        return;
    }
    // The list is stored as "*.ext" lines, whichever of the usual forms it was typed in; an entry
    // that no file's extension can equal is named, and the dialog stays open to mend it.
    const ExcludedExtensions excludes = ParseExcludedExtensions(Excluded_extensions_field.Text());
    if (!excludes.refused.empty()) {
        fw::MsgBox(RefusedExtensionMessage(excludes.refused.front()));
        return;
    }
    fw::Database *db = MainDB();
    if (db == nullptr) {
        Main::is_add_applied = false;
        Close();
        return;
    }
    // A copy that would go where another task keeps its copy is named, and what was typed stays.
    // Folders changed while the check waited were not checked: the dialog stays open with them.
    const TaskCopy task{0, name, src_field.Text(), dst_field.Text()};
    if (!CopyFolderAllowsSave(*this, Apply_BTN, *db, task) || !FoldersAsChecked(task, src_field, dst_field))
        return;

    // One more than any id still in the file: a new task never shows the lines of a deleted one.
    // A write that fails (a table gone, a file that cannot be written) is told, and the dialog
    // stays open with what was typed, to be added again or cancelled.
    const std::optional<long long> id = NextTaskId(*db);
    if (!id) {
        // No id can be worked out (no task table): nothing is written.
        fw::MsgBox(db->ErrorMessage());
        Main::is_add_applied = false;
        return;
    }

    // Every text goes in as a bound value, stored as typed: a name or a path with an apostrophe
    // stays as it is. The folder paths come from the chooser and are kept byte for byte.
    const std::string comments = fw::Trim(Comment_field.Text());
    Main::is_add_applied = WriteAndCommit(
        *db,
        "insert into task(t_id,t_name,t_src,t_dst,create_time,modify_time,last_state,Excluded_extensions,incr,"
        "comments) values (?,?,?,?,?,?,'New',?,?,?)",
        {*id, name, src_field.Text(), dst_field.Text(), now, now, ExcludedExtensionsText(excludes.patterns),
         fw::SQLBoolean(incr_box.Value()), comments});
    if (!Main::is_add_applied) {
        fw::MsgBox(NotSavedText(*db, "The task [" + name + "] was not added", "then press Add again"));
        return;
    }
    Close();
}

void add_task::Cancel_BTN_Action()
{
    Main::is_add_applied = false;
    Close();
}

} // namespace backup
