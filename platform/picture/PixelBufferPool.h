#pragma once
// The picture loader's buffers of decoded pixels, handed out and taken back. Freshly
// mapped memory costs a page fault per page on first touch; a running show decodes
// picture after picture of about the same size, so one buffer given back (the picture
// last replaced on screen, or a decode's scratch) is kept for the next decode, until Trim
// gives it up (the picture worker does when it runs out of work, so an idle show holds
// none). One only: every buffer kept idle is memory held beside the pictures on show and
// decoded ahead, and a picture decodes into one buffer at a time. A buffer kept that is
// too small for a decode is freed before a new one is taken, never held beside it.
// A picture decoded ahead on another thread is dropped on the GUI thread, so buffers can
// come back on any thread: the list is locked, never while memory is freed.
#include <QImage>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace lumivane {

class PixelBufferPool {
public:
    struct Buffer {
        unsigned char* data = nullptr;
        std::size_t capacity = 0;
    };

    PixelBufferPool();
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // A buffer of at least bytes, or one with null data when memory is short.
    Buffer Acquire(std::size_t bytes) noexcept;
    // Takes a buffer back; null data is ignored.
    void Release(Buffer b) noexcept;
    // Frees every buffer kept; buffers in use come back as before.
    void Trim() noexcept;
    // Bytes kept in idle buffers.
    std::size_t IdleBytes() noexcept;

private:
    static constexpr std::size_t kKept = 1;
    std::mutex mutex_;
    std::vector<Buffer> free_;
};

// A QImage (QImage::Format_RGB32) of width x height over a pool buffer; the buffer returns
// to the pool with the image's last copy. Throws PictureError when no image can be made,
// after giving the buffer back.
QImage WrapPooled(const std::shared_ptr<PixelBufferPool>& pool, PixelBufferPool::Buffer buffer, int width,
    int height);

} // namespace lumivane
