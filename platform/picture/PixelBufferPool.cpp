/*
 * Keeps pixel memory for reuse: Acquire hands out a kept buffer or allocates one, and Release
 * takes it back. Acquire, Release and Trim change the list under the mutex but move what must go
 * into locals, so that malloc and free run after the lock is dropped. WrapPooled ties a buffer to
 * a QImage, whose cleanup function calls Release.
 */
#include "PixelBufferPool.h"

#include "Errors.h"

#include <array>
#include <cstdlib>

namespace lumivane {

PixelBufferPool::PixelBufferPool() { free_.reserve(kKept + 1); }

PixelBufferPool::~PixelBufferPool()
{
    for (const Buffer& b : free_)
        std::free(b.data);
}

PixelBufferPool::Buffer PixelBufferPool::Acquire(std::size_t bytes) noexcept
{
    std::array<Buffer, kKept + 1> dropped {};
    std::size_t droppedCount = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::size_t best = free_.size();
        // Best fit: the smallest kept buffer that is large enough. It goes out with its full
        // capacity, so a request for 6 MB may get 8 MB.
        for (std::size_t i = 0; i < free_.size(); ++i)
            if (free_[i].capacity >= bytes && (best == free_.size() || free_[i].capacity < free_[best].capacity))
                best = i;
        if (best != free_.size()) {
            const Buffer b = free_[best];
            free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
            return b;
        }
        // None is large enough: they all go before the new one comes, rather than beside it.
        for (const Buffer& b : free_)
            dropped[droppedCount++] = b;
        free_.clear();  // keeps its capacity
    }
    for (std::size_t i = 0; i < droppedCount; ++i)
        std::free(dropped[i].data);
    // When malloc fails, data is null while capacity still holds bytes, so callers must test data.
    return Buffer{static_cast<unsigned char*>(std::malloc(bytes)), bytes};
}

void PixelBufferPool::Release(Buffer b) noexcept
{
    if (b.data == nullptr)
        return;
    unsigned char* dropped = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(b);  // never reallocates: capacity reserved for kKept + 1
        if (free_.size() > kKept) {
            // With kKept at 1 this weighs two buffers: if 8 MB is kept and 6 MB comes back, the 6
            // MB one is freed.
            std::size_t smallest = 0;
            for (std::size_t i = 1; i < free_.size(); ++i)
                if (free_[i].capacity < free_[smallest].capacity)
                    smallest = i;
            dropped = free_[smallest].data;
            free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(smallest));
        }
    }
    std::free(dropped);
}

void PixelBufferPool::Trim() noexcept
{
    std::vector<Buffer> dropped;
    // Reserved before the lock is taken, so that assign allocates nothing while holding it.
    dropped.reserve(kKept + 1);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        dropped.assign(free_.begin(), free_.end());
        free_.clear();
    }
    for (const Buffer& b : dropped)
        std::free(b.data);
}

std::size_t PixelBufferPool::IdleBytes() noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t bytes = 0;
    for (const Buffer& b : free_)
        bytes += b.capacity;
    return bytes;
}

namespace {

struct PooledImageOwner {
    // Shared, so the pool lives as long as an image still uses one of its buffers.
    std::shared_ptr<PixelBufferPool> pool;
    PixelBufferPool::Buffer buffer;
};

void ReleasePooledImage(void* info)
{
    auto* owner = static_cast<PooledImageOwner*>(info);
    owner->pool->Release(owner->buffer);
    delete owner;
}

} // namespace

QImage WrapPooled(const std::shared_ptr<PixelBufferPool>& pool, PixelBufferPool::Buffer buffer, int width,
    int height)
{
    auto* owner = new PooledImageOwner{pool, buffer};
    QImage image(buffer.data, width, height, static_cast<qsizetype>(width) * 4, QImage::Format_RGB32,
        ReleasePooledImage, owner);
    // A null image does not call the cleanup function, so the owner is released by hand.
    if (image.isNull()) {
        ReleasePooledImage(owner);
        throw PictureError("Out of memory");
    }
    return image;
}

} // namespace lumivane
