/*
 * Holds the tables that the command line, the wire protocol and the documentation are built from,
 * and the functions that read them. switchNames and plainCommands give each switch and each
 * argument-free command its option and its wire word, so parseCommandLine, encodeRequest and
 * decodeRequest read the same names. optionDocs and statusDocs feed helpText, through plain and
 * wrapped, and also manualPage, through roff and roffEscaped; the remaining doc tables feed only
 * the manual page. Every function here depends only on its arguments and these tables.
 */
#include "app/Commands.h"

#include <array>
#include <string>
#include <utility>

namespace lumora {

namespace {

// Entries are in menu order. moduleList joins them in this order for the usage line, and
// switchName and switchNamed search the table linearly.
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
// Each of these becomes a Request whose target is Parallax; Request's equality ignores the target
// for anything but Toggle.
constexpr std::array<Plain, 4> plainCommands{{
    {Command::Open, "--open", "open"},
    {Command::SaveIcons, "--save-icons", "save-icons"},
    {Command::RestoreIcons, "--restore-icons", "restore-icons"},
    {Command::Quit, "--quit", "quit"},
}};

// What --help and the manual page say, in one place. In the texts, `word` marks a name to type
// (an option, a file, a variable): --help shows it plain, the manual page in bold.
struct OptionDoc {
    // An empty option stands for the bare invocation: usageLine and the OPTIONS section skip it,
    // helpText shows it as "(no argument)", and SYNOPSIS prints a plain "lumora".
    std::string_view option, argument, text;
};
constexpr OptionDoc optionDocs[] = {
    {"", "", "start Lumora; if it runs already, open its settings window"},
    {"--open", "", "open the settings window of the running Lumora and bring it to the front"},
    {"--toggle", "MODULE",
     "switch a module on or off, as the tray menu does: `parallax` (Parallax Wallpaper), "
     "`cursor` (Cursor Blur), `icons` (Auto-hide Desktop Icons), `dim` (Focus Dim), `corners` "
     "(Round Corners). When Lumora is not running, the setting is changed in `lumora.json` "
     "instead, for its next start"},
    {"--save-icons", "", "save the desktop icon positions for the connected displays"},
    {"--restore-icons", "", "put the desktop icons back where they were saved"},
    {"--quit", "", "quit Lumora, and return when it has ended"},
    {"--version", "", "print the version"},
    {"--help", "", "list the commands and exit statuses"},
};

struct StatusDoc {
    int status;
    std::string_view text;
};
// The statuses are printed in this order, in helpText after "Exit status:" and in the EXIT STATUS
// section.
constexpr StatusDoc statusDocs[] = {
    {0, "the command was handed over, or the help or version printed; Lumora ended normally "
        "(its quit command, SIGINT or SIGTERM)"},
    {1, "Lumora is not running or does not answer (a `--toggle` then edits `lumora.json`, and "
        "fails only when it cannot write it), or Lumora cannot reach the X server or lost its "
        "connection to it; a line on stderr says which"},
    {2, "a bad argument; a line on stderr says which, followed by the usage line"},
};

// manualPage puts .PP before each paragraph; it recognises the first paragraph by comparing its
// text with descriptionDocs[0].
constexpr std::string_view descriptionDocs[] = {
    "Lumora is a tray application that lays visual modules over an X11 desktop: a parallax "
    "wallpaper that follows the pointer, a cursor blur trail, Focus Dim (everything but the "
    "window you work in is dimmed), rounded display corners, auto-hiding desktop icons, saved "
    "desktop icon positions per display arrangement, and a shake gesture that switches Focus "
    "Dim. One settings window and the tray menu configure it all; changes take effect at once.",
    "Lumora runs once per X display. Running `lumora` again hands its command to the running "
    "one over a local socket and returns at once. Only the same user can connect.",
    "Log lines go to the systemd journal when it runs (read them with `journalctl --user -t "
    "lumora`, or `journalctl -t lumora`), else to syslog, else to stderr; with a terminal or "
    "`LUMORA_LOG_STDERR` set they are also written to stderr.",
};

struct NamedDoc {
    std::string_view name, text;
};
// The environment and file tables feed only the manual page; --help does not show them.
constexpr NamedDoc environmentDocs[] = {
    {"DISPLAY", "the X display Lumora runs on, and the one the commands are handed to"},
    {"XDG_RUNTIME_DIR",
     "the folder of the instance's socket and lock; when it is not set, or not a private "
     "folder of the user, `/tmp/lumora-<uid>` (created with mode 0700)"},
    {"XDG_CONFIG_HOME", "the settings folder is `$XDG_CONFIG_HOME/lumora` (default `~/.config`)"},
    {"XDG_DATA_HOME",
     "the icon positions folder is `$XDG_DATA_HOME/DesktopIcons` (default `~/.local/share`)"},
    {"XDG_CACHE_HOME", "wallpaper snapshots go to `$XDG_CACHE_HOME/lumora` (default `~/.cache`)"},
    {"XDG_CURRENT_DESKTOP", "the desktop whose wallpaper settings are read"},
    {"LUMORA_LOG_STDERR", "when set, log lines are also written to stderr"},
};
// These names are set in italic by manualPage, not in bold like the variables.
constexpr NamedDoc fileDocs[] = {
    {"~/.config/lumora/lumora.json",
     "the settings, written whenever they change; a file that cannot be read is renamed to "
     "`lumora.json.corrupt-<date>T<time>` and the defaults apply"},
    {"~/.local/share/DesktopIcons/positions.json",
     "the saved desktop icon positions (`unplaced.json` beside it: the icons the desktop lays "
     "out itself)"},
    {"~/.cache/lumora/wallpaper-<output>.png",
     "snapshots of the root window's wallpaper, for desktops that name no wallpaper file"},
    {"~/.config/autostart/lumora.desktop", "the login item (\"Open at login\")"},
    {"$XDG_RUNTIME_DIR/lumora-<display>.socket",
     "the running instance's socket, beside its lock file `lumora-<display>.lock`"},
    {"/usr/share/doc/lumora/THIRD-PARTY-NOTICES.md",
     "the libraries Lumora uses and their licences"},
};

// Help columns: options start at 2, their texts at helpIndent; lines end before column 80.
constexpr size_t helpIndent = 20;
// For example, option texts start at column 20 and a word may end at column 79 at most, so each
// help line carries at most 59 characters of text.
constexpr size_t helpWidth = 79;

// The text without its `marks`.
std::string plain(std::string_view text) {
    // Every backtick is dropped, so `lumora.json` shows as lumora.json in --help.
    std::string out;
    for (char c : text)
        if (c != '`') out += c;
    return out;
}

// `head` and then `text` from column `indent`, broken at spaces; a head too wide for its column
// gets a line of its own.
std::string wrapped(const std::string& text, const std::string& head, size_t indent) {
    // For example, the head "  --open" is 8 characters and 8 + 1 ≤ 20, so the first word is padded
    // with 12 spaces to column 20 on the same line. A head of 20 or more characters breaks the
    // line first, and its text starts on the next line at column 20.
    std::string out = head;
    size_t column = head.size();
    if (column + 1 > indent) {
        out += "\n";
        column = 0;
    }
    size_t start = 0;
    bool lineStart = true;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view word(text.data() + start, end - start);
        // A word that would run past column 79 starts a new line. The first word of a line is
        // never moved, so a word longer than the width still goes out whole.
        if (!lineStart && column + 1 + word.size() > helpWidth) {
            out += "\n";
            column = 0;
            lineStart = true;
        }
        if (lineStart) {
            // indent - column cannot wrap around: after a break column is 0, and after the head
            // check it is below indent.
            out.append(indent - column, ' ');
            column = indent;
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStart = false;
        // Skips exactly one space. Two spaces in a row give an empty word, which leaves an extra
        // space in the output.
        start = end + 1;
    }
    return out + "\n";
}

// Text for man(7): backslashes and minus signs escaped, `marks` in bold and never hyphenated,
// no line that starts with a control character.
std::string roffEscaped(std::string_view text) {
    std::string out;
    // A backslash becomes \e and every hyphen becomes \-, the minus sign that options such as
    // --open need in a manual page.
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// Splits the text at backticks and alternates prose and code parts. For example, "see `x-y` now"
// gives "see ", then \fB\%x\-y\fR in bold, where \% stops hyphenation, then " now".
std::string roff(std::string_view text) {
    std::string out;
    bool code = false;
    size_t start = 0;
    // The test uses <= so that the part after the last mark is still read. When no mark is left,
    // mark becomes the size and start goes past it, which ends the loop.
    while (start <= text.size()) {
        size_t mark = text.find('`', start);
        if (mark == std::string_view::npos) mark = text.size();
        std::string_view part = text.substr(start, mark - start);
        // Hyphens in prose stay hyphens; in names they are minus signs, as typed.
        if (code)
            out += "\\fB\\%" + roffEscaped(part) + "\\fR";
        else
            for (char c : part)
                out += c == '\\' ? std::string("\\e") : std::string(1, c);
        code = !code;
        start = mark + 1;
    }
    // The \& check covers only the start of the returned string.
    if (out.starts_with('.') || out.starts_with('\'')) out.insert(0, "\\&");
    return out;
}

// request stays empty, so a Usage invocation never hands anything over.
Invocation usage(std::string error) {
    Invocation inv;
    inv.kind = Invocation::Kind::Usage;
    inv.error = std::move(error);
    return inv;
}

// Gives "parallax|cursor|icons|dim|corners", the form shown after --toggle in the usage line.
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

// Matches exactly and is case-sensitive, so "Corners" or " corners" is no module.
std::optional<Switch> switchNamed(std::string_view name) {
    for (const auto& [sw, n] : switchNames)
        if (n == name) return sw;
    return std::nullopt;
}

// Reads every argument before deciding. --help wins over everything else and --version wins over a
// command, but any error returns at once: "--help --bogus" is a usage error. For example,
// "--toggle --open" takes "--open" as the module name and fails as an unknown module.
Invocation parseCommandLine(const std::vector<std::string>& args) {
    std::optional<Request> request;
    bool help = false, version = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::optional<Request> next;
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "--version") {
            version = true;
            continue;
        }
        if (arg == "--toggle" || arg.starts_with("--toggle=")) {
            std::string name;
            if (arg == "--toggle") {
                // i + 1 == size means --toggle is the last argument, with no module after it.
                if (i + 1 == args.size()) return usage("lumora: --toggle needs a module");
                name = args[++i];
            } else {
                // 9 is the length of "--toggle=", so "--toggle=" with nothing after it gives an
                // empty name and an unknown-module error.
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
        // A second command is refused even when it repeats the first, as in "--open --open".
        if (request) return usage("lumora: one command at a time");
        request = next;
    }
    if (help) {
        Invocation inv;
        inv.kind = Invocation::Kind::Help;
        return inv;
    }
    Invocation inv;
    // With --version, a command given alongside it is parsed but not handed over.
    if (version)
        inv.kind = Invocation::Kind::Version;
    else
        inv.request = request;
    return inv;
}

// The separator is added only when the line does not end in '['. The result reads "Usage: lumora
// [--open | --toggle parallax|cursor|icons|dim|corners | --save-icons | … | --help]".
std::string usageLine() {
    std::string line = "Usage: lumora [";
    for (const OptionDoc& o : optionDocs) {
        if (o.option.empty()) continue;
        if (line.back() != '[') line += " | ";
        line += o.option;
        if (o.option == "--toggle") line += " " + moduleList();
    }
    return line + "]";
}

std::string helpText() {
    std::string text = usageLine() +
                       "\n"
                       "\n"
                       "Runs Lumora, or hands the command to the Lumora that runs on this "
                       "display.\n"
                       "\n";
    for (const OptionDoc& o : optionDocs) {
        std::string head = o.option.empty() ? "(no argument)" : std::string(o.option);
        if (!o.argument.empty()) head += " " + std::string(o.argument);
        text += wrapped(plain(o.text), "  " + head, helpIndent);
    }
    text += "\nExit status:\n";
    for (const StatusDoc& e : statusDocs)
        text += wrapped(plain(e.text), "  " + std::to_string(e.status), 6);
    return text;
}

std::string versionText(std::string_view version) {
    return "lumora " + std::string(version);
}

// The sections are built from the same tables as --help. version and date go into the .TH line
// unescaped, and the option arguments are set in italic without escaping.
std::string manualPage(std::string_view version, std::string_view date) {
    std::string page;
    page += ".TH LUMORA 1 \"" + std::string(date) + "\" \"Lumora " + std::string(version) +
            "\" \"User Commands\"\n";
    page += ".SH NAME\n"
            "lumora \\- desktop enhancements for X11: parallax wallpaper, cursor trail, Focus "
            "Dim, rounded corners and desktop icon helpers\n";
    page += ".SH SYNOPSIS\n";
    // Gives one ".B lumora" line per option, the bare command first, each ended by .br so that
    // every form starts on its own line.
    for (const OptionDoc& o : optionDocs) {
        page += ".B lumora";
        if (!o.option.empty()) page += " " + roffEscaped(o.option);
        page += "\n";
        if (!o.argument.empty()) page += ".I " + std::string(o.argument) + "\n";
        page += ".br\n";
    }
    page += ".SH DESCRIPTION\n";
    for (std::string_view paragraph : descriptionDocs) {
        if (paragraph != descriptionDocs[0]) page += ".PP\n";
        page += roff(paragraph) + "\n";
    }
    page += ".SH OPTIONS\n";
    for (const OptionDoc& o : optionDocs) {
        if (o.option.empty()) continue;
        page += ".TP\n.B " + roffEscaped(o.option);
        if (!o.argument.empty()) page += " \\fI" + std::string(o.argument) + "\\fR";
        page += "\n" + roff(o.text) + "\n";
    }
    page += ".SH \"EXIT STATUS\"\n";
    for (const StatusDoc& e : statusDocs)
        page += ".TP\n.B " + std::to_string(e.status) + "\n" + roff(e.text) + "\n";
    page += ".SH ENVIRONMENT\n";
    for (const NamedDoc& v : environmentDocs)
        page += ".TP\n.B " + roffEscaped(v.name) + "\n" + roff(v.text) + "\n";
    page += ".SH FILES\n";
    for (const NamedDoc& f : fileDocs)
        page += ".TP\n.I " + roffEscaped(f.name) + "\n" + roff(f.text) + "\n";
    page += ".SH \"SEE ALSO\"\n"
            ".BR journalctl (1),\n"
            ".BR autorandr (1)\n";
    return page;
}

std::string encodeRequest(const Request& request) {
    // A Toggle request is "toggle", one space and its switch name; every other command is its
    // plain word. A command with no entry gives an empty string, which decodeRequest refuses.
    if (request.command == Command::Toggle)
        return "toggle " + std::string(switchName(request.target));
    for (const Plain& p : plainCommands)
        if (p.command == request.command) return std::string(p.word);
    return {};
}

// No trimming is done, so "toggle  corners" and "open\n" give no request. A plain command gets the
// target Parallax, as parseCommandLine gives it, so decoding an encoded request gives an equal
// Request.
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
