#pragma once
#include "fw/window.h"
#include <map>

class QPainter;

namespace fw {

// Static text: colour, underline, alignment; a CR in the text is a line break.
class StaticText : public Control
{
  public:
    enum Align { AlignDefault = 0, AlignLeft = 1, AlignCenter = 2, AlignRight = 3 };
    StaticText(Window *w, Control *parent = nullptr);
    std::string Text() const;
    void SetText(const std::string &t);
    // A label that shortens its text (for a label that names one file after another): the text
    // is drawn on one line at the label's designed size, in the middle of the label's height, and
    // one too wide for the label is cut in the middle with an ellipsis, keeping its start and all
    // from its last "/" on (the item's name and what follows it), or, where even that is too
    // wide, its start and as much of its end as fits. Setting the text measures nothing: the
    // line is made when the label is painted, at most once per refresh of the screen, for the
    // last text set. Text() is the whole text.
    bool ShortenInMiddle() const;
    void SetShortenInMiddle(bool on);
    // A label that shortens its text at its end (for a name that may be long): one line, as
    // above, and a text too wide for the label keeps as much of its start as fits, in whole
    // characters (a letter with its accents), followed by an ellipsis. Measured when painted, as
    // above; Text() is the whole text. A label shortens its text one way at a time: turning one
    // way on turns the other off.
    bool ShortenAtEnd() const;
    void SetShortenAtEnd(bool on);
    // The text as the label draws it: the shortened line of a label that shortens its text,
    // else the text. In a line with letters written right to left (Hebrew, Arabic) the ellipsis
    // is followed by a mark of direction (U+200F or U+200E) that keeps it beside the last
    // character kept, where the text was cut.
    std::string ShownText() const;
    // The StaticText a widget belongs to, or null.
    static StaticText *Of(const QWidget *w);
    Color TextColor() const;
    void SetTextColor(Color c);
    bool Underline() const;
    void SetUnderline(bool u);
    int TextAlign() const;
    void SetTextAlign(int a);

  protected:
    bool ShrinksTextToFit() const override;

  private:
    // Turns shortening `how` (a way of the label's, as an int) on, or off when it is the one on.
    void setShortening(int how, bool on);
};

// Edit field. TextChange fires on every change of the text, also one made by code.
class EditField : public Control
{
  public:
    EditField(Window *w, Control *parent = nullptr, bool multiline = false);
    std::string Text() const;
    void SetText(const std::string &t); // multi-line: CR line ends
    bool ReadOnly() const;
    void SetReadOnly(bool r);
    bool Password() const;
    void SetPassword(bool p);
    int MaxLength() const;
    void SetMaxLength(int n);
    void SetScrollBars(bool on); // multi-line: scroll bars when the text needs them (default) or none
    std::function<void()> TextChange;
    std::function<bool(int key)> KeyDown; // True = handled
};

// Push button and bevel button: Caption and Action.
// One click acts once on what the user saw. Presses on the program's buttons, each within the
// platform's double-click time after the one before, form one series: the user made them before
// looking again. A press of a series does nothing when what lies under the pointer changed since
// the series began. Such a change is a new caption, the button coming into view (also with its
// page or window), or a page of its window shown or hidden (a control that holds other controls,
// or a tab panel turned to another page). So the second click of a double-click on Next never
// lands on the "End" or the page that the first click brought, nor do the third and later clicks
// of quicker clicking, whatever the pace; a click after a pause of a double-click time acts.
// The space bar on a button (a press of its own, not the key held down) counts as such a press
// after a press of the space bar on the same button, and so does a click on a disabled button or
// on a box's button; a box that came into view since the series began (the question that the
// first click asked) takes no click of the series either. Any other key typed, or a click on
// something that is no push button, ends a series: the user is at work on what is shown. Push
// and the Return key of a default button act as always. A press whose release does not
// reach the button (hidden or disabled, or its window put behind another, before the release)
// is no click: the button is drawn up again, and every press counts by itself, whatever became
// of the one before.
class PushButton : public Control
{
  public:
    PushButton(Window *w, Control *parent = nullptr);
    std::string Caption() const;
    void SetCaption(const std::string &c);
    bool Default() const;
    void SetDefault(bool d);
    bool Cancel() const;
    void SetCancel(bool c);
    void Push(); // as a click: runs Action when enabled
    std::function<void()> Action;
    bool AnswerKey(bool enter) override;

