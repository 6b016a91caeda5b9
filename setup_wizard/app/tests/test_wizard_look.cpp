// How the wizard's windows look and handle on this platform: every label and button text whole
// on every page (with screenshots for a look by eye), list columns the user can widen, the
// progress window over the wizard window where that stands, the keyboard focus order of the
// fields and a DNS field without scroll bars.
#include "wizard_harness.h"

#include "FW_Window.h"
#include "Main.h"
#include "Set_Window.h"
#include "Tavrin1.h"

#include "PacketProcess.h"
#include "text_fit.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pp = PacketProcess;
using namespace wizardtest;
using wizard::FW_Window;
using wizard::Main;
using wizard::Set_Window;

namespace {

using testsupport::ExpectTextsFit;

class WizardLook : public WizardSuite
{
  protected:
    static void InChild(const std::function<void()> &body) { WizardSuite::InChild(0.05, body); }
};

// Saves a picture of the window beside the build's programs, for a person to look at.
void Screenshot(fw::Window &window, const std::string &name)
{
    const QByteArray bin = qgetenv("NAS_BIN_DIR");
    if (bin.isEmpty())
        return;
    QDir dir{QString::fromLocal8Bit(bin) + QStringLiteral("/../wizard_screenshots")};
    if (!dir.mkpath(QStringLiteral(".")))
        return;
    window.Widget()->grab().save(dir.filePath(QString::fromStdString(name) + QStringLiteral(".png")));
}

// A mouse drag on a list's heading from one viewport point to another.
void DragHeading(QWidget *viewport, QPoint from, QPoint to)
{
    auto send = [viewport](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e{type, QPointF{at}, viewport->mapToGlobal(QPointF{at}), button, buttons, Qt::NoModifier};
        QApplication::sendEvent(viewport, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, QPoint{(from.x() + to.x()) / 2, from.y()}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Drags the right edge of a column of a list by dx pixels, scrolling it into view first.
void DragColumnEdge(fw::ListBox &list, int col, int dx)
{
    auto *area = static_cast<QAbstractScrollArea *>(list.Widget());
    int edge = 0;
    for (int c = 0; c <= col; ++c)
        edge += list.ColumnWidth(c);
    QScrollBar *h = area->horizontalScrollBar();
    h->setValue(std::clamp(edge - area->viewport()->width() / 2, h->minimum(), h->maximum()));
    const int x = edge - h->value();
    const int y = list.RowHeight() / 2;
    DragHeading(area->viewport(), QPoint{x, y}, QPoint{x + dx, y});
}

// ------------------------------------------------------------------------------------ texts

TEST_F(WizardLook, EveryLabelAndButtonTextIsWholeOnEveryPage)
{
    // This platform's system font, and a larger one as other desktops set it.
    for (const int systemPixels : {0, 15}) {
        SCOPED_TRACE("system font " + (systemPixels ? std::to_string(systemPixels) + " px" : std::string{"as set"}));
        const std::string suffix = systemPixels ? "_" + std::to_string(systemPixels) + "px" : "";
        InChild([systemPixels, suffix] {
            if (systemPixels > 0) {
                QFont f = QApplication::font();
                f.setPixelSize(systemPixels);
                QApplication::setFont(f);
            }
            wizard::Tavrin1 &welcome = wizard::Tavrin1::Get();
            ExpectTextsFit(welcome, "welcome window");
            Screenshot(welcome, "welcome" + suffix);
            welcome.BTN_Next->Push();
            Main &m = OpenWizard();

            pp::current_target.bay_count = 4;
            pp::current_target.needs_init = false;
            for (int phase = 0; phase <= 6; ++phase) {
                m.move_to_phase(phase);
                if (phase == 4) {
                    m.Size_text->SetText("Capacity: 11,721,045,168 KB");
                    m.Status_text->SetText("Status: Rebuilding");
                }
                ExpectTextsFit(m, "phase " + std::to_string(phase));
                Screenshot(m, "phase" + std::to_string(phase) + suffix);
            }
            // The back button's other captions, and the one-bay side bar with the initialise page.
            for (const char *caption : {"Rescan", "Back", "Restart"}) {
                m.ReloadBTN->SetVisible(true);
                m.ReloadBTN->SetCaption(caption);
                ExpectTextsFit(m, std::string{"ReloadBTN "} + caption);
            }
            pp::current_target.bay_count = 1;
            pp::current_target.needs_init = true;
            m.move_to_phase(7);
            m.PG2_Text->SetText("Formatting... :");
            m.PG2_Text->SetVisible(true);
            m.PG2->SetVisible(true);
            ExpectTextsFit(m, "phase 7");
            Screenshot(m, "phase7" + suffix);
            // The choice page after a firmware run that ended before the install.
            m.MarkFirmwareAwaited(true);
            m.move_to_phase(7);
            ExpectTextsFit(m, "phase 7, firmware awaited");
            Screenshot(m, "phase7_firmware_awaited" + suffix);
            m.MarkFirmwareAwaited(false);
            // The Complete page after an install that went silent once it had begun.
            m.move_to_phase(6);
            m.InstallNote->SetVisible(true);
            ExpectTextsFit(m, "phase 6, install unanswered");
            Screenshot(m, "phase6_install_unanswered" + suffix);
            m.InstallNote->SetVisible(false);

            Set_Window &sw = Set_Window::Get();
            const std::pair<fw::StaticText *, const char *> setRows[] = {{sw.Net_check, "Skipped"},
                                                                         {sw.Svc_check, "Failed"},
                                                                         {sw.RAID_check, "No reply"},
                                                                         {sw.PW_check, "Unconfirmed"}};
            for (auto [label, text] : setRows) {
                label->SetText(text);
                label->SetVisible(true);
            }
            sw.Show();
            ExpectTextsFit(sw, "Set_Window");
            Screenshot(sw, "set_window" + suffix);
            sw.Hide();

            FW_Window &fwWin = FW_Window::Get();
            const std::pair<fw::StaticText *, const char *> fwRows[] = {
                {fwWin.Net_check, "Skipped"}, {fwWin.PW_check, "Unconfirmed"},    {fwWin.Seg_chk, "Failed"},
                {fwWin.UP_chk, "100 %"},      {fwWin.Install_chk, "600 seconds"}, {fwWin.Restart_chk, "120 seconds"}};
            for (auto [label, text] : fwRows) {
                label->SetText(text);
                label->SetVisible(true);
            }
            fwWin.Show();
            ExpectTextsFit(fwWin, "FW_Window");
            Screenshot(fwWin, "fw_window" + suffix);
            // The web check's row also says that the device is being asked for, or was not found.
            for (const char *text : {"Searching...", "Not found"}) {
                fwWin.Seg_chk->SetText(text);
                ExpectTextsFit(fwWin, std::string{"FW_Window, web check "} + text);
            }
            fwWin.Hide();
        });
    }
}

// ------------------------------------------------------------------------------------ lists

TEST_F(WizardLook, EveryListColumnCanBeWidenedByDraggingItsHeadingEdge)
{
    InChild([] {
        Main &m = OpenWizard();
        for (int c = 0; c < 12; ++c)
            EXPECT_TRUE(m.ListBox1->ColumnResizable(c)) << "device list column " << c;
        for (int c = 0; c < 5; ++c)
            EXPECT_TRUE(m.HDD_List->ColumnResizable(c)) << "disk list column " << c;

        // MAC, Netmask and DNS of the device list; Capacity of the disk list (on its page).
        for (int col : {3, 5, 7}) {
            const int before = m.ListBox1->ColumnWidth(col);
            DragColumnEdge(*m.ListBox1, col, 45);
            EXPECT_EQ(m.ListBox1->ColumnWidth(col), before + 45) << "device list column " << col;
        }
        pp::current_target.bay_count = 4;
        m.move_to_phase(4);
        const int before = m.HDD_List->ColumnWidth(1);
        DragColumnEdge(*m.HDD_List, 1, 30);
        EXPECT_EQ(m.HDD_List->ColumnWidth(1), before + 30) << "disk list Capacity column";
    });
}

// What tells two devices of one model apart is their addresses: at the system font, and at a
// larger one as other desktops set it, every address column of the device list shows a whole MAC
// and a whole IPv4 address, and every column of the disk list can be scrolled into view.
TEST_F(WizardLook, AddressesAreShownWholeAndEveryDiskColumnCanBeReached)
{
    for (const int systemPixels : {0, 15}) {
        SCOPED_TRACE("system font " + (systemPixels ? std::to_string(systemPixels) + " px" : std::string{"as set"}));
        InChild([systemPixels] {
            if (systemPixels > 0) {
                QFont f = QApplication::font();
                f.setPixelSize(systemPixels);
                QApplication::setFont(f);
            }
            Main &m = OpenWizard();
            // One MAC of each hexadecimal digit, and addresses of each digit in their widest forms.
            std::vector<std::string> macs, addresses{"255.255.255.255", "192.168.100.200"};
            for (const char digit : std::string{"0123456789ABCDEF"})
                macs.push_back(std::string{digit, digit, '-', digit, digit, '-', digit, digit, '-', digit, digit, '-',
                                           digit, digit, '-', digit, digit});
            for (const char digit : std::string{"0123456789"}) {
                const std::string octet{'1', digit, digit};
                addresses.push_back(octet + "." + octet + "." + octet + "." + octet);
            }
            for (std::size_t i = 0; i < std::max(macs.size(), addresses.size()); ++i) {
                const std::string &ip = addresses[i % addresses.size()];
                m.ListBox1->AddRow(std::vector<std::string>{std::to_string(i + 1), "NAS", ip, macs[i % macs.size()], ip,
                                                            ip, ip, "", "LAN1", "QD-27", "1.0.3", "FixedIP"});
            }
            Screenshot(m,
                       "phase0_addresses" + std::string{systemPixels ? "_" + std::to_string(systemPixels) + "px" : ""});
            const std::pair<int, const char *> columns[] = {
                {2, "IP"}, {3, "MAC"}, {4, "Gateway"}, {5, "Netmask"}, {6, "Broadcast Address"}};
            for (int row = 0; row < m.ListBox1->ListCount(); ++row)
                for (auto [col, heading] : columns)
                    EXPECT_EQ(m.ListBox1->ShownCell(row, col), m.ListBox1->Cell(row, col))
                        << heading << " column, " << m.ListBox1->ColumnWidth(col) << " px wide";

            pp::current_target.bay_count = 4;
            m.move_to_phase(4); // the disk list's page
            for (int disk = 1; disk <= 4; ++disk)
                m.HDD_List->AddRow(std::vector<std::string>{std::to_string(disk), "976.8GB", "WDC WD10EFRX-68FYTN0",
                                                            "82.00A82", "Healthy"});
            fw::DoEvents();
            Screenshot(m, "phase4_disks" + std::string{systemPixels ? "_" + std::to_string(systemPixels) + "px" : ""});
            auto *area = static_cast<QAbstractScrollArea *>(m.HDD_List->Widget());
            QScrollBar *h = area->horizontalScrollBar();
            const int room = area->viewport()->width();
            int left = 0;
            for (int col = 0; col < 5; ++col) {
                const int width = m.HDD_List->ColumnWidth(col);
                h->setValue(std::clamp(width > room ? left : left + width - room, h->minimum(), h->maximum()));
                const int right = std::min(left + width, left + room); // a column wider than the list: its start
                EXPECT_TRUE(h->value() <= left && right <= h->value() + room)
                    << "disk list column \"" << m.HDD_List->Heading(col) << "\" at " << left << " to " << left + width
                    << " cannot be scrolled into a view of " << room << " px (scroll range " << h->minimum() << " to "
                    << h->maximum() << ")";
                left += width;
            }
        });
    }
}

// Dragged to the left as far as it goes, a column still shows the first letters of its heading
// (the "No" column could be dragged out of sight).
TEST_F(WizardLook, NoListColumnCanBeDraggedOutOfSight)
{
    InChild([] {
        Main &m = OpenWizard();
        pp::current_target.bay_count = 4;
        m.move_to_phase(4); // the disk list's page
        const struct
        {
            fw::ListBox *list;
            int col;
            const char *readable; // what the heading shows at least
        } cases[] = {
            {m.ListBox1, 0, "No"},   {m.ListBox1, 1, "Hos"}, {m.ListBox1, 2, "IP"},
            {m.ListBox1, 11, "Mod"}, {m.HDD_List, 0, "#"},   {m.HDD_List, 1, "Cap"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.list->Heading(c.col));
            if (c.list == m.ListBox1)
                m.move_to_phase(0);
            else
                m.move_to_phase(4);
            DragColumnEdge(*c.list, c.col, -300);
            QFont bold = c.list->Widget()->font();
            bold.setBold(true);
            const QString shown = QFontMetrics{bold}.elidedText(QString::fromStdString(c.list->Heading(c.col)),
                                                                Qt::ElideRight, c.list->ColumnWidth(c.col) - 8);
            EXPECT_TRUE(shown.startsWith(QString::fromLatin1(c.readable)))
                << "the heading reads \"" << shown.toStdString() << "\" at width " << c.list->ColumnWidth(c.col);
        }
    });
}

// --------------------------------------------------------------------------- progress windows

TEST_F(WizardLook, ProgressWindowsOpenOverTheWizardWindowWhereItStands)
{
    InChild([] {
        Main &m = OpenWizard();
        ASSERT_TRUE(m.Widget()->isVisible());
        // The user moves the wizard window before the settings are sent.
        m.SetLeft(m.Left() + 37);
        m.SetTop(m.Top() + 21);
        const QRect wizard = m.Widget()->frameGeometry();

        for (fw::Window *w : std::initializer_list<fw::Window *>{&Set_Window::Get(), &FW_Window::Get()}) {
            w->Show();
            const QRect shown = w->Widget()->frameGeometry();
            EXPECT_LE(std::abs(shown.center().x() - wizard.center().x()), 1)
                << w->Title() << " at " << shown.x() << "," << shown.y() << " over the wizard at " << wizard.x() << ","
                << wizard.y();
            EXPECT_LE(std::abs(shown.center().y() - wizard.center().y()), 1)
                << w->Title() << " at " << shown.x() << "," << shown.y() << " over the wizard at " << wizard.x() << ","
                << wizard.y();
            w->Hide();
        }
    });
}

// ------------------------------------------------------------------------- network page

TEST_F(WizardLook, KeyboardFocusFollowsTheFieldsInTheirOrder)
{
    InChild([] {
        Main &m = OpenWizard();
        const std::vector<std::pair<fw::EditField *, const char *>> order = {{m.ID_Field, "ID_Field"},
                                                                             {m.Pass_Field, "Pass_Field"},
                                                                             {m.IP_Field, "IP_Field"},
                                                                             {m.DNS_Field, "DNS_Field"},
                                                                             {m.GW_Field, "GW_Field"},
                                                                             {m.MASK_field, "MASK_field"},
                                                                             {m.Host_Field, "Host_Field"},
                                                                             {m.new_pass_field, "new_pass_field"},
                                                                             {m.cfm_pass_field1, "cfm_pass_field1"}};
        auto nameOf = [&](QWidget *w) -> std::string {
            for (auto [f, n] : order)
                if (f->Widget() == w)
                    return n;
            return {};
        };
        std::vector<std::string> seen;
        QWidget *start = m.ID_Field->Widget();
        for (QWidget *w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain())
            if (const std::string n = nameOf(w); !n.empty())
                seen.push_back(n);
        seen.insert(seen.begin(), "ID_Field");
        std::vector<std::string> expected;
        for (auto [f, n] : order)
            expected.push_back(n);
        EXPECT_EQ(seen, expected);

        // Tab on the network page walks the address fields, then the host name.
        pp::current_target.bay_count = 4;
        m.move_to_phase(2);
        m.IP_Field->SetFocus();
        const std::vector<std::string> tabs = {"DNS_Field", "GW_Field", "MASK_field", "Host_Field"};
        for (const std::string &next : tabs) {
            QWidget *from = m.Widget()->focusWidget();
            ASSERT_NE(from, nullptr);
            QKeyEvent tab{QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier};
            QApplication::sendEvent(from, &tab);
            EXPECT_EQ(nameOf(m.Widget()->focusWidget()), next) << "Tab from " << nameOf(from);
        }
    });
}

TEST_F(WizardLook, DNSFieldShowsNoScrollBars)
{
    InChild([] {
        Main &m = OpenWizard();
        pp::current_target.bay_count = 4;
        m.move_to_phase(2);
        m.DNS_Field->SetText("10.77.0.1\r8.8.8.8\r8.8.4.4\r1.1.1.1\r9.9.9.9");
        fw::DoEvents();
        auto *area = qobject_cast<QAbstractScrollArea *>(m.DNS_Field->Widget());
        ASSERT_NE(area, nullptr) << "the DNS field holds several lines";
        EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "five servers in a field of two lines";
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
        EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    });
}

} // namespace
