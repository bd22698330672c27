#include "AreaShrink.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace lumivane {

namespace {

// Where the output pixels of one axis take their source pixels from. Measured in units
// of 1/(in*out) of the whole axis, source pixel i spans [i*out, (i+1)*out) and output
// pixel o spans [o*in, (o+1)*in); a source pixel's weight in an output pixel is the
// length they share over in.
struct Taps {
    std::vector<int> first;   // per output pixel: its first source pixel
    std::vector<int> start;   // per output pixel: its first weight in weight; one more at the end
    std::vector<float> weight;

    Taps(int in, int out) : first(static_cast<std::size_t>(out)), start(static_cast<std::size_t>(out) + 1)
    {
        const float scale = 1.0f / static_cast<float>(in);
        for (int o = 0; o < out; ++o) {
            const std::int64_t lo = static_cast<std::int64_t>(o) * in, hi = lo + in;
            const auto i0 = static_cast<int>(lo / out), i1 = static_cast<int>((hi - 1) / out);
            first[static_cast<std::size_t>(o)] = i0;
            start[static_cast<std::size_t>(o)] = static_cast<int>(weight.size());
            for (int i = i0; i <= i1; ++i) {
                const std::int64_t shared = std::min<std::int64_t>(hi, std::int64_t{i + 1} * out)
                                            - std::max<std::int64_t>(lo, std::int64_t{i} * out);
                weight.push_back(static_cast<float>(shared) * scale);
            }
        }
        start[static_cast<std::size_t>(out)] = static_cast<int>(weight.size());
    }
    int count(int o) const
    {
        return start[static_cast<std::size_t>(o) + 1] - start[static_cast<std::size_t>(o)];
    }
};

// One source row averaged across to the output width: red, green, blue per output pixel.
void ReduceRow(const std::uint32_t* row, const Taps& across, int outWidth, float* out)
{
    for (int o = 0; o < outWidth; ++o) {
        const std::uint32_t* p = row + across.first[static_cast<std::size_t>(o)];
        const float* w = across.weight.data() + across.start[static_cast<std::size_t>(o)];
        float r = 0, g = 0, b = 0;
        for (int k = 0, n = across.count(o); k < n; ++k) {
            const std::uint32_t c = p[k];
            r += w[k] * static_cast<float>((c >> 16) & 0xFF);
            g += w[k] * static_cast<float>((c >> 8) & 0xFF);
            b += w[k] * static_cast<float>(c & 0xFF);
        }
        out[3 * o] = r;
        out[3 * o + 1] = g;
        out[3 * o + 2] = b;
    }
}

std::uint32_t Channel(float v)
{
    return static_cast<std::uint32_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// The shrink from source rows to output rows; out may be source itself (see the header).
void Shrink(const uchar* source, qsizetype sourceStride, int inWidth, int inHeight, uchar* out,
    qsizetype outStride, int outWidth, int outHeight)
{
    const Taps across(inWidth, outWidth), down(inHeight, outHeight);
    const auto width3 = static_cast<std::size_t>(outWidth) * 3;
    // The last source row reduced is kept: it is often the first of the next output row too.
    std::vector<float> kept(width3), fresh(width3), sum(width3);
    int keptRow = -1;
    for (int o = 0; o < outHeight; ++o) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const int first = down.first[static_cast<std::size_t>(o)], n = down.count(o);
        for (int k = 0; k < n; ++k) {
            const int row = first + k;
            const float w = down.weight[static_cast<std::size_t>(down.start[static_cast<std::size_t>(o)] + k)];
            if (row != keptRow) {
                ReduceRow(reinterpret_cast<const std::uint32_t*>(source + row * sourceStride), across, outWidth,
                    fresh.data());
                std::swap(kept, fresh);
                keptRow = row;
            }
            for (std::size_t i = 0; i < width3; ++i)
                sum[i] += w * kept[i];
        }
        auto* dst = reinterpret_cast<std::uint32_t*>(out + o * outStride);
        for (int x = 0; x < outWidth; ++x)
            dst[x] = 0xFF000000u | Channel(sum[3 * x]) << 16 | Channel(sum[3 * x + 1]) << 8 | Channel(sum[3 * x + 2]);
    }
}

void DeleteHeldImage(void* info) { delete static_cast<QImage*>(info); }

} // namespace

bool CanShrinkByArea(const QImage& pixels, QSize size)
{
    return pixels.format() == QImage::Format_RGB32 && !size.isEmpty() && size.width() <= pixels.width()
           && size.height() <= pixels.height();
}

QImage ShrinkByArea(QImage pixels, QSize size)
{
    const int inWidth = pixels.width(), inHeight = pixels.height();
    const int outWidth = size.width(), outHeight = size.height();
    if (!pixels.isDetached()) {
        QImage out(size, QImage::Format_RGB32);
        if (out.isNull())
            return out;
        Shrink(pixels.constBits(), pixels.bytesPerLine(), inWidth, inHeight, out.bits(), out.bytesPerLine(), outWidth,
            outHeight);
        return out;
    }
    uchar* bits = pixels.bits();  // detached: no copy
    const qsizetype outStride = static_cast<qsizetype>(outWidth) * 4;
    Shrink(bits, pixels.bytesPerLine(), inWidth, inHeight, bits, outStride, outWidth, outHeight);
    // The pages past the result hold nothing any more.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto used = reinterpret_cast<std::uintptr_t>(bits) + static_cast<std::uintptr_t>(outStride) * outHeight;
    const auto end = reinterpret_cast<std::uintptr_t>(bits) + static_cast<std::uintptr_t>(pixels.sizeInBytes());
    const std::uintptr_t from = (used + page - 1) / page * page, to = end / page * page;
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    auto* holder = new QImage(std::move(pixels));
    QImage out(bits, outWidth, outHeight, outStride, QImage::Format_RGB32, DeleteHeldImage, holder);
    if (out.isNull())
        delete holder;
    return out;
}

} // namespace lumivane
