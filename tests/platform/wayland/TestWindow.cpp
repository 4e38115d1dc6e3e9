// An application window of one colour for the Wayland tests:
//   wayland_test_window APP_ID RRGGBB [TITLE]
// An xdg-shell toplevel with the app id APP_ID and the title TITLE (APP_ID when absent), filled
// with RRGGBB at whatever size the compositor configures (640 x 480 when it leaves the choice to
// the client). Runs until the compositor closes it or goes.
//
// foot, the terminal the sway tests open, ends with a division by zero on headless KWin 5.27,
// whose virtual outputs announce a physical size of -1 x -1 mm.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xdg-shell-client-protocol.h>

namespace {

// Shared by every listener through its data pointer.
struct App {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    uint32_t colour = 0;
    // The size from the last toplevel configure; it only takes effect when the surface configure
    // that follows arrives.
    int pendingWidth = 0, pendingHeight = 0;
    int width = 0, height = 0;
    bool closed = false;
};

// Binds the compositor at version 4 and shm and xdg_wm_base at version 1; any other global is
// ignored.
void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* app = static_cast<App*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        app->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        app->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        app->wmBase =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {global, globalRemove};

// An unanswered ping lets the compositor treat the client as unresponsive.
void ping(void*, xdg_wm_base* base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener kWmBase = {ping};

// Each buffer is attached once and destroyed as soon as the compositor releases it.
void releaseBuffer(void*, wl_buffer* buffer) {
    wl_buffer_destroy(buffer);
}
const wl_buffer_listener kBuffer = {releaseBuffer};

// A buffer of the window's size in its colour; the compositor frees it once it is replaced.
wl_buffer* fill(App& app) {
    // Four bytes per XRGB8888 pixel: 640 x 480 gives a stride of 2560 and a size of 1228800 bytes.
    const int stride = app.width * 4;
    const size_t size = size_t(stride) * app.height;
    const int fd = memfd_create("test-window", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) < 0) return nullptr;
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto* pixels = static_cast<uint32_t*>(data);
    for (size_t i = 0; i < size / 4; ++i)
        pixels[i] = 0xff000000u | app.colour;
    // The mapping is needed only to write the pixels; the pool gets them through the descriptor.
    munmap(data, size);
    wl_shm_pool* pool = wl_shm_create_pool(app.shm, fd, int32_t(size));
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, app.width, app.height, stride, WL_SHM_FORMAT_XRGB8888);
    // Destroying the pool leaves the buffer created from it usable.
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(buffer, &kBuffer, nullptr);
    return buffer;
}

// The configure is acknowledged first, so the commit that follows applies to this configure.
void configureSurface(void* data, xdg_surface* surface, uint32_t serial) {
    auto* app = static_cast<App*>(data);
    xdg_surface_ack_configure(surface, serial);
    // A size of 0 leaves the choice to the client, which picks 640 x 480.
    const int w = app->pendingWidth > 0 ? app->pendingWidth : 640;
    const int h = app->pendingHeight > 0 ? app->pendingHeight : 480;
    // The size is unchanged, so a commit without a new buffer is enough to apply the
    // acknowledgement.
    if (w == app->width && h == app->height) {
        wl_surface_commit(app->surface);
        return;
    }
    app->width = w;
    app->height = h;
    // If the buffer cannot be made, the surface is committed without one.
    if (wl_buffer* buffer = fill(*app)) {
        wl_surface_attach(app->surface, buffer, 0, 0);
        wl_surface_damage(app->surface, 0, 0, w, h);
    }
    wl_surface_commit(app->surface);
}
const xdg_surface_listener kXdgSurface = {configureSurface};

// Only records the size; xdg_surface's configure, which ends each configure sequence, applies it.
void configureToplevel(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* app = static_cast<App*>(data);
    app->pendingWidth = width;
    app->pendingHeight = height;
}
void closeToplevel(void* data, xdg_toplevel*) {
    static_cast<App*>(data)->closed = true;
}
// The two later events exist only in newer protocol versions, and xdg_wm_base is bound at version
// 1, so they never arrive.
const xdg_toplevel_listener kToplevel = {configureToplevel, closeToplevel, nullptr, nullptr};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s APP_ID RRGGBB [TITLE]\n", argv[0]);
        return 2;
    }
    App app;
    // Parsed as hexadecimal and cut to 24 bits; text that is not hex parses as 0, which is black.
    app.colour = uint32_t(std::strtoul(argv[2], nullptr, 16)) & 0xffffffu;
    // nullptr connects to the display named by WAYLAND_DISPLAY.
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "test window: no Wayland compositor\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &app);
    // One roundtrip delivers the registry's globals to the listener before they are checked.
    wl_display_roundtrip(display);
    if (!app.compositor || !app.shm || !app.wmBase) {
        std::fprintf(stderr, "test window: the compositor lacks wl_shm or xdg-shell\n");
        return 1;
    }
    xdg_wm_base_add_listener(app.wmBase, &kWmBase, nullptr);
    app.surface = wl_compositor_create_surface(app.compositor);
    app.xdgSurface = xdg_wm_base_get_xdg_surface(app.wmBase, app.surface);
    xdg_surface_add_listener(app.xdgSurface, &kXdgSurface, &app);
    app.toplevel = xdg_surface_get_toplevel(app.xdgSurface);
    xdg_toplevel_add_listener(app.toplevel, &kToplevel, &app);
    xdg_toplevel_set_app_id(app.toplevel, argv[1]);
    xdg_toplevel_set_title(app.toplevel, argc > 3 ? argv[3] : argv[1]);
    // The first commit carries no buffer; xdg-shell answers it with the first configure, and
    // drawing starts from there.
    wl_surface_commit(app.surface);
    // Stops when the compositor closes the toplevel or the connection fails.
    while (!app.closed && wl_display_dispatch(display) >= 0) {
    }
    // Role objects go first: toplevel, then xdg_surface, then the surface.
    xdg_toplevel_destroy(app.toplevel);
    xdg_surface_destroy(app.xdgSurface);
    wl_surface_destroy(app.surface);
    wl_display_disconnect(display);
    return 0;
}
