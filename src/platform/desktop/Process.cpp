/*
 * Reads other processes' details from /proc and runs programs through fork and execve with
 * explicit argument and environment vectors. Each runner builds ExecArgs and an ExecPipe before
 * forking. The child only redirects its streams, resets signals and execs; the parent calls
 * ExecPipe::wait to learn whether exec succeeded before it waits for the exit. runAndWait and
 * runAndCapture poll waitpid against a steady-clock deadline and send SIGKILL once it passes,
 * while spawnDetached forks twice so the program is never this process's child.
 */
#include "platform/desktop/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumora::desktop {

namespace {

// "a\0b\0" gives {"a", "b"}: the trailing NUL ends the last entry without adding an empty one,
// while "a\0\0b" keeps an empty middle entry and an empty string gives no entries.
std::vector<std::string> splitNul(const std::string& s) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find('\0', pos);
        if (end == std::string::npos) end = s.size();
        out.emplace_back(s, pos, end - pos);
        pos = end + 1;
    }
    return out;
}

std::optional<std::string> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Pointer arrays for exec, built before fork (nothing is allocated in the child).
struct ExecArgs {
    std::vector<char*> argv, envp;
    // The pointers borrow the strings' buffers, so `a` and `e` must outlive this object until
    // exec; each array ends with the null pointer execve needs.
    ExecArgs(const std::vector<std::string>& a, const std::vector<std::string>& e) {
        for (const auto& s : a)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        for (const auto& s : e)
            envp.push_back(const_cast<char*>(s.c_str()));
        envp.push_back(nullptr);
    }
};

// In a forked child: standard streams to /dev/null (standard output to `out` when it is one),
// default signal handling, then exec. When exec fails, its errno is written to `execError`
// (the write end of a close-on-exec pipe: the parent reads end of file once exec succeeded).
[[noreturn]] void execChild(const char* program, ExecArgs& args, int execError, int out = -1) {
    // dup2 clears close-on-exec on 0, 1 and 2, so only those copies survive exec; if /dev/null
    // cannot be opened, all three streams stay as inherited, and `out` is not put on standard
    // output either.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(out >= 0 ? out : null, 1);
        ::dup2(null, 2);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
        ::signal(s, SIG_DFL);
    ::execve(program, args.argv.data(), args.envp.data());
    int error = errno;
    [[maybe_unused]] ssize_t n = ::write(execError, &error, sizeof error);
    ::_exit(127);
}

