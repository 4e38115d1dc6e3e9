#include "app/Commands.h"

#include <array>
#include <utility>

namespace lumora {

namespace {

constexpr std::array<std::pair<Switch, std::string_view>, 5> switchNames{{
    {Switch::Parallax, "parallax"},
    {Switch::Cursor, "cursor"},
    {Switch::Icons, "icons"},
    {Switch::Dim, "dim"},
    {Switch::Corners, "corners"},
}};

// Commands without an argument, by their option and their line on the wire.
struct Plain {
    Command command;
    std::string_view option, word;
};
constexpr std::array<Plain, 4> plainCommands{{
    {Command::Open, "--open", "open"},
    {Command::SaveIcons, "--save-icons", "save-icons"},
    {Command::RestoreIcons, "--restore-icons", "restore-icons"},
    {Command::Quit, "--quit", "quit"},
}};

Invocation usage(std::string error) {
    Invocation inv;
    inv.kind = Invocation::Kind::Usage;
    inv.error = std::move(error);
    return inv;
}

std::string moduleList() {
    std::string list;
    for (const auto& [s, name] : switchNames) {
        if (!list.empty()) list += '|';
        list += name;
    }
    return list;
}

} // namespace

std::string_view switchName(Switch s) {
    for (const auto& [sw, name] : switchNames)
        if (sw == s) return name;
    return {};
}

std::optional<Switch> switchNamed(std::string_view name) {
    for (const auto& [sw, n] : switchNames)
        if (n == name) return sw;
    return std::nullopt;
}

Invocation parseCommandLine(const std::vector<std::string>& args) {
    std::optional<Request> request;
    bool help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::optional<Request> next;
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "--toggle" || arg.starts_with("--toggle=")) {
            std::string name;
            if (arg == "--toggle") {
                if (i + 1 == args.size()) return usage("lumora: --toggle needs a module");
                name = args[++i];
            } else {
                name = arg.substr(9);
            }
            auto target = switchNamed(name);
            if (!target) return usage("lumora: unknown module '" + name + "' for --toggle");
            next = Request{Command::Toggle, *target};
        } else {
            for (const Plain& p : plainCommands)
                if (arg == p.option) next = Request{p.command, Switch::Parallax};
            if (!next) return usage("lumora: unknown argument '" + arg + "'");
        }
        if (request) return usage("lumora: one command at a time");
        request = next;
    }
    if (help) {
        Invocation inv;
        inv.kind = Invocation::Kind::Help;
        return inv;
    }
    Invocation inv;
    inv.request = request;
    return inv;
}

std::string usageLine() {
    return "Usage: lumora [--open | --toggle " + moduleList() +
           " | --save-icons | --restore-icons | --quit | --help]";
}

std::string helpText() {
    return usageLine() +
           "\n"
           "\n"
           "Runs Lumora, or hands the command to the Lumora already running on this display.\n"
           "\n"
           "  (no argument)     start Lumora; if it runs already, open its settings window\n"
           "  --open            open the settings window and bring it to the front\n"
           "  --toggle MODULE   switch a module on or off, as the tray menu does:\n"
           "                    parallax (Parallax Wallpaper), cursor (Cursor Blur),\n"
           "                    icons (Auto-hide Desktop Icons), dim (Focus Dim),\n"
           "                    corners (Round Corners)\n"
           "  --save-icons      save the desktop icon positions for the connected displays\n"
           "  --restore-icons   put the desktop icons back where they were saved\n"
           "  --quit            quit Lumora\n"
           "  --help            show this help\n"
           "\n"
           "When Lumora is not running, --toggle changes the setting in lumora.json and the\n"
           "other commands fail with exit status 1. A bad argument gives exit status 2.\n";
}

std::string encodeRequest(const Request& request) {
    if (request.command == Command::Toggle)
        return "toggle " + std::string(switchName(request.target));
    for (const Plain& p : plainCommands)
        if (p.command == request.command) return std::string(p.word);
    return {};
}

std::optional<Request> decodeRequest(std::string_view line) {
    constexpr std::string_view toggle = "toggle ";
    if (line.starts_with(toggle)) {
        if (auto target = switchNamed(line.substr(toggle.size())))
            return Request{Command::Toggle, *target};
        return std::nullopt;
    }
    for (const Plain& p : plainCommands)
        if (line == p.word) return Request{p.command, Switch::Parallax};
    return std::nullopt;
}

} // namespace lumora
