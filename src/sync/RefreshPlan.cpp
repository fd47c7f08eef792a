/*
 * Turns the saved preferences and the API token into the fixed list of requests for one refresh.
 * readRefreshSettings reads every setting once. hasAllRequiredPrefs tells whether the server can
 * be asked at all. build joins the API address, the short code and each endpoint from RequestTable
 * into a base address per entity, and computes one Basic Authorization value for all of them.
 * pageAddress adds a page number to a base address, and forgetAuthorization erases the credentials
 * afterwards.
 */
#include "sync/RefreshPlan.h"

#include "base/SecureMemory.h"
#include "store/PrefStore.h"

namespace dw {

RefreshSettings readRefreshSettings(PrefStore &prefs, const QString &token)
{
    RefreshSettings s;
    s.shortCode = prefs.getPref(QStringLiteral("short_code"));
    s.apiUsername = prefs.getPref(QStringLiteral("api_username"));
    s.token = token;
    // The braces fill RequestPrefs in its field order, so these five keys must stay in that order.
    s.requests = {prefs.getPref(QStringLiteral("fac_staff_api_roles")), prefs.getPref(QStringLiteral("student_options")),
                  prefs.getPref(QStringLiteral("parent_options")), prefs.getPref(QStringLiteral("alumni_options")),
                  prefs.getPref(QStringLiteral("alumni_grad_year"))};
    s.setupDone = isTrue(prefs.getPref(QStringLiteral("setup_done")));
    return s;
}

bool hasAllRequiredPrefs(const RefreshSettings &settings)
{
    return !settings.shortCode.isEmpty() && !settings.apiUsername.isEmpty() && !settings.token.isEmpty();
}

RefreshPlan RefreshPlan::build(const ApiBase &api, const RefreshSettings &settings)
{
    RefreshPlan plan;
    plan.host = api.host;
    plan.authorization = basicAuthorization(settings.apiUsername, settings.token);
    for (const RequestEntry &entry : RequestTable::build(settings.requests))
        plan.entities << EntityRequest{entry.entityKey, api.address + u'/' + settings.shortCode +
                                                            QStringLiteral("/v2/") + entry.endpoint};
    return plan;
}

QString RefreshPlan::pageAddress(int entity, qint64 page) const
{
    // Every endpoint from RequestTable already contains '?', so the page is added with '&'. The
    // index `entity` must be within the entities list.
    return entities.at(entity).baseAddress + QStringLiteral("&page=") + QString::number(page);
}

void RefreshPlan::forgetAuthorization()
{
    wipeBytes(authorization);
}

} // namespace dw