// A close-on-exec pipe that tells whether a child's exec succeeded.
struct ExecPipe {
    int fds[2] = {-1, -1};
    ExecPipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
    }
    ~ExecPipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    ExecPipe(const ExecPipe&) = delete;
    ExecPipe& operator=(const ExecPipe&) = delete;
    bool ok() const { return fds[0] >= 0; }
    // In the parent, after the fork: the errno of a failed exec; 0 once exec succeeded (or every
    // process that held the write end has ended).
    int wait() {
        ::close(fds[1]);
        // The parent's own write end must be closed first: while it is open, read never sees end
        // of file.
        fds[1] = -1;
        int error = 0;
        ssize_t n;
        while ((n = ::read(fds[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        return n == sizeof error ? error : 0;
    }
};

// Collects a child that is about to _exit after a failed exec, so it is not left as a zombie.
void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::optional<ProcessInfo> readProcess(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    std::string base = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 || st.st_uid != ::getuid()) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    char exe[4096];
    // A failed readlink only leaves `executable` empty, whereas an unreadable cmdline or environ
    // makes the whole result absent.
    ssize_t n = ::readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
    if (n > 0) info.executable.assign(exe, size_t(n));
    auto cmdline = slurp(base + "/cmdline");
    auto environ = slurp(base + "/environ");
    if (!cmdline || !environ) return std::nullopt;
    info.argv = splitNul(*cmdline);
    info.environment = splitNul(*environ);
    return info;
}

bool processAlive(int32_t pid) {
    if (pid <= 0) return false;
    // A zombie (exited, not yet reaped) is not alive.
    auto stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    // A stat line reads "pid (comm) state ...", and comm may itself contain ')', so the last ')'
    // is taken and the state letter sits two characters on: "42 (a) b) Z 1" gives 'Z'.
    size_t close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

std::optional<std::string> environmentValue(const std::vector<std::string>& env,
                                            std::string_view name) {
    // The first match wins; "NAME=" gives an empty value rather than absent, and "NAMES=x" does
    // not match because the character after the name must be '='.
    for (const auto& e : env)
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            return e.substr(name.size() + 1);
    return std::nullopt;
}

std::optional<int> runAndWait(const std::string& program, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, double timeout) {
    ExecArgs args(argv, env);
    ExecPipe exec;
    if (!exec.ok()) return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) execChild(program.c_str(), args, exec.fds[1]);
    // The program never ran; the child is reaped so no zombie stays.
    if (exec.wait() != 0) {
        reap(pid);
        return std::nullopt;
    }
    // `timeout` is in seconds and may be fractional: 0.5 puts the deadline 500 ms away, checked
    // every 20 ms; an exit by signal answers absent.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        // The killed child is reaped at once, so a timed-out program never lingers as a zombie.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<std::string> runAndCapture(const std::string& program,
                                         const std::vector<std::string>& argv,
                                         const std::vector<std::string>& env, double timeout,
                                         size_t maxOutput) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    ExecArgs args(argv, env);
    ExecPipe exec;
    pid_t pid = exec.ok() ? ::fork() : -1;
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) execChild(program.c_str(), args, exec.fds[1], fds[1]);
    ::close(fds[1]);
    // With the parent's write end closed above, end of file comes once the program and any process
    // it started have closed their standard output.
    if (exec.wait() != 0) {
        ::close(fds[0]);
        reap(pid);
        return std::nullopt;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    bool open = true;
    std::optional<int> status;
    for (;;) {
        char buf[65536];
        // Draining all that is available before each waitpid keeps the pipe from filling, which
        // would block a program that writes more than the pipe holds before it exits.
        while (open) {
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0) {
                // Appends only the room left under maxOutput: with 10 allowed and 8 kept, a 5-byte
                // read adds 2; once full, the room is 0 rather than wrapping around, and reading
                // goes on.
                out.append(buf, std::min(size_t(n), maxOutput - std::min(maxOutput, out.size())));
            } else if (n == 0) {
                open = false;
            } else if (errno != EINTR) {
                break; // EAGAIN: nothing more for now
            }
        }
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            // Drain what is left (a child of the program may hold the pipe: no waiting for it).
            ssize_t n;
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
                out.append(buf, std::min(size_t(n), maxOutput - std::min(maxOutput, out.size())));
            if (WIFEXITED(st)) status = WEXITSTATUS(st);
            break;
        }
        if ((r < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            if (r >= 0) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fds[0]);
    // An absent status compares unequal to 0, so timeouts, deaths by signal and failed waits all
    // answer absent.
    if (status != 0) return std::nullopt;
    return out;
}

std::optional<std::string> spawnDetached(const std::string& program,
                                         const std::vector<std::string>& argv,
                                         const std::vector<std::string>& env) {
    ExecArgs args(argv, env);
    ExecPipe exec;
    if (!exec.ok()) return std::string("no pipe: ") + std::strerror(errno);
    pid_t pid = ::fork();
    if (pid < 0) return std::string("cannot fork: ") + std::strerror(errno);
    if (pid == 0) {
        // The middle process starts the program in a new session and ends at once, so the
        // program is adopted by init (or the session's subreaper), not by us.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild == 0) execChild(program.c_str(), args, exec.fds[1]);
        ::_exit(grandchild > 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The middle process has ended: the pipe's end comes when the program's exec has succeeded.
    int error = exec.wait();
    // This is checked before `error`: when the second fork failed, nobody wrote to the pipe, so
    // `error` is 0 and only the middle process's status 1 shows the failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string("cannot fork");
    if (error != 0) return program + ": " + std::strerror(error);
    return std::nullopt;
}

std::string programOf(const ProcessInfo& p) {
    // "/usr/bin/foo (deleted)" becomes "/usr/bin/foo"; a path without the suffix, or one that is
    // just the suffix, is returned as is.
    constexpr std::string_view deleted = " (deleted)";
    const std::string& exe = p.executable;
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        return exe.substr(0, exe.size() - deleted.size());
    return exe;
}

Processes& Processes::system() {
    static Processes processes;
    return processes;
}

} // namespace lumora::desktop
