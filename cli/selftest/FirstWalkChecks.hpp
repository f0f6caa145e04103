// The script and the judges of `firstruntest live`, the newcomer's first walk
// on the English starter deck: what the scripted ears say for a card, which
// lines read as French, and which clips are speech audio of the service.
#pragma once

#include <QByteArray>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {
class WalkClock;
}

namespace vellorin::CLI::FirstWalk {

// A card whose first answer is not its written one.
struct Scripted {
    std::string front;
    // What is said the first time, from the card's written answer.
    std::string (*said)(const std::string& back);
    bool wrong; // else an answer in other words
};

// The five scripted cards of the English starter deck, wrong ones first.
const std::vector<Scripted>& scripted();

// What the ears say for a card asked for the `asked`-th time (from 1): the
// scripted answer the first time, its written answer otherwise.
std::string answer(const std::string& front, const std::string& back, int asked);

// Whether a tutor's line reads as French rather than English.
bool french(const std::string& text);

// Whether a played clip is speech audio of the service: over 1000 bytes of
// MP3, an ID3 tag or a frame sync first.
bool isMP3(const QByteArray& clip);

// The command: walks a fresh English starter collection in a sandbox against
// the configured tutor service with scripted ears and a silent player, then
// judges the finished walk. Every check prints its line and the run goes on;
// throws CLI::TestFailure for a refused sandbox, a broken French detector, a
// walk still going after fifteen minutes and failed checks.
void run(std::ostream& out);

// For tests: while the value lives, the command's walk keeps time by `clock`
// (one whose pauses pass at once) rather than the system's. Overrides nest.
class ClockOverride {
public:
    explicit ClockOverride(std::shared_ptr<WalkClock> clock);
    ~ClockOverride();
    ClockOverride(const ClockOverride&) = delete;
    ClockOverride& operator=(const ClockOverride&) = delete;

private:
    std::shared_ptr<WalkClock> clock;
    const ClockOverride* previous;
    friend std::shared_ptr<WalkClock> walkClock();
};

} // namespace vellorin::CLI::FirstWalk
