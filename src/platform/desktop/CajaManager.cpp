#include "platform/desktop/CajaManager.h"

#include "platform/desktop/IconManagerSupport.h"

namespace lumora::desktop {

namespace {

constexpr const char* kSchema = "org.mate.background";
constexpr const char* kKey = "show-desktop-icons";

} // namespace

CajaManager::CajaManager(ProcessInfo process, Processes& processes,
                         const std::filesystem::path& desktopDir,
                         const std::vector<MonitorArea>& monitors,
                         const std::optional<std::filesystem::path>& metadataHelper)
    : GioMetadataManager(IconManager::Caja, std::move(process), processes, desktopDir, monitors,
                         metadataHelper) {
    // The process stays (it runs the windows too): once the desktop window has gone, there is
    // nothing more to wait for.
    stopWait_ = std::chrono::milliseconds(0);
}

std::optional<std::string> CajaManager::gsettings(const std::vector<std::string>& args) const {
    auto program = findProgram("gsettings", process_.environment);
    if (!program) return std::nullopt;
    std::vector<std::string> argv{"gsettings"};
    argv.insert(argv.end(), args.begin(), args.end());
    return processes_.capture(*program, argv, process_.environment, 10);
}

std::optional<std::string> CajaManager::stopDesktop() const {
    auto shown = gsettings({"get", kSchema, kKey});
    if (!shown) return "Cannot read caja's setting " + std::string(kKey) + " (gsettings failed)";
    if (shown->rfind("true", 0) != 0)
        return "caja shows its desktop while " + std::string(kKey) +
               " is off (--force-desktop): it cannot show new positions without closing its "
               "windows";
    if (!gsettings({"set", kSchema, kKey, "false"}))
        return "Cannot turn caja's desktop off (gsettings failed)";
    return std::nullopt;
}

std::optional<std::string> CajaManager::startDesktop() const {
    if (!gsettings({"set", kSchema, kKey, "true"}))
        return "Cannot turn caja's desktop on again (gsettings failed)";
    // A caja that had no window open ends with its desktop: it is started again, with its own
    // command line, and shows its desktop (the setting is on again).
    if (!processes_.alive(process_.pid)) {
        auto argv = process_.argv.empty() ? std::vector<std::string>{"caja"} : process_.argv;
        if (auto why = processes_.spawn(program_, argv, process_.environment))
            return "Could not start caja again: " + *why;
    }
    return std::nullopt;
}

} // namespace lumora::desktop
