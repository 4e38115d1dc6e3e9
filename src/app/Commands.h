#pragma once
// The requests the tray menu and the command line share, and the command line's grammar:
//
//   lumora                      run (or, when Lumora already runs, open its settings window)
//   lumora --open               open the settings window of the running Lumora
//   lumora --toggle MODULE      switch parallax|cursor|icons|dim|corners on or off
//   lumora --save-icons         save the desktop icon positions
//   lumora --restore-icons      put the desktop icons back where they were saved
//   lumora --quit               quit the running Lumora
//   lumora --version            print the version
//   lumora --help               list the above
//
// --help and the manual page are made from one table of the options and one of the exit
// statuses, so that they say the same.
//
// A request travels to the running instance as one line of text ("toggle corners"); the
// receiving side decodes it with decodeRequest(), which accepts exactly what encodeRequest()
// writes and nothing else. Pure functions, no I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// The five module switches of the menu, in menu order.
enum class Switch { Parallax, Cursor, Icons, Dim, Corners };

enum class Command { Open, Toggle, SaveIcons, RestoreIcons, Quit };

struct Request {
    Command command = Command::Open;
    Switch target = Switch::Parallax; // Toggle only
    bool operator==(const Request& other) const {
        return command == other.command && (command != Command::Toggle || target == other.target);
    }
};

// What one invocation of the program asks for.
struct Invocation {
    enum class Kind {
        Run,     // `request` absent: plain `lumora`; else hand `request` over
        Help,    // print helpText(), status 0
        Version, // print versionText(), status 0
        Usage,   // print `error` and usageLine(), status 2
    };
    Kind kind = Kind::Run;
    std::optional<Request> request;
    std::string error;
    bool operator==(const Invocation&) const = default;
};

// `args` are the program's arguments without the program name. "--toggle corners" and
// "--toggle=corners" are the same; one command per invocation.
Invocation parseCommandLine(const std::vector<std::string>& args);

std::string usageLine();
std::string helpText();
// "lumora 1.2.3"
std::string versionText(std::string_view version);
// The manual page lumora(1) in man(7) markup; `date` as "2026-01-31".
std::string manualPage(std::string_view version, std::string_view date);

// The command-line word of a switch ("corners") and back.
std::string_view switchName(Switch s);
std::optional<Switch> switchNamed(std::string_view name);

// One request as one line, without the newline: "open", "toggle corners", "save-icons",
// "restore-icons", "quit".
std::string encodeRequest(const Request& request);
// The inverse of encodeRequest(); anything else (other words, extra spaces, control characters)
// gives no request.
std::optional<Request> decodeRequest(std::string_view line);

} // namespace lumora
