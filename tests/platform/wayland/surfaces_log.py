#!/usr/bin/env python3
"""What Lumora's layer surfaces showed, read from its WAYLAND_DEBUG log: one JSON object with,
per namespace, the surfaces' logical sizes (viewport destinations), the size of the buffer each
had attached last, its viewport source and the scale the compositor prefers for it (its last
wp_fractional_scale_v1.preferred_scale); and those scales over all surfaces ("preferred").

    surfaces_log.py LOG                 prints that object
    surfaces_log.py LOG EXPRESSION      prints the Python expression's value over it (`s`:
                                        namespace -> surfaces, `p`: the preferred scales, and
                                        the helpers drawn_at and pan below) and fails when it
                                        is false, printing the object too

Only layer surfaces are followed (the settings window's Qt connection writes to the same log but
makes none)."""
import json
import re
import sys

CALL = re.compile(r"-> (\w+)@(\d+)\.(\w+)\((.*)\)\s*$")
EVENT = re.compile(r"\]\s+(\w+)@(\d+)\.(\w+)\((.*)\)\s*$")


def ids(args, kind):
    return [int(x) for x in re.findall(kind + r"@(\d+)", args)]


def nums(args):
    return [float(x) for x in re.findall(r"-?\d+(?:\.\d+)?", re.sub(r"\w+@\d+", "", args))]


def main(path):
    surfaces = {}  # wl_surface id -> {"ns", "dest", "buffer", "source"}
    viewports = {}  # wp_viewport id -> wl_surface id
    fractional = {}  # wp_fractional_scale_v1 id -> wl_surface id
    buffers = {}  # wl_buffer id -> [w, h]
    done = []  # surfaces destroyed, as they were
    for line in open(path, errors="replace"):
        m = CALL.search(line)
        if m:
            iface, obj, req, args = m.group(1), int(m.group(2)), m.group(3), m.group(4)
            if iface == "zwlr_layer_shell_v1" and req == "get_layer_surface":
                s = ids(args, "wl_surface")[0]
                ns = re.search(r'"([^"]*)"', args).group(1)
                surfaces[s] = {"ns": ns, "dest": None, "buffer": None, "source": None,
                               "scale": None}
            elif iface == "wp_viewporter" and req == "get_viewport":
                viewports[ids(args, "wp_viewport")[0]] = ids(args, "wl_surface")[0]
            elif iface == "wp_fractional_scale_manager_v1" and req == "get_fractional_scale":
                fractional[ids(args, "wp_fractional_scale_v1")[0]] = ids(args, "wl_surface")[0]
            elif iface == "wp_viewport" and obj in viewports and viewports[obj] in surfaces:
                s = surfaces[viewports[obj]]
                if req == "set_destination":
                    s["dest"] = nums(args)
                elif req == "set_source":
                    s["source"] = nums(args)
            elif iface == "wl_shm_pool" and req == "create_buffer":
                n = nums(args)
                buffers[ids(args, "wl_buffer")[0]] = [int(n[1]), int(n[2])]
            elif iface == "wl_surface" and obj in surfaces:
                if req == "attach":
                    b = ids(args, "wl_buffer")
                    if b and b[0] in buffers:
                        surfaces[obj]["buffer"] = buffers[b[0]]
                elif req == "destroy":
                    done.append(surfaces.pop(obj))
            continue
        m = EVENT.search(line)
        if m and m.group(1) == "wp_fractional_scale_v1" and m.group(3) == "preferred_scale":
            if fractional.get(int(m.group(2))) in surfaces:
                surfaces[fractional[int(m.group(2))]]["scale"] = int(m.group(4)) / 120
    out = {"preferred": sorted({s["scale"] for s in surfaces.values() if s["scale"]}),
           "surfaces": {}}
    for s in surfaces.values():
        out["surfaces"].setdefault(s.pop("ns"), []).append(s)
    return out


def judge(d, expression):
    s, p = d["surfaces"], d["preferred"]

    def drawn_at(ns, k):  # every surface of ns has a buffer of k pixels per logical pixel
        return bool(s.get(ns)) and all(
            x["dest"] and x["buffer"] and [round(v * k) for v in x["dest"]] == x["buffer"]
            for x in s[ns])

    def pan(ns="lumora-wallpaper"):  # the source's offset from the image's centre, in pixels
        x = s[ns][0]
        return [x["source"][0] - (x["buffer"][0] - x["source"][2]) / 2,
                x["source"][1] - (x["buffer"][1] - x["source"][3]) / 2]

    try:
        return eval("(" + expression + ")", {"s": s, "p": p, "drawn_at": drawn_at, "pan": pan})
    except (KeyError, IndexError, TypeError):
        return False


if __name__ == "__main__":
    d = main(sys.argv[1])
    if len(sys.argv) < 3:
        print(json.dumps(d))
        sys.exit(0)
    v = judge(d, sys.argv[2])
    print(v)
    if v is False:
        print(json.dumps(d)[:800])
    sys.exit(1 if v is False else 0)
