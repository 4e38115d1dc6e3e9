#pragma once
// Other processes of the session: what /proc tells about one, and running a program with an
// argument vector and an environment (never through a shell).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::desktop {

struct ProcessInfo {
    int32_t pid = 0;
    std::string executable; // /proc/<pid>/exe, resolved
    std::vector<std::string> argv;
    std::vector<std::string> environment; // "NAME=value" entries
};

// Reads /proc/<pid>; absent when the process is gone or belongs to another user.
std::optional<ProcessInfo> readProcess(int32_t pid);
bool processAlive(int32_t pid);

// The value of NAME in "NAME=value" entries; absent when it is not set.
std::optional<std::string> environmentValue(const std::vector<std::string>& env,
                                            std::string_view name);

// Runs `program` with `argv` (argv[0] included) and `env`, and waits up to `timeout` seconds
// for it to end. Its exit status; absent when it could not start (the program could not be
// executed: never taken for its status 127), or did not end in time (it is then killed).
std::optional<int> runAndWait(const std::string& program, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, double timeout);

// Like runAndWait, and answers what the program wrote to its standard output (at most
// `maxOutput` bytes are kept; the rest is read and dropped). Absent when it could not start, did
// not end in time or ended with a non-zero status.
std::optional<std::string> runAndCapture(const std::string& program,
                                         const std::vector<std::string>& argv,
                                         const std::vector<std::string>& env, double timeout,
                                         size_t maxOutput = 16u << 20);

// Starts `program` in a session of its own, not a child of this process once started (it
// outlives us and is never left as our zombie). Standard input and output go to /dev/null.
// Absent once the program runs (its exec succeeded), else why it could not start.
std::optional<std::string> spawnDetached(const std::string& program,
                                         const std::vector<std::string>& argv,
                                         const std::vector<std::string>& env);

// The program to run for a process's executable: /proc/<pid>/exe names a file replaced since the
// process started (a package upgrade) "<path> (deleted)"; the file now at that path is the
// program.
std::string programOf(const ProcessInfo& p);

// The processes of the session as the desktop-icon managers' code starts and watches them
// (the functions above); tests put a fake in its place.
class Processes {
public:
    virtual ~Processes() = default;
    virtual std::optional<ProcessInfo> read(int32_t pid) { return readProcess(pid); }
    virtual bool alive(int32_t pid) { return processAlive(pid); }
    virtual std::optional<int> run(const std::string& program, const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env, double timeout) {
        return runAndWait(program, argv, env, timeout);
    }
    virtual std::optional<std::string> capture(const std::string& program,
                                               const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env,
                                               double timeout) {
        return runAndCapture(program, argv, env, timeout);
    }
    virtual std::optional<std::string> spawn(const std::string& program,
                                             const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env) {
        return spawnDetached(program, argv, env);
    }
    // The real processes of this system.
    static Processes& system();
};

} // namespace lumora::desktop
