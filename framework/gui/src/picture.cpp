// Pictures and the table of pictures by resource number.
#include "fw/picture.h"

#include <QImage>
#include <map>

namespace fw {

// The default picture holds a null image, so IsNull is true.
Picture::Picture() : img_{std::make_unique<QImage>()} {}

// A negative size is clamped to zero, which gives a null image.
Picture::Picture(int width, int height)
    : img_{std::make_unique<QImage>(std::max(0, width), std::max(0, height), QImage::Format_ARGB32_Premultiplied)}
{
    img_->fill(Qt::white);
}

Picture::Picture(const QImage &img) : img_{std::make_unique<QImage>(img)} {}
Picture::~Picture() = default;
// The copy gets its own image, held by its own pointer.
Picture::Picture(const Picture &o) : img_{std::make_unique<QImage>(*o.img_)} {}

Picture &Picture::operator=(const Picture &o)
{
    if (this != &o)
        *img_ = *o.img_;
    return *this;
}

int Picture::Width() const
{
    return img_->width();
}
int Picture::Height() const
{
    return img_->height();
}
bool Picture::IsNull() const
{
    return img_->isNull();
}

// Every pixel whose colour is pure white becomes fully transparent, whatever its alpha. The image
// is converted to non-premultiplied first, so the colour channels are compared as stored.
void Picture::SetTransparentWhite()
{
    if (img_->isNull())
        return;
    QImage out = img_->convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0x00FFFFFFu) == 0x00FFFFFFu)
                line[x] = 0; // fully transparent
    }
    *img_ = out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

const QImage &Picture::Image() const
{
    return *img_;
}
QImage &Picture::Image()
{
    return *img_;
}

namespace {
std::map<int, std::function<Picture()>> &Resources()
{
    // Built on first use, so registrations made during static initialization in other files find
    // the table ready.
    static std::map<int, std::function<Picture()>> table;
    return table;
}
} // namespace

void RegisterPictureResource(int id, std::function<Picture()> make)
{
    // Registering an id again replaces its maker.
    Resources()[id] = std::move(make);
}

Picture PictureFromResource(int id)
{
    auto it = Resources().find(id);
    // An unknown id, or an empty maker, gives a null picture.
    if (it == Resources().end() || !it->second)
        return Picture{};
    return it->second();
}

} // namespace fw
