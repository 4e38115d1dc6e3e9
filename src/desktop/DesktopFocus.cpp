/*
 * A file-wide pointer holds the latest DesktopFocus constructed; the destructor clears it only if
 * still current, and desktopFocusWindows() answers empty without one.
 */
#include "desktop/DesktopFocus.h"

namespace lumora {

namespace {
DesktopFocus* holder = nullptr;
} // namespace

DesktopFocus* DesktopFocus::current() {
    return holder;
}

DesktopFocus::DesktopFocus() {
    holder = this;
}

DesktopFocus::~DesktopFocus() {
    if (holder == this) holder = nullptr;
}

std::set<WindowNumber> desktopFocusWindows() {
    return holder ? holder->ownWindowNumbers() : std::set<WindowNumber>{};
}

} // namespace lumora
