// tutortest: the walk self-test. In a throw-away sandbox it proves that the
// walk tutor and the code around it keep their guarantees, one line per
// property, and stops at the first one that does not hold.
//
// Without a mode word it loads the learner's collection with review logs that
// live only in the sandbox and runs every group; "hearing" and "startup" run
// one group alone. The sandbox and the process-wide overrides are undone on
// every way out.
#pragma once

#include "cli/command/Command.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/speech/SpeechListener.hpp"
#include "live/walk/WalkEars.hpp"

#include <qcoro/qcorotask.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace vellorin::CLI {

void tutorTest(const Words& words, std::ostream& out);

// The groups, each printing its own lines and throwing TestFailure.
// The wording of a walk's end and of its length; tests hand in broken ones.
void sendOffCheck(std::ostream& out, std::string (*closingLine)(int, int, double, bool) = nullptr);
void sessionClockCheck(std::ostream& out, std::string (*spokenDuration)(double, bool) = nullptr);
// The memory-hook panel's message for a failed request; tests hand in broken ones.
void hookLightCheck(std::ostream& out, std::string (*explain)(std::exception_ptr) = nullptr);
// `isStop` is the walk's reading of a stop request; tests hand in broken ones.
void stopPhrasesCheck(std::ostream& out, bool (*isStop)(std::string_view) = nullptr);
// Makes an audio file of a French text inside a folder (tests hand in one
// that says something else).
using Record = std::function<std::filesystem::path(const std::string&, const std::filesystem::path&)>;
QCoro::Task<> hearingChecks(std::ostream& out, std::filesystem::path support, SyncManager& sync,
                            const SyncConfig& config, Record record = {});

// The walk's ears over one open listener.
using EarsOver = std::function<std::shared_ptr<WalkEars>(std::shared_ptr<SpeechListener>)>;

// A walk over a fixture deck that hears its answers through the microphone
// (`open`, when given, makes the listener instead; `earsOver`, when given,
// makes the ears over it in place of the application's microphone; `seconds`,
// when given, reads the walk's length in place of the steady clock). It says
// what to answer before it listens; a walk shorter than 3 s heard no person.
QCoro::Task<> walkThroughTheMicrophone(std::ostream& out, std::filesystem::path support, SyncManager& sync,
                                       const SyncConfig& config,
                                       std::function<QCoro::Task<std::shared_ptr<SpeechListener>>()> open = {},
                                       EarsOver earsOver = {}, std::function<double()> seconds = {});

// A new audio file of `text` spoken by the French voice, inside `folder`.
// Throws TestFailure with a "NO DATA: " text when no recording could be made.
std::filesystem::path recording(const std::string& text, const std::filesystem::path& folder);

} // namespace vellorin::CLI
