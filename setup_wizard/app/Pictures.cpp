/*
 * Draws the wizard's pictures with QPainter and registers each drawing with
 * fw::RegisterPictureResource under a resource number. Each accessor asks fw::PictureFromResource
 * for the same number on its first call and keeps the result in its own function-local static.
 * Cached holds the loading rule that all five accessors share, and only the two side-bar balls
 * have their white made see-through.
 */
#include "Pictures.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace wizard {
namespace {

constexpr int kWelcome = 169;
constexpr int kMain = 170;
constexpr int kBallOff = 172;
constexpr int kBallOn = 174;
constexpr int kLine = 175;

fw::Picture DrawBackdrop(int w, int h, QColor top, QColor bottom, bool withBand)
{
    fw::Picture p{w, h};
    QPainter g{&p.Image()};
    // The gradient runs from y 0 to y h, so top is the colour of the first row and bottom the
    // colour of the last, whatever the width.
    QLinearGradient grad{0, 0, 0, static_cast<qreal>(h)};
    grad.setColorAt(0, top);
    grad.setColorAt(1, bottom);
    g.fillRect(0, 0, w, h, grad);
    if (withBand) {
        // A darker band along the top, where the window's heading sits.
        g.fillRect(0, 0, w, 40, QColor{0x2B, 0x4C, 0x7E});
        g.setPen(QColor{Qt::white});
        QFont f = g.font();
        f.setBold(true);
        f.setPointSize(14);
        g.setFont(f);
        // A baseline at y 27 keeps the text inside the 40-pixel band.
        g.drawText(12, 27, QStringLiteral("NAS Setup Wizard"));
    }
    return p;
}

fw::Picture DrawBall(QColor fill)
{
    // White corners become see-through once the picture is marked transparent.
    fw::Picture p{18, 19};
    QPainter g{&p.Image()};
    g.fillRect(0, 0, 18, 19, Qt::white);
    // Without antialiasing the ball's edge has no pixels blended with the white, so no pale fringe
    // is left once white turns see-through.
    g.setRenderHint(QPainter::Antialiasing, false);
    g.setPen(fill.darker(150));
    g.setBrush(fill);
    g.drawEllipse(2, 3, 13, 13);
    return p;
}

fw::Picture DrawLine()
{
    fw::Picture p{9, 394};
    QPainter g{&p.Image()};
    g.fillRect(0, 0, 9, 394, QColor{0xDD, 0xE3, 0xEC});
    // Each fill paints over the one before: a 2-pixel dark stroke at x 3 and 4, then a 1-pixel
    // white stroke at x 5, on the light background.
    g.fillRect(3, 0, 2, 394, QColor{0x7A, 0x8C, 0xA8});
    g.fillRect(5, 0, 1, 394, Qt::white);
    return p;
}

// A picture that cannot be made is not kept, so the next request tries again.
const fw::Picture &Cached(fw::Picture &slot, int id, bool transparent)
{
    if (slot.IsNull()) {
        slot = fw::PictureFromResource(id);
        if (!slot.IsNull() && transparent)
            slot.SetTransparentWhite();
    }
    return slot;
}

} // namespace

void RegisterPictures()
{
    fw::RegisterPictureResource(kWelcome, [] {
        return DrawBackdrop(499, 150, QColor{0xF4, 0xF7, 0xFB}, QColor{0xC9, 0xD6, 0xE8}, true);
    });
    fw::RegisterPictureResource(kMain, [] {
        return DrawBackdrop(597, 450, QColor{0xFA, 0xFB, 0xFD}, QColor{0xDD, 0xE4, 0xEE}, true);
    });
    fw::RegisterPictureResource(kBallOff, [] { return DrawBall(QColor{0xB8, 0xB8, 0xB8}); });
    fw::RegisterPictureResource(kBallOn, [] { return DrawBall(QColor{0x20, 0x60, 0xE0}); });
    fw::RegisterPictureResource(kLine, [] { return DrawLine(); });
}

const fw::Picture &bgwelcome()
{
    static fw::Picture p;
    return Cached(p, kWelcome, false);
}
const fw::Picture &bgmain()
{
    static fw::Picture p;
    return Cached(p, kMain, false);
}
const fw::Picture &B_OFF()
{
    static fw::Picture p;
    return Cached(p, kBallOff, true);
}
const fw::Picture &B_ON()
{
    static fw::Picture p;
    return Cached(p, kBallOn, true);
}
const fw::Picture &line()
{
    static fw::Picture p;
    return Cached(p, kLine, false);
}

} // namespace wizard
