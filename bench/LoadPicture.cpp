// Loads one picture as the slide view would for a screen of the given size, resamples it
// to its fit, and prints the sizes: for measuring peak memory with /usr/bin/time -v.
#include "PictureLoader.h"
#include "SlideLayout.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s picture screen-width screen-height\n", argv[0]);
        return 2;
    }
    const QSize area(std::atoi(argv[2]), std::atoi(argv[3]));
    try {
        lumivane::PictureLoader loader;
        const lumivane::LoadedPicture p = loader.Load(argv[1], area);
        const lumivane::SlideBounds fit =
            lumivane::FitBounds(area.width(), area.height(), p.width, p.height, {}).bounds;
        const QImage shown = lumivane::ScaleForDisplay(p.pixels, QSize(fit.width, fit.height));
        std::printf("picture %dx%d decoded at %d/8 to %dx%d, shown at %dx%d\n", p.width, p.height, p.scaleEighths,
            p.pixels.width(), p.pixels.height(), shown.width(), shown.height());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
