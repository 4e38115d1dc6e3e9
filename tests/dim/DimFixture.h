#pragma once
// A simulated desktop for the Focus Dim tests: a 1440 x 900 primary display (and, on request, a
// 1920 x 1080 one to its right), other applications' windows added front to back, the module
// started fresh for each test. Window frames are CG coordinates.

#include "core/Log.h"
#include "core/Shared.h"
#include "dim/DimModule.h"
#include "platform/sim/SimPlatform.h"
#include "settings/Store.h"

#include <gtest/gtest.h>

namespace lumora::test {

struct DimFixture : ::testing::Test {
    sim::SimPlatform sim;
    sim::SimWindowServer& server = sim.windowServer;
    sim::SimDefaultsDomain& defaults = sim.defaults.standardDomain();

    static constexpr DisplayID kMain = 1, kSide = 2;
    static Screen mainScreen() {
        return sim::SimWindowServer::makeScreen(kMain, Rect(0, 0, 1440, 900));
    }
    static Screen sideScreen() {
        return sim::SimWindowServer::makeScreen(kSide, Rect(1440, 0, 1920, 1080));
    }

    DimFixture() {
        sim.install();
        server.setScreens({mainScreen()});
        defaults.set("dimEnabled", true);
    }
    ~DimFixture() override {
        resetSharedInstances();
        Store::resetShared();
        Platform::install(nullptr);
    }

    Store& store() { return Store::shared(); }
    DimModule& dim() { return DimModule::shared(); }
    DimModule& start() {
        DimModule::shared().start();
        settle();
        return DimModule::shared();
    }
    void settle() { sim.runLoop.runPending(); }
    void run(double seconds) { sim.runLoop.advance(seconds); }

    // Another application's window (its app known to the workspace), not yet added.
    WindowInfo window(WindowNumber n, int32_t pid, Rect cg, std::string app = "") {
        WindowInfo w;
        w.number = n;
        w.pid = pid;
        w.layer = 0;
        w.bounds = cg;
        w.ownerName = app.empty() ? "app" + std::to_string(pid) : app;
        w.appID = app.empty() ? "app" + std::to_string(pid) : app;
        sim.workspace.appIDs[pid] = w.appID;
        return w;
    }
    // Adds another application's window in front of the others (or `index` from the front).
    void add(WindowNumber n, int32_t pid, Rect cg, std::string app = "",
             std::optional<size_t> index = std::nullopt) {
        server.addWindow(window(n, pid, cg, std::move(app)), index);
    }
    // Brings another application's window to the front.
    void raise(WindowNumber n) {
        bool found = false;
        server.editWindows([&](std::vector<WindowInfo>& list) {
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const WindowInfo& w) { return w.number == n; });
            if (it == list.end()) return;
            found = true;
            WindowInfo w = *it;
            list.erase(it);
            list.insert(list.begin(), w);
        });
        ASSERT_TRUE(found);
    }
    void move(WindowNumber n, Rect cg) {
        server.editWindows([&](std::vector<WindowInfo>& list) {
            for (auto& w : list)
                if (w.number == n) w.bounds = cg;
        });
    }

    // The window veil over a window, or null.
    Veil* veilOver(WindowNumber n) {
        auto it = dim().veils.find(n);
        return it == dim().veils.end() ? nullptr : it->second.get();
    }
    Veil* desktopVeil(DisplayID d) {
        auto it = dim().desktop.find(d);
        return it == dim().desktop.end() ? nullptr : it->second.get();
    }
    Veil* blurVeil(DisplayID d) {
        auto it = dim().blurs.find(d);
        return it == dim().blurs.end() ? nullptr : it->second.get();
    }
    static sim::SimWindow* simWindow(Veil* v) {
        return v && v->win ? static_cast<sim::SimWindow*>(v->win.get()) : nullptr;
    }
    // Whether a veil is fully shown: fraction 1 and its window visible at alpha 1.
    static bool shown(Veil* v) {
        auto* w = simWindow(v);
        return w && v->fraction == 1 && w->isVisible() && w->alpha() == 1;
    }
    static bool hidden(Veil* v) {
        auto* w = simWindow(v);
        return !w || (v->fraction == 0 && !w->isVisible());
    }
    std::vector<WindowNumber> veiled() {
        std::vector<WindowNumber> r;
        for (auto& [n, v] : dim().veils)
            if (!v->leaving) r.push_back(n);
        return r;
    }
};

} // namespace lumora::test
