#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace dw {

class Database;

// Key/value settings in the `preferences` table. Values are always bound as
// parameters, so any text (apostrophes included) is stored as typed.
class PrefStore {
public:
    explicit PrefStore(Database &db) : db_(db) {}

    // Failures are reported with these locations and the statement as context.
    QString getPref(const QString &key);
    void setPref(const QString &key, const QString &value);
    void checkPref(const QString &key, const QString &defaultValue);

    // Reads without reporting: nullopt when the read failed.
    std::optional<QString> tryGet(const QString &key);

    // Every key with its default, in seeding order. `setup_done` differs for
    // a new file ("False") and an existing one ("True").
    static QList<QPair<QString, QString>> defaults(bool newFile);

    static const QString kSelect;
    static const QString kReplace;
    static const QString kExists;

private:
    Database &db_;
};

// "True" in any letter case.
bool isTrue(const QString &value);

} // namespace dw
