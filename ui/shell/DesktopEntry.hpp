// The name the desktop knows the application by: its icon theme entry, its
// notifications and its windows carry it.
#pragma once

#include <string_view>

namespace vellorin {

// The reverse-DNS application id: the .desktop file's name without ".desktop".
inline constexpr std::string_view desktopFileName = "org.veruduva.Veruduva";

} // namespace vellorin
