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
    // False from a line the player could not sound, though it reads as audio
    // (no sound server, no output), until a line plays again.
    bool canPlay() const override { return sounding; }

private:
    bool sounding = true;
    bool told = false; // the failure is logged once, not once per line
};

} // namespace vellorin
