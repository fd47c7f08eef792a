#pragma once

#include "sync/ApiClient.h"
#include "sync/RequestTable.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace dw {

// Every preference a refresh uses, read once when it starts, so that a
// Preferences window saving meanwhile cannot mix two schools in one cache.
struct RefreshSettings {
    QString shortCode;   // short_code
    QString apiUsername; // api_username
    QString token;       // App.GetAPIToken
    RequestPrefs requests;
    bool setupDone = false; // setup_done
};

class PrefStore;

// The settings as the preferences hold them now, with the API token the
// application uses (saved or only in memory).
RefreshSettings readRefreshSettings(PrefStore &prefs, const QString &token);
// Short code, API user name and token all given: a refresh can ask.
bool hasAllRequiredPrefs(const RefreshSettings &settings);

// One entity to fetch: its key and its address without the page number.
struct EntityRequest {
    QString entityKey;
    QString baseAddress;
};

// The requests of one refresh: the entities in order and the one
// Authorization value they all carry.
struct RefreshPlan {
    QList<EntityRequest> entities;
    QByteArray authorization;
    QString host;

    static RefreshPlan build(const ApiBase &api, const RefreshSettings &settings);
    QString pageAddress(int entity, qint64 page) const;
    // Overwrites the Authorization value in memory.
    void forgetAuthorization();
};

} // namespace dw