  private:
    bool cancel_ = false;
};
class BevelButton : public PushButton
{
  public:
    BevelButton(Window *w, Control *parent = nullptr);
};

class CheckBox : public Control
{
  public:
    CheckBox(Window *w, Control *parent = nullptr);
    std::string Caption() const;
    void SetCaption(const std::string &c);
    bool Value() const;
    void SetValue(bool v);
    std::function<void()> Action;
    std::function<bool(int x, int y)> MouseDown; // True = handled (the click does nothing else)
    std::function<void(int x, int y)> MouseUp;
};

class RadioButton;
// A radio-button array: the members share one parent and form one group.
// Name (from ControlGroup): set before adding members; each member takes it as its Name.
class RadioGroup : public ControlGroup
{
  public:
    explicit RadioGroup(Window *w);
    ~RadioGroup() override;
    RadioButton &Add(Control *parent, const std::string &caption); // index = count before
    RadioButton &operator()(int index);
    int Count() const override;
    Control &Member(int index) override;
    int SelectedIndex() const; // -1 when none
    void ClearAll();           // unselects all members (no Action)
    std::function<void(int index)> Action;

  private:
    friend class RadioButton;
    friend class Window;
    void select(RadioButton *b); // selects b, clears the others, fires Action
    Window *w_;
    std::vector<std::unique_ptr<RadioButton>> members_;
};
class RadioButton : public Control
{
  public:
    RadioButton(Window *w, Control *parent, RadioGroup *group);
    std::string Caption() const;
    void SetCaption(const std::string &c);
    bool Value() const;
    // True selects (and clears the others; fires Action); False unselects (no Action).
    void SetValue(bool v);
    RadioGroup *Group() const { return group_; }

  private:
    RadioGroup *group_;
};

// Group box: disabling it disables its contents. Controls created with it as parent sit in it.
class GroupBox : public Control
{
  public:
    GroupBox(Window *w, Control *parent = nullptr);
    std::string Caption() const;
    void SetCaption(const std::string &c);
};

// Canvas with a Paint event and a backdrop picture. Children may be placed on it (pages).
class Canvas : public Control
{
  public:
    Canvas(Window *w, Control *parent = nullptr);
    Picture Backdrop() const;
    void SetBackdrop(const Picture &p);
    // The painter's window() is the canvas's own rectangle (0, 0, Width, Height).
    std::function<void(QPainter &g)> Paint;
    std::function<bool(int x, int y)> MouseDown;
    std::function<void(int x, int y)> MouseUp;
    bool StartsCoordinates() const override { return true; }

  private:
    std::unique_ptr<Picture> backdrop_;
};

// Progress bar from 0 to Maximum. A value set many times between two refreshes of the screen
// is drawn once, at the next refresh; Value() is the value last set.
class ProgressBar : public Control
{
  public:
    ProgressBar(Window *w, Control *parent = nullptr);
    int Value() const;
    void SetValue(int v);
    int Maximum() const;
    void SetMaximum(int m);
};

// An indeterminate spinning wheel.
class ProgressWheel : public Control
{
  public:
    ProgressWheel(Window *w, Control *parent = nullptr);
};

// Separator line / rectangle.
class Separator : public Control
{
  public:
    Separator(Window *w, Control *parent = nullptr);
};

// Tab panel with pages; controls are placed on a page by creating them with Page(i) as parent.
class TabPanel : public Control
{
  public:
    TabPanel(Window *w, const std::vector<std::string> &captions, Control *parent = nullptr);
    int Value() const;
    void SetValue(int page);
    Control *Page(int i);
    int PageCount() const;
    std::function<void()> Change;

