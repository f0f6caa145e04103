// The card editor as a sheet over a screen (the visual review, the review
// sheet): it returns once the editor is saved or cancelled. A recorder that
// is not the application's model (a self-test's) gets a sheet with only a
// Close button.
#pragma once

#include <cstdint>

class QWidget;

namespace vellorin {

class ReviewRecorder;

void execCardEditorSheet(QWidget* parent, ReviewRecorder& recorder, int64_t cardID);

} // namespace vellorin
