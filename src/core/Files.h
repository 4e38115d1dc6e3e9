#pragma once
// Whole-file reads and atomic replacements of small files (settings-like files that belong to
// the user or to another program, where a torn write would lose data).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// A file descriptor owned by one scope: closed when it ends, unless released.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held (if any) and holds `fd`.
    void reset(int fd = -1);

private:
    int fd_;
};

// Reads a whole regular file of at most `limit` bytes; absent when it cannot be read or is
// larger.
std::optional<std::string> readWholeFile(const std::filesystem::path& file,
                                         uintmax_t limit = 64u << 20);

// Replaces `file` with `text` atomically: a temporary file in the same folder, fsync, rename
// over `file`, fsync of the folder. On failure the previous file is left as it was and the
// reason is answered. The new file gets `mode` (an existing file's mode is kept when `mode` is
// absent; a new one is 0600).
std::optional<std::string> replaceFileAtomically(const std::filesystem::path& file,
                                                 std::string_view text,
                                                 std::optional<unsigned> mode = std::nullopt);

} // namespace lumora
