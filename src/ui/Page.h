#pragma once
// The settings pages, in sidebar order. A page's raw value is its identity ("wallpaper" ...);
// `symbol` is the page's symbol name, `iconName` the freedesktop theme icon drawn for it.

#include "platform/Defaults.h"

#include <array>
#include <optional>
#include <string_view>

namespace lumora {

enum class Page { wallpaper, cursor, dim, corners, icons, general };

inline constexpr std::array<Page, 6> allPages = {Page::wallpaper, Page::cursor, Page::dim,
                                                 Page::corners,   Page::icons,  Page::general};

std::string_view rawValue(Page page);
const char* title(Page page);
const char* symbol(Page page);
const char* iconName(Page page);
// Exact, case-sensitive match of a raw value; absent for any other text.
std::optional<Page> pageFromRawValue(std::string_view raw);

// The page the window opens on: "startPage" of the standard domain when it is a string naming
// a page, else wallpaper. The key is only ever read.
Page startPage(const DefaultsDomain& defaults);

} // namespace lumora
