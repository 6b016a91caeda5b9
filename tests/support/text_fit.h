#pragma once
// A check for window tests: every label and button a window shows has room for its whole text,
// with the font the control really draws with. Header-only: it needs Qt Widgets and the
// framework's windows, which the test support library itself does not link.
#include "fw/controls.h"
#include "fw/window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBoundaryFinder>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

// The rectangle a label's or button's text is drawn in, in the widget's own coordinates.
inline QRect TextRoom(QWidget *w)
{
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->contentsRect();
    QStyleOptionButton opt;
    opt.initFrom(w);
    opt.text = static_cast<QAbstractButton *>(w)->text();
    if (qobject_cast<QCheckBox *>(w))
        return w->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, w);
    if (qobject_cast<QRadioButton *>(w))
        return w->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, w);
    return w->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, w);
}

// The text of a label or button is whole in the font it draws with: a button's caption and a
// label's first word are no wider than their room, and the lines a label needs fit its height,
// a single line too (one taller than its label loses the bottom of its letters).
inline bool TextWhole(QWidget *w)
{
    const QFontMetrics fm{w->font(), w};
    const QRect room = TextRoom(w);
    if (auto *l = qobject_cast<QLabel *>(w)) {
        const int flags = int(l->alignment()) | (l->wordWrap() ? int(Qt::TextWordWrap) : 0);
        return fm.boundingRect(QRect{0, 0, room.width(), 10000}, flags, l->text()).height() <= room.height() &&
               fm.horizontalAdvance(l->text().split(QChar(' ')).first()) <= room.width();
    }
    return fm.horizontalAdvance(static_cast<QAbstractButton *>(w)->text()) <= room.width();
}

// A shortened line as it reads: without the mark of direction (U+200E or U+200F) that may follow
// its ellipsis in a line with letters written right to left, where it keeps the ellipsis beside
// the last character kept.
inline QString WithoutDirectionMark(const QString &line)
{
    const qsizetype dots = line.indexOf(QChar(0x2026));
    if (dots < 0 || dots + 1 >= line.size() ||
        (line.at(dots + 1) != QChar(0x200E) && line.at(dots + 1) != QChar(0x200F)))
        return line;
    return line.left(dots + 1) + line.mid(dots + 2);
}

// A shortened line is the text itself, or a start of the text and an end of it around one
// ellipsis (either part may be empty; blanks before the cut may be dropped; a mark of direction
// may follow the ellipsis), each cut where one character ends and the next begins as the reader
// sees them: no accent is parted from its letter. Line breaks in the text count as blanks.
inline bool CutBetweenCharacters(const QString &text, const QString &line)
{
    const QString shown = WithoutDirectionMark(line);
    QString whole = text;
    whole.replace(QChar('\n'), QChar(' '));
    const qsizetype dots = shown.indexOf(QChar(0x2026));
    if (dots < 0)
        return shown == whole;
    const QString start = shown.left(dots);
    const QString end = shown.mid(dots + 1);
    if (!whole.startsWith(start) || !whole.endsWith(end) || start.size() + end.size() >= whole.size())
        return false;
    QTextBoundaryFinder characters{QTextBoundaryFinder::Grapheme, whole};
    characters.setPosition(start.size());
    const bool startWhole = characters.isAtBoundary();
    characters.setPosition(whole.size() - end.size());
    return startWhole && characters.isAtBoundary();
}

// The height of what a widget draws itself (its background and children left out): from the
// top row of its ink to the bottom one; 0 when it draws nothing.
inline int InkHeight(QWidget *w)
{
    QImage ink{w->size(), QImage::Format_ARGB32};
    ink.fill(Qt::transparent);
    w->render(&ink, QPoint{}, QRegion{}, QWidget::RenderFlags{});
    int top = ink.height();
    int bottom = -1;
    for (int y = 0; y < ink.height(); ++y)
        for (int x = 0; x < ink.width(); ++x)
            if (qAlpha(ink.pixel(x, y)) > 0) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return bottom < 0 ? 0 : bottom - top + 1;
}

// Every label and button shown in the window shows its whole text: each line (and, in a label
// that wraps, each word) is no wider than the control leaves for it, and the lines it needs fit
// its height. A label that shortens its text shows one line, no wider and no higher than the
// label.
inline void ExpectTextsFit(fw::Window &window, const std::string &where)
{
    QWidget *top = window.Widget();
    std::vector<QWidget *> widgets;
    for (QLabel *l : top->findChildren<QLabel *>())
        widgets.push_back(l);
    for (QAbstractButton *b : top->findChildren<QAbstractButton *>())
        widgets.push_back(b);
    int checked = 0;
    for (QWidget *w : widgets) {
        auto *label = qobject_cast<QLabel *>(w);
        const fw::StaticText *t = fw::StaticText::Of(w);
        const bool shortens = t && (t->ShortenInMiddle() || t->ShortenAtEnd());
        // A label that shortens its text hands a new text to its widget only at the next refresh
        // of the screen: its own text is the one it shows.
        const QString text = shortens ? QString::fromStdString(t->Text())
                             : label  ? label->text()
                                      : static_cast<QAbstractButton *>(w)->text();
        if (!w->isVisibleTo(top) || text.isEmpty())
            continue;
        ++checked;
        const QFontMetrics fm{w->font(), w}; // the font the control draws with, on its screen
        const QRect room = TextRoom(w);
        const std::string roomText = " (" + std::to_string(QFontInfo{w->font()}.pixelSize()) + " px font, room " +
                                     std::to_string(room.width()) + " x " + std::to_string(room.height()) + ")";
        if (shortens) {
            const QString shown = QString::fromStdString(t->ShownText());
            const std::string what = where + ": \"" + shown.toStdString() + "\"" + roomText;
            EXPECT_FALSE(shown.contains(QChar('\n'))) << what;
            EXPECT_LE(fm.horizontalAdvance(shown), room.width()) << what;
            EXPECT_LE(fm.boundingRect(QRect{0, 0, room.width(), 10000}, Qt::TextSingleLine, shown).height(),
                      room.height())
                << what << " is higher than its label";
            continue;
        }
        const bool wraps = label && label->wordWrap();
        const std::string what = where + ": \"" + text.toStdString() + "\"" + roomText;
        for (const QString &line : text.split(QChar('\n'))) {
            if (wraps) {
                for (const QString &word : line.split(QChar(' '), Qt::SkipEmptyParts))
                    EXPECT_LE(fm.horizontalAdvance(word), room.width()) << what << " word " << word.toStdString();
            } else {
                EXPECT_LE(fm.horizontalAdvance(line), room.width()) << what;
            }
        }
        const int flags = (label ? int(label->alignment()) : int(Qt::AlignCenter)) | (wraps ? Qt::TextWordWrap : 0);
        const QRect needed = fm.boundingRect(QRect{0, 0, room.width(), 10000}, flags, text);
        if (label) {
            EXPECT_LE(needed.height(), room.height()) << what << " needs more lines, or its line is higher than it";
        } else {
            // A button centres its one line in its frame: a line a little higher than the room
            // inside the frame reaches into the frame's padding, not past the button.
            EXPECT_LE(needed.height(), std::max(room.height(), fm.height())) << what << " needs more lines";
            EXPECT_LE(fm.horizontalAdvance(text), room.width()) << what;
        }
    }
    EXPECT_GT(checked, 0) << where << ": no text shown";
}

} // namespace testsupport
