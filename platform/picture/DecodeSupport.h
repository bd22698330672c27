#pragma once
// What PictureLoader's decoders share: opening a regular file, turning decoded rows
// upright, laying transparent pixels over the show's backdrop, and reducing a picture that
// its library cannot decode smaller by whole factors as its rows come, so that memory
// follows the screen, not the file.
#include "PictureLoader.h"
#include "PixelBufferPool.h"

#include <QSize>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumivane::decode {

// Opens path for reading, only when it names a regular file (links followed); throws
// PictureError ("Cannot open file "<path>". <why>") otherwise.
int OpenRegularFile(const std::string& path);
// The whole file of fd (closed here) when it holds at most maxBytes; throws PictureError.
std::vector<unsigned char> ReadWholeFile(int fd, const std::string& path, std::size_t maxBytes);

// Turns stored rows (RGB32 of storedWidth x storedHeight) upright into upright, which
// holds as many pixels.
void MakeUpright(const std::uint32_t* stored, int storedWidth, int storedHeight, int orientation, std::uint32_t* upright);

// A decoded picture of outWidth x outHeight RGB32 pixels in stored orientation, made
// upright (through a second pool buffer when the orientation is not 1) into picture.pixels;
// picture.width and height become the whole picture's upright size. Throws PictureError
// when memory runs out, the buffer given back.
void FinishUpright(LoadedPicture& picture, const std::shared_ptr<PixelBufferPool>& pool, PixelBufferPool::Buffer stored,
    int outWidth, int outHeight, int storedWidth, int storedHeight, int orientation);

// Non-premultiplied 0xAARRGGBB pixels laid over the backdrop (PictureLoader::kBackdrop),
// in place; every alpha becomes 0xFF.
void OverBackdrop(std::uint32_t* pixels, std::size_t count);

// The largest whole factor by which a picture of storedWidth x storedHeight (shown with
// the given orientation) can be reduced and still cover its fit into area; 1 for an empty
// area or a picture smaller than its fit. At most kMaxReduction, so that a block's sums
// stay within 32 bits.
inline constexpr int kMaxReduction = 256;
int ReductionFor(int storedWidth, int storedHeight, int orientation, QSize area);

// Rows of width RGB32 pixels in, averaged over factor x factor blocks (the last blocks
// of a row or column over what they cover), into rows of ceil(width / factor) pixels
// of out, which must hold ceil(height / factor) of them.
class RowReducer {
public:
    RowReducer(int width, int height, int factor, std::uint32_t* out);
    void AddRow(const std::uint32_t* row);
    int OutWidth() const { return outWidth_; }
    int OutHeight() const { return outHeight_; }

private:
    void flush();
    int width_, height_, factor_, outWidth_, outHeight_;
    int rowsIn_ = 0, rowsInBlock_ = 0, outRow_ = 0;
    std::uint32_t* out_;
    std::vector<std::uint32_t> sums_;  // red, green, blue per output pixel
};

} // namespace lumivane::decode
