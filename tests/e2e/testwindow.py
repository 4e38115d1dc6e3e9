#!/usr/bin/env python3
"""A plain window for the end-to-end tests, through libX11 (no toolkit, no fonts).

    testwindow.py TITLE WxH+X+Y RRGGBB [--override]

Filled with one colour by the X server. Managed windows ask for their place and a fixed size
(USPosition, min = max size: tiling window managers float them) and carry _NET_WM_PID and
WM_CLIENT_MACHINE, as toolkit windows do. With --override the window is override-redirect:
the window manager leaves it where it is. Prints "mapped 0xID" once mapped and
"press X Y" (root coordinates) for every button press it gets, one line each.
"""
import ctypes
import os
import socket
import sys

x = ctypes.CDLL("libX11.so.6")
ulong, c_int, vp = ctypes.c_ulong, ctypes.c_int, ctypes.c_void_p
x.XOpenDisplay.restype = vp
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ulong
x.XDefaultRootWindow.argtypes = [vp]
x.XCreateWindow.restype = ulong
x.XCreateWindow.argtypes = [vp, ulong, c_int, c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint,
                            c_int, ctypes.c_uint, vp, ulong, vp]
x.XInternAtom.restype = ulong
x.XInternAtom.argtypes = [vp, ctypes.c_char_p, c_int]
x.XChangeProperty.argtypes = [vp, ulong, ulong, ulong, c_int, c_int, vp, c_int]
x.XSetWMNormalHints.argtypes = [vp, ulong, vp]
x.XMapWindow.argtypes = [vp, ulong]
x.XNextEvent.argtypes = [vp, vp]
x.XSelectInput.argtypes = [vp, ulong, ctypes.c_long]
x.XSetClassHint.argtypes = [vp, ulong, vp]


class SetAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ulong), ("background_pixel", ulong),
                ("border_pixmap", ulong), ("border_pixel", ulong), ("bit_gravity", c_int),
                ("win_gravity", c_int), ("backing_store", c_int), ("backing_planes", ulong),
                ("backing_pixel", ulong), ("save_under", c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", c_int),
                ("colormap", ulong), ("cursor", ulong)]


class SizeHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long)] + [(n, c_int) for n in (
        "x", "y", "width", "height", "min_width", "min_height", "max_width", "max_height",
        "width_inc", "height_inc", "min_aspect_x", "min_aspect_y", "max_aspect_x",
        "max_aspect_y", "base_width", "base_height", "win_gravity")]


class ClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    title, geometry, colour = sys.argv[1], sys.argv[2], int(sys.argv[3], 16)
    override = "--override" in sys.argv[4:]
    size, _, rest = geometry.partition("+")
    w, h = (int(v) for v in size.split("x"))
    px, py = (int(v) for v in rest.split("+"))

    d = x.XOpenDisplay(None)
    if not d:
        sys.exit("testwindow: cannot open the display")
    root = x.XDefaultRootWindow(d)
    attrs = SetAttributes(background_pixel=colour, border_pixel=0,
                          override_redirect=1 if override else 0,
                          event_mask=(1 << 2) | (1 << 17))  # ButtonPress, StructureNotify
    # CWBackPixel | CWBorderPixel | CWOverrideRedirect | CWEventMask
    mask = (1 << 1) | (1 << 3) | (1 << 9) | (1 << 11)
    win = x.XCreateWindow(d, root, px, py, w, h, 0, 0, 1, None, mask, ctypes.byref(attrs))

    def prop(name, kind, fmt, data, count):
        x.XChangeProperty(d, win, x.XInternAtom(d, name, 0), kind, fmt, 0, data, count)

    utf8 = x.XInternAtom(d, b"UTF8_STRING", 0)
    string, cardinal = 31, 6
    t = title.encode()
    prop(b"WM_NAME", string, 8, t, len(t))
    prop(b"_NET_WM_NAME", utf8, 8, t, len(t))
    host = socket.gethostname().encode()
    prop(b"WM_CLIENT_MACHINE", string, 8, host, len(host))
    pid = ctypes.c_long(os.getpid())
    prop(b"_NET_WM_PID", cardinal, 32, ctypes.byref(pid), 1)
    hint = ClassHint(b"lumora-test", b"LumoraTest")
    x.XSetClassHint(d, win, ctypes.byref(hint))
    hints = SizeHints(flags=1 | 2 | 16 | 32, x=px, y=py, width=w, height=h,
                      min_width=w, min_height=h, max_width=w, max_height=h)
    x.XSetWMNormalHints(d, win, ctypes.byref(hints))
    x.XMapWindow(d, win)

    event = ctypes.create_string_buffer(192)
    while True:
        x.XNextEvent(d, event)
        kind = ctypes.c_int.from_buffer(event, 0).value
        if kind == 19:  # MapNotify
            print(f"mapped 0x{win:x}", flush=True)
        elif kind == 4:  # ButtonPress: x_root, y_root at 72 and 76
            rx = ctypes.c_int.from_buffer(event, 72).value
            ry = ctypes.c_int.from_buffer(event, 76).value
            print(f"press {rx} {ry}", flush=True)


if __name__ == "__main__":
    main()
