#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace dw {

class Database;

// Addresses and look-ups behind the record actions. Plain functions of the
// preference values and the selection, so they run without a window.
namespace links {

// Shown and returned in place of a login name or e-mail that cannot be read.
inline const QString kUserEmailNotFound = QStringLiteral("Error. User Email Not Found");

QString axiomBase();
QString portalsBase();

// A value from the directory or the preferences as one segment of an
// address: whatever could end the segment or change the address ("/", "?",
// "#", "%", backslash, blanks, control characters, other non-ASCII text) is
// percent-encoded, so "../" or "#" cannot move the address elsewhere on the
// host. "@" and the other characters a segment may hold stay as they are.
QString pathSegment(const QString &value);

// The Axiom page of the record: "course" and "class" (any letter case) pick
// their own page, every other role is a person. Short code, key, login name
// and suffix each go in as one encoded segment.
QString recordUrl(const QString &shortCode, const QString &role, const QString &key);
QString iamRecordUrl(const QString &shortCode, const QString &personKey);
QString portalUrl(const QString &loginName, const QString &shortCode, const QString &suffix);
QString impersonateUrl(const QString &loginName, const QString &shortCode);

// Whether a directory value is one plain e-mail address: exactly one "@"
// with text on both sides, and none of "," ";" "?" "#" "&" "%", blanks or
// control characters, any of which could add recipients, headers or a body.
bool isSingleAddress(const QString &address);
// "mailto:" and the address, percent-encoded; empty text when the value is
// not a single address.
QString mailtoUrl(const QString &address);
QString supportMailUrl();

// The address as built: its parts are already encoded, and the "#" of
// Axiom's pages starts the fragment.
QUrl toUrl(const QString &address);

// Preference holding the domain for a role's login names: faculty/staff and
// parents have their own, everyone else (students, grades, alumni) shares
// the students' one.
QString domainPrefKey(const QString &role);

// The `people` column a login name is read from. Only the two columns the
// preferences offer are accepted; anything else reads "username".
QString loginColumn(const QString &usernamePref);

// The statement that reads `column` of one person; the key is bound.
QString personColumnStatement(const QString &column);

// Login name of a person with the domain appended when one is set. On no
// row, an empty or blank name, or a database error: the not-found message,
// and kUserEmailNotFound.
QString usernameFromPersonPK(Database &db, const QString &usernamePref, const QString &domain, const QString &personPK);

// `email_1` of a person; on no row or a database error, as above.
QString emailFromPersonPK(Database &db, const QString &personPK);
// The same without the message: nothing on no row or a database error
// (which is reported).
std::optional<QString> findEmail(Database &db, const QString &personPK);

} // namespace links
} // namespace dw
