#pragma once
// The services a module may use, handed out as one struct. main() builds it from the X11 and
// Linux implementations; tests build it from the simulated platform.

#include "core/BackgroundQueue.h"
#include "core/RunLoop.h"
#include "platform/Application.h"
#include "platform/Defaults.h"
#include "platform/DesktopItems.h"
#include "platform/DisplayLink.h"
#include "platform/Events.h"
#include "platform/MediaDecoder.h"
#include "platform/ScreenCapture.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"

namespace lumora {

struct Platform {
    RunLoop& runLoop;
    BackgroundQueue& background;
    DefaultsProvider& defaults;
    WindowServer& windowServer;
    EventMonitors& events;
    Cursor& cursor;
    Workspace& workspace;
    DisplayLinkFactory& displayLinks;
    ScreenCapture& screenCapture;
    Application& application;
    MediaDecoder& media;
    // The desktop-icon manager; null where there is none to talk to (it answers "not running").
    DesktopItems* desktopItems = nullptr;

    // The installed platform. Module singletons take it at first access; using a module before
    // a platform is installed is a programming error and aborts.
    static Platform& current();
    static bool isInstalled();
    static void install(Platform* platform);
};

} // namespace lumora
