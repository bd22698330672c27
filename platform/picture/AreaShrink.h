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
#include <cstdint>
#include <vector>

namespace lumivane {

// The shrink made row by row, as rows come (from a decoder, say): rows of inWidth RGB32
// pixels are pushed top down, inHeight of them, and each row of the outWidth x outHeight
// result is written to out (rows outStride bytes apart) once its last source row is in.
// The result is exactly ShrinkByArea's. out may be the buffer the rows are pushed from,
// as long as row r is pushed before anything past it is overwritten (ShrinkByArea in place).
class RowShrinker {
public:
    RowShrinker(int inWidth, int inHeight, int outWidth, int outHeight, uchar* out, qsizetype outStride);
    void Push(const std::uint32_t* row);
    // Every output row written.
    bool Done() const { return output_ == outHeight_; }

    // Where the output pixels of one axis take their source pixels from: taps source
    // pixels each from first on, with weights (zero for those it does not cover) summing to
    // one (see the .cpp).
    struct Taps {
        Taps(int in, int out);
        std::vector<int> first;
        std::vector<int> last;  // the last source pixel it covers
        int taps = 1;
        std::vector<float> weight;  // taps per output pixel
    };

private:
    Taps across_, down_;
    int outWidth_, outHeight_;
    uchar* out_;
    qsizetype outStride_;
    int inWidth_;
    int pushed_ = 0;
    int output_ = 0;  // the output row being summed
    // Per source pixel and byte (the unused fourth one too, which keeps the loops plain):
    // the weighted sums of the output row being summed and of the next one.
    std::vector<float> sum_, nextSum_;
};

// Whether ShrinkByArea takes pixels to size: an RGB32 picture, size no wider and no taller
// than it, and not empty.
bool CanShrinkByArea(const QImage& pixels, QSize size);
// pixels shrunk to exactly size (CanShrinkByArea must hold), an RGB32 image. In place when
// pixels is detached (its only copy); pixels is left null then.
QImage ShrinkByArea(QImage pixels, QSize size);

} // namespace lumivane
