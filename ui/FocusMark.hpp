// The mark of the control that holds the keys, where the platform's style draws none.
#pragma once

namespace vellorin::FocusMark {

// Wraps the application's style so that a flat or default button reached from the keyboard is
// outlined, as other buttons are marked by the style itself. Once per application, before its
// first window.
void install();

} // namespace vellorin::FocusMark
