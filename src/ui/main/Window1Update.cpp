#include "app/App.h"
#include "services/UpdateChecker.h"
#include "store/PrefStore.h"
#include "ui/main/Window1.h"

void Window1::setupUpdateCheck()
{
    updateChecker_ = new dw::UpdateChecker(URLConnection2, App().update_action_from_menu, this);
}

void Window1::CheckAppUpdate()
{
    // Nothing is sent before the licence is accepted: the automatic check
    // waits for the licence window's Accept, which asks again. A check from
    // the menu is the user's own request.
    if (!App().update_action_from_menu && !dw::isTrue(App().GetPref(QStringLiteral("eula_accept"))))
        return;
    const QString base = dw::updateServiceBase(App::GetFirebaseURL());
    updateChecker_->CheckAppUpdate(
        dw::updateCheckAddress(base, App().GetCurrentVersion(), App::StageCode, App::GetOS()));
}
