// The collection store's error: a machine-readable kind beside its English text.
//
// Thrown by the date reader when no reader accepts a date of bundle.json, and
// by the load (and the recorder) when there is no collection file, and by the
// date writer for a time outside the years it can write.
#pragma once

#include <stdexcept>
#include <string>

namespace vellorin {

class StoreError : public std::runtime_error {
public:
    enum class Kind { badDate, bundleNotFound, unwritableDate };

    // "Unparseable date in bundle: " + the text no date reader accepted.
    static StoreError badDate(const std::string& text);
    static StoreError bundleNotFound();
    // "No date can hold the time " + the Unix seconds: the date writer's refusal.
    static StoreError unwritableDate(double unixSeconds);

    Kind kind() const { return kind_; }
    // The rejected date text for badDate; empty otherwise.
    const std::string& text() const { return text_; }

private:
    StoreError(Kind kind, const std::string& description, std::string text);

    Kind kind_;
    std::string text_;
};

} // namespace vellorin
