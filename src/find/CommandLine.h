#pragma once

#include <QString>
#include <optional>

namespace dw::find {

// What a start is for, decided from the arguments alone, before any
// application object exists: a terminal command needs no display.
enum class StartMode {
    Window,   // the program as always
    Terminal, // --find, --help, --version: answers on stdout and ends
};
StartMode startMode(int argc, char **argv);

// A request for the running program, or the one this start becomes:
// --show ROLE:KEY chooses a record as if picked from the list, --search
// TEXT types TEXT into the search field, --copy-email ROLE:KEY copies a
// person's e-mail (from the desktop's search, which ends too soon to keep
// a copy itself). `kind` is "show", "search" or "copy-email".
struct StartRequest {
    QString kind, value;
    // Why the arguments are no request; empty when they are one.
    QString problem;
};
std::optional<StartRequest> startRequest(int argc, char **argv);
// Prints the request's problem on stderr; the exit status of a bad option.
int reportBadRequest(const StartRequest &request);

// Runs a terminal command with its own QCoreApplication. Exit status 0
// with matches (and for --help and --version), 1 with none, 2 on an error,
// with the message on stderr.
int runTerminalCommand(int argc, char **argv);

} // namespace dw::find
