#pragma once

#include "store/PrefNotifier.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

namespace dw {

class Database;

// Key/value settings in the `preferences` table. Values are always bound as
// parameters, so any text (apostrophes included) is stored as typed.
class PrefStore {
public:
    explicit PrefStore(Database &db)
        : db_(db)
    {
    }

    // Failures are reported with these locations and the statement as context.
    QString getPref(const QString &key);
    void setPref(const QString &key, const QString &value);
    void checkPref(const QString &key, const QString &defaultValue);

    // Reads without reporting: nullopt when the read failed.
    std::optional<QString> tryGet(const QString &key);

    // Every key with its default, in seeding order. `setup_done` differs for
    // a new file ("False") and an existing one ("True").
    static QList<QPair<QString, QString>> defaults(bool newFile);

    // Announces every change of what a key reads as, whichever way it was
    // set: a write, a default added, a write handed over below (at once, as
    // reads answer from it) and, when a detour ends, a handed-over write
    // that did not reach the file (the file's value again). Failed writes
    // and writes of the value already there say nothing.
    PrefNotifier &notifier() { return notifier_; }

    // While a refresh's transaction holds the file's only write lock, the
    // writes go to `write` (the refresh's connection) instead of waiting
    // for the commit, and reads answer from them at once. Ended once every
    // write handed over has reached the file.
    using WriteDetour = std::function<void(const QString &key, const QString &value)>;
    void detourWrites(WriteDetour write);
    void endDetour();
    // A write handed over that failed: reads answer from the file again.
    void forgetDetoured(const QString &key) { detoured_.remove(key); }

    static const QString kSelect;
    static const QString kReplace;
    static const QString kExists;

private:
    Database &db_;
    WriteDetour detour_;
    QHash<QString, QString> detoured_;
    // Values announced while detoured, oldest first, checked against the
    // file at its end.
    QList<QPair<QString, QString>> announcedDetoured_;
    PrefNotifier notifier_;

    void announce(const QString &key, const QString &value);
    void settleAnnounced();
};

// "True" in any letter case.
bool isTrue(const QString &value);

} // namespace dw
