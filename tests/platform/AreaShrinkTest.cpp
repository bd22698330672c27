#include "AreaShrink.h"
#include "PixelBufferPool.h"

#include <gtest/gtest.h>

#include <QImage>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace lumivane;

namespace {

// Every pixel different, with sharp steps, so a weight on the wrong source pixel shows.
QImage Pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) & 0xFF, (x * x + 3 * y) & 0xFF, ((x ^ y) * 5) & 0xFF));
    return image;
}

// The area average computed directly: each output pixel as the integral of the source
// over its rectangle, in doubles.
QRgb Reference(const QImage& in, QSize out, int ox, int oy)
{
    const double sx = double(in.width()) / out.width(), sy = double(in.height()) / out.height();
    const double x0 = ox * sx, x1 = (ox + 1) * sx, y0 = oy * sy, y1 = (oy + 1) * sy;
    std::array<double, 3> sum {};
    for (int y = int(y0); y < int(std::ceil(y1)); ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = int(x0); x < int(std::ceil(x1)); ++x) {
            const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
            const QRgb c = in.pixel(x, y);
            sum[0] += w * qRed(c);
            sum[1] += w * qGreen(c);
            sum[2] += w * qBlue(c);
        }
    }
    const double area = sx * sy;
    return qRgb(int(sum[0] / area + 0.5), int(sum[1] / area + 0.5), int(sum[2] / area + 0.5));
}

int MaxChannelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

struct SizeCase {
    QSize in, out;
};
constexpr std::array kSizes {
    SizeCase {{64, 48}, {64, 48}},   // nothing to shrink
    SizeCase {{64, 48}, {32, 24}},   // whole factors
    SizeCase {{375, 250}, {324, 216}},  // a 5/8 decode fitted, as a photo on a 4K screen
    SizeCase {{101, 77}, {13, 9}},   // coarse and uneven
    SizeCase {{90, 60}, {90, 17}},   // one side only
    SizeCase {{90, 60}, {1, 1}},
};

} // namespace

TEST(AreaShrinkTest, AveragesTheAreaEachPixelCoversTheSameInPlaceAsIntoANewImage)
{
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(testing::Message() << c.in.width() << "x" << c.in.height() << " to " << c.out.width() << "x"
                                        << c.out.height());
        const QImage source = Pattern(c.in.width(), c.in.height());
        ASSERT_TRUE(CanShrinkByArea(source, c.out));
        const QImage copied = ShrinkByArea(source, c.out);
        QImage own = source.copy();
        const uchar* ownBits = own.constBits();
        const QImage inPlace = ShrinkByArea(std::move(own), c.out);
        ASSERT_EQ(copied.size(), c.out);
        EXPECT_EQ(inPlace.constBits(), ownBits) << "the only copy is shrunk over its own pixels";
        EXPECT_EQ(inPlace, copied);
        int worst = 0;
        for (int y = 0; y < c.out.height(); ++y)
            for (int x = 0; x < c.out.width(); ++x)
                worst = std::max(worst, MaxChannelDifference(copied.pixel(x, y), Reference(source, c.out, x, y)));
        EXPECT_LE(worst, 1);
        if (c.in == c.out) {
            EXPECT_EQ(copied, source);
        }
    }
}

TEST(AreaShrinkTest, APlainColourStaysExactlyThatColour)
{
    for (const QRgb colour : {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(1, 0, 6), qRgb(200, 17, 128)}) {
        QImage image(333, 211, QImage::Format_RGB32);
        image.fill(colour);
        const QImage shrunk = ShrinkByArea(std::move(image), QSize(101, 64));
        for (int y = 0; y < shrunk.height(); ++y)
            for (int x = 0; x < shrunk.width(); ++x)
                ASSERT_EQ(shrunk.pixel(x, y), colour) << x << "," << y;
    }
}

TEST(AreaShrinkTest, PixelsSharedWithAnotherImageAreNeverWrittenOver)
{
    // The picture on screen and a copy handed to the shrink share their pixels.
    const QImage shown = Pattern(120, 80);
    const QImage before = shown.copy();
    QImage handle = shown;
    const QImage shrunk = ShrinkByArea(std::move(handle), QSize(50, 30));
    EXPECT_EQ(shown, before);
    EXPECT_NE(shrunk.constBits(), shown.constBits());
}

TEST(AreaShrinkTest, APooledBufferShrunkInPlaceGoesBackOnlyWithTheResult)
{
    const auto pool = std::make_shared<PixelBufferPool>();
    constexpr int kWidth = 400, kHeight = 300;
    const PixelBufferPool::Buffer buffer = pool->Acquire(std::size_t{kWidth} * kHeight * 4);
    ASSERT_NE(buffer.data, nullptr);
    QImage decoded = WrapPooled(pool, buffer, kWidth, kHeight);
    decoded.fill(qRgb(10, 20, 30));
    QImage shrunk = ShrinkByArea(std::move(decoded), QSize(150, 100));
    ASSERT_EQ(shrunk.constBits(), buffer.data);
    // Were the buffer back in the pool now, the next decode would write over the picture.
    EXPECT_EQ(pool->IdleBytes(), 0u);
    const PixelBufferPool::Buffer next = pool->Acquire(std::size_t{kWidth} * kHeight * 4);
    EXPECT_NE(next.data, buffer.data);
    pool->Release(next);
    EXPECT_EQ(shrunk.pixel(149, 99), qRgb(10, 20, 30));
    shrunk = QImage();
    // The buffer given back when the result went; the one taken meanwhile was dropped for it.
    EXPECT_EQ(pool->IdleBytes(), buffer.capacity);
    const PixelBufferPool::Buffer again = pool->Acquire(1);
    EXPECT_EQ(again.data, buffer.data);
    pool->Release(again);
}
