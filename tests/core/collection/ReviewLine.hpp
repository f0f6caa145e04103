// The one way tests make a review line: every field named, so that a card id
// and a grade cannot swap places unnoticed. A visual answer graded Good by the
// learner unless told otherwise:
//   review().at(ts).card(7).grade(1).voice().overrides(earlier)
// Grades are raw numbers: tests also write the lines a store must refuse.
#pragma once

#include "core/collection/ISO.hpp"
#include "core/collection/ReviewLogEntry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellorin::testing_support {

class ReviewLine {
public:
    ReviewLine() {
        entry_.iso = "1970-01-01T00:00:00Z";
        entry_.card_id = CardID(7);
        entry_.mode = "visual";
        entry_.grade_source = "self";
        entry_.final_grade = 3;
    }

    // The moment, and `iso` the same when the writers can put it in years.
    ReviewLine& at(double ts) {
        entry_.ts = ts;
        if (ISO::writable(ts)) entry_.iso = ISO::plain().format(ts);
        return *this;
    }
    ReviewLine& card(int64_t id) { return card(CardID(id)); }
    ReviewLine& card(CardID id) {
        entry_.card_id = id;
        return *this;
    }
    ReviewLine& grade(int64_t raw) {
        entry_.final_grade = raw;
        return *this;
    }
    // A walk's answer graded by the tutor.
    ReviewLine& voice() {
        entry_.mode = "voice";
        entry_.grade_source = "ai";
        return *this;
    }
    ReviewLine& mode(std::string mode) {
        entry_.mode = std::move(mode);
        return *this;
    }
    ReviewLine& source(std::string source) {
        entry_.grade_source = std::move(source);
        return *this;
    }
    // A correction of the review at `ts`.
    ReviewLine& overrides(std::optional<double> ts) {
        entry_.overrides_ts = ts;
        if (ts) entry_.grade_source = "override";
        return *this;
    }
    ReviewLine& iso(std::string iso) {
        entry_.iso = std::move(iso);
        return *this;
    }
    ReviewLine& transcript(std::string heard) {
        entry_.transcript = std::move(heard);
        return *this;
    }

    const ReviewLogEntry& entry() const { return entry_; }
    operator ReviewLogEntry() const { return entry_; }

private:
    ReviewLogEntry entry_;
};

inline ReviewLine review() {
    return {};
}

// The entries as a log file holds them: one line each, each ended by a line feed.
inline std::string logText(const std::vector<ReviewLogEntry>& entries) {
    std::string text;
    for (const auto& entry : entries)
        text += encodeJsonLine(entry) + "\n";
    return text;
}

} // namespace vellorin::testing_support
