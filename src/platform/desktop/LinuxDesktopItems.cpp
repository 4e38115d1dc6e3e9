#include "platform/desktop/LinuxDesktopItems.h"

#include "core/Log.h"
#include "platform/desktop/GioMetadataPositions.h"
#include "platform/desktop/Process.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace lumora::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kQuit = "The desktop-icon manager quit";

void waitForExit(int32_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (processAlive(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

} // namespace

LinuxDesktopItems::LinuxDesktopItems(WindowServer& windows, std::optional<fs::path> metadataHelper)
    : windows_(windows), metadataHelper_(std::move(metadataHelper)) {}

std::optional<LinuxDesktopItems::Running> LinuxDesktopItems::find() const {
    std::optional<Running> found;
    std::vector<std::pair<WindowNumber, MonitorArea>> windows;
    for (const auto& w : windows_.windowList({.onScreenOnly = true})) {
        if (!w.isDesktopElement) continue;
        auto kind = iconManagerOf(w.appID);
        if (!kind) continue;
        if (!found) found = Running{*kind, w.pid, {}};
        if (w.pid != found->pid || !w.bounds) continue;
        windows.push_back({w.number, MonitorArea{int64_t(std::lround(w.bounds->origin.x)),
                                                 int64_t(std::lround(w.bounds->origin.y)),
                                                 int64_t(std::lround(w.bounds->size.width)),
                                                 int64_t(std::lround(w.bounds->size.height))}});
    }
    if (found) {
        std::sort(windows.begin(), windows.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [number, area] : windows)
            found->monitors.push_back(area);
    }
    return found;
}

bool LinuxDesktopItems::managerRunning() {
    return find().has_value();
}

int LinuxDesktopItems::permission() {
    auto running = find();
    if (!running || !readProcess(running->pid)) return DesktopPermission::NotRunning;
    return DesktopPermission::Allowed;
}

DesktopItemList LinuxDesktopItems::list() {
    auto running = find();
    auto setup =
        running ? openIconManager(running->kind, running->pid, running->monitors, metadataHelper_)
                : nullptr;
    if (!setup) return {{}, kQuit};
    return setup->list();
}

std::optional<std::string> LinuxDesktopItems::setPositions(const std::vector<DesktopItem>& items,
                                                           const std::vector<std::string>& layOut) {
    auto running = find();
    auto setup =
        running ? openIconManager(running->kind, running->pid, running->monitors, metadataHelper_)
                : nullptr;
    if (!setup || setup->process().executable.empty()) return kQuit;
    const ProcessInfo& p = setup->process();
    const char* name = iconManagerName(setup->kind());
    std::vector<std::string> skipped;
    auto logSkipped = [&] {
        if (!skipped.empty())
            logf("Icon positions: %zu saved item(s) are not on the desktop or cannot be named in "
                 "the files of %s; skipped",
                 skipped.size(), name);
    };
    if (setup->writeFirst()) {
        if (auto why = setup->write(items, &skipped, layOut)) return why;
        logSkipped();
    }
    if (!processAlive(p.pid)) return kQuit;
    if (!runAndWait(p.executable, setup->stopCommand(), p.environment, 10))
        return std::string(name) + " did not answer";
    // A manager that only ran the desktop ends now; one that also runs windows or is a daemon
    // stays and takes the next request itself.
    waitForExit(p.pid, setup->stopWait());
    std::optional<std::string> failed;
    if (!setup->writeFirst()) {
        failed = setup->write(items, &skipped, layOut);
        if (!failed) logSkipped();
    }
    // Started again whatever the write did: the user keeps a desktop.
    if (!spawnDetached(p.executable, setup->startCommand(), p.environment))
        return std::string("Could not start ") + name + " again";
    return failed;
}

} // namespace lumora::desktop
