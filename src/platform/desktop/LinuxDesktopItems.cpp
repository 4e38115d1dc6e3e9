/*
 * Moves a running desktop-icon manager's icons by stopping and restarting it on the run loop.
 * find() picks the manager from the on-screen desktop windows and takes its monitors from that
 * process's windows. setPositions refuses to start while restart_ is held, skips the restart when
 * nothing differs, writes first when the manager asks for that, and then asks the manager to stop.
 * poll() then runs every kPollInterval in two phases: it waits for the desktop to end, then writes
 * if needed and starts the manager again; it then waits for the desktop to come back and checks
 * the positions by listing them again. finish() releases restart_ and calls `done` once.
 */
#include "platform/desktop/LinuxDesktopItems.h"

#include "core/Log.h"
#include "platform/desktop/Process.h"

#include <algorithm>
#include <cmath>

namespace lumora::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kQuit = "The desktop-icon manager quit";
// The wait between polls, in the run loop's time units.
constexpr double kPollInterval = 0.1;

} // namespace

// The state of the one restart in progress, owned by restart_ from the stop request until
// finish().
struct LinuxDesktopItems::Restart {
    std::unique_ptr<DesktopIconManager> manager;
    std::vector<DesktopItem> items;
    std::vector<std::string> layOut, skipped;
    Done done;
    bool starting = false;        // its desktop has ended and is being started again
    double deadline = 0;          // of the current step, in loop time
    std::optional<double> goneAt; // when its desktop window went
    std::optional<std::string> writeFailed;

    const char* name() const { return iconManagerName(manager->kind()); }
    int32_t pid() const { return manager->process().pid; }
    void logSkipped() const {
        if (!skipped.empty())
            logf("Icon positions: %zu saved item(s) are not on the desktop or cannot be named in "
                 "the files of %s; skipped",
                 skipped.size(), name());
    }
};

LinuxDesktopItems::LinuxDesktopItems(WindowServer& windows, RunLoop& loop,
                                     std::optional<fs::path> metadataHelper, Processes& processes)
    : windows_(windows), loop_(loop), metadataHelper_(std::move(metadataHelper)),
      processes_(processes) {}

// Cancels a pending poll, whose callback captures `this`.
LinuxDesktopItems::~LinuxDesktopItems() {
    if (next_) next_->cancel();
}

