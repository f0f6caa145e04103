// Reading the scheduling settings of Anki presets. Values that have a fallback
// fall back silently; only steps and a modern maximum interval can fail.
#include "core/anki/AnkiPresets.hpp"

#include "core/anki/ImportFailure.hpp"
#include "core/anki/Proto.hpp"
#include "engine/AnkiScheduler.hpp"
#include "engine/FSRS.hpp"

#include <cmath>
#include <limits>
#include <optional>

namespace vellorin::AnkiImport {

namespace {

using Kind = ImportFailure::Kind;

// The same limit in two units, 525,600 * 60 = 31,536,000: the modern constructor checks minutes
// before converting, the legacy one seconds after converting.
constexpr double maximumStepMinutes = 525'600;    // 365 days
constexpr double maximumStepSeconds = 31'536'000; // 365 days
constexpr std::uint64_t maximumModernInterval = 2'147'483'647;
constexpr std::int64_t defaultMaximumInterval = 36'500;
constexpr double defaultRetention = 0.9;

std::vector<double> defaultParameters() {
    return {fsrs::FSRSScheduler::defaultParameters.begin(), fsrs::FSRSScheduler::defaultParameters.end()};
}

// The first usable stored weight list, newest form first, else the defaults.
std::vector<double> chosenParameters(const std::vector<double> (&stored)[3]) {
    return fsrs::AnkiScheduler::parametersFromStored(stored).value_or(defaultParameters());
}

// Negative zero passes; NaN fails.
bool usableStep(double value, double maximum) {
    return std::isfinite(value) && !(value < 0) && value <= maximum;
}

// Empty lists pass. The limit must be in the unit the steps have at the time of the call.
void checkSteps(const std::vector<double>& learning, const std::vector<double>& relearning, double maximum) {
    for (const auto* steps : {&learning, &relearning})
        for (double step : *steps)
            if (!usableStep(step, maximum)) throw ImportFailure(Kind::learningStepsOutOfRange);
}

// Takes the list by value so that callers can move theirs in; 2.5 minutes become 150 seconds.
std::vector<double> inSeconds(std::vector<double> minutes) {
    for (double& step : minutes)
        step *= 60;
    return minutes;
}

// Returns a reference into `object` or to a static empty object, so lookups in a missing or
// malformed section simply find nothing. The result must not outlive `object`.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json empty = nlohmann::json::object();
    auto found = object.find(key);
    return found != object.end() && found->is_object() ? *found : empty;
}

// "maxIvl" truncated toward zero; none when it is no number, not above 0, or
// beyond the 64-bit range (where a conversion would have no defined result).
std::optional<std::int64_t> legacyInterval(const nlohmann::json& rev) {
    auto found = rev.find("maxIvl");
    if (found == rev.end()) return std::nullopt;
    std::int64_t days = 0;
    // Tested first because is_number_integer is also true for unsigned values, and one above the
    // signed 64-bit maximum must be refused before the cast.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        days = static_cast<std::int64_t>(value);
    } else if (found->is_number_integer()) {
        days = found->get<std::int64_t>();
    } else if (found->is_number_float()) {
        const double value = std::trunc(found->get<double>());
        // Written as a negated range so that NaN, which fails every comparison, is refused too.
        // The bounds lie just inside the 64-bit limit of about 9.22e18.
        if (!(value > -9.2e18 && value < 9.2e18)) return std::nullopt;
        days = static_cast<std::int64_t>(value);
    } else {
        return std::nullopt;
    }
    // Checked after truncation, so 0.9 becomes 0 and gives none, while 36.7 gives 36.
    if (days <= 0) return std::nullopt;
    return days;
}

} // namespace

std::optional<std::vector<double>> numbers(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return std::nullopt;
    std::vector<double> values;
    values.reserve(found->size());
    for (const auto& item : *found) {
        // One item that is not a number rejects the whole list: [1, "10"] gives none, not [1]. An
        // empty array is a valid, empty list.
        if (!item.is_number()) return std::nullopt;
        values.push_back(item.get<double>());
    }
    return values;
}

