// Starting a fresh instance of the application after the collection on disk
// was replaced, then ending this one, whose store and caches were built from
// the old files.
//
// The new instance gets this process's arguments (the program path aside) and
// this session's whole environment, with the five overrides of the support
// folder, the shared folder and the service address set on top as this
// process reads them. When it cannot be started, this instance stays and the
// caller shows why; otherwise this one asks to quit and, still running 2 s
// later, exits with status 0.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::Relaunch {

inline constexpr std::array<std::string_view, 5> overrides = {"VERUDUVA_HOME", "VELLORIN_HOME", "VERUDUVA_SYNC_DIR",
                                                              "VELLORIN_SYNC_DIR", "VERUDUVA_API"};
inline constexpr int exitDelayMs = 2000;

struct Launch {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    bool operator==(const Launch&) const = default;
};

// `arguments` as the process got them (the program path first); `session`
// the environment it was started with; `current` reads an override's value.
Launch plan(const std::vector<std::string>& arguments, std::map<std::string, std::string> session,
            const std::function<std::optional<std::string>(std::string_view)>& current);

// Starts the new instance; on success schedules this one's end and gives
// none, else the reason in the teacher language.
std::optional<std::string> now();

} // namespace vellorin::Relaunch
