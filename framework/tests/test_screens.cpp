// Texts fitted to their controls follow the screen: a window moved to a screen with more dots per
// inch draws its fonts larger, and its labels fit (or shorten) their texts anew for it. Runs on an
// offscreen platform with two screens, 96 and 144 dots per inch, without high-DPI scaling, so
// that the second screen's fonts really are larger.
#include "fw/controls.h"
#include "fw/window.h"

#include "event_count.h"
#include "files.h"
#include "fw_test_util.h"
#include "text_fit.h"
#include "widgets_private.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

// Qt's entry for the window system telling that a screen's logical dots per inch changed (what a
// desktop sends when its scale is changed).
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace {

using testsupport::Paints;

// The two screens, set before the framework makes its application (once per test program).
void StartOnTwoScreens()
{
    if (QCoreApplication::instance())
        return;
    static testsupport::TempDir dir{"fw-screens"};
    const std::string config = dir.path() + "/screens.json";
    std::ofstream{config}
        << R"({"screens": [)"
        << R"({"name": "left", "x": 0, "y": 0, "width": 1000, "height": 800, "logicalDpi": 96},)"
        << R"({"name": "right", "x": 1000, "y": 0, "width": 1000, "height": 800, "logicalDpi": 144}]})";
    qputenv("QT_QPA_PLATFORM", QByteArray{"offscreen:configfile="} + config.c_str());
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    fwtest::InitOffscreenFramework();
}

QScreen *ScreenNamed(const char *name)
{
    for (QScreen *s : QGuiApplication::screens())
        if (s->name() == QLatin1String(name))
            return s;
    return nullptr;
}

// The label's text is whole as the label draws it on its screen.
bool Whole(const fw::StaticText &t)
{
    return testsupport::TextWhole(t.Widget());
}

class Screens : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        StartOnTwoScreens();
        left = ScreenNamed("left");
        right = ScreenNamed("right");
        ASSERT_NE(left, nullptr);
        ASSERT_NE(right, nullptr);
        ASSERT_EQ(right->logicalDotsPerInchY(), 144) << "the second screen must have more dots per inch";
    }
    QScreen *left = nullptr;
    QScreen *right = nullptr;
};

TEST_F(Screens, FittedTextsFollowTheScreenTheirWindowIsOn)
{
    fw::Window window{700, 200, "Moved", false};
    window.SetFitTexts(true);
    window.Show();
    ASSERT_EQ(window.Widget()->screen(), left);
    // Whole at the designed size on the first screen, too wide for it on the second.
    const QFont designed = fw::detail::ControlFont(0, false, false);
    const std::string once = "Initialize new system";
    fw::StaticText set{&window};
    set.SetBounds(10, 10, QFontMetrics{designed, window.Widget()}.horizontalAdvance(once.c_str()) + 8, 20);
    set.SetText(once);
    // A label whose text keeps changing is fitted by its characters' widths.
    fw::StaticText changing{&window};
    changing.SetBounds(10, 40, set.Width(), 20);
    for (int i = 0; i < 4; ++i)
        changing.SetText(i % 2 ? "Configure system" : "Initialize system");
    // A label that shortens its text.
    fw::StaticText path{&window};
    path.SetBounds(10, 70, 606, 20);
    path.SetShortenInMiddle(true);
    path.SetText("/home/alice/Documents/Projets clients 2026/R\u00e9visions trimestrielles/Dossier de r\u00e9vision "
                 "03/notes de r\u00e9union 0123.docx    last modified:2026-12-13 21:58:07");
    // A short text in a label as high as the designs make them, which a line of the designed font
    // overtops on the second screen: whole there too, the bottom of its letters included.
    fw::StaticText low{&window};
    low.SetBounds(10, 100, 234, 20);
    low.SetText("Typography: gjpqy");
    // A label that shortens its text at its end.
    fw::StaticText name{&window};
    name.SetBounds(10, 130, 234, 20);
    name.SetShortenAtEnd(true);
    name.SetText("Task: Sauvegarde compl\u00e8te des dossiers partag\u00e9s de l'\u00e9quipe et des archives de "
                 "l'ann\u00e9e pr\u00e9c\u00e9dente sur le disque du bureau");
    const std::string nameOnLeft = name.ShownText();
    ASSERT_NE(nameOnLeft, name.Text());
    const std::string shownOnLeft = path.ShownText();
    const int designedPixels = QFontInfo{set.Widget()->font()}.pixelSize();
    ASSERT_TRUE(Whole(set));
    ASSERT_TRUE(Whole(low));
    ASSERT_EQ(QFontInfo{low.Widget()->font()}.pixelSize(), designedPixels);

    window.Widget()->windowHandle()->setScreen(right);
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return set.Widget()->logicalDpiY() == 144; }));
    EXPECT_TRUE(testsupport::WaitInLoop([&] { return Whole(set); })) << "fitted anew on the screen it is on now";
    EXPECT_LT(QFontInfo{set.Widget()->font()}.pixelSize(), designedPixels * 3 / 2);
    EXPECT_TRUE(Whole(low)) << QFontInfo{low.Widget()->font()}.pixelSize() << " px";
    changing.SetText(once);
    EXPECT_TRUE(Whole(changing)) << "no widths taken on the other screen are trusted";
    const std::string shown = path.ShownText();
    EXPECT_NE(shown, shownOnLeft) << "shortened anew";
    EXPECT_LE(QFontMetrics(path.Widget()->font(), path.Widget()).horizontalAdvance(QString::fromStdString(shown)),
              path.Widget()->contentsRect().width())
        << shown;
    EXPECT_EQ(shown.rfind("/home/", 0), 0u) << shown;
    EXPECT_NE(shown.find("0123.docx    last modified:2026-12-13 21:58:07"), std::string::npos) << shown;
    const std::string nameShown = name.ShownText();
    EXPECT_LT(nameShown.size(), nameOnLeft.size()) << "shortened anew: " << nameShown;
    EXPECT_LE(QFontMetrics(name.Widget()->font(), name.Widget()).horizontalAdvance(QString::fromStdString(nameShown)),
              name.Widget()->contentsRect().width())
        << nameShown;
    EXPECT_TRUE(
        testsupport::CutBetweenCharacters(QString::fromStdString(name.Text()), QString::fromStdString(nameShown)))
        << nameShown;
    const QFont designedHere{designed, name.Widget()};
    EXPECT_EQ(QFontInfo{name.Widget()->font()}.pixelSize(), QFontInfo{designedHere}.pixelSize())
        << "the designed size on this screen";

    window.Widget()->windowHandle()->setScreen(left);
    // (The low label's size differs on the two screens, so the wait sees the fitting done.)
    EXPECT_TRUE(testsupport::WaitInLoop([&] {
        return QFontInfo{set.Widget()->font()}.pixelSize() == designedPixels &&
               QFontInfo{low.Widget()->font()}.pixelSize() == designedPixels;
    })) << "back on the first screen, the designed size again";
    EXPECT_TRUE(Whole(set));
    EXPECT_TRUE(Whole(low));
    EXPECT_EQ(path.ShownText(), shownOnLeft);
    EXPECT_EQ(name.ShownText(), nameOnLeft);
}

