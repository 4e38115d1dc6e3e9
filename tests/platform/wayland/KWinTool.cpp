// What the tests need from a headless KWin that no packaged tool gives them here:
//
//   wayland_kwin_tool shot FILE.png [OUTPUT]   the screen (one output, or the whole workspace)
//       through KWin's org.kde.KWin.ScreenShot2 D-Bus interface on the session bus, as PNG.
//       KWin 5.27 has no wlr-screencopy, so grim cannot read it. KWin must run with
//       KWIN_WAYLAND_NO_PERMISSION_CHECKS=1: it restricts the interface to known programs.
//   wayland_kwin_tool input                   a fake input device (org_kde_kwin_fake_input)
//       that lives as long as this process and reads commands from standard input, one a line:
//       "move X Y" (global logical pixels), "press", "release" (the left button), "sync".
//       Prints "ready" once the device exists and "ok" after each command has reached KWin.
//       Headless KWin starts without input devices; this one gives its seat a pointer.

#include <cairo.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fake-input-client-protocol.h>
#include <fcntl.h>
#include <iostream>
#include <linux/input-event-codes.h>
#include <sstream>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>

namespace {

// QImage::Format values KWin sends.
enum QtFormat : uint32_t {
    RGB32 = 4,
    ARGB32 = 5,
    ARGB32Premultiplied = 6,
    RGBX8888 = 16,
    RGBA8888 = 17,
    RGBA8888Premultiplied = 18,
};

// Asks KWin on the session bus to capture one output (CaptureScreen) or the whole workspace, with
// the raw pixels written into a pipe whose write end travels with the call. The reply's dictionary
// gives width, height, stride and format. The pipe is then read to its end and the pixels are
// written as an opaque PNG through cairo. Returns 0 once the file is written and 1 on every
// failure.
int shot(const char* file, const char* output) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        std::fprintf(stderr, "shot: no session bus\n");
        return 1;
    }
    int fds[2];
    // O_CLOEXEC keeps the pipe ends from leaking into any program this process might start.
    if (pipe2(fds, O_CLOEXEC) < 0) return 1;
    sd_bus_message* call = nullptr;
    const char* method = output ? "CaptureScreen" : "CaptureWorkspace";
    sd_bus_message_new_method_call(bus, &call, "org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                   "org.kde.KWin.ScreenShot2", method);
    if (output) sd_bus_message_append(call, "s", output);
    // A two-entry option dictionary: the pointer is left out of the picture, and pixels come at
    // the output's own resolution.
    sd_bus_message_append(call, "a{sv}", 2, "include-cursor", "b", 0, "native-resolution", "b", 1);
    sd_bus_message_append(call, "h", fds[1]);
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The timeout is in microseconds: 10 * 1000 * 1000 = 10,000,000, ten seconds.
    int r = sd_bus_call(bus, call, 10 * 1000 * 1000, &error, &reply);
    // Our copy of the write end must be closed before reading, or read() would never see end of
    // file while this process still holds a writer.
    close(fds[1]);
    sd_bus_message_unref(call);
    if (r < 0) {
        std::fprintf(stderr, "shot: %s: %s\n", method, error.message ? error.message : "failed");
        return 1;
    }
    uint32_t width = 0, height = 0, stride = 0, format = 0;
    sd_bus_message_enter_container(reply, 'a', "{sv}");
    // Each key is read, and so is its variant value if the key is one of the four wanted, each
    // read as an unsigned 32-bit number. Any other key's value is skipped so the walk can go on.
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(reply, "s", &key);
        const std::string k = key;
        uint32_t* target = k == "width"    ? &width
                           : k == "height" ? &height
                           : k == "stride" ? &stride
                           : k == "format" ? &format
                                           : nullptr;
        if (target)
            sd_bus_message_read(reply, "v", "u", target);
        else
            sd_bus_message_skip(reply, "v");
        sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);

    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    // Reads until end of file (n == 0) and retries on EINTR. Any other error stops with what has
    // arrived, and the size check below catches a short image.
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    close(fds[0]);
    // The pipe must have delivered every row. For example, 1920x1080 with stride 7680 needs 7680 *
    // 1080 = 8,294,400 bytes.
    if (width == 0 || height == 0 || data.size() < size_t(stride) * height) {
        std::fprintf(stderr, "shot: %ux%u image, %zu bytes read\n", width, height, data.size());
        return 1;
    }
    // Only these six formats are understood. The RGBA ones carry red in the first byte, and the
    // other three are read with red in the third byte.
    const bool rgba = format == RGBX8888 || format == RGBA8888 || format == RGBA8888Premultiplied;
    if (!rgba && format != RGB32 && format != ARGB32 && format != ARGB32Premultiplied) {
        std::fprintf(stderr, "shot: image format %u is not read here\n", format);
        return 1;
    }
    // RGB24 keeps no alpha, so transparent or premultiplied sources come out as their colour
    // channels alone.
    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height));
    uint8_t* out = cairo_image_surface_get_data(image);
    const int outStride = cairo_image_surface_get_stride(image);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Row y starts stride bytes after row y-1, and each pixel takes 4 bytes. With y = 2, x
            // = 3 and stride 7680, that is 2 * 7680 + 12 = 15372.
            const uint8_t* p = &data[size_t(y) * stride + x * 4];
            // cairo's RGB24 pixel is a native uint32 with red in bits 16 to 23, green in bits 8 to
            // 15 and blue in bits 0 to 7. It is built from the source bytes and copied whole.
            uint32_t pixel = rgba ? (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2])
                                  : (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
            std::memcpy(out + size_t(y) * outStride + x * 4, &pixel, 4);
        }
    // Required after writing into the surface's memory directly, so cairo does not act on what it
    // held before.
    cairo_surface_mark_dirty(image);
    const bool written = cairo_surface_write_to_png(image, file) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(image);
    if (!written) std::fprintf(stderr, "shot: cannot write %s\n", file);
    return written ? 0 : 1;
}

