#pragma once
// Owning handles of Wayland protocol objects: each is destroyed with its own request.

#include <memory>

namespace lumora::wayland {

template <auto Destroy> struct ProxyDeleter {
    template <typename T> void operator()(T* p) const {
        if (p) Destroy(p);
    }
};

template <typename T, auto Destroy> using Proxy = std::unique_ptr<T, ProxyDeleter<Destroy>>;

} // namespace lumora::wayland
