#include "actions/RecordLinks.h"

#include "BuildConfig.h"
#include "base/ErrorReporting.h"
#include "base/Errors.h"
#include "base/Platform.h"
#include "store/Database.h"

#include <QCoreApplication>
#include <optional>

namespace dw::links {

namespace {

const QString kUsernameColumn = QStringLiteral("username");
const QString kEmailColumn = QStringLiteral("email_1");

// First value of the one column the statement selects; nullopt when there is
// no row or the query failed (the failure is reported here).
std::optional<QString> readFirst(Database &db, const QString &sql, const QString &personPK, const QString &location)
{
    try {
        Statement st = db.prepare(sql);
        // A null key would bind SQL NULL and never match; compare as text.
        st.bind(1, personPK.isNull() ? QStringLiteral("") : personPK);
        if (st.step())
            return st.text(0);
        return std::nullopt;
    } catch (const DatabaseException &e) {
        reportError(e, location);
        return std::nullopt;
    }
}

// The message is for the user; the returned text is what the caller goes on
// with (an address or the clipboard), so it stays as it is.
QString notFound()
{
    platform().showMessage(QCoreApplication::translate("Window1", "Error. User Email Not Found"));
    return kUserEmailNotFound;
}

} // namespace

QString axiomBase()
{
    return QString::fromUtf8(config::kAxiomUrl);
}

QString portalsBase()
{
    return QString::fromUtf8(config::kPortalsUrl);
}

QString pathSegment(const QString &value)
{
    // Unreserved characters, the sub-delimiters, ":" and "@" may stand in a
    // segment as they are; everything else is encoded.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral("!$&'()*+,;=:@")));
}

QString recordUrl(const QString &shortCode, const QString &role, const QString &key)
{
    QString page = QStringLiteral("/#/detail/person/");
    if (role.compare(QLatin1String("course"), Qt::CaseInsensitive) == 0)
        page = QStringLiteral("/#/detail/course/");
    else if (role.compare(QLatin1String("class"), Qt::CaseInsensitive) == 0)
        page = QStringLiteral("/#/detail/class/");
    return axiomBase() + pathSegment(shortCode) + page + pathSegment(key);
}

QString iamRecordUrl(const QString &shortCode, const QString &personKey)
{
    return axiomBase() + pathSegment(shortCode) + QStringLiteral("/#/detail/person-account/") + pathSegment(personKey);
}

QString portalUrl(const QString &loginName, const QString &shortCode, const QString &suffix)
{
    return portalsBase() + pathSegment(loginName) + u'@' + pathSegment(shortCode) + u'/' + pathSegment(suffix);
}

QString impersonateUrl(const QString &loginName, const QString &shortCode)
{
    return axiomBase() + pathSegment(loginName) + u'@' + pathSegment(shortCode) + QStringLiteral("/#/homepage/main");
}

bool isSingleAddress(const QString &address)
{
    const qsizetype at = address.indexOf(u'@');
    if (at <= 0 || at == address.size() - 1 || address.indexOf(u'@', at + 1) >= 0)
        return false;
    for (const QChar c : address) {
        if (c.isSpace() || c.category() == QChar::Other_Control || QStringView(u",;?#&%").contains(c))
            return false;
    }
    return true;
}

QString mailtoUrl(const QString &address)
{
    if (!isSingleAddress(address))
        return QString();
    return QStringLiteral("mailto:") +
           QString::fromLatin1(QUrl::toPercentEncoding(address, QByteArrayLiteral("!$'*+=@")));
}

QString supportMailUrl()
{
    return QStringLiteral("mailto:") + QString::fromUtf8(config::kSupportEmail) +
           QStringLiteral("?subject=Support Request");
}

QUrl toUrl(const QString &address)
{
    return QUrl(address, QUrl::TolerantMode);
}

QString domainPrefKey(const QString &role)
{
    const QString lower = role.toLower();
    if (lower == QLatin1String("facstaff") || lower == QLatin1String("parents"))
        return QStringLiteral("append_domain_username_") + lower;
    return QStringLiteral("append_domain_username_students");
}

QString loginColumn(const QString &usernamePref)
{
    // The value ends up in the statement text, so it must be one of ours.
    return usernamePref.compare(kEmailColumn, Qt::CaseInsensitive) == 0 ? kEmailColumn : kUsernameColumn;
}

QString personColumnStatement(const QString &column)
{
    return QStringLiteral("SELECT ") + column + QStringLiteral(" FROM people WHERE person_pk = ?");
}

QString usernameFromPersonPK(Database &db, const QString &usernamePref, const QString &domain, const QString &personPK)
{
    const QString sql = personColumnStatement(loginColumn(usernamePref));
    const std::optional<QString> name = readFirst(db, sql, personPK, QStringLiteral("Window1.GetUsernameFromPersonPK"));
    // An empty or blank name logs in as nobody, domain or not: tested before
    // the domain goes on.
    if (!name || name->trimmed().isEmpty())
        return notFound();
    if (domain.isEmpty())
        return *name;
    return *name + u'@' + domain;
}

std::optional<QString> findEmail(Database &db, const QString &personPK)
{
    return readFirst(db, personColumnStatement(kEmailColumn), personPK, QStringLiteral("Window1.GetEmailFromPersonPK"));
}

QString emailFromPersonPK(Database &db, const QString &personPK)
{
    const std::optional<QString> email = findEmail(db, personPK);
    if (!email)
        return notFound();
    return *email;
}

} // namespace dw::links