// Set by global() when the compositor advertises the interface at version 3 or later; it stays
// null otherwise.
org_kde_kwin_fake_input* fakeInput = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    // Binds at version 3 even when a newer one is offered, so only version-3 requests are sent.
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 3)
        fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 3));
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {global, globalRemove};

int input() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "input: no Wayland compositor\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, nullptr);
    // One roundtrip makes the compositor announce every global, so global() has run before
    // fakeInput is checked.
    wl_display_roundtrip(display);
    if (!fakeInput) {
        std::fprintf(stderr, "input: the compositor has no org_kde_kwin_fake_input (version 3)\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fakeInput, "lumora tests", "drives the test pointer");
    // Waits until the authenticate request has reached KWin before telling the caller it may send
    // commands.
    if (wl_display_roundtrip(display) < 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "move") {
            double x = 0, y = 0;
            // A missing or unreadable coordinate leaves 0.
            words >> x >> y;
            org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput, wl_fixed_from_double(x),
                                                            wl_fixed_from_double(y));
        } else if (command == "press" || command == "release") {
            org_kde_kwin_fake_input_button(fakeInput, BTN_LEFT,
                                           command == "press" ? WL_POINTER_BUTTON_STATE_PRESSED
                                                              : WL_POINTER_BUTTON_STATE_RELEASED);
        } else if (command != "sync" && !command.empty()) {
            std::fprintf(stderr, "input: unknown command %s\n", command.c_str());
            continue;
        }
        // The roundtrip returns only after KWin has handled every request sent so far, which is
        // what "ok" promises.
        if (wl_display_roundtrip(display) < 0) return 1;
        std::printf("ok\n");
        std::fflush(stdout);
    }
    // Reached when standard input ends, which removes the device.
    org_kde_kwin_fake_input_destroy(fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Exit status 2 marks a usage error, apart from the 1 that shot and input return when they
    // fail.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "shot" && argc >= 3) return shot(argv[2], argc > 3 ? argv[3] : nullptr);
    if (command == "input") return input();
    std::fprintf(stderr, "usage: %s shot FILE.png [OUTPUT] | input\n", argv[0]);
    return 2;
}
