#include "DecodeSupport.h"

#include "Errors.h"
#include "PictureGeometry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumivane::decode {

namespace {

[[noreturn]] void ThrowCannotOpen(const std::string& path, const char* why)
{
    throw PictureError("Cannot open file \"" + path + "\". " + why);
}

} // namespace

// A pipe without a writer, a socket or a device named like a picture would make a plain
// open or read wait for ever, or never end; they fail here at once. The kind is looked at
// before the open, so no device is opened at all, and again on what was opened.
int OpenRegularFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        ThrowCannotOpen(path, std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        ThrowCannotOpen(path, "Not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        ThrowCannotOpen(path, std::strerror(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        ThrowCannotOpen(path, "Not a regular file");
    }
    // Reads of a regular file never return early for want of data; blocking reads keep
    // the readers simple.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::vector<unsigned char> ReadWholeFile(int fd, const std::string& path, std::size_t maxBytes)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        ThrowCannotOpen(path, std::strerror(error));
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        throw PictureError("Picture file too large (" + std::to_string(st.st_size) + " bytes)");
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // A file that grows while it is read is taken as far as its size said.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : 0;
            ::close(fd);
            if (error != 0)
                ThrowCannotOpen(path, std::strerror(error));
            bytes.resize(got);  // shrank while read: the decoder tells what is missing
            return bytes;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

// Each orientation is a linear map of positions, taken from three points.
void MakeUpright(const std::uint32_t* stored, int storedWidth, int storedHeight, int orientation, std::uint32_t* upright)
{
    const bool swapped = OrientationSwapsSides(orientation);
    const int width = swapped ? storedHeight : storedWidth;
    const int height = swapped ? storedWidth : storedHeight;
    const auto offset = [&](int x, int y) {
        const PixelPosition p = StoredPosition(orientation, x, y, storedWidth, storedHeight);
        return static_cast<std::ptrdiff_t>(p.y) * storedWidth + p.x;
    };
    const std::ptrdiff_t origin = offset(0, 0);
    const std::ptrdiff_t stepX = offset(1, 0) - origin;
    const std::ptrdiff_t stepY = offset(0, 1) - origin;
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* from = stored + origin + stepY * y;
        std::uint32_t* to = upright + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x, from += stepX)
            to[x] = *from;
    }
}

void FinishUpright(LoadedPicture& picture, const std::shared_ptr<PixelBufferPool>& pool, PixelBufferPool::Buffer stored,
    int outWidth, int outHeight, int storedWidth, int storedHeight, int orientation)
{
    const bool swapped = OrientationSwapsSides(orientation);
    picture.width = swapped ? storedHeight : storedWidth;
    picture.height = swapped ? storedWidth : storedHeight;
    if (orientation == 1) {
        picture.pixels = WrapPooled(pool, stored, outWidth, outHeight);
        return;
    }
    PixelBufferPool::Buffer upright = pool->Acquire(stored.capacity);
    if (upright.data == nullptr) {
        pool->Release(stored);
        throw PictureError("Out of memory");
    }
    MakeUpright(reinterpret_cast<const std::uint32_t*>(stored.data), outWidth, outHeight, orientation,
        reinterpret_cast<std::uint32_t*>(upright.data));
    pool->Release(stored);
    picture.pixels = WrapPooled(pool, upright, swapped ? outHeight : outWidth, swapped ? outWidth : outHeight);
}

void OverBackdrop(std::uint32_t* pixels, std::size_t count)
{
    constexpr std::uint32_t backdrop = PictureLoader::kBackdrop;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        const std::uint32_t a = p >> 24;
        if (a == 0xFF)
            continue;
        const auto channel = [&](int shift) {
            const std::uint32_t c = (p >> shift) & 0xFF, b = (backdrop >> shift) & 0xFF;
            return ((c * a + b * (255 - a) + 127) / 255) << shift;
        };
        pixels[i] = 0xFF000000u | channel(16) | channel(8) | channel(0);
    }
}

int ReductionFor(int storedWidth, int storedHeight, int orientation, QSize area)
{
    if (area.isEmpty() || storedWidth <= 0 || storedHeight <= 0)
        return 1;
    const bool swapped = OrientationSwapsSides(orientation);
    const std::int64_t w = swapped ? storedHeight : storedWidth, h = swapped ? storedWidth : storedHeight;
    // The fit: the picture scaled to touch the area's sides, never above its own size.
    std::int64_t fitW = area.width(), fitH = h * area.width() / w;
    if (fitH > area.height()) {
        fitH = area.height();
        fitW = w * area.height() / h;
    }
    fitW = std::max<std::int64_t>(1, std::min(fitW, w));
    fitH = std::max<std::int64_t>(1, std::min(fitH, h));
    // ceil(side / factor) >= fit  <=>  factor <= side / fit (whole part) when side >= fit.
    const std::int64_t factor = std::min(w / fitW, h / fitH);
    return static_cast<int>(std::clamp<std::int64_t>(factor, 1, kMaxReduction));
}

RowReducer::RowReducer(int width, int height, int factor, std::uint32_t* out)
    : width_(width), height_(height), factor_(factor), outWidth_((width + factor - 1) / factor),
      outHeight_((height + factor - 1) / factor), out_(out), sums_(static_cast<std::size_t>(outWidth_) * 3)
{
}

void RowReducer::AddRow(const std::uint32_t* row)
{
    if (rowsIn_ >= height_)
        return;
    if (factor_ == 1) {
        std::memcpy(out_ + static_cast<std::ptrdiff_t>(outRow_++) * outWidth_, row, static_cast<std::size_t>(width_) * 4);
        ++rowsIn_;
        return;
    }
    for (int x = 0; x < width_; ++x) {
        const std::uint32_t p = row[x];
        std::uint32_t* s = &sums_[static_cast<std::size_t>(x / factor_) * 3];
        s[0] += (p >> 16) & 0xFF;
        s[1] += (p >> 8) & 0xFF;
        s[2] += p & 0xFF;
    }
    ++rowsIn_;
    if (++rowsInBlock_ == factor_ || rowsIn_ == height_)
        flush();
}

void RowReducer::flush()
{
    std::uint32_t* to = out_ + static_cast<std::ptrdiff_t>(outRow_++) * outWidth_;
    for (int x = 0; x < outWidth_; ++x) {
        const std::uint32_t columns = static_cast<std::uint32_t>(std::min(factor_, width_ - x * factor_));
        const std::uint32_t n = columns * static_cast<std::uint32_t>(rowsInBlock_);
        std::uint32_t* s = &sums_[static_cast<std::size_t>(x) * 3];
        const auto avg = [n](std::uint32_t v) { return (v + n / 2) / n; };
        to[x] = 0xFF000000u | avg(s[0]) << 16 | avg(s[1]) << 8 | avg(s[2]);
        s[0] = s[1] = s[2] = 0;
    }
    rowsInBlock_ = 0;
}

} // namespace lumivane::decode
