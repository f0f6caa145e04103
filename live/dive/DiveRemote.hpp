// The desktop's media controls and now-playing entry for a conversation
// (MPRIS over D-Bus): media keys and the panel's player applet end it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vellorin {

class DiveRemote {
public:
    virtual ~DiveRemote() = default;
    // Shows the now-playing entry and routes play, pause, play/pause and
    // stop to `command` (on the main thread) until release().
    virtual void claim(std::string title, std::string artist, std::function<void()> command) = 0;
    virtual void release() = 0;

    // The session bus's media player entry; does nothing without a session bus.
    static std::shared_ptr<DiveRemote> system();
};

} // namespace vellorin