std::optional<LinuxDesktopItems::Running> LinuxDesktopItems::find() const {
    std::optional<Running> found;
    std::vector<std::pair<WindowNumber, MonitorArea>> windows;
    for (const auto& w : windows_.windowList({.onScreenOnly = true})) {
        if (!w.isDesktopElement) continue;
        auto kind = iconManagerOf(w.appID);
        if (!kind) continue;
        // The first desktop window of a known manager picks the manager and its pid; windows of
        // other processes, or without bounds, add no monitor.
        if (!found) found = Running{*kind, w.pid, {}};
        if (w.pid != found->pid || !w.bounds) continue;
        windows.push_back({w.number, MonitorArea{int64_t(std::lround(w.bounds->origin.x)),
                                                 int64_t(std::lround(w.bounds->origin.y)),
                                                 int64_t(std::lround(w.bounds->size.width)),
                                                 int64_t(std::lround(w.bounds->size.height))}});
    }
    if (found) {
        // Monitors are ordered by window number, so monitor indices follow window numbers; the
        // areas are rounded, so an origin of 1919.6 becomes 1920.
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
    // A manager whose process cannot be read counts as not running.
    if (!running || !processes_.read(running->pid)) return DesktopPermission::NotRunning;
    return DesktopPermission::Allowed;
}

DesktopItemList LinuxDesktopItems::list() {
    auto running = find();
    auto manager = running ? openIconManager(running->kind, running->pid, running->monitors,
                                             metadataHelper_, processes_)
                           : nullptr;
    if (!manager) return {{}, kQuit};
    return manager->list();
}

void LinuxDesktopItems::setPositions(const std::vector<DesktopItem>& items,
                                     const std::vector<std::string>& layOut, Done done) {
    // Only one restart runs at a time.
    if (restart_) {
        done("The desktop-icon manager is being restarted");
        return;
    }
    auto running = find();
    auto manager = running ? openIconManager(running->kind, running->pid, running->monitors,
                                             metadataHelper_, processes_)
                           : nullptr;
    // A manager whose executable is unknown cannot be started again, so it is not stopped.
    if (!manager || manager->process().executable.empty()) {
        done(kQuit);
        return;
    }
    if (!manager->changes(items, layOut)) {
        logf("Icon positions: every icon already is where it was saved; %s is left alone",
             iconManagerName(manager->kind()));
        done(std::nullopt);
        return;
    }
    auto r = std::make_unique<Restart>();
    r->manager = std::move(manager);
    r->items = items;
    r->layOut = layOut;
    r->done = std::move(done);
    // Managers that write first get the positions before they are stopped; a failed write ends the
    // call before anything is stopped.
    if (r->manager->writeFirst()) {
        if (auto why = r->manager->write(items, &r->skipped, layOut)) {
            r->done(why);
            return;
        }
        r->logSkipped();
    }
    std::optional<std::string> why;
    if (!processes_.alive(r->pid()))
        why = kQuit;
    else
        why = r->manager->stopDesktop();
    if (why) {
        logf("Icon positions: %s", why->c_str());
        r->done(why);
        return;
    }
    r->deadline = loop_.now() + stopTimeout;
    restart_ = std::move(r);
    next_ = loop_.after(kPollInterval, [this] { poll(); });
}

void LinuxDesktopItems::poll() {
    // This poll is the callback that next_ held.
    next_.reset();
    Restart& r = *restart_;
    const double now = loop_.now();
    auto running = find();
    if (!r.starting) {
        // Its desktop has ended once its process has, or once its window has gone and the
        // process has had its time to end (a manager that keeps running its windows stays).
        const bool alive = processes_.alive(r.pid());
        const bool shown = alive && running && running->pid == r.pid();
        if (!shown && !r.goneAt) r.goneAt = now;
        // A process that ended counts at once. A window that is gone counts once stopWait has
        // passed: with GioMetadataManager's 5000 ms, a window gone at t counts as ended at t + 5.0
        // while its process lives.
        const bool ended =
            !alive || (!shown && now - *r.goneAt >= r.manager->stopWait().count() / 1000.0);
        if (!ended) {
            // The stop timeout fails only while the window is still shown; a gone window with a
            // live process waits for stopWait instead.
            if (now >= r.deadline && shown) {
                finish(std::string(r.name()) + " did not end its desktop");
                return;
            }
            next_ = loop_.after(kPollInterval, [this] { poll(); });
            return;
        }
        if (!r.manager->writeFirst()) {
            // A write failure is kept and reported only once the desktop is back.
            r.writeFailed = r.manager->write(r.items, &r.skipped, r.layOut);
            if (!r.writeFailed) r.logSkipped();
        }
        // Started again whatever the write did: the user keeps a desktop.
        if (auto why = r.manager->startDesktop()) {
            finish(why);
            return;
        }
        r.starting = true;
        r.deadline = now + startTimeout;
        next_ = loop_.after(kPollInterval, [this] { poll(); });
        return;
    }
    // The restarted manager can have a new pid, so any live manager of the same kind counts as
    // back.
    const bool back =
        running && running->kind == r.manager->kind() && processes_.alive(running->pid);
    if (!back) {
        if (now >= r.deadline) {
            finish(std::string(r.name()) + " did not show its desktop again");
            return;
        }
        next_ = loop_.after(kPollInterval, [this] { poll(); });
        return;
    }
    if (r.writeFailed) {
        finish(r.writeFailed);
        return;
    }
    // Back with the new positions in its files: a manager that wrote what it held as it ended,
    // after the positions were written, would show its old places.
    auto manager = openIconManager(running->kind, running->pid, running->monitors, metadataHelper_,
                                   processes_);
    if (!manager) {
        finish(kQuit);
        return;
    }
    auto listed = manager->list();
    if (listed.error) {
        finish(listed.error);
        return;
    }
    for (const auto& item : r.items) {
        if (std::find(r.skipped.begin(), r.skipped.end(), item.name) != r.skipped.end()) continue;
        // Each item that was not skipped must appear in the new listing and compare equal with ==;
        // otherwise the restart fails.
        if (std::find(listed.items.begin(), listed.items.end(), item) == listed.items.end()) {
            finish(std::string(r.name()) + " did not keep the new position of " + item.name);
            return;
        }
    }
    finish(std::nullopt);
}

void LinuxDesktopItems::finish(std::optional<std::string> error) {
    // restart_ is cleared before `done` runs, so `done` can start a new setPositions, while `r`
    // keeps the state alive until it returns.
    auto r = std::move(restart_);
    if (error) logf("Icon positions: %s", error->c_str());
    r->done(std::move(error));
}

} // namespace lumora::desktop