// Sets a screen's logical dots per inch as the window system does, and waits until Qt has taken it.
bool SetDotsPerInch(QScreen *screen, qreal dpi)
{
    QWindowSystemInterface::handleScreenLogicalDotsPerInchChange(screen, dpi, dpi);
    return testsupport::WaitInLoop([&] { return screen->logicalDotsPerInchY() == dpi; });
}

// The screen a window is on changes its dots per inch (its scale changed on the desktop) while the
// window stays on it: the fitted texts are fitted anew and the shortened lines shortened and drawn
// anew, for the new dots per inch, and again when it goes back.
TEST_F(Screens, TextsAreFittedAnewWhenTheirScreensDotsPerInchChange)
{
    fw::Window window{700, 200, "Scaled", false};
    window.SetFitTexts(true);
    window.Show();
    ASSERT_EQ(window.Widget()->screen(), left);
    // The screen goes back to its dots per inch however the test ends: the other tests count on it.
    struct Restore
    {
        QScreen *screen;
        ~Restore() { SetDotsPerInch(screen, 96); }
    } restore{left};
    const QFont designed = fw::detail::ControlFont(0, false, false);
    const std::string once = "Initialize new system";
    fw::StaticText set{&window}; // whole at the designed size at 96 dots per inch, too wide at 144
    set.SetBounds(10, 10, QFontMetrics{designed, window.Widget()}.horizontalAdvance(once.c_str()) + 8, 20);
    set.SetText(once);
    fw::StaticText name{&window};
    name.SetBounds(10, 40, 234, 20);
    name.SetShortenAtEnd(true);
    name.SetText("Task: Sauvegarde compl\u00e8te des dossiers partag\u00e9s de l'\u00e9quipe et des archives de "
                 "l'ann\u00e9e pr\u00e9c\u00e9dente sur le disque du bureau");
    Paints namePaints{name.Widget()};
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return namePaints.count > 0; }));
    const std::string nameAt96 = name.ShownText();
    ASSERT_NE(nameAt96, name.Text());
    const int designedAt96 = QFontInfo{set.Widget()->font()}.pixelSize();
    ASSERT_TRUE(Whole(set));

    namePaints.count = 0;
    ASSERT_TRUE(SetDotsPerInch(left, 144));
    ASSERT_EQ(window.Widget()->screen(), left) << "the window stays on its screen";
    ASSERT_EQ(set.Widget()->logicalDpiY(), 144);
    EXPECT_TRUE(testsupport::WaitInLoop([&] { return Whole(set); })) << "not fitted anew for 144 dots per inch";
    const int designedAt144 = QFontInfo{QFont{designed, set.Widget()}}.pixelSize();
    EXPECT_LT(QFontInfo{set.Widget()->font()}.pixelSize(), designedAt144) << "the designed size, too wide at 144";
    EXPECT_TRUE(testsupport::WaitInLoop([&] { return namePaints.count > 0; })) << "the shortened line not drawn anew";
    const std::string nameAt144 = name.ShownText();
    EXPECT_LT(nameAt144.size(), nameAt96.size()) << "not shortened anew: " << nameAt144;
    EXPECT_LE(QFontMetrics(name.Widget()->font(), name.Widget()).horizontalAdvance(QString::fromStdString(nameAt144)),
              name.Widget()->contentsRect().width())
        << nameAt144;

    namePaints.count = 0;
    ASSERT_TRUE(SetDotsPerInch(left, 96));
    EXPECT_TRUE(testsupport::WaitInLoop([&] { return QFontInfo{set.Widget()->font()}.pixelSize() == designedAt96; }))
        << "back at 96 dots per inch, not the designed size again";
    EXPECT_TRUE(Whole(set));
    EXPECT_TRUE(testsupport::WaitInLoop([&] { return namePaints.count > 0; })) << "the shortened line not drawn anew";
    EXPECT_EQ(name.ShownText(), nameAt96);
}

