// The pictures and sounds the learner attaches here: each file is stored once
// under a fresh "vd-" name in the local user media folder (pictures shrunk and
// re-encoded first), copied into the shared folder's "media-user" when there
// is one, and shown in a field through a tag that this module also finds and
// removes again.
//
// A namespace of operations without instances. Nothing is kept between calls
// but the files and the folder override that self-tests set. Minting a name
// and writing the file are not atomic together: two attaches into one folder
// at the same millisecond may pick the same name.
#pragma once

#include "core/media/UserMediaFolder.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::UserMedia {

struct AttachError : std::runtime_error {
    enum class Kind { noRoom, unreadable };

    // Saving failed; `text` is the system's description of why.
    static AttachError noRoom(const std::string& text);
    // The chosen file could not be read.
    static AttachError unreadable();

    Kind kind;
    std::string text; // noRoom's description; empty for unreadable

private:
    AttachError(Kind kind, std::string text, const std::string& message);
};

struct Normalised {
    std::string data;
    std::string ext;
    friend bool operator==(const Normalised&, const Normalised&) = default;
};

// The bytes and extension to store. A picture (by its extension, letter case
// significant) is re-encoded at most 1600 pixels a side and kept so when that
// is smaller, or always for HEIC and HEIF; anything else is stored as it came.
// An extension that is not 1 to 10 ASCII letters or digits becomes "bin".
Normalised normalise(std::string_view data, std::string_view extension);
// Whether normalise reads bytes of this extension as a picture.
bool isNormalisedPicture(std::string_view extension);

// The shared folder's root, asked after each local write; the default asks the
// sync configuration.
using SharedRoot = std::function<std::optional<std::filesystem::path>()>;
// Unix seconds; the default reads the system clock.
using Clock = std::function<double()>;

// Stores `data` and returns its new name. The extension is used as given.
// Throws AttachError::noRoom when the local folder or file cannot be written;
// the shared copy is best effort.
std::string attach(std::string_view data, std::string_view extension,
                   const std::filesystem::path& localDirectory, double atSeconds,
                   const SharedRoot& sharedRoot = {});

// Reads a file the learner chose and stores it under a name minted now; the
// extension is the file's, lower-cased. Throws AttachError::unreadable when
// the file cannot be read, AttachError::noRoom as above.
std::string attach(const std::filesystem::path& contentsOf, const std::filesystem::path& localDirectory,
                   const Clock& clock = {}, const SharedRoot& sharedRoot = {});

// Brings in a file that a package carries under the user-media name `name`:
// stored under that name when `localDirectory` lacks it, nothing written when
// the folder already holds the same bytes under it, and when it holds another
// file of that name, that file stays and these bytes get a fresh name. Returns
// the name the package's fields must refer to. Throws as attach does.
std::string adopt(const std::filesystem::path& file, std::string_view name,
                  const std::filesystem::path& localDirectory, const Clock& clock = {},
                  const SharedRoot& sharedRoot = {});

// Every reference to `name` in `html` (a quoted picture source or a sound
// marker) made to refer to `to`; the name elsewhere in the text is left alone.
void renameReferences(std::string& html, std::string_view name, std::string_view to);

// The field HTML that shows `name`: a picture tag for a picture extension,
// else a sound marker.
std::string tag(std::string_view name);

// `field` trimmed, then a "<br>" (none between two pictures), then `tag`.
std::string appending(std::string_view tag, std::string_view field);

// `html` without the tags of `name`, its line breaks tidied.
std::string removing(std::string_view name, std::string_view html);

// The tags of `name` in `html`, in the order they stand.
std::vector<std::string> tags(std::string_view name, std::string_view html);

namespace detail {
// A name free in `folder`: "vd-" + milliseconds + "." + extension, the
// milliseconds raised by one while taken.
std::string mintName(std::string_view extension, const std::filesystem::path& folder, double atSeconds);
} // namespace detail

} // namespace vellorin::UserMedia
