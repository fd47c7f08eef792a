#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace dw::find {

// A request for the running program, or the one this start becomes:
// --show ROLE:KEY chooses a record as if picked from the list, --search
// TEXT types TEXT into the search field, --copy-email ROLE:KEY copies a
// person's e-mail (from the desktop's search, which ends too soon to keep
// a copy itself). `kind` is "show", "search" or "copy-email".
struct StartRequest {
    QString kind, value;
};

// What a start is for, read from the arguments alone before any
// application object exists: a terminal command needs no display, and a
// mistake must never reach a program already running.
//
// The arguments are read once, left to right, so that an option's value is
// never taken for an option. A request's value is the next argument as it
// is, even one that starts with "-" (--search -v searches for "-v"), or
// the rest of its own argument after "=" (--search=TEXT, as the desktop's
// search passes it); "--search -- WORDS" takes every argument after "--",
// joined by spaces. Qt's own options (-platform, -style, -display,
// -session and the like) are set aside for the application object, which
// is given nothing else.
struct CommandLine {
    enum class Mode {
        Window,   // the program as always, maybe with a request
        Terminal, // --find, --help, --version: answers on stdout and ends
        Mistake,  // something not understood: told on stderr, exit status 2
    };
    Mode mode = Mode::Window;
    std::optional<StartRequest> request;
    // What was not understood (the first thing); empty unless a Mistake.
    QString problem;
    // For the application object: argv[0] and Qt's own options with their
    // values, in their order, then a null. Pointers into the argv read.
    std::vector<char *> applicationArgv;
    // For a terminal command: every argument but Qt's own options.
    QStringList terminalArguments;
};
CommandLine readCommandLine(int argc, char **argv);

// Prints the mistake and where to look on stderr; the exit status, 2.
int reportMistake(const CommandLine &line);

// Runs a terminal command with its own QCoreApplication. Exit status 0
// with matches (and for --help and --version), 1 with none, 2 on an error,
// with the message on stderr.
int runTerminalCommand(const QStringList &arguments);

} // namespace dw::find
