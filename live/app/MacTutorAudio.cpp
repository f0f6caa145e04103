#include "live/app/MacTutorAudio.hpp"

#include "core/base/Diag.hpp"
#include "live/speech/Player.hpp"
#include "live/speech/SoundFile.hpp"

namespace vellorin {

QCoro::Task<> MacTutorAudio::play(std::filesystem::path url) {
    std::optional<PlayerError> failure;
    try {
        co_await Player::play(url);
    } catch (const PlayerError& error) {
        failure = error;
    }
    if (!failure) {
        sounding = true;
        co_return;
    }
    // A file that does not read as sound is that line's fault, not the output's.
    if (failure->kind == PlayerError::Kind::failed && !SoundFile::open(url)) {
        Diag::log(std::string("tutor: ") + failure->what());
        co_return;
    }
    sounding = false;
    if (told) co_return;
    told = true;
    Diag::log(std::string("tutor: no sound can be played \u2014 ") + failure->what());
}

void MacTutorAudio::stopPlayback() {
    Player::stop();
}

} // namespace vellorin
