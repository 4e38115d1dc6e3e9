#pragma once
// wl_shm buffers for one surface, all cut from one memfd-backed pool that is mapped once and
// reused frame after frame; a new pool is made only when the size changes.

#include "platform/wayland/Proxy.h"

#include <cstddef>
#include <cstdint>
#include <vector>
#include <wayland-client.h>

namespace lumora::wayland {

struct ShmBuffer {
    wl_buffer* buffer = nullptr;
    uint8_t* data = nullptr; // premultiplied BGRA (ARGB8888), rows of `stride` bytes
    int width = 0, height = 0, stride = 0;
    bool busy = false; // attached and not yet released by the compositor
};

class ShmPool {
public:
    // `slots`: how many buffers the pool holds (two let one be drawn while the compositor
    // reads the other; a still image needs one).
    ShmPool(wl_shm* shm, int slots);
    ~ShmPool();
    ShmPool(const ShmPool&) = delete;
    ShmPool& operator=(const ShmPool&) = delete;

    // A buffer of width x height that the compositor is not reading; null when every buffer of
    // that size is busy or the memory cannot be had. A new size replaces the pool.
    ShmBuffer* acquire(int width, int height);
    // The bytes mapped for buffers now.
    size_t mappedBytes() const { return size_; }

private:
    void release();

    wl_shm* shm_;
    int slots_;
    int fd_ = -1;
    void* map_ = nullptr;
    size_t size_ = 0;
    wl_shm_pool* pool_ = nullptr;
    std::vector<ShmBuffer> buffers_;
};

} // namespace lumora::wayland
