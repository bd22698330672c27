#pragma once
// Shrinking a picture by area averaging: each pixel of the result is the mean of the part
// of the picture it covers, every source pixel weighted by how much of it lies inside.
//
// The result is the same whether it is made in place or into a new image. In place, it is
// written over the picture's own rows (top down, each row of the result ending before the
// rows still to be read begin), so shrinking a freshly decoded picture needs no second
// buffer of its size: that happens when the image given is the only copy of its pixels,
// and then the pages of its buffer past the result are given back to the system. The
// result keeps the whole buffer alive (it goes back to its owner, a PixelBufferPool for
// instance, with the result's last copy).
#include <QImage>
#include <QSize>

namespace lumivane {

// Whether ShrinkByArea takes pixels to size: an RGB32 picture, size no wider and no taller
// than it, and not empty.
bool CanShrinkByArea(const QImage& pixels, QSize size);
// pixels shrunk to exactly size (CanShrinkByArea must hold), an RGB32 image. In place when
// pixels is detached (its only copy); pixels is left null then.
QImage ShrinkByArea(QImage pixels, QSize size);

} // namespace lumivane
