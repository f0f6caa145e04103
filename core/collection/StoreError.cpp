// Texts of the store's errors.
#include "core/collection/StoreError.hpp"

#include <fmt/format.h>
#include <utility>

namespace vellorin {

// Pairs a kind with a finished English sentence in each factory; the private constructor passes
// that sentence to std::runtime_error for what(), and only badDate keeps a text.
StoreError::StoreError(Kind kind, const std::string& description, std::string text)
    : std::runtime_error(description), kind_(kind), text_(std::move(text)) {}

StoreError StoreError::badDate(const std::string& text) {
    return StoreError(Kind::badDate, "Unparseable date in bundle: " + text, text);
}

StoreError StoreError::unwritableDate(double unixSeconds) {
    // The text stays empty here; the refused time appears only inside the sentence.
    return StoreError(Kind::unwritableDate, fmt::format("No date can hold the time {} seconds", unixSeconds), {});
}

StoreError StoreError::bundleNotFound() {
    return StoreError(Kind::bundleNotFound,
                      "data/bundle.json not found. Run `vellorin collection import` first.", {});
}

} // namespace vellorin
