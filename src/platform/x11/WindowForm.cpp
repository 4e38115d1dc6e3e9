#include "platform/x11/WindowForm.h"

namespace lumora::x11 {

WindowManagerKind windowManagerKind(std::string_view name) {
    auto has = [&](std::string_view part) { return name.find(part) != std::string_view::npos; };
    if (has("KWin")) return WindowManagerKind::KWin;
    // "Mutter", "GNOME Shell", "Mutter (Muffin)", "Muffin".
    if (has("Mutter") || has("Muffin") || has("GNOME Shell")) return WindowManagerKind::Mutter;
    if (has("Xfwm4")) return WindowManagerKind::Xfwm4;
    // "Metacity (Marco)", "Marco".
    if (has("Marco")) return WindowManagerKind::Marco;
    if (has("Openbox")) return WindowManagerKind::Openbox;
    if (name == "i3") return WindowManagerKind::I3;
    return WindowManagerKind::Unknown;
}

const char* windowManagerName(WindowManagerKind kind) {
    switch (kind) {
    case WindowManagerKind::KWin:
        return "KWin";
    case WindowManagerKind::Mutter:
        return "Mutter";
    case WindowManagerKind::Xfwm4:
        return "xfwm4";
    case WindowManagerKind::Marco:
        return "marco";
    case WindowManagerKind::Openbox:
        return "openbox";
    case WindowManagerKind::I3:
        return "i3";
    case WindowManagerKind::Unknown:
        break;
    }
    return "an unknown window manager";
}

WindowRole windowRole(WindowLevel level, Placement placement) {
    if (placement == Placement::Above) return WindowRole::AboveWindow;
    if (placement == Placement::Below) return WindowRole::BelowWindow;
    const int layer = WindowLayer::of(level);
    if (layer >= WindowLayer::Normal) return WindowRole::Overlay;
    return layer > WindowLayer::DesktopIcon ? WindowRole::OverDesktop
                                            : WindowRole::BelowApplications;
}

WindowForm windowForm(WindowManagerKind wm, WindowRole role) {
    using Type = WindowForm::Type;
    using Restack = WindowForm::Restack;
    const bool paintsOwnOrder = wm == WindowManagerKind::KWin || wm == WindowManagerKind::Mutter;
    if (!paintsOwnOrder || role == WindowRole::Overlay) {
        // Shown in the X order: override-redirect, restacked by us. The type is a hint for
        // compositors' rules (shadows, fading).
        const bool desktop =
            role == WindowRole::BelowApplications || role == WindowRole::OverDesktop;
        return {.managed = false,
                .type = desktop ? Type::Desktop : Type::Notification,
                .restack = Restack::Direct};
    }
    if (role == WindowRole::OverDesktop && wm == WindowManagerKind::KWin)
        // KWin paints a desktop window opaque, whatever its alpha channel and opacity: a
        // see-through window over the desktop is a normal one kept below (its layer lies
        // between the desktop windows and the applications), ordered there through KWin.
        return {.managed = true,
                .type = Type::Normal,
                .keepBelow = true,
                .restack = Restack::ThroughManager};
    if (role == WindowRole::BelowApplications || role == WindowRole::OverDesktop)
        // The desktop layer, below every application window. Within the layer the manager keeps
        // the order windows were mapped in (ours map after the desktop's own window).
        return {
            .managed = true, .type = Type::Desktop, .keepBelow = true, .restack = Restack::None};
    if (wm == WindowManagerKind::KWin)
        // KWin honours _NET_RESTACK_WINDOW with a sibling among the windows of one layer.
        return {.managed = true, .type = Type::Normal, .restack = Restack::ThroughManager};
    // Mutter follows no sibling in a restack request (neither _NET_RESTACK_WINDOW nor
    // ConfigureWindow): a window kept above another is its transient, mapped on top and then
    // lowered onto it. Nothing keeps a window directly below another one there; the closest is
    // below every application window.
    if (role == WindowRole::AboveWindow)
        return {
            .managed = true, .type = Type::Normal, .transient = true, .restack = Restack::Lower};
    return {.managed = true, .type = Type::Desktop, .keepBelow = true, .restack = Restack::None};
}

} // namespace lumora::x11
