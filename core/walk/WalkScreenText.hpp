// The walk screen's own words, in the teacher language read at each call so
// that a redraw after a change of language shows the other one. French texts
// hold a no-break space before ":" and "?" and inside « ».
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellorin::WalkScreenText {

// "Card 1 of 12": `index` counts from 0.
std::string counter(int index, int total);

// Whose turn it is; none for the phases that show no badge.
enum class Badge { speaking, yourTurn, grading };
std::string badge(Badge badge);

// What was heard, between guillemets with ordinary spaces.
std::string heard(const std::string& transcript);

std::string fixGrade();
std::string cappedNote();
std::string expected(const std::string& answer);
std::string talkLabel();
std::string talkTooltip();
std::string talkHint();

std::string exitLabel();
std::string exitTooltip();
std::string backToCards();
std::string backToCardsTooltip();
// Shown while the tutor's lines cannot sound on this computer.
std::string noSound();
// Shown once the disk did not confirm it keeps the walk's answers.
std::string diskUnconfirmed();

// "1 card reviewed", "0 cards reviewed".
std::string reviewed(int count);
std::string stoppedTitle();
std::string completeTitle();
std::string panelDone(); // the end panels' Done
std::string undoLast();
std::string recapDone(); // the recap's Done
std::string recapHint();
std::string noTranscript();
// A recap row's note on a card whose answer was not heard: no review was recorded.
std::string notHeard();
std::string openCardHint();

// "The card's picture", "The card's 3 pictures".
std::string pictures(int count);
// The diagnostics line of one side's pictures: how many of them this device could read.
std::string picturesLogLine(int64_t card, bool answered, int names, int decoded);

// The reminder offer at the end of a walk.
std::string formattedTime(int64_t hour, int64_t minute);
std::string reminderQuestion();
std::string reminderNotNow();
std::string reminderQuiet();
std::string reminderTimeLabel();
std::string reminderRemindMe();
std::string reminderRefused();
std::string reminderUndeliverable();
std::string reminderConfirmed(int64_t hour, int64_t minute);

// The starter-deck next step.
std::string starterTitle();
std::string starterBody();
std::string starterButton();

} // namespace vellorin::WalkScreenText