  private:
    std::vector<std::unique_ptr<Control>> pages_;
};

// List box used as a grid of cells.
// Rows that a list shows without holding them: a long log read from a database page by page as
// it is scrolled. The list asks for the count when the source is set and at RowSourceChanged,
// and for the texts of each row it draws or is asked about; it keeps none of them.
class ListRowSource
{
  public:
    virtual ~ListRowSource() = default;
    virtual int RowCount() = 0;
    // The texts of the row's cells, column 0 first; cells past the end are empty.
    virtual std::vector<std::string> RowTexts(int row) = 0;
};

class ListBox : public Control
{
  public:
    enum Align { AlignDefault = 0, AlignLeft = 1, AlignCenter = 2, AlignRight = 3 };
    enum CellType { TypeDefault = 0, TypeNormal = 1, TypeCheckbox = 2, TypeEditable = 3 };
    enum Border {
        BorderDefault = 0,
        BorderNone = 1,
        BorderThinDotted = 2,
        BorderThinSolid = 3,
        BorderThickSolid = 4,
        BorderDouble = 5
    };

    ListBox(Window *w, Control *parent = nullptr);
    ~ListBox() override;
    int ColumnCount() const;
    void SetColumnCount(int n);
    bool HasHeading() const;
    void SetHasHeading(bool h);
    // Headings as one text with tabs between columns, or one by one.
    void SetInitialValue(const std::string &tabbedHeadings);
    std::string Heading(int col) const;
    void SetHeading(int col, const std::string &h);
    // Widths as one comma-separated text ("30,120,*" or percentages).
    void SetColumnWidths(const std::string &widths);
    void SetColumnAlignment(int col, int align);
    int ColumnAlignment(int col) const;
    void SetColumnResizable(int col, bool on); // the user may drag the column's right edge
    bool ColumnResizable(int col) const;
    int ColumnWidth(int col) const; // current width in pixels
    // The narrowest column width in which a text cell shows this text whole, in the list's font.
    int ColumnWidthFor(const std::string &text) const;
    int RowHeight() const;
    void SetGridLinesHorizontal(int style);
    void SetGridLinesVertical(int style);
    void SetScrollBarHorizontal(bool on);
    void SetRequiresSelection(bool on);
    void SetSelectionMultiple(bool on);

    void AddRow(const std::string &firstCell);
    void AddRow(const std::vector<std::string> &cells);
    void AddRow(std::vector<std::string> &&cells); // takes the texts over
    // Between BeginUpdate and the matching EndUpdate, changes of rows and cells update the
    // scroll bars and redraw once, at EndUpdate, instead of once per change. Pairs nest.
    void BeginUpdate();
    void EndUpdate();
    // Outside such a batch, changes in quick succession are shown together, at most once per
    // refresh of the screen: by default the first after a quiet spell at once and the rest at
    // the next refresh; with WaitsForRefresh on, the first waits too, so that a list taking rows
    // one by one (a log) costs one layout and one paint per refresh however many came. Either
    // way everything the list answers (ListCount, Cell, ...) is right at once, a paint before the
    // refresh draws the rows there are, and rows added below the last one in sight are not drawn
    // again, only the scroll bar follows them.
    bool WaitsForRefresh() const;
    void SetWaitsForRefresh(bool on);
    void InsertRow(int row, const std::string &firstCell);
    // A row removed above the rows in sight takes the view up with it: the rows in sight stay.
    void RemoveRow(int row);
    void DeleteAllRows();
    // Rows from a source in place of the list's own (its own rows go). The list holds the source
    // until DeleteAllRows or another SetRowSource (null: the list's own rows again, none). While a
    // source is set, AddRow, InsertRow, RemoveRow and the cell setters change nothing, cells are
    // plain text and one row at a time can be selected.
    void SetRowSource(std::shared_ptr<ListRowSource> source);
    const std::shared_ptr<ListRowSource> &RowSource() const;
    // The source's rows changed: the count is asked again and the rows drawn anew.
    void RowSourceChanged();
    int ListCount() const;
    int ListIndex() const;
    void SetListIndex(int row); // -1 = none
    bool Selected(int row) const;
    void SetSelected(int row, bool s);
    // Out-of-range rows or columns are ignored (read: empty text).
    std::string Cell(int row, int col) const;
    void SetCell(int row, int col, const std::string &t);
    // A cell's text as the list draws it: on one line, and cut at its end with an ellipsis when
    // its column is too narrow for it ("" for an empty or missing cell).
    std::string ShownCell(int row, int col) const;
    std::string List(int row) const { return Cell(row, 0); }
    int CellAlignment(int row, int col) const;
    void SetCellAlignment(int row, int col, int a);
    void SetCellBorderTop(int row, int col, int b);
    void SetCellBorderBottom(int row, int col, int b);
    void SetCellBorderLeft(int row, int col, int b);
    void SetCellBorderRight(int row, int col, int b);
    int CellType(int row, int col) const;
    void SetCellType(int row, int col, int t);
    bool CellCheck(int row, int col) const;
    void SetCellCheck(int row, int col, bool c);
    void SetRowTag(int row, long long tag);
    long long RowTag(int row) const;
    void InvalidateCell(int row, int col); // -1,-1 = all; redraws with the background erased

