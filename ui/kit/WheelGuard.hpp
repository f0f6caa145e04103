// A drop-down or number box in a scrolling pane changes under the wheel only
// once the learner has clicked or tabbed into it; until then the wheel passes
// it by and scrolls the pane, so that scrolling never changes a setting.
#pragma once

class QWidget;

namespace vellorin {

void scrollPastUnlessFocused(QWidget* control);

} // namespace vellorin
