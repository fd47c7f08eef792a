#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dw {
class Database;
class Keyring;
namespace search {
class SearchEngine;
}
} // namespace dw

namespace dw::find {

// One record as a desktop's search shows it.
struct DesktopHit {
    QString id;    // the row role and the key: what `dirkwell --show` takes
    QString text;  // the shown text
    QString role;  // the row role: a record role or a grade
    QString email; // empty when the record has no single plain address
};

// The row role and key of a result id, split at the first colon (a role
// never holds one; a key may).
struct RecordId {
    QString role, key;
};
QString recordIdText(const QString &role, const QString &key);
std::optional<RecordId> parseRecordId(const QString &id);
// A text whose search lists the record: a person's first and last name (or,
// with one of them missing, the preferred and last name or the display
// string), a course's or class's shown text. Nothing when there is no such
// record or it has no text to find it by.
std::optional<QString> recordSearchText(Database &db, const RecordId &record);

// What the desktop's search asks of the directory: the best matches of a
// few words, their texts, and the actions on one of them. Opens the file
// read-only on first use and answers nothing while the user has turned it
// off (`desktop_search` is "False") or the keyring is locked; it never asks
// for a password. Records, names and search words are never logged.
class DesktopSearch {
public:
    struct Environment {
        QString databasePath;
        QByteArray builtInKey;
        // The keyring is asked only after this says it would not prompt.
        std::function<bool()> keyringLocked;
        std::function<Keyring &()> keyring;
        // Starts a program without waiting for it.
        std::function<bool(const QString &program, const QStringList &args)> startProgram;
        std::function<bool(const QUrl &url)> openUrl;
        // The main program, which `--show`, `--search` and `--copy-email` go to.
        QString dirkwellProgram;
    };

    explicit DesktopSearch(Environment environment);
    ~DesktopSearch();
    DesktopSearch(const DesktopSearch &) = delete;
    DesktopSearch &operator=(const DesktopSearch &) = delete;

    // At most this many ids per search; a desktop shows fewer.
    static constexpr int kMaxResults = 20;

    // The best matches of the words, best first; none while switched off.
    std::vector<DesktopHit> find(const QStringList &terms, int max = kMaxResults);

    // org.gnome.Shell.SearchProvider2
    QStringList initialResultSet(const QStringList &terms);
    QStringList subsearchResultSet(const QStringList &previous, const QStringList &terms);
    // Exactly one entry per id asked for, with `id` and `name` (a desktop
    // drops the whole section otherwise); none while switched off.
    QList<QVariantMap> resultMetas(const QStringList &ids);
    bool activateResult(const QString &id);
    bool launchSearch(const QStringList &terms);

    // org.kde.krunner1 actions, by id.
    static const QString kOpenAction;
    static const QString kEmailAction;
    static const QString kCopyEmailAction;
    // An empty action is the default one: open the record.
    bool run(const QString &id, const QString &action);
    // Forgets the open file; the next search opens it afresh.
    void close();

    // Whether the user's switch and the keyring let it answer now.
    bool answering();

private:
    bool ensureOpen();
    std::optional<DesktopHit> remembered(const QString &id) const;

    Environment env_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<search::SearchEngine> engine_;
    qint64 dataVersion_ = -1;
    // The rows of the latest searches, for their metas and actions.
    QList<DesktopHit> seen_;
};

} // namespace dw::find
