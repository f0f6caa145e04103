// A change made from a sheet, the editor or History: the lines are written at
// once, the collection is read back off the main thread (a second or more on
// a large one), and the view waits for it disabled, so nothing is written
// twice or from a stale read while the window goes on.
#pragma once

#include "core/collection/ReviewLogEntry.hpp"
#include "core/content/ContentRecord.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace vellorin {

class ReviewRecorder;

// Who tells the learner of a change written and read back whose sync to the
// disk was refused: a notice on the window `view` is in (after `done`, so it
// outlives a sheet that `done` closes), or the view itself.
enum class DiskDoubt { toldOnTheWindow, toldByTheView };

// `done` follows with the failure's text, or none once the collection holds
// the lines; not at all when `view` is gone by then. `view` is enabled again
// first, with its focus where it was. False when the write failed at once.
bool writeContent(QWidget& view, ReviewRecorder& model, std::vector<ContentRecord> lines,
                  std::function<void(std::optional<std::string> failure)> done,
                  DiskDoubt doubt = DiskDoubt::toldOnTheWindow);
// The same for one review line (a correction).
bool writeReview(QWidget& view, ReviewRecorder& model, ReviewLogEntry entry,
                 std::function<void(std::optional<std::string> failure)> done);

// What a change written and read back whose sync the disk refused says, in the teacher language.
std::string diskDoubtNotice();

} // namespace vellorin