// The largest pixel size, from the designed one on the label's screen down, in which the label's
// text is whole: found the slow way, a pixel at a time.
int LargestWholeSize(QWidget *w)
{
    QFont f{fw::detail::ControlFont(0, false, false), w}; // the designed font as the label's screen draws it
    int px = QFontInfo{f}.pixelSize();
    f.setPixelSize(px);
    while (px > 8 && !fw::detail::TextFits(w, f))
        f.setPixelSize(--px);
    return px;
}

TEST_F(Screens, OnADenserScreenAChangingTextStaysWholeAndAShrunkTextGetsTheLargestSizeThatFits)
{
    fw::Window window{700, 200, "Denser", false};
    window.SetFitTexts(true);
    window.Show();
    ASSERT_EQ(window.Widget()->screen(), left);
    // Short texts with room to spare on the first screen, so much that the widths of their
    // characters there show them whole without a layout; half as wide again on the second, where
    // they are too wide for it. The labels are taller than a line on either screen: the width
    // decides.
    const QFont designed = fw::detail::ControlFont(0, false, false);
    const QFontMetrics onLeft{designed, window.Widget()};
    const std::string texts[] = {"Configure system", "Initialize system"};
    const int widest = std::max(onLeft.horizontalAdvance(texts[0].c_str()), onLeft.horizontalAdvance(texts[1].c_str()));
    const int room = widest * 13 / 10 + 4;
    fw::StaticText changing{&window};
    changing.SetBounds(10, 10, room, 24);
    for (int i = 0; i < 3; ++i) // a text that keeps changing: its characters' widths are taken here
        changing.SetText(texts[i % 2]);
    fw::StaticText shrunk{&window};
    shrunk.SetBounds(10, 40, room, 24);
    shrunk.SetText(texts[1]);
    const int designedOnLeft = QFontInfo{designed}.pixelSize();
    ASSERT_EQ(QFontInfo{changing.Widget()->font()}.pixelSize(), designedOnLeft);
    ASSERT_EQ(QFontInfo{shrunk.Widget()->font()}.pixelSize(), designedOnLeft);

    window.Widget()->windowHandle()->setScreen(right);
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return shrunk.Widget()->logicalDpiY() == 144; }));
    const int designedOnRight = QFontInfo{QFont{designed, shrunk.Widget()}}.pixelSize();
    ASSERT_GT(designedOnRight, designedOnLeft);
    EXPECT_TRUE(testsupport::WaitInLoop([&] {
        return QFontInfo{shrunk.Widget()->font()}.pixelSize() < designedOnRight;
    })) << "fitted anew on the denser screen";
    EXPECT_EQ(QFontInfo{shrunk.Widget()->font()}.pixelSize(), LargestWholeSize(shrunk.Widget()))
        << "the largest size that fits there, not one the first screen would give";
    EXPECT_GT(QFontInfo{shrunk.Widget()->font()}.pixelSize(), designedOnLeft);
    EXPECT_TRUE(Whole(shrunk));
    EXPECT_TRUE(Whole(changing));
    for (int i = 0; i < 5; ++i) {
        changing.SetText(texts[(i + 1) % 2]);
        EXPECT_TRUE(Whole(changing)) << "after " << i + 1 << " changes on the denser screen";
    }
}

} // namespace
