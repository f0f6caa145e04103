// The desktop application: its Qt application object, app model, main window and event loop.
//
// Built only after the entry has chosen the application, so no command-line
// run ever needs a display. For tests, the environment variable
// VELLORIN_QUIT_AFTER_MS (whole milliseconds) makes the application quit by
// itself that long after its event loop starts; it is only read. For the
// start benchmark, VELLORIN_DRAWN_FD names an inherited descriptor: one byte
// is written to it, and it is closed, as the deck list first paints decks:
// those the last start kept (MainWindow), or the loaded collection's.
#pragma once

namespace vellorin {

class VellorinApp {
public:
    // Runs the application until it quits and gives the event loop's status.
    static int main(int argc, char** argv);
};

} // namespace vellorin
