// The picture loader on random and mutated JPEG bytes: it either gives a picture of the
// size its header and decode scale promise, with pixels that follow the area rather than
// the photo, or fails with PictureError. Crashes, hangs and memory beyond the decoder's
// budget are caught by libFuzzer and the sanitizers (fuzz/run sets the limits).
#include "Errors.h"
#include "PictureFuzzScratch.h"
#include "PictureGeometry.h"
#include "PictureLoader.h"

#include <cstdint>

namespace {

std::int64_t scaledSide(std::int64_t side, int eighths) { return (side * eighths + 7) / 8; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lumivane_fuzz::MakeScratch("jpg");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One loader for every input, as in a running show: a failure must leave it fit for
    // the next picture.
    static lumivane::PictureLoader loader;

    const std::string& file = lumivane_fuzz::WriteScratch(data, size);

    // A full screen and a small window, chosen by the input so that both decode paths
    // (full size and reduced DCT scale) get their share.
    const QSize area = size % 2 == 0 ? QSize(1920, 1080) : QSize(320, 240);
    try {
        const lumivane::LoadedPicture p = loader.Load(file, area);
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
