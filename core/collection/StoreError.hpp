// The collection store's error: a machine-readable kind beside its English text.
//
// Thrown by the date reader when no reader accepts a date of bundle.json, and
// by the load (and the recorder) when there is no collection file.
#pragma once

#include <stdexcept>
#include <string>

namespace vellorin {

class StoreError : public std::runtime_error {
public:
    enum class Kind { badDate, bundleNotFound };

    // "Unparseable date in bundle: " + the text no date reader accepted.
    static StoreError badDate(const std::string& text);
    static StoreError bundleNotFound();

    Kind kind() const { return kind_; }
    // The rejected date text for badDate; empty otherwise.
    const std::string& text() const { return text_; }

private:
    StoreError(Kind kind, const std::string& description, std::string text);

    Kind kind_;
    std::string text_;
};

} // namespace vellorin
