/*
 * Hands out ARGB8888 buffers cut from one memfd. The first acquire of a size creates and maps the
 * file, makes a wl_shm pool on it and slices it into `slots` buffers side by side, and later calls
 * of that size reuse them. A new size or the destructor tears it all down through release. Only
 * the compositor's release event clears busy; acquire never sets it.
 */
#include "platform/wayland/ShmPool.h"

#include "core/Log.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace lumora::wayland {

namespace {

// `data` points into buffers_, which is resized only before the listeners are added and cleared
// only after their buffers are destroyed.
const wl_buffer_listener kBufferListener = {
    .release = [](void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy = false; },
};

} // namespace

ShmPool::ShmPool(wl_shm* shm, int slots) : shm_(shm), slots_(slots > 0 ? slots : 1) {}

ShmPool::~ShmPool() {
    release();
}

void ShmPool::release() {
    // Buffers go before the pool, and the pool before the memory is unmapped and the file closed.
    for (ShmBuffer& b : buffers_)
        if (b.buffer) wl_buffer_destroy(b.buffer);
    buffers_.clear();
    if (pool_) wl_shm_pool_destroy(pool_);
    pool_ = nullptr;
    if (map_) munmap(map_, size_);
    map_ = nullptr;
    size_ = 0;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

ShmBuffer* ShmPool::acquire(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    if (!buffers_.empty() && (buffers_[0].width != width || buffers_[0].height != height))
        release();
    if (buffers_.empty()) {
        const int stride = width * 4;
        // Example: 800 x 600 with two slots gives a 3200-byte stride, 1,920,000 bytes per buffer
        // and 3,840,000 in all.
        const size_t one = size_t(stride) * size_t(height);
        const size_t total = one * size_t(slots_);
        fd_ = memfd_create("lumora-shm", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd_ < 0 || ftruncate(fd_, off_t(total)) != 0) {
            logf("Cannot allocate %zu bytes of shared memory for a Wayland surface: %s", total,
                 std::strerror(errno));
            // Dropping the partial state lets the next acquire start over.
            release();
            return nullptr;
        }
        map_ = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (map_ == MAP_FAILED) {
            map_ = nullptr;
            logf("Cannot map shared memory for a Wayland surface: %s", std::strerror(errno));
            release();
            return nullptr;
        }
        size_ = total;
        pool_ = wl_shm_create_pool(shm_, fd_, int32_t(total));
        buffers_.resize(size_t(slots_));
        for (int i = 0; i < slots_; ++i) {
            ShmBuffer& b = buffers_[size_t(i)];
            b.buffer = wl_shm_pool_create_buffer(pool_, int32_t(one * size_t(i)), width, height,
                                                 stride, WL_SHM_FORMAT_ARGB8888);
            b.data = static_cast<uint8_t*>(map_) + one * size_t(i);
            b.width = width;
            b.height = height;
            b.stride = stride;
            wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
        }
    }
    for (ShmBuffer& b : buffers_)
        if (!b.busy) return &b;
    return nullptr;
}

} // namespace lumora::wayland
