// The scheduling part of an Anki options preset, read from either form Anki
// stores it in, and the default scheduler settings.
//
// A modern preset is the protobuf `config` of a `deck_config` row, a legacy one
// a member of the `dconf` JSON text. Both are range-checked and put into our
// units (steps in seconds, intervals in days). A scheduler settings object is
// the JSON form of a bundle's SchedulerConfig: "parameters",
// "desired_retention", "learning_steps", "relearning_steps",
// "maximum_interval", "new_per_day", "reviews_per_day". It stays a JSON value
// because a legacy daily limit is carried over as Anki wrote it and only the
// bundle's decoder judges it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace vellorin {

struct Proto;

namespace AnkiImport {

struct PresetSchedule {
    std::vector<double> parameters;       // 21 FSRS-6 weights
    double desiredRetention = 0.9;        // strictly between 0 and 1
    std::vector<double> learningSteps;    // seconds; may be empty
    std::vector<double> relearningSteps;  // seconds; may be empty
    std::int64_t maximumInterval = 36500; // days

    PresetSchedule() = default;
    // From a modern preset message. Throws ImportFailure: learningStepsOutOfRange
    // (a step negative, not finite or above 525,600 minutes), deckLimitsOutOfRange
    // (a maximum interval of 2^31 days or more). Absent step fields give no steps.
    explicit PresetSchedule(const Proto& modern);
    // From one legacy `dconf` member. Throws ImportFailure(learningStepsOutOfRange)
    // for a step negative, not finite or above 365 days. Missing or malformed
    // "delays" give Anki's 1 and 10 minutes (learning) and 10 minutes (relearning).
    explicit PresetSchedule(const nlohmann::json& legacy);

    // Sets the five scheduling keys of a settings object; the daily limits stay.
    void write(nlohmann::json& into) const;

    friend bool operator==(const PresetSchedule&, const PresetSchedule&) = default;
};

// A fresh settings object with the defaults: FSRS-6 default weights, retention
// 0.9, learning steps 60 and 600 s, relearning 600 s, maximum interval 36500
// days, 20 new cards and 200 reviews a day.
nlohmann::json defaults();

// The member as a list of numbers, or none when it is missing or anything else.
std::optional<std::vector<double>> numbers(const nlohmann::json& object, const char* key);

} // namespace AnkiImport
} // namespace vellorin
