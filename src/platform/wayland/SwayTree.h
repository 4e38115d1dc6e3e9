#pragma once
// Sway's IPC (the i3 protocol) as plain data: the framing of its messages, and the windows of
// the layout tree that GET_TREE answers, front to back. No socket here.
//
// A message is the magic "i3-ipc", the payload's length and the message type (two 32-bit
// integers in the host's byte order), then the payload (JSON). Events have the type's high bit
// set.

#include "platform/wayland/CompositorServices.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::wayland::sway {

namespace type {
constexpr uint32_t Subscribe = 2;
constexpr uint32_t GetTree = 4;
constexpr uint32_t EventBit = 0x80000000u;
} // namespace type

// Payloads above this end the stream: a real tree of some hundred windows is well below 1 MB.
constexpr size_t kMaxPayload = 16u << 20;

// A whole message, ready to send.
std::string encodeMessage(uint32_t type, std::string_view payload);

struct Message {
    uint32_t type = 0;
    std::string payload;
};

// Splits a byte stream into messages. Once the stream is broken (a wrong magic, a payload over
// kMaxPayload) it stays broken and says why.
class MessageReader {
public:
    // Takes the next bytes of the stream; false once it is broken.
    bool feed(std::string_view bytes);
    // The next whole message, if one has arrived.
    std::optional<Message> next();
    bool broken() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    std::string buffer_;
    size_t start_ = 0;
    std::string error_;
};

// The windows (views) of a GET_TREE answer, front to back as the user sees them: on each shown
// workspace the full-screen window first, then the floating windows (the last drawn first),
// then the tiled ones in each container's focus order; the windows of hidden workspaces (and
// the scratchpad) follow, not visible. Frames include the title bar and borders. Absent when
// the text is not a tree (not JSON, nested absurdly deep, no root node). `shownWorkspaces`, when
// given, receives the names of the workspaces the outputs show, in the outputs' order.
std::optional<std::vector<TrackedWindow>>
windowsFromTree(std::string_view json, std::vector<std::string>* shownWorkspaces = nullptr);

} // namespace lumora::wayland::sway
