#include "platform/wayland/CompositorServices.h"

namespace lumora::wayland {

CompositorServices makeKWinServices(const ServiceContext&) {
    return {};
}

} // namespace lumora::wayland
