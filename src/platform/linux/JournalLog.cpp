#include "platform/linux/JournalLog.h"

#include "core/Log.h"

// The lines' location would always be this file: not recorded.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace lumora {

namespace {
bool writeJournal(const std::string& line) {
    return sd_journal_send("MESSAGE=%s", line.c_str(), "PRIORITY=%d", LOG_NOTICE,
                           "SYSLOG_IDENTIFIER=lumora", nullptr) >= 0;
}
} // namespace

void logToJournal() {
    setJournalWriter(&writeJournal);
}

} // namespace lumora
