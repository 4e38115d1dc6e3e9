/*
 * Turns sway's IPC into data: encodeMessage frames a request, and MessageReader splits the
 * incoming byte stream back into messages. windowsFromTree turns a GET_TREE reply into a
 * front-to-back list of windows. The JSON helpers in the anonymous namespace never throw. A
 * missing key or a key of the wrong type gives an empty string, nullopt, false, an empty rectangle
 * or an empty array. Walk then descends each workspace, handling floating children before tiled
 * ones and reading tiled children in focus order. Each view it reaches is appended as a
 * TrackedWindow.
 */
#include "platform/wayland/SwayTree.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

namespace lumora::wayland::sway {

using json = nlohmann::json;

namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// The header is the six magic bytes followed by two 32-bit fields, the length and the type, so it
// is 14 bytes long.
constexpr size_t kHeader = sizeof kMagic + 8;
// Sway's trees are a few levels deep (root, output, workspace, nested splits).
constexpr int kMaxDepth = 128;

// Answers null for non-objects as well as for missing keys, so callers can probe any node without
// checking its kind first.
const json* member(const json& node, const char* key) {
    if (!node.is_object()) return nullptr;
    auto it = node.find(key);
    return it == node.end() ? nullptr : &*it;
}

std::string text(const json& node, const char* key) {
    const json* v = member(node, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<double> number(const json& node, const char* key) {
    const json* v = member(node, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// Negative or non-integer ids count as absent, so that the cast to uint64_t below never wraps a
// negative value.
std::optional<uint64_t> id(const json& node) {
    const json* v = member(node, "id");
    if (!v || !v->is_number_integer() || (v->is_number_integer() && v->get<int64_t>() < 0))
        return std::nullopt;
    return v->get<uint64_t>();
}

bool flag(const json& node, const char* key) {
    const json* v = member(node, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Width and height are clamped at zero, while x and y may be negative. A missing "rect" gives a
// default Rect.
Rect rect(const json& node, const char* key) {
    const json* r = member(node, key);
    if (!r) return {};
    return Rect(number(*r, "x").value_or(0), number(*r, "y").value_or(0),
                std::max(0.0, number(*r, "width").value_or(0)),
                std::max(0.0, number(*r, "height").value_or(0)));
}

// The static empty array lets callers loop over a missing or non-array key without a null check.
const json& children(const json& node, const char* key) {
    static const json empty = json::array();
    const json* v = member(node, key);
    return v && v->is_array() ? *v : empty;
}

// A view: a container holding an application's window.
bool isView(const json& node) {
    const std::string type = text(node, "type");
    if (type != "con" && type != "floating_con") return false;
    if (!children(node, "nodes").empty() || !children(node, "floating_nodes").empty()) return false;
    const json* pid = member(node, "pid");
    const json* window = member(node, "window");
    // A container with no children counts as a window only when it carries a numeric pid or X11
    // window id. An empty split container has neither, so it is skipped.
    return (pid && pid->is_number()) || (window && window->is_number());
}

// The tiled children, most recently focused first (the container's `focus` list), those the
// list does not name after them in their order.
std::vector<const json*> focusOrder(const json& node) {
    std::vector<const json*> tiled;
    for (const json& c : children(node, "nodes"))
        tiled.push_back(&c);
    std::vector<const json*> ordered;
    for (const json& f : children(node, "focus")) {
        if (!f.is_number_integer()) continue;
        for (auto& c : tiled)
            if (c && id(*c) && int64_t(*id(*c)) == f.get<int64_t>()) {
                ordered.push_back(c);
                c = nullptr;
            }
    }
    for (const json* c : tiled)
        if (c) ordered.push_back(c);
    return ordered;
}

struct Walk {
    std::string output;
    bool workspaceShown = false;
    std::vector<TrackedWindow>* out = nullptr;

    void view(const json& node, const std::string& parentLayout) {
        TrackedWindow w;
        w.id = id(node).value_or(0);
        if (const json* pid = member(node, "pid"); pid && pid->is_number_integer())
            w.pid = int32_t(pid->get<int64_t>());
        w.appID = text(node, "app_id");
        if (w.appID.empty())
            if (const json* props = member(node, "window_properties"))
                w.appID = text(*props, "class");
        w.title = text(node, "name");
        w.frame = rect(node, "rect");
        // The title bar sits directly above the rectangle, except in tabbed and stacked
        // containers, whose titles form the container's own bar.
        const Rect deco = rect(node, "deco_rect");
        // For example, a frame at y=100 with height 500 and a deco height of 20 becomes y=80 with
        // height 520.
        if (deco.height() > 0 && parentLayout != "tabbed" && parentLayout != "stacked")
            w.frame = Rect(w.frame.minX(), w.frame.minY() - deco.height(), w.frame.width(),
                           w.frame.height() + deco.height());
        w.focused = flag(node, "focused");
        const json* visible = member(node, "visible");
        w.visible = visible && visible->is_boolean() ? visible->get<bool>() : workspaceShown;
        w.visible = w.visible && workspaceShown;
        w.fullscreen = number(node, "fullscreen_mode").value_or(0) != 0;
        w.output = output;
        w.cornerRadius = 0; // sway draws windows square
        out->push_back(std::move(w));
    }

    void container(const json& node, const std::string& parentLayout) {
        if (isView(node)) {
            view(node, parentLayout);
            return;
        }
        const std::string layout = text(node, "layout");
        // Floating windows above tiled ones; the last of the list is drawn on top.
        const json& floating = children(node, "floating_nodes");
        // The list is walked in reverse because sway draws the last floating child on top, and the
        // output must run front to back.
        for (auto it = floating.rbegin(); it != floating.rend(); ++it)
            container(*it, layout);
        for (const json* c : focusOrder(node))
            container(*c, layout);
    }
};

// Whether arrays and objects nest deeper than `limit` (strings skipped): checked before the
// parse, which is faster than the parser's callback on every value.
bool nestsDeeperThan(std::string_view t, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (inString) {
            // Skipping the character after a backslash keeps an escaped quote from ending the
            // string. This keeps brackets inside titles from counting as nesting.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

std::string encodeMessage(uint32_t type, std::string_view payload) {
    std::string m(kMagic, sizeof kMagic);
    const uint32_t length = uint32_t(payload.size());
    // The length and type are copied in host byte order, which matches the i3 protocol on the
    // local socket.
    m.append(reinterpret_cast<const char*>(&length), 4);
    m.append(reinterpret_cast<const char*>(&type), 4);
    m.append(payload);
    return m;
}

bool MessageReader::feed(std::string_view bytes) {
    if (broken()) return false;
    // What was read is dropped before the buffer grows.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
    // Checked now rather than when the message is taken, so that garbage never piles up.
    if (buffer_.size() >= kHeader) {
        if (std::memcmp(buffer_.data(), kMagic, sizeof kMagic) != 0) {
            error_ = "a message without the i3-ipc magic";
        } else {
            uint32_t length = 0;
            std::memcpy(&length, buffer_.data() + sizeof kMagic, 4);
            if (length > kMaxPayload)
                error_ = "a message of " + std::to_string(length) + " bytes (at most " +
                         std::to_string(kMaxPayload) + " are taken)";
        }
    } else if (std::memcmp(buffer_.data(), kMagic, std::min(buffer_.size(), sizeof kMagic)) != 0) {
        error_ = "a message without the i3-ipc magic";
    }
    if (broken()) buffer_.clear();
    return !broken();
}

std::optional<Message> MessageReader::next() {
    // feed() checks only the message at the start of the buffer. Every later message in the same
    // chunk has its magic and length checked here, when it reaches start_.
    if (broken() || buffer_.size() - start_ < kHeader) return std::nullopt;
    const char* h = buffer_.data() + start_;
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0) {
        error_ = "a message without the i3-ipc magic";
        buffer_.clear();
        start_ = 0;
        return std::nullopt;
    }
    uint32_t length = 0, type = 0;
    std::memcpy(&length, h + sizeof kMagic, 4);
    std::memcpy(&type, h + sizeof kMagic + 4, 4);
    if (length > kMaxPayload) {
        error_ = "a message of " + std::to_string(length) + " bytes (at most " +
                 std::to_string(kMaxPayload) + " are taken)";
        buffer_.clear();
        start_ = 0;
        return std::nullopt;
    }
    // An incomplete payload leaves start_ where it is, so the same header is parsed again after
    // the next feed().
    if (buffer_.size() - start_ - kHeader < length) return std::nullopt;
    Message m{type, buffer_.substr(start_ + kHeader, length)};
    start_ += kHeader + length;
    // When everything has been consumed, the buffer is reset, so the next feed() has nothing to
    // erase.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return m;
}

std::optional<std::vector<TrackedWindow>>
windowsFromTree(std::string_view text_, std::vector<std::string>* shownWorkspaces) {
    // The depth scan runs before parsing so that deeply nested input never reaches the recursive
    // parser and Walk. With allow_exceptions off, malformed JSON gives a discarded value instead
    // of throwing.
    if (nestsDeeperThan(text_, kMaxDepth)) return std::nullopt;
    json root = json::parse(text_.begin(), text_.end(), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || text(root, "type") != "root") return std::nullopt;

    std::vector<TrackedWindow> shown, hidden;
    if (shownWorkspaces) shownWorkspaces->clear();
    for (const json& output : children(root, "nodes")) {
        if (text(output, "type") != "output") continue;
        const std::string name = text(output, "name");
        // The output's first focused workspace is the one it shows; "__i3" holds the scratchpad.
        std::optional<int64_t> current;
        for (const json& f : children(output, "focus"))
            if (f.is_number_integer()) {
                current = f.get<int64_t>();
                break;
            }
        for (const json& workspace : children(output, "nodes")) {
            if (text(workspace, "type") != "workspace") continue;
            const auto wsID = id(workspace);
            // A workspace counts as shown only when its id equals the first integer in its
            // output's focus list. The scratchpad output "__i3" is never shown.
            const bool isShown = name != "__i3" && wsID && current && int64_t(*wsID) == *current;
            if (isShown && shownWorkspaces) shownWorkspaces->push_back(text(workspace, "name"));
            std::vector<TrackedWindow> windows;
            Walk walk{name, isShown, &windows};
            walk.container(workspace, text(workspace, "layout"));
            // A full-screen window covers its workspace's floating windows.
            std::stable_partition(windows.begin(), windows.end(),
                                  [](const TrackedWindow& w) { return w.fullscreen; });
            auto& into = isShown ? shown : hidden;
            into.insert(into.end(), windows.begin(), windows.end());
        }
    }
    // The windows of every shown workspace, across all outputs, come before those of every hidden
    // one, whatever order the outputs appear in.
    shown.insert(shown.end(), hidden.begin(), hidden.end());
    return shown;
}

} // namespace lumora::wayland::sway
