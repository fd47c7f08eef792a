#include "app/App.h"

int main(int argc, char **argv)
{
    class App app(argc, argv);
    if (!app.claimSingleInstance())
        return 0;
    return app.exec();
}
