// Playback of one audio file at a time through a command-line player.
//
// The player is `paplay` (the sound server's), spawned without a shell with
// the file's path as its only argument, and ended with SIGTERM. At most one
// playback runs in the whole process: a new one ends the previous one. A
// machine without a player or a sound server can use the null player, which
// plays nothing and returns at once. A player that gives up by itself (no
// sound server, a file it cannot read) is a failure: without one, a machine
// that cannot sound would "play" every line in a few milliseconds.
#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace vellorin {

struct Player {
    // Plays the file and returns when the playback has ended (played out,
    // stopped, replaced, `stop` requested). Throws PlayerError when the
    // player cannot be started or ends by itself with a failure.
    static QCoro::Task<> play(std::filesystem::path url, std::stop_token stop = {});
    // Ends the running playback at once, if any.
    static void stop();

    // The player program: "paplay" from the PATH by default; an empty value
    // is the null player. Tests point it elsewhere.
    static void setProgram(std::optional<std::string> program);
    static std::string program();
};

class PlayerError : public std::runtime_error {
public:
    enum class Kind { cannotStart, failed };
    PlayerError(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
    Kind kind;
};

} // namespace vellorin
