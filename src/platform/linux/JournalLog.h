#pragma once
// The systemd journal as the log's first choice (see core/Log.h). The lines carry the
// identifier "lumora": `journalctl --user -t lumora` (or `journalctl -t lumora`) lists them.

namespace lumora {

// Installs the journal writer; call before the first line is logged.
void logToJournal();

} // namespace lumora