    // Events. CellClick returns True when handled. CellBackgroundPaint returns True when it
    // painted the cell. CellTextPaint may set textColor; returns True to suppress the default text.
    std::function<bool(int row, int col, int x, int y)> CellClick;
    std::function<bool(QPainter &g, int row, int col)> CellBackgroundPaint;
    std::function<bool(QPainter &g, int row, int col, int x, int y, Color &textColor)> CellTextPaint;
    std::function<bool(int x, int y)> MouseDown;
    std::function<void()> MouseEnter;
    std::function<bool(int col)> HeaderPressed;
    std::function<void()> Change; // selection changed
    std::function<void(int row)> DoubleClick;

    // Keys, while the list has the keyboard (Tab or a click gives it): Up, Down, Home, End, Page
    // Up and Page Down move from the current row (the row last clicked, reached with a key or
    // selected; with none yet, from the top) and select the row they reach, as SetListIndex does:
    // Change fires, no click event does, so nothing a click on a cell would mark or open happens
    // on a move. Space clicks the current row's first cell (on its box in a check-box cell):
    // CellClick, and unless handled the row is selected (toggled in a list of several rows at
    // once) or the box toggled. No key raises DoubleClick; Return, Enter and Escape go on to the
    // window's default and cancel buttons. The current row keeps its place when the selection is
    // cleared and is framed while the list has the keyboard. The same holds with a row source.
    // For tests: simulate a click on a cell, as a mouse press at the cell (on the box of a
    // check-box cell): MouseDown, then CellClick; unless handled, selects the row (Change)
    // and toggles a check-box cell.
    void ClickCell(int row, int col);
    // During the cell paint events the painter's origin is the cell's top left corner,
    // its clip is the cell and its window() is (0, 0, cell width, cell height).
    struct Impl;

  private:
    friend class FwListView;
    std::shared_ptr<Impl> d;
};

// Menu bar with menus and items. The standard edit items act on the focused text field.
class MenuItem
{
  public:
    MenuItem(const std::string &text, const std::string &shortcut = "");
    std::string Text;
    std::string Shortcut;
    bool AutoEnable = true;
    bool Enabled = true;
    std::function<bool()> Action; // True = handled
    // Built-in behaviour when Action is unset or returns False (set by AddStandardItems).
    enum Role { RoleNone = 0, RoleUndo, RoleCut, RoleCopy, RolePaste, RoleClear, RoleSelectAll, RoleQuit };
    int StandardRole = RoleNone;
    std::vector<std::shared_ptr<MenuItem>> Children;
    std::shared_ptr<MenuItem> Add(const std::string &text, const std::string &shortcut = "");
};
class MenuBar
{
  public:
    MenuBar();
    std::shared_ptr<MenuItem> AddMenu(const std::string &text);
    // Adds the standard File > Quit item (runs App()->Quit(0)) and the Edit menu
    // (Undo, Cut, Copy, Paste, Clear, Select All) acting on the focused text field.
    void AddStandardItems();
    std::vector<std::shared_ptr<MenuItem>> Menus;
    // Installs the menus into a window (on Linux each window carries the bar).
    void InstallInto(Window &w) const;
};

} // namespace fw
