#include "modify_task.h"

#include "CopyExcludes.h"
#include "CopyFolderOwner.h"
#include "Main.h"
#include "TaskDatabase.h"
#include "dialog_support.h"

#include "fw/design.h"
#include "fw/dialogs.h"
#include "fw/text.h"

namespace backup {
namespace {

const char *const kTaskColumns = "select t_name,t_src,t_dst,Excluded_extensions,comments,create_time,modify_time,incr";

} // namespace

modify_task::modify_task()
    : fw::Window{350, 461, "Modify task property", false}, Apply_BTN{this}, Cancel_BTN{this}, task_text{this},
      Separator1{this}, task_name_field{this}, Separator2{this}, Separator3{this}, Separator4{this}, StaticText2{this},
      Comment_field{this, nullptr, true}, StaticText3{this}, StaticText4{this}, src_field{this}, dst_field{this},
      StaticText5{this}, Excluded_extension_field{this, nullptr, true}, Separator5{this}, incr_box{this}
{
    MakeFixedDocumentWindow(*this);
    SetFitTexts(true); // a text wider than its control is drawn smaller; the design stays
    fw::ApplyDesign({
        {Apply_BTN, "Apply_BTN", 181, 419, 60, 22},
        {Cancel_BTN, "Cancel_BTN", 270, 419, 60, 22},
        {task_text, "task_text", 10, 12, 40, 20},
        {Separator1, "Separator1", 10, 44, 320, 5},
        {task_name_field, "task_name_field", 62, 11, 179, 22},
        {Separator2, "Separator2", 10, 110, 320, 5},
        {Separator3, "Separator3", 10, 185, 320, 5},
        {Separator4, "Separator4", 10, 402, 320, 5},
        {StaticText2, "StaticText2", 9, 290, 142, 20},
        {Comment_field, "Comment_field", 9, 312, 316, 78},
        {StaticText3, "StaticText3", 10, 61, 100, 20},
        {StaticText4, "StaticText4", 9, 127, 100, 20},
        {src_field, "src_field", 10, 85, 320, 22},
        {dst_field, "dst_field", 9, 151, 320, 22},
        {StaticText5, "StaticText5", 10, 195, 194, 20},
        {Excluded_extension_field, "Excluded_extension_field", 10, 222, 316, 56},
        {Separator5, "Separator5", 10, 283, 320, 5},
        {incr_box, "incr_box", 225, 61, 105, 20},
    });
    Apply_BTN.SetCaption("Modify");
    Apply_BTN.SetTextSize(12);
    Apply_BTN.Action = [this] { Apply_BTN_Action(); };
    Cancel_BTN.SetCaption("Cancel");
    Cancel_BTN.SetTextSize(12);
    Cancel_BTN.Action = [this] { Cancel_BTN_Action(); };
    task_text.SetText("Task:");
    StaticText2.SetText("Comments(Optional):");
    StaticText3.SetText("Source:");
    StaticText4.SetText("Destination:");
    StaticText5.SetText("Excluded extensions(Optional):");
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

modify_task &modify_task::Get()
{
    return fw::WindowAccessor<modify_task>::Get();
}

modify_task *modify_task::Peek()
{
    return fw::WindowAccessor<modify_task>::Peek();
}

void modify_task::Open()
{
    src_field.SetReadOnly(true);
    dst_field.SetReadOnly(true);
    Main *main = Main::Peek();
    if (main == nullptr || main->Current_task_id < 0) {
        Close();
        return;
    }
    CentreOver(*this, *main);
    fw::Database *db = MainDB();
    auto rs = db != nullptr ? db->SQLSelect(std::string{kTaskColumns} + ",Last_backup_time from task where t_id=?",
                                            {static_cast<long long>(t_id)})
                            : nullptr;
    if (!rs) {
        if (db != nullptr)
            fw::MsgBox(db->ErrorMessage());
        Close();
        return;
    }
    if (rs->EOF()) {
        rs->Close();
        Close();
        return;
    }
    task_name_field.SetText(rs->IdxField(1).StringValue());
    src_field.SetText(rs->IdxField(2).StringValue());
    dst_field.SetText(rs->IdxField(3).StringValue());
    Excluded_extension_field.SetText(rs->IdxField(4).StringValue());
    Comment_field.SetText(rs->IdxField(5).StringValue());
    task_text.SetHelpTag("Create time: " + rs->IdxField(6).StringValue() + "\rModify time: " +
                         rs->IdxField(7).StringValue() + "\rBackup time: " + rs->IdxField(9).StringValue());
    incr_box.SetValue(rs->IdxField(8).BooleanValue());
    rs->Close();
    task_name_field.SetFocus(); // the keys start in the name
}

bool modify_task::src_field_MouseDown(int, int)
{
    if (const std::string path = ChooseFolder("Please select the source directory", src_field.Text()); !path.empty())
        src_field.SetText(path);
    Apply_BTN.SetFocus();
    return true;
}

bool modify_task::dst_field_MouseDown(int, int)
{
    if (const std::string path = ChooseFolder("Please select the destination directory", dst_field.Text());
        !path.empty())
        dst_field.SetText(path);
    Apply_BTN.SetFocus();
    return true;
}

void modify_task::Apply_BTN_Action()
{
    const std::string now = DateTimeText(fw::Date::Now());
    if (fw::Trim(task_name_field.Text()).empty() || src_field.Text().empty() || dst_field.Text().empty()) {
        fw::MsgBox("Please check inputs!");
        return;
    }
    // As the add dialog stores them: "*.ext" lines, or the entry that cannot be used named.
    const ExcludedExtensions excludes = ParseExcludedExtensions(Excluded_extension_field.Text());
    if (!excludes.refused.empty()) {
        fw::MsgBox(RefusedExtensionMessage(excludes.refused.front()));
        return;
    }
    Main *main = Main::Peek();
    if (main == nullptr || main->Current_task_id < 0) {
        Close();
        return;
    }
    fw::Database *db = MainDB();
    // A copy that would go where another task keeps its copy is named, and what was typed stays.
    // Folders changed while the check waited were not checked: the dialog stays open with them.
    const TaskCopy task{t_id, task_name_field.Text(), src_field.Text(), dst_field.Text()};
    if (db != nullptr &&
        (!CopyFolderAllowsSave(*this, Apply_BTN, *db, task) || !FoldersAsChecked(task, src_field, dst_field)))
        return;
    auto rs = db != nullptr
                  ? db->SQLSelect(std::string{kTaskColumns} + " from task where t_id=?", {static_cast<long long>(t_id)})
                  : nullptr;
    if (!rs || rs->EOF()) {
        if (!rs && db != nullptr)
            fw::MsgBox(db->ErrorMessage());
        if (rs)
            rs->Close();
        Main::is_modify_applied = false;
        // A read or write that fails is told, and the dialog stays open with what was typed, to
        // be applied again or cancelled; a task that is gone closes it.
        if (!rs && db != nullptr)
            return;
        Close();
        return;
    }
    // Written through the record set: the texts are stored exactly as typed, the excluded
    // extensions as the list they mean.
    rs->Edit();
    rs->SetIdxField(1, task_name_field.Text());
    rs->SetIdxField(2, src_field.Text());
    rs->SetIdxField(3, dst_field.Text());
    rs->SetIdxField(4, ExcludedExtensionsText(excludes.patterns));
    rs->SetIdxField(5, Comment_field.Text());
    rs->SetIdxField(7, now);
    rs->SetIdxField(8, fw::SQLBoolean(incr_box.Value()));
    if (!rs->Update() || db->Error()) {
        fw::MsgBox(
            NotSavedText(*db, "The task [" + task_name_field.Text() + "] was not saved", "then press Modify again"));
        Main::is_modify_applied = false;
    } else {
        db->Commit();
        Main::is_modify_applied = true;
    }
    rs->Close();
    if (Main::is_modify_applied)
        Close();
}

void modify_task::Cancel_BTN_Action()
{
    Main::is_modify_applied = false;
    Close();
}

} // namespace backup
