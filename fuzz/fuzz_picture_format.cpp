// The picture loader on random and mutated files of one format beside JPEG, named by
// LUMIVANE_FUZZ_EXTENSION (png: libpng; webp: libwebp; heic: libheif, which tells HEIC
// from AVIF by the file's brand, not its name): it either gives an upright picture within
// the pixel budget, no larger than the whole picture and about the size of its fit into
// the area, or fails with PictureError. Crashes, hangs and memory beyond the decoder's
// budget are caught by libFuzzer and the sanitizers (fuzz/run sets the limits).
#include "Errors.h"
#include "PictureFuzzScratch.h"
#include "PictureLoader.h"

#include <cstdint>

#ifndef LUMIVANE_FUZZ_EXTENSION
#error "LUMIVANE_FUZZ_EXTENSION names the format fuzzed"
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lumivane_fuzz::MakeScratch(LUMIVANE_FUZZ_EXTENSION);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One loader for every input, as in a running show: a failure must leave it fit for
    // the next picture (and its buffers pool).
    static lumivane::PictureLoader loader;

    const std::string& file = lumivane_fuzz::WriteScratch(data, size);

    // A full screen and a small window, chosen by the input so that both the whole
    // decode and the reduced one get their share.
    const QSize area = size % 2 == 0 ? QSize(1920, 1080) : QSize(320, 240);
    try {
        const lumivane::LoadedPicture p = loader.Load(file, area);
        if (p.width <= 0 || p.height <= 0 || p.pixels.isNull())
            std::abort();
        if (static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.height) >
            lumivane::PictureLoader::kMaxPixels)
            std::abort();
        // Upright, and never more than the whole picture on either side.
        if (p.pixels.width() > p.width || p.pixels.height() > p.height || p.pixels.width() <= 0 || p.pixels.height() <= 0)
            std::abort();
        // The pixels follow the area: a reduction by whole factors keeps under twice the
        // fit per side (more only for a picture over 256 times its fit, whose reduced side
        // is then small).
        const std::int64_t decoded = static_cast<std::int64_t>(p.pixels.width()) * p.pixels.height();
        if (decoded > 4LL * (area.width() + 256) * (area.height() + 256))
            std::abort();
        // Every pixel is readable (the sanitizers see a short buffer) and opaque: a
        // transparent one is laid over the backdrop.
        std::uint32_t sum = 0;
        for (int y = 0; y < p.pixels.height(); ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(p.pixels.constScanLine(y));
            for (int x = 0; x < p.pixels.width(); ++x) {
                if ((row[x] >> 24) != 0xFF)
                    std::abort();
                sum += row[x];
            }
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
