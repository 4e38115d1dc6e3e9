#pragma once
// One Lumora per user and X display. The running instance holds an exclusive lock (flock) on
// "lumora-<display>.lock" for its whole life, and listens on the local socket
// "lumora-<display>.socket" beside it. A second `lumora` that finds the lock taken connects to
// the socket, sends one request line (Commands.h), reads one reply line ("ok", or "error
// <text>") and exits.
//
// Both files live in a folder only this user can enter: $XDG_RUNTIME_DIR when it is a directory
// of this user with no access for others, else /tmp/lumora-<uid>, created with mode 0700 and
// checked the same way (not a symbolic link, owned by this user, mode 0700). The server also
// checks every peer's user id (SO_PEERCRED) and drops connections of other users.

#include "app/Commands.h"

#include <QObject>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QLocalServer;
class QLocalSocket;

namespace lumora {

// "lumora-<display>" for an X display name: the screen number is dropped (":0.0" and ":0" are
// the same display), the host is kept ("localhost:10" is not ":10"), and characters outside
// [A-Za-z0-9._-] become '_'. Empty for an empty or colon-less name.
std::string instanceName(std::string_view display);

struct InstanceEndpoint {
    std::filesystem::path socket, lock;

    // For the session's display (PlatformChoice::display), in the user's private folder; the
    // reason when there is none.
    static std::expected<InstanceEndpoint, std::string> forSession(std::string_view display);
    // For `display`, in `folder` (which the caller has checked).
    static std::expected<InstanceEndpoint, std::string> in(const std::filesystem::path& folder,
                                                           std::string_view display);
};

// The user's private runtime folder (see above); created when it is the /tmp fallback.
std::expected<std::filesystem::path, std::string> privateRuntimeFolder();
// Whether `folder` is a real directory (no symbolic link) owned by this user with no access for
// group or others.
bool isPrivateFolder(const std::filesystem::path& folder);

// An exclusive lock on a file, released when destroyed (or when the process ends, however).
class InstanceLock {
public:
    enum class State { Held, Busy, Failed };
    // Never blocks: Busy when another process holds the lock.
    static InstanceLock tryAcquire(const std::filesystem::path& file);
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    ~InstanceLock();

    State state() const { return state_; }
    const std::string& error() const { return error_; } // Failed only

private:
    InstanceLock() = default;
    int fd_ = -1;
    State state_ = State::Failed;
    std::string error_;
};

// The outcome of handing a request to the running instance.
struct Delivery {
    enum class Kind {
        Done,        // the instance accepted it
        Refused,     // the instance answered with an error: `message`
        Unreachable, // nobody answered on the socket: `message` says why
    };
    Kind kind = Kind::Unreachable;
    std::string message;
};

// Connects to `socket` (retrying for up to `connectSeconds` while the instance starts), sends
// the request and waits up to `replySeconds` for the reply. Blocking; for the client process.
Delivery sendRequest(const std::filesystem::path& socket, const Request& request,
                     double connectSeconds, double replySeconds);

// The running instance's side: accepts connections of this user, reads one request line each,
// answers, then performs the request on the main loop. Qt event loop.
class InstanceServer : public QObject {
public:
    // `perform` runs on the main thread, after the reply has been written.
    explicit InstanceServer(std::function<void(const Request&)> perform);
    ~InstanceServer() override;

    // Replaces a stale socket file (the caller holds the instance lock) and listens.
    std::expected<void, std::string> listen(const std::filesystem::path& socket);

private:
    void accept();
    void readFrom(QLocalSocket* socket);

    std::function<void(const Request&)> perform_;
    std::unique_ptr<QLocalServer> server_;
    std::filesystem::path path_;
};

} // namespace lumora
