#pragma once

namespace dw::find {

// What a start is for, decided from the arguments alone, before any
// application object exists: a terminal command needs no display.
enum class StartMode {
    Window,   // the program as always
    Terminal, // --find, --help, --version: answers on stdout and ends
};
StartMode startMode(int argc, char **argv);

// Runs a terminal command with its own QCoreApplication. Exit status 0
// with matches (and for --help and --version), 1 with none, 2 on an error,
// with the message on stderr.
int runTerminalCommand(int argc, char **argv);

} // namespace dw::find
