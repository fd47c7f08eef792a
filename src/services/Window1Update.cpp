/*
 * Gives the main window one update checker on its own connection, then sends each check through
 * it.
 */
#include "app/App.h"
#include "services/UpdateChecker.h"
#include "ui/main/Window1.h"

void Window1::setupUpdateCheck()
{
    updateChecker_ = new dw::UpdateChecker(URLConnection2, App().update_action_from_menu, this);
}

void Window1::CheckAppUpdate()
{
    // A set DIRKWELL_UPDATE_URL replaces the built-in base.
    const QString base = dw::updateServiceBase(App::GetFirebaseURL());
    updateChecker_->CheckAppUpdate(
        dw::updateCheckAddress(base, App().GetCurrentVersion(), App::StageCode, App::GetOS()));
}
