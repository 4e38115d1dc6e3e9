#pragma once
// Diagnostics in printf style. Where they go is chosen once, at the first line, from what the
// system offers: the systemd journal when it runs (identifier "lumora"), else syslog when
// /dev/log exists, else stderr. A copy goes to stderr as well when LUMORA_LOG_STDERR is set or
// stderr is a terminal. Core cannot link the journal: the program installs its writer with
// setJournalWriter(). Tests install a sink that records the lines.

#include <functional>
#include <string>
#include <vector>

namespace lumora {

void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The line a failing exit leaves: logged as logf() does, and written to stderr as well when the
// log does not already put it there, whatever the log settings.
void exitErrorf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

enum class LogTarget { Journal, Syslog, Stderr };

// What the system offers a process that logs.
struct LogSystem {
    bool journalWriter = false;   // a journal writer is installed
    bool journalSocket = false;   // /run/systemd/journal/socket exists
    bool devLog = false;          // /dev/log exists
    bool stderrTerminal = false;  // stderr is a terminal
    bool stderrRequested = false; // LUMORA_LOG_STDERR is set
};

struct LogRoute {
    LogTarget target = LogTarget::Stderr;
    bool copyToStderr = false; // besides the target (never when the target is stderr)
    bool operator==(const LogRoute&) const = default;
};

// Where the lines go, given what exists. Pure.
LogRoute chooseLogRoute(const LogSystem& system);

// Writes one line to the journal; false when the journal did not take it.
using JournalWriter = bool (*)(const std::string& line);
// Installed before the first line is logged: the route is chosen once.
void setJournalWriter(JournalWriter writer);

// Replaces where log lines go; an empty function restores the system log.
void setLogSink(std::function<void(const std::string&)> sink);

// Records every log line while it lives; restores the previous sink when destroyed.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }
    bool contains(const std::string& text) const;
    void clear() { lines_.clear(); }

private:
    std::vector<std::string> lines_;
    std::function<void(const std::string&)> previous_;
};

} // namespace lumora
