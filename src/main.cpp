#include "app/App.h"
#include "base/ProcessHardening.h"
#include "find/CommandLine.h"

int main(int argc, char **argv)
{
    dw::disableCoreDumps();
    // Decided before any QApplication: a terminal command needs no display,
    // and a mistake never reaches a program already running.
    const dw::find::CommandLine line = dw::find::readCommandLine(argc, argv);
    switch (line.mode) {
    case dw::find::CommandLine::Mode::Mistake: return dw::find::reportMistake(line);
    case dw::find::CommandLine::Mode::Terminal: return dw::find::runTerminalCommand(line.terminalArguments);
    case dw::find::CommandLine::Mode::Window: break;
    }
    // Qt is given its own options only, never a search text.
    std::vector<char *> appArgv = line.applicationArgv;
    int appArgc = int(appArgv.size()) - 1;
    class App app(appArgc, appArgv.data());
    if (line.request)
        app.setStartRequest(line.request->kind, line.request->value);
    if (!app.claimSingleInstance())
        return 0;
    app.endOnSignals();
    return app.exec();
}
