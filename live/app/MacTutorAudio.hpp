// The application's walk audio output: every line through the process-wide
// player; the session calls have nothing to prepare on this system.
#pragma once

#include "live/walk/WalkEars.hpp"

namespace vellorin {

class MacTutorAudio final : public TutorAudio {
public:
    void beginSession() override {}
    void endSession() override {}
    // Returns when the line has ended; a line that cannot be played is skipped.
    QCoro::Task<> play(std::filesystem::path url) override;
    void stopPlayback() override;
};

} // namespace vellorin
