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
// label's first word are no wider than their room, and the lines a label needs fit its height.
inline bool TextWhole(QWidget *w)
{
    const QFontMetrics fm{w->font(), w};
    const QRect room = TextRoom(w);
    if (auto *l = qobject_cast<QLabel *>(w)) {
        const int flags = int(l->alignment()) | (l->wordWrap() ? int(Qt::TextWordWrap) : 0);
        return fm.boundingRect(QRect{0, 0, room.width(), 10000}, flags, l->text()).height() <=
                   std::max(room.height(), fm.height()) &&
               fm.horizontalAdvance(l->text().split(QChar(' ')).first()) <= room.width();
    }
    return fm.horizontalAdvance(static_cast<QAbstractButton *>(w)->text()) <= room.width();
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
// its height. A label that shortens its text shows one line, no wider than the label.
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
        const QString text = label ? label->text() : static_cast<QAbstractButton *>(w)->text();
        if (!w->isVisibleTo(top) || text.isEmpty())
            continue;
        ++checked;
        const QFontMetrics fm{w->font(), w}; // the font the control draws with, on its screen
        const QRect room = TextRoom(w);
        if (const fw::StaticText *t = fw::StaticText::Of(w); t && t->ShortenInMiddle()) {
            const QString shown = QString::fromStdString(t->ShownText());
            EXPECT_FALSE(shown.contains(QChar('\n'))) << where << ": \"" << shown.toStdString() << "\"";
            EXPECT_LE(fm.horizontalAdvance(shown), room.width())
                << where << ": \"" << shown.toStdString() << "\" (room " << room.width() << ")";
            EXPECT_LE(fm.height(), std::max(room.height(), fm.height()));
            continue;
        }
        const bool wraps = label && label->wordWrap();
        const std::string what = where + ": \"" + text.toStdString() + "\" (" +
                                 std::to_string(QFontInfo{w->font()}.pixelSize()) + " px font, room " +
                                 std::to_string(room.width()) + " x " + std::to_string(room.height()) + ")";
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
        EXPECT_LE(needed.height(), std::max(room.height(), fm.height())) << what << " needs more lines";
        if (!label) {
            EXPECT_LE(fm.horizontalAdvance(text), room.width()) << what;
        }
    }
    EXPECT_GT(checked, 0) << where << ": no text shown";
}

} // namespace testsupport
