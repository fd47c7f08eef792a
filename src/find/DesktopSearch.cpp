/*
 * Answers a desktop's search queries from the directory file, opened read-only on first use, and
 * turns a chosen result into a start of the main program or an opened mailto URL. Each query
 * passes through answering, which checks the keyring and the user's switch. It then compares
 * SQLite's data_version with the last one read, runs the search engine, and appends each row to
 * seen_, so resultMetas and run can describe an id later without querying again. close drops the
 * database, the engine, the remembered rows and the version together, and ensureOpen rebuilds the
 * first two on the next query. Result ids are "role:key" text that parseRecordId splits at the
 * first colon.
 */
#include "find/DesktopSearch.h"

#include "actions/RecordLinks.h"
#include "base/Errors.h"
#include "search/SearchEngine.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/PrefStore.h"
#include "store/ReadOnlyOpening.h"

namespace dw::find {

namespace {

// Cap on seen_; the oldest rows are dropped first, so an id from many searches ago gets the
// fallback meta built from its parsed id.
constexpr qsizetype kRemembered = 400;
const QString kIcon = QStringLiteral("app.dirkwell.Dirkwell");

} // namespace

const QString DesktopSearch::kOpenAction = QStringLiteral("open");
const QString DesktopSearch::kEmailAction = QStringLiteral("email");
const QString DesktopSearch::kCopyEmailAction = QStringLiteral("copy-email");

QString recordIdText(const QString &role, const QString &key)
{
    return role + u':' + key;
}

std::optional<RecordId> parseRecordId(const QString &id)
{
    // "person:12" gives role "person" and key "12"; "a:b:c" gives role "a" and key "b:c". ":12"
    // (colon at 0) and "person:" (nothing after the colon) give nothing.
    const qsizetype colon = id.indexOf(u':');
    if (colon <= 0 || colon + 1 >= id.size())
        return std::nullopt;
    return RecordId{id.left(colon), id.mid(colon + 1)};
}

std::optional<QString> recordSearchText(Database &db, const RecordId &record)
{
    QString sql;
    // Worked out before the branches because it also decides how the fetched row is read below.
    const bool person = search::isPersonRole(record.role);
    if (record.role.compare(QLatin1String("course"), Qt::CaseInsensitive) == 0)
        sql = QStringLiteral("SELECT display_string FROM courses WHERE internal_course_id = ?");
    else if (record.role.compare(QLatin1String("class"), Qt::CaseInsensitive) == 0)
        sql = QStringLiteral("SELECT display_string FROM classes WHERE class_pk = ?");
    else if (person)
        sql = QStringLiteral("SELECT first_name, last_name, preferred_name, display_string FROM people "
                             "WHERE person_pk = ?");
    else
        return std::nullopt;
    try {
        Statement st = db.prepare(sql);
        st.bind(1, record.key);
        if (!st.step())
            return std::nullopt;
        // A text the search finds this record by: one of its name forms, or
        // its display string. A missing first or last name leaves the form
        // out, never the record.
        QStringList texts;
        if (person) {
            // Column indexes in the order of the person query's SELECT list.
            enum { First, Last, Preferred, Display };
            // With first "Ann", preferred "Annie" and last "Lee" the candidates are "Ann Lee",
            // "Annie Lee", then the display string, and the first non-blank one wins; without a
            // last name only the display string is tried.
            if (!st.isNull(Last)) {
                for (const int name : {First, Preferred}) {
                    if (!st.isNull(name))
                        texts << st.text(name) + u' ' + st.text(Last);
                }
            }
            if (!st.isNull(Display))
                texts << st.text(Display);
        } else if (!st.isNull(0)) {
            texts << st.text(0);
        }
        // Texts of spaces alone are passed over, so a row whose texts are all blank gives nothing.
        for (const QString &text : std::as_const(texts)) {
            if (!text.trimmed().isEmpty())
                return text;
        }
    } catch (const DatabaseException &) {
    }
    // A database error also ends here and reads as "no such record".
    return std::nullopt;
}

DesktopSearch::DesktopSearch(Environment environment)
    : env_(std::move(environment))
{
}

DesktopSearch::~DesktopSearch()
{
    close();
}

void DesktopSearch::close()
{
    engine_.reset();
    db_.reset();
    seen_.clear();
    // -1 means no version read yet, so the first query after reopening records the version without
    // bumping the cache generation.
    dataVersion_ = -1;
}

bool DesktopSearch::ensureOpen()
{
    if (db_)
        return true;
    auto db = std::make_unique<Database>();
    db->setFile(env_.databasePath);
    // Any outcome but Opened leaves db_ null, so the next call tries to open the file again.
    if (openDatabaseReadOnly(*db, env_.builtInKey, env_.keyring()).outcome != ReadOnlyOpening::Outcome::Opened)
        return false;
    db_ = std::move(db);
    // The engine is built on *db_; close resets engine_ before db_ for that reason.
    engine_ = std::make_unique<search::SearchEngine>(*db_);
    return true;
}

bool DesktopSearch::answering()
{
    // A locked keyring drops what was read while it was open, too.
    if (env_.keyringLocked()) {
        // Closing here also empties seen_, so no remembered names outlive the unlock.
        close();
        return false;
    }
    if (!ensureOpen())
        return false;
    // Unset means on: the desktop's own switch, off until the user turns
    // it on, is what lets a query in. "False" turns it off here as well.
    const std::optional<QString> on = PrefStore(*db_).tryGet(QStringLiteral("desktop_search"));
    // No value read at all counts as off; a null value counts as on; any other value is on only if
    // isTrue accepts it.
    return on && (on->isNull() || isTrue(*on));
}

std::vector<DesktopHit> DesktopSearch::find(const QStringList &terms, int max)
{
    // ["ann", "lee"] becomes "ann lee"; terms of whitespace alone return at once, before the file
    // is even opened.
    const QString text = terms.join(u' ').trimmed();
    if (text.isEmpty() || !answering())
        return {};
    // Another connection (the program's refresh) changed the file: the
    // copy in memory is out of date.
    try {
        Statement st = db_->prepare(QStringLiteral("PRAGMA data_version;"));
        const qint64 version = st.step() ? st.text(0).toLongLong() : -1;
        if (version != dataVersion_) {
            // Only a change after a first reading bumps the generation; the first reading just
            // records the value.
            if (dataVersion_ != -1)
                bumpCacheGeneration();
            dataVersion_ = version;
        }
    } catch (const DatabaseException &) {
        // Closing on error makes the next query reopen the file rather than reuse a broken
        // connection.
        close();
        return {};
    }
    // A missing or unreadable setting becomes an empty string, which is not true, so matching is
    // Exact.
    const bool forgiving = isTrue(PrefStore(*db_).tryGet(QStringLiteral("forgiving_search")).value_or(QString()));
    const search::SearchResults results =
        engine_->search(text, search::All, forgiving ? search::Matching::Forgiving : search::Matching::Exact,
                        QStringLiteral("DesktopSearch.find"));
    using C = search::SearchResults::Column;
    std::vector<DesktopHit> hits;
    // With max 20 and 7 results, 7 rows are read; a negative max reads none.
    const int n = std::min(max, results.size());
    for (int row = 0; row < n; ++row) {
        DesktopHit hit;
        hit.role = results.text(row, C::RowRole);
        hit.id = recordIdText(hit.role, results.text(row, C::Key));
        hit.text = results.text(row, C::Text);
        // Only person rows whose detail is a single plain address carry an e-mail.
        if (results.kind(row) == search::SearchResults::Kind::Person &&
            links::isSingleAddress(results.text(row, C::Detail)))
            hit.email = results.text(row, C::Detail);
        hits.push_back(hit);
        // Removing any earlier copy first moves a repeated id to the end with its newest text, so
        // trimming from the front drops the least recently seen.
        seen_.removeIf([&hit](const DesktopHit &h) { return h.id == hit.id; });
        seen_.append(hit);
    }
    // With 410 rows the first 10 are removed.
    if (seen_.size() > kRemembered)
        seen_.remove(0, seen_.size() - kRemembered);
    return hits;
}

std::optional<DesktopHit> DesktopSearch::remembered(const QString &id) const
{
    for (const DesktopHit &h : seen_) {
        if (h.id == id)
            return h;
    }
    return std::nullopt;
}

QStringList DesktopSearch::initialResultSet(const QStringList &terms)
{
    QStringList ids;
    for (const DesktopHit &h : find(terms))
        ids << h.id;
    return ids;
}

QStringList DesktopSearch::subsearchResultSet(const QStringList &previous, const QStringList &terms)
{
    // More letters match fewer records. A full earlier list is cut at the
    // limit, so records past it may now be among the best: search anew.
    const bool complete = previous.size() < kMaxResults;
    QStringList ids;
    for (const DesktopHit &h : find(terms)) {
        // Filtering keeps find's best-first order.
        if (!complete || previous.contains(h.id))
            ids << h.id;
    }
    return ids;
}

QList<QVariantMap> DesktopSearch::resultMetas(const QStringList &ids)
{
    QList<QVariantMap> metas;
    if (!answering())
        return metas;
    for (const QString &id : ids) {
        QVariantMap meta;
        meta.insert(QStringLiteral("id"), id);
        meta.insert(QStringLiteral("gicon"), kIcon);
        if (const std::optional<DesktopHit> hit = remembered(id)) {
            meta.insert(QStringLiteral("name"), hit->text);
            meta.insert(QStringLiteral("description"), hit->role);
            if (!hit->email.isEmpty())
                meta.insert(QStringLiteral("clipboardText"), hit->email);
        } else {
            // Not one of ours (or from before a restart): still one entry.
            const std::optional<RecordId> record = parseRecordId(id);
            // An unremembered "class:7" gets name "7" and description "class"; an id without a
            // valid colon is its own name and has no description.
            meta.insert(QStringLiteral("name"), record ? record->key : id);
            if (record)
                meta.insert(QStringLiteral("description"), record->role);
        }
        metas << meta;
    }
    return metas;
}

bool DesktopSearch::activateResult(const QString &id)
{
    // Ids that don't parse start nothing.
    if (!parseRecordId(id))
        return false;
    // One argument each: the value can never be read as an option.
    return env_.startProgram(env_.dirkwellProgram, {QStringLiteral("--show=") + id});
}

bool DesktopSearch::launchSearch(const QStringList &terms)
{
    // The words go joined in the same single "--search=" argument, so a word starting with "-"
    // stays text.
    return env_.startProgram(env_.dirkwellProgram, {QStringLiteral("--search=") + terms.join(u' ')});
}

bool DesktopSearch::run(const QString &id, const QString &action)
{
    // Opening needs no person role and no database access.
    if (action.isEmpty() || action == kOpenAction)
        return activateResult(id);
    const std::optional<RecordId> record = parseRecordId(id);
    // Both e-mail actions apply only to person records.
    if (!record || !search::isPersonRole(record->role))
        return false;
    if (action == kCopyEmailAction) {
        // This program ends after a while, and the clipboard with it: the
        // running program keeps the copy.
        return env_.startProgram(env_.dirkwellProgram, {QStringLiteral("--copy-email=") + id});
    }
    // Any other unknown action id fails; answering also makes sure db_ is open for the lookup
    // below.
    if (action != kEmailAction || !answering())
        return false;
    QString email;
    // A remembered row's address is used as it stands, without reading the file.
    if (const std::optional<DesktopHit> hit = remembered(id)) {
        email = hit->email;
    } else {
        try {
            // Otherwise the person's email_1 column is read by key.
            Statement st = db_->prepare(links::personColumnStatement(QStringLiteral("email_1")));
            st.bind(1, record->key);
            if (st.step())
                email = st.text(0);
        } catch (const DatabaseException &) {
            return false;
        }
    }
    const QString address = links::mailtoUrl(email);
    // An empty mailto result reports failure without calling openUrl.
    return !address.isEmpty() && env_.openUrl(links::toUrl(address));
}

} // namespace dw::find
