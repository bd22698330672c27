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

// Four float lanes, one per byte of a pixel (GCC's vector extension: SSE2, NEON).
using Lanes = float __attribute__((vector_size(16)));
using Bytes = std::uint8_t __attribute__((vector_size(4)));
using Words = std::int32_t __attribute__((vector_size(16)));

Lanes LoadLanes(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The shrink from source rows to output rows; out may be source itself (see the header).
void Shrink(const uchar* source, qsizetype sourceStride, int inWidth, int inHeight, uchar* out,
    qsizetype outStride, int outWidth, int outHeight)
{
    RowShrinker shrinker(inWidth, inHeight, outWidth, outHeight, out, outStride);
    for (int row = 0; row < inHeight; ++row)
        shrinker.Push(reinterpret_cast<const std::uint32_t*>(source + row * sourceStride));
}

// sum += weight * row, per pixel and byte.
void AddRow(float* sum, const std::uint8_t* row, float weight, int width)
{
    for (int x = 0; x < width; ++x, sum += 4, row += 4) {
        Bytes b;
        std::memcpy(&b, row, sizeof b);
        const Lanes v = LoadLanes(sum) + weight * __builtin_convertvector(__builtin_convertvector(b, Words), Lanes);
        std::memcpy(sum, &v, sizeof v);
    }
}

// One output row from the column sums: each output pixel from its taps across. Taps is
// the number of weights every output pixel has (padded with zeros), 0 for any number.
template <int Taps>
void ReduceAcross(const float* columns, const RowShrinker::Taps& across, int outWidth, std::uint32_t* dst)
{
    const int taps = Taps > 0 ? Taps : across.taps;
    const Lanes lowest = {0.5f, 0.5f, 0.5f, 0.5f}, highest = {255.5f, 255.5f, 255.5f, 255.5f};
    for (int x = 0; x < outWidth; ++x) {
        const float* column = columns + static_cast<std::size_t>(across.first[static_cast<std::size_t>(x)]) * 4;
        const float* w = across.weight.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(taps);
        Lanes c = lowest;  // a half, to round
        for (int k = 0; k < taps; ++k)
            c += w[k] * LoadLanes(column + 4 * k);
        c = c > highest ? highest - 0.5f : c;
        const Words i = __builtin_convertvector(c, Words);
        const std::uint8_t px[4] = {std::uint8_t(i[0]), std::uint8_t(i[1]), std::uint8_t(i[2]), std::uint8_t(i[3])};
        std::uint32_t value;
        std::memcpy(&value, px, 4);
        dst[x] = value | 0xFF000000u;  // whichever byte holds it, opaque
    }
}

void DeleteHeldImage(void* info) { delete static_cast<QImage*>(info); }

} // namespace

// Measured in units of 1/(in*out) of the whole axis, source pixel i spans
// [i*out, (i+1)*out) and output pixel o spans [o*in, (o+1)*in); a source pixel's weight in
// an output pixel is the length they share over in, the last one taking what is left so
// that they sum to one.
RowShrinker::Taps::Taps(int in, int out) : first(static_cast<std::size_t>(out)), last(static_cast<std::size_t>(out))
{
    const auto span = [&](int o) {
        const std::int64_t lo = static_cast<std::int64_t>(o) * in, hi = lo + in;
        return std::pair<int, int>(static_cast<int>(lo / out), static_cast<int>((hi - 1) / out));
    };
    for (int o = 0; o < out; ++o)
        taps = std::max(taps, span(o).second - span(o).first + 1);
    weight.assign(static_cast<std::size_t>(out) * static_cast<std::size_t>(taps), 0);
    for (int o = 0; o < out; ++o) {
        const std::int64_t lo = static_cast<std::int64_t>(o) * in, hi = lo + in;
        const auto [i0, i1] = span(o);
        // Moved back so that all the taps lie inside; the ones before i0 weigh nothing.
        const int from = std::min(i0, in - taps);
        first[static_cast<std::size_t>(o)] = from;
        last[static_cast<std::size_t>(o)] = i1;
        float* w = weight.data() + static_cast<std::size_t>(o) * static_cast<std::size_t>(taps);
        float given = 0;
        for (int i = i0; i <= i1; ++i) {
            const std::int64_t shared = std::min<std::int64_t>(hi, std::int64_t{i + 1} * out)
                                        - std::max<std::int64_t>(lo, std::int64_t{i} * out);
            const float v = i == i1 ? 1.0f - given : static_cast<float>(shared) / static_cast<float>(in);
            given += v;
            w[i - from] = v;
        }
    }
}

RowShrinker::RowShrinker(int inWidth, int inHeight, int outWidth, int outHeight, uchar* out, qsizetype outStride)
    : across_(inWidth, outWidth), down_(inHeight, outHeight), outWidth_(outWidth),
      outHeight_(outHeight), out_(out), outStride_(outStride), inWidth_(inWidth),
      sum_(static_cast<std::size_t>(inWidth) * 4), nextSum_(static_cast<std::size_t>(inWidth) * 4)
{
}

void RowShrinker::Push(const std::uint32_t* row)
{
    if (Done())
        return;
    // Rows are pushed in order, so this is the first row not yet pushed.
    const int index = pushed_++;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(row);
    const auto weightIn = [&](int o) {
        return down_.weight[static_cast<std::size_t>(o) * static_cast<std::size_t>(down_.taps)
                            + static_cast<std::size_t>(index - down_.first[static_cast<std::size_t>(o)])];
    };
    AddRow(sum_.data(), bytes, weightIn(output_), inWidth_);
    if (index < down_.last[static_cast<std::size_t>(output_)])
        return;
    // A source row on the border of two output rows belongs to both.
    const bool shared = output_ + 1 < outHeight_ && down_.first[static_cast<std::size_t>(output_) + 1] <= index;
    if (shared)
        AddRow(nextSum_.data(), bytes, weightIn(output_ + 1), inWidth_);
    // Every source row of this output row is in: across, and out.
    auto* dst = reinterpret_cast<std::uint32_t*>(out_ + output_ * outStride_);
    switch (across_.taps) {
    case 1: ReduceAcross<1>(sum_.data(), across_, outWidth_, dst); break;
    case 2: ReduceAcross<2>(sum_.data(), across_, outWidth_, dst); break;
    case 3: ReduceAcross<3>(sum_.data(), across_, outWidth_, dst); break;
    case 4: ReduceAcross<4>(sum_.data(), across_, outWidth_, dst); break;
    default: ReduceAcross<0>(sum_.data(), across_, outWidth_, dst); break;
    }
    std::swap(sum_, nextSum_);
    std::fill(nextSum_.begin(), nextSum_.end(), 0.0f);
    ++output_;
}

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
