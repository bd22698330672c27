// The picture loader on random and mutated JPEG bytes: it either gives a picture of the
// size its header and decode scale promise, with pixels that follow the area rather than
// the photo, or fails with PictureError. Crashes, hangs and memory beyond the decoder's
// budget are caught by libFuzzer and the sanitizers (fuzz/run sets the limits).
#include "Errors.h"
#include "PictureGeometry.h"
#include "PictureLoader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string g_dir;
std::string g_file;

void removeScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
}

std::int64_t scaledSide(std::int64_t side, int eighths) { return (side * eighths + 7) / 8; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The loader reads files, so each input goes through one scratch file, on a memory
    // file system where there is one.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/lumivane-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_dir = pattern;
    g_file = g_dir + "/input.jpg";
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One loader for every input, as in a running show: a failure must leave it fit for
    // the next picture.
    static lumivane::PictureLoader loader;

    std::FILE* f = std::fopen(g_file.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();

    // A full screen and a small window, chosen by the input so that both decode paths
    // (full size and reduced DCT scale) get their share.
    const QSize area = size % 2 == 0 ? QSize(1920, 1080) : QSize(320, 240);
    try {
        const lumivane::LoadedPicture p = loader.Load(g_file, area);
        if (p.width <= 0 || p.height <= 0 || p.pixels.isNull())
            std::abort();
        if (static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.height) >
            lumivane::PictureLoader::kMaxPixels)
            std::abort();
        if (p.scaleEighths < 1 || p.scaleEighths > 8)
            std::abort();
        if (p.pixels.width() != scaledSide(p.width, p.scaleEighths) ||
            p.pixels.height() != scaledSide(p.height, p.scaleEighths))
            std::abort();
        // Above 1/8 the decode is at most twice the fit per side, so the pixels follow the
        // area; at 1/8 they are bounded by the pixel limit.
        const std::int64_t decoded = static_cast<std::int64_t>(p.pixels.width()) * p.pixels.height();
        if (p.scaleEighths > 1 && decoded > 4LL * (area.width() + 8) * (area.height() + 8))
            std::abort();
        // Every pixel is readable (the sanitizers see a short buffer).
        std::uint32_t sum = 0;
        for (int y = 0; y < p.pixels.height(); ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(p.pixels.constScanLine(y));
            for (int x = 0; x < p.pixels.width(); ++x)
                sum += row[x];
        }
        static volatile std::uint32_t sink;
        sink = sum;
        // The colour conversion the file asks for (its profile read by lcms2), on a copy.
        lumivane::LoadedPicture converted = p;
        lumivane::ConvertToSrgb(converted);
    } catch (const lumivane::PictureError&) {
    }
    return 0;
}