PresetSchedule::PresetSchedule(const Proto& modern) {
    // Field 6 holds the newest form of the weights, then 5, then 3; the order of the array decides
    // which is preferred.
    const std::vector<double> stored[3] = {modern.floats(6), modern.floats(5), modern.floats(3)};
    parameters = chosenParameters(stored);

    auto interval = modern.varints.find(16);
    // 2,147,483,647 is accepted and 2,147,483,648 throws. Zero does not throw but counts as unset,
    // like a missing field, and gives 36,500 days.
    if (interval != modern.varints.end() && interval->second > maximumModernInterval)
        throw ImportFailure(Kind::deckLimitsOutOfRange);
    maximumInterval = interval == modern.varints.end() || interval->second == 0
                          ? defaultMaximumInterval
                          : static_cast<std::int64_t>(interval->second);

    const std::vector<double> retention = modern.floats(37);
    // Only the first value counts. Both bounds are exclusive, so 0 and 1 fall back to 0.9, as does
    // NaN, which fails the comparisons.
    desiredRetention = !retention.empty() && retention.front() > 0 && retention.front() < 1
                           ? retention.front()
                           : defaultRetention;

    std::vector<double> learning = modern.floats(1);
    std::vector<double> relearning = modern.floats(2);
    // Must run before `inSeconds`, since this limit is in minutes.
    checkSteps(learning, relearning, maximumStepMinutes);
    learningSteps = inSeconds(std::move(learning));
    relearningSteps = inSeconds(std::move(relearning));
}

PresetSchedule::PresetSchedule(const nlohmann::json& legacy) {
    static const nlohmann::json empty = nlohmann::json::object();
    // A preset that is no object is read as an empty one, so every setting takes its fallback
    // instead of throwing.
    const nlohmann::json& preset = legacy.is_object() ? legacy : empty;
    const nlohmann::json& fresh = member(preset, "new");
    const nlohmann::json& rev = member(preset, "rev");
    const nlohmann::json& lapse = member(preset, "lapse");

    auto learning = numbers(fresh, "delays");
    auto relearning = numbers(lapse, "delays");
    // An empty "delays" list is kept and means no steps; only a missing or malformed one gets the
    // default steps.
    learningSteps = learning ? inSeconds(std::move(*learning)) : std::vector<double>{60, 600};
    relearningSteps = relearning ? inSeconds(std::move(*relearning)) : std::vector<double>{600};

    // The same newest-first order as in the modern constructor; a missing or malformed list
    // becomes an empty one in its slot.
    const std::vector<double> stored[3] = {numbers(preset, "fsrsParams6").value_or(std::vector<double>{}),
                                           numbers(preset, "fsrsParams5").value_or(std::vector<double>{}),
                                           numbers(preset, "fsrsWeights").value_or(std::vector<double>{})};
    parameters = chosenParameters(stored);

    auto retention = preset.find("desiredRetention");
    // The type test has to come before get<double>, which throws for a value that is not numeric,
    // such as a string.
    desiredRetention = retention != preset.end() && retention->is_number() && retention->get<double>() > 0 &&
                               retention->get<double>() < 1
                           ? retention->get<double>()
                           : defaultRetention;

    // Unlike the modern form, an unusable interval falls back silently here.
    maximumInterval = legacyInterval(rev).value_or(defaultMaximumInterval);

    // Runs on seconds, after the conversion; a step so large that multiplying by 60 overflowed to
    // infinity still fails the finite test.
    checkSteps(learningSteps, relearningSteps, maximumStepSeconds);
}

void PresetSchedule::write(nlohmann::json& into) const {
    // Assigning by key leaves other members of `into` alone. A null value becomes an object; any
    // other non-object makes the JSON library throw.
    into["parameters"] = parameters;
    into["desired_retention"] = desiredRetention;
    into["learning_steps"] = learningSteps;
    into["relearning_steps"] = relearningSteps;
    into["maximum_interval"] = maximumInterval;
}

nlohmann::json defaults() {
    nlohmann::json settings = nlohmann::json::object();
    settings["parameters"] = defaultParameters();
    settings["desired_retention"] = defaultRetention;
    // These step lists equal the fallbacks of the legacy constructor, so a change to one needs the
    // same change in the other to keep them in agreement.
    settings["learning_steps"] = std::vector<double>{60, 600};
    settings["relearning_steps"] = std::vector<double>{600};
    settings["maximum_interval"] = defaultMaximumInterval;
    settings["new_per_day"] = 20;
    settings["reviews_per_day"] = 200;
    return settings;
}

} // namespace vellorin::AnkiImport
