/*
 * Draws two 32-by-32 pictures with QPainter and registers the drawing functions under resource
 * numbers. Each accessor loads its picture from the resource on first use and keeps it in a
 * function-local static. A load that yields a null picture returns null and keeps nothing, so a
 * later call loads again.
 */
#include "Pictures.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <memory>

namespace backup {
namespace {

// A small calendar page: the task has a schedule.
fw::Picture drawSchedule()
{
    fw::Picture p{32, 32};
    p.Image().fill(Qt::white);
    QPainter g{&p.Image()};
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen{QColor{0x33, 0x33, 0x33}, 2});
    g.setBrush(Qt::white);
    g.drawRoundedRect(4, 6, 24, 22, 3, 3);
    g.fillRect(5, 7, 23, 6, QColor{0xC0, 0x30, 0x30});
    g.setPen(QPen{QColor{0x66, 0x66, 0x66}, 1});
    // Dots at y 17, 21 and 25 and x 8, 13 and 18 give three rows of three day marks under the red
    // band.
    for (int y = 17; y <= 25; y += 4)
        for (int x = 8; x <= 22; x += 5)
            g.drawPoint(x, y);
    return p;
}

// A written page: the task's log.
fw::Picture drawLog()
{
    fw::Picture p{32, 32};
    p.Image().fill(Qt::white);
    QPainter g{&p.Image()};
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen{QColor{0x33, 0x33, 0x33}, 2});
    g.setBrush(QColor{0xFF, 0xFB, 0xE6});
    g.drawRect(7, 4, 18, 24);
    g.setPen(QPen{QColor{0x40, 0x60, 0xA0}, 2});
    // Four blue lines, at y 10, 14, 18 and 22, stand for written text.
    for (int y = 10; y <= 22; y += 4)
        g.drawLine(10, y, 22, y);
    return p;
}

const fw::Picture *load(std::unique_ptr<fw::Picture> &kept, int resource)
{
    if (!kept) {
        fw::Picture p = fw::PictureFromResource(resource);
        if (p.IsNull())
            return nullptr; // not kept: the next call tries again
        // The picture is copied into a heap object owned by the caller's static, so the returned
        // pointer stays valid for the rest of the program.
        kept = std::make_unique<fw::Picture>(p);
    }
    return kept.get();
}

} // namespace

void RegisterPictures()
{
    fw::RegisterPictureResource(kSchedulePicture, drawSchedule);
    fw::RegisterPictureResource(kLogPicture, drawLog);
}

const fw::Picture *schedule()
{
    static std::unique_ptr<fw::Picture> kept;
    return load(kept, kSchedulePicture);
}

const fw::Picture *Log()
{
    static std::unique_ptr<fw::Picture> kept;
    return load(kept, kLogPicture);
}

} // namespace backup
