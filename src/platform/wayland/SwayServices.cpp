#include "platform/wayland/CompositorServices.h"

namespace lumora::wayland {

CompositorServices makeSwayServices(const ServiceContext&, const std::string&) {
    return {};
}

} // namespace lumora::wayland
