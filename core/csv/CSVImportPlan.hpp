// What committing an import would do, row by row, against the collection:
// add a note, update existing cards, leave the row out as already there or
// repeated, or refuse it with a problem that names what is wrong.
//
// Planning is pure: it reads the file's rows, the settings, a copy of the
// collection and its duplicate index, and never fails; every row-level failure
// is a `problem` outcome kept in the plan with its line.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/DuplicateIndex.hpp"
#include "core/csv/CSVFile.hpp"
#include "core/csv/CSVImportSettings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct Store;

namespace CSVImport {

struct Plan {
    struct Outcome {
        enum class Kind { update, unchanged, exists, repeats, problem, add };
        Kind kind = Kind::add;
        std::vector<int64_t> cardIDs; // update: one card per matching note that changes
        int64_t cardID = 0;           // unchanged, exists: the first matching card
        int line = 0;                 // repeats: the earlier row's line
        std::string problem;          // problem: why

        static Outcome add() { return {}; }
        static Outcome update(std::vector<int64_t> ids) { return {Kind::update, std::move(ids), 0, 0, {}}; }
        static Outcome unchanged(int64_t id) { return {Kind::unchanged, {}, id, 0, {}}; }
        static Outcome exists(int64_t id) { return {Kind::exists, {}, id, 0, {}}; }
        static Outcome repeats(int line) { return {Kind::repeats, {}, 0, line, {}}; }
        static Outcome problemOf(std::string text) { return {Kind::problem, {}, 0, 0, std::move(text)}; }

        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    struct Row {
        int line = 0;
        std::string deck;
        int64_t notetypeID = 0;
        FieldMap fields; // every field of the note type; empty for a problem
        Outcome outcome;
        int64_t cards = 0;
        std::string question; // of the note's first card; a problem's first cell
        std::string answer;
        bool askable = false;

        friend bool operator==(const Row&, const Row&) = default;
    };

    std::vector<Row> rows;
    std::optional<std::vector<std::string>> names;
    int64_t width = 0;
    std::vector<std::string> sample;

    std::vector<const Row*> adding() const;
    std::vector<const Row*> updating() const;
    std::vector<const Row*> alreadyThere() const; // unchanged, exists or repeats
    std::vector<const Row*> problems() const;
    int64_t newCards() const;
    // The decks of the added rows, then of the updated ones, each once.
    std::vector<std::string> decks() const;
};

// `rows` are all of the file's rows split on `settings.separator`.
Plan plan(const CSVFile& file, const std::vector<CSVFile::Row>& rows, const Settings& settings, const Store& store,
          const Authoring::DuplicateIndex& index);

// `existing` (none: empty) with every non-empty value of `fields` written over it.
FieldMap merged(const FieldMap& fields, const FieldMap* existing);

// The duplicate index of the collection over the note types new cards may use.
Authoring::DuplicateIndex duplicateIndex(const Store& store);

// The most a field may hold, whatever brings it in (a CSV cell, a batch, an option).
inline constexpr size_t maximumFieldBytes = 1'000'000;
// The refusal of the first field above that, by name; none when every one fits.
std::optional<std::string> oversizedField(const FieldMap& fields);
// The refusal of the first field holding a control character no field can
// keep (text::firstControl), by name; none when there is none.
std::optional<std::string> controlInField(const FieldMap& fields);

} // namespace CSVImport
} // namespace vellorin
