#pragma once
// Facts about the installed program that the settings window shows, and its look on the desktop.

#include <filesystem>
#include <string>
#include <vector>

namespace lumora {

// The version of this build ("0.1.0").
std::string programVersion();
// Where the third-party notices may lie: beside the program (<bin>/../share/doc/lumora, in the
// build as installed), then the folder the build installs to.
std::vector<std::filesystem::path> noticesFiles();
// The desktop's own Qt or GTK theme is what Qt's platform theme gives; when the desktop prefers
// dark but that theme's palette is light (no theme set, or one without a dark variant), the
// Fusion style with a dark palette is used instead. Where no icon theme is set, Adwaita is the
// fallback. Requires a QApplication; call it before the first icon is looked up.
void applyDesktopLook(bool prefersDark);
// Whether a palette is dark (its window colour is).
bool isDarkPalette();

} // namespace lumora
