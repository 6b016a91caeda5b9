#pragma once
#include "fw/core.h"
#include <memory>

class QImage;
class QPixmap;

namespace fw {

// A picture (backed by a QImage). Pictures are our own drawings registered by resource number.
class Picture
{
  public:
    Picture();
    Picture(int width, int height);
    explicit Picture(const QImage &img);
    ~Picture();
    Picture(const Picture &);
    Picture &operator=(const Picture &);

    int Width() const;
    int Height() const;
    bool IsNull() const;
    // Marks white as see-through (builds the mask from the picture itself).
    void SetTransparentWhite();
    const QImage &Image() const;
    QImage &Image();

  private:
    std::unique_ptr<QImage> img_;
};

// Pictures by resource number: the program registers a painter for each number at start-up.
void RegisterPictureResource(int id, std::function<Picture()> make);
// Loads the picture of a resource number (a null picture when none is registered).
Picture PictureFromResource(int id);

} // namespace fw
