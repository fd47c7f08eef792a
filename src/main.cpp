#include "app/App.h"
#include "app/ProcessHardening.h"

int main(int argc, char **argv)
{
    dw::disableCoreDumps();
    class App app(argc, argv);
    if (!app.claimSingleInstance())
        return 0;
    return app.exec();
}
