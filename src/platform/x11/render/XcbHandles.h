#pragma once
// Owners of X replies and resources for the renderer.

#include "platform/x11/Xcb.h"

#include <cstdlib>
#include <memory>
#include <xcb/render.h>
#include <xcb/xcb.h>

namespace lumora::x11render {

// A reply (or error) allocated by XCB, freed with free().
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> Reply<T> adopt(T* p) {
    return Reply<T>(p, &std::free);
}

// Server resources: the RAII layer of the X11 platform.
using x11::Gc;
using x11::Picture;
using x11::Pixmap;

} // namespace lumora::x11render
