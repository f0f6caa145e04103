// Question variants: rewordings of a card's spoken question that the tutor
// service wrote, kept in "variants.jsonl" in the support folder, so that a
// card is not asked in the same words at every walk.
//
// One line per variant (duplicates count twice), only ever appended. The
// store reads this device's file only; the shared folder's copies of other
// devices are theirs. A store is a snapshot taken at load plus what it added
// since. Texts are cleaned of the model's Markdown when read and when saved.
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellorin {

struct VariantRecord {
    int64_t card_id = 0;
    std::string text;
    std::string created_at; // UTC to the second, "Z"
    std::string model;      // the walk writes "veruduva"

    friend bool operator==(const VariantRecord&, const VariantRecord&) = default;

    // One line without its "\n", keys sorted. Throws JsonWriteError when a
    // text is not UTF-8.
    std::string encoded() const;
    // None unless all four keys are present with their types.
    static std::optional<VariantRecord> decoded(std::string_view line);
};

struct VariantStore {
    std::filesystem::path url;
    std::unordered_map<int64_t, std::vector<std::string>> byCard; // texts in file order

    // Unix seconds; the default reads the system clock.
    using Clock = std::function<double()>;

    // Never fails: a missing or unreadable file gives an empty store bound to `url`.
    static VariantStore load(const std::filesystem::path& url);

    // Appends one line per text in one append (a missing final newline of the
    // file is restored first), then adds them to `byCard`. Throws the encoding
    // or file error; `byCard` is then unchanged. No texts: nothing is written.
    void add(int64_t cardID, const std::vector<std::string>& texts, std::string_view model,
             const Clock& clock = {});

    // The wording to ask now: the spoken question and the card's variants in
    // turn, by the card's imported review count plus `appReviews`.
    std::string pickQuestion(const BundleCard& card, int64_t appReviews) const;
};

} // namespace vellorin
