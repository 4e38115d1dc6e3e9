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
// for it to end. Its exit status; absent when it could not start, or did not end in time (it is
// then killed).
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
bool spawnDetached(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env);

} // namespace lumora::desktop
