#include "sync/RefreshPlan.h"

#include "app/SecureMemory.h"

namespace dw {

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
    return entities.at(entity).baseAddress + QStringLiteral("&page=") + QString::number(page);
}

void RefreshPlan::forgetAuthorization()
{
    wipeBytes(authorization);
}

} // namespace dw
