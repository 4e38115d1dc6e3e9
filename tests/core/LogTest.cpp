// Where log lines go, chosen from what the system offers, and the line a failing exit leaves on
// stderr.
#include "core/Log.h"

#include <gtest/gtest.h>

using namespace lumora;

TEST(Log, TheJournalWhenItRunsElseSyslogElseStderr) {
    using T = LogTarget;
    struct Case {
        LogSystem system;
        LogRoute route;
    };
    const Case cases[] = {
        // The journal needs both its socket and a writer in this program.
        {{.journalWriter = true, .journalSocket = true, .devLog = true}, {T::Journal, false}},
        {{.journalWriter = true, .journalSocket = true}, {T::Journal, false}},
        {{.journalWriter = true, .devLog = true}, {T::Syslog, false}},
        {{.journalSocket = true, .devLog = true}, {T::Syslog, false}},
        // Autostarted without a terminal on a system with neither: stderr, which the session
        // keeps (~/.xsession-errors, the display manager's log).
        {{.journalWriter = true}, {T::Stderr, false}},
        {{}, {T::Stderr, false}},
        // A terminal or LUMORA_LOG_STDERR adds a copy on stderr, never a second line there.
        {{.journalWriter = true, .journalSocket = true, .stderrTerminal = true},
         {T::Journal, true}},
        {{.devLog = true, .stderrRequested = true}, {T::Syslog, true}},
        {{.stderrTerminal = true, .stderrRequested = true}, {T::Stderr, false}},
    };
    for (const Case& c : cases) {
        const LogSystem& s = c.system;
        SCOPED_TRACE(testing::Message()
                     << "writer " << s.journalWriter << " socket " << s.journalSocket
                     << " /dev/log " << s.devLog << " terminal " << s.stderrTerminal << " env "
                     << s.stderrRequested);
        EXPECT_EQ(chooseLogRoute(s), c.route);
    }
}

TEST(Log, AFailingExitLeavesItsLineOnStderrAndInTheLog) {
    LogCapture capture;
    testing::internal::CaptureStderr();
    exitErrorf("Cannot connect to the X server %s", ":9");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "lumora: Cannot connect to the X server :9\n");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Cannot connect to the X server :9"});

    testing::internal::CaptureStderr();
    logf("an ordinary line");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
