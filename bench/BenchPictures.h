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

// A copy of the picture with a Display P3 profile embedded (one APP2 marker after its SOI)
// and otherwise the same bytes, made first where missing. Returns its path.
std::string TaggedCopy(const BenchPicture& picture);

// A plain libjpeg decode of the file at scale M/8 with default settings, rows discarded:
// the yardstick. Returns the output width.
int PlainDecode(const std::string& path, int scaleEighths);

} // namespace lumivane::bench
