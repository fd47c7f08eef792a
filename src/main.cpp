#include "app/App.h"
#include "app/ProcessHardening.h"
#include "find/CommandLine.h"

int main(int argc, char **argv)
{
    dw::disableCoreDumps();
    // Terminal commands run without a display, so before any QApplication.
    if (dw::find::startMode(argc, argv) == dw::find::StartMode::Terminal)
        return dw::find::runTerminalCommand(argc, argv);
    class App app(argc, argv);
    if (!app.claimSingleInstance())
        return 0;
    return app.exec();
}
