#pragma once
// The generated JPEGs the picture benchmarks run on, made once (deterministically) and
// kept in a data folder: $LUMIVANE_BENCH_DATA, else build/bench-data.
#include <string>
#include <vector>

namespace lumivane::bench {

struct BenchPicture {
    std::string label;  // "24MP", "24MP-progressive", ...
    std::string path;
    int width, height;
    bool progressive;
};

// All of them, made first where missing.
std::vector<BenchPicture> BenchPictures();

// A 12 MP photo-like picture (4000 x 3000, the same pixels) as PNG, WebP (lossy, quality
// 90) and HEIC (quality 90), labelled "12MP-png", "12MP-webp", "12MP-heic", made first
// where missing.
std::vector<BenchPicture> FormatPictures();

// A copy of the picture with a Display P3 profile embedded (one APP2 marker after its SOI)
// and otherwise the same bytes, made first where missing. Returns its path.
std::string TaggedCopy(const BenchPicture& picture);

// A plain libjpeg decode of the file at scale M/8 with default settings, rows discarded:
// the yardstick. Returns the output width.
int PlainDecode(const std::string& path, int scaleEighths);

} // namespace lumivane::bench
