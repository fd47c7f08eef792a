#include "app/App.h"
#include "app/ProcessHardening.h"
#include "find/CommandLine.h"

int main(int argc, char **argv)
{
    dw::disableCoreDumps();
    // Terminal commands run without a display, so before any QApplication.
    if (dw::find::startMode(argc, argv) == dw::find::StartMode::Terminal)
        return dw::find::runTerminalCommand(argc, argv);
    const std::optional<dw::find::StartRequest> request = dw::find::startRequest(argc, argv);
    if (request && !request->problem.isEmpty())
        return dw::find::reportBadRequest(*request);
    class App app(argc, argv);
    if (request)
        app.setStartRequest(request->kind, request->value);
    if (!app.claimSingleInstance())
        return 0;
    app.endOnSignals();
    return app.exec();
}
