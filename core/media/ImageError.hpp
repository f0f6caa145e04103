// The one-message error of answer pictures: refusals of a download, of a
// placement and of a search. Its text is chosen in the teacher language when
// the error is made.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace vellorin {

struct ImageError : std::exception {
    std::optional<std::string> errorDescription;

    explicit ImageError(std::optional<std::string> text) : errorDescription(std::move(text)) {}
    const char* what() const noexcept override { return errorDescription ? errorDescription->c_str() : ""; }

    static ImageError unverifiedSource(); // the record is not usable
    static ImageError notDownloadable();  // a refused reply: status, address, length or type
    static ImageError tooLarge();         // more than 12 MiB streamed
    static ImageError unreadable();       // the bytes do not open as a picture
    static ImageError noneFound();        // the service found no picture
    static ImageError cardChanged();      // the card changed or vanished during a search
    static ImageError noAnswerField();    // no answer-only field any more, or an unusable picture
    static ImageError alreadyOnAnswer();
};

} // namespace vellorin
