/*
 * Data-driven tests of Window1's record actions. They cover record, account, portal, impersonation
 * and mail addresses, the portal and copy menus, the key label, and the look-ups from a person key
 * to a log-in name or e-mail. The application starts once, on a temporary data root holding the
 * fixture's nine people. Before each row, init() puts back the preferences and clears what the
 * FakePlatform recorded. Each test then builds its own Window1, sets the selection through the
 * probe, runs one action, and compares the recorded messages, addresses, clipboard writes and
 * report lines.
 */
#include "ActionsFixture.h"
#include "actions/RecordActions.h"
#include "support/Window1Probe.h"

#include "app/App.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "ui/main/Window1.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using fixture::axiom;
using fixture::portals;

namespace {

// Both the message shown and the value returned when a person look-up finds no row or fails.
const QString kNotFound = QStringLiteral("Error. User Email Not Found");

// Flattens each report to kind|context|location, with |error appended when it carries an error, so
// whole report lists compare as QStringLists. A failed username look-up, for example, gives
// "DatabaseException|SELECT username FROM people WHERE person_pk =
// ?|Window1.GetUsernameFromPersonPK|error".
QStringList reportLines(const testutil::ReportSink &sink)
{
    QStringList lines;
    for (const testutil::Report &r : sink.reports)
        lines << r.kind + u'|' + r.context + u'|' + r.location + (r.hasError ? QStringLiteral("|error") : QString());
    return lines;
}

// Returns the entry whose text matches exactly, or null. It dereferences button->menu() without a
// check, so the button must already have a menu.
QAction *menuEntry(const QToolButton *button, const QString &text)
{
    for (QAction *a : button->menu()->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// A person was chosen once, so a cleared search still acts on its role.
void rememberEarlierSelection(Window1 &w)
{
    // Goes through fixture::select, so the text, key label, recents menu and enabled actions are
    // all set as a real choice would set them. Callers then overwrite or clear SelectedPK.
    fixture::select(w, QStringLiteral("earlier"), QStringLiteral("101"), QStringLiteral("facstaff"));
}

} // namespace

class TstActions : public QObject {
    Q_OBJECT
private:
    // The tests read fake_'s messages, urls, rawUrls, clipboard and clipboardWrites to see what an
    // action did.
    FakePlatform fake_;
    // root_ lives as long as the test object, so the database under it stays in place for the
    // whole run. QTemporaryDir removes the folder when it is destroyed.
    QTemporaryDir root_;

    // Undoes what a test may have changed: the short code, the username column preference, an
    // empty portal suffix list, and empty domains for all three role groups.
    void reset()
    {
        fake_.messages.clear();
        fake_.urls.clear();
        fake_.rawUrls.clear();
        // "previous" lets a test tell an action that wrote nothing from one that wrote an empty
        // string. "empty e-mail" expects "" with one write; "course e-mail" expects "previous"
        // with none.
        fake_.clipboard = QStringLiteral("previous");
        fake_.clipboardWrites = 0;
        App().SetPref(QStringLiteral("short_code"), QStringLiteral("acme"));
        App().SetPref(QStringLiteral("username"), QStringLiteral("username"));
        App().SetPref(QStringLiteral("portal_sufixes"), QString());
        fixture::setDomains({}, {}, {});
    }
    // Converts each recorded QUrl with toString(), so expected addresses must be written the way
    // toString() renders them.
    QStringList opened() const
    {
        QStringList out;
        for (const QUrl &u : fake_.rawUrls)
            out << u.toString();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        // The app is opened once for the class. A row a test inserts survives into later tests
        // unless it is removed, as hostileDirectoryValues does with its guard.
        fixture::startApp(root_);
    }
    // QtTest calls init() before every data row of every test function, not only once per
    // function.
    void init() { reset(); }

    // Every address action against the selection and the preferences.
    void openedAddress_data()
    {
        // A row gives the action, SelectedRole and SelectedPK, the portal suffix argument, the
        // username preference, and a domain for each of facstaff, parents and students. It then
        // gives the short code, whether a record was chosen first, the single expected address
        // (empty for none), and the expected messages and report lines.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("usernamePref");
        QTest::addColumn<QStringList>("domains"); // facstaff, parents, students
        QTest::addColumn<QString>("shortCode");
        QTest::addColumn<bool>("chosenBefore");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("reports");

        const QStringList noDomains{"", "", ""};
        const QStringList allDomains{"staff.org", "home.net", "school.org"};
        const QStringList none;
        const QString u = QStringLiteral("username");

        // Record pages by role.
        QTest::newRow("course page") << "record"
                                     << "course"
                                     << "1234"
                                     << "" << u << noDomains << "acme" << false << axiom() + "acme/#/detail/course/1234"
                                     << none << none;
        // The role is compared without regard to case, so "Course" still opens the course page.
        QTest::newRow("course in capitals")
            << "record"
            << "Course"
            << "1234"
            << "" << u << noDomains << "acme" << false << axiom() + "acme/#/detail/course/1234" << none << none;
        QTest::newRow("class page") << "record"
                                    << "class"
                                    << "77"
                                    << "" << u << noDomains << "acme" << false << axiom() + "acme/#/detail/class/77"
                                    << none << none;
        // Every person role opens the same person page, including grade names such as "Grade 9"
        // and "K".
        for (const char *role : {"facstaff", "parents", "students", "alumni", "Grade 9", "K"}) {
            QTest::addRow("person page, %s", role)
                << "record" << role << "405"
                << "" << u << noDomains << "acme" << false << axiom() + "acme/#/detail/person/405" << none << none;
        }
        // An empty short code is inserted as it stands, so "/#/detail" follows the base address
        // directly.
        QTest::newRow("empty short code kept")
            << "record"
            << "alumni"
            << "405"
            << "" << u << noDomains << "" << false << axiom() + "/#/detail/person/405" << none << none;
        // Nothing chosen is the user's state, not a program fault: the same
        // box as the other record actions, and no error report.
        QTest::newRow("record, no key") << "record"
                                        << "facstaff"
                                        << ""
                                        << "" << u << noDomains << "acme" << true << "" << QStringList{"No Match"}
                                        << none;

        // IAM page: the role is not looked at.
        QTest::newRow("iam person") << "iam"
                                    << "students"
                                    << "303"
                                    << "" << u << noDomains << "acme" << false
                                    << axiom() + "acme/#/detail/person-account/303" << none << none;
        QTest::newRow("iam course key") << "iam"
                                        << "course"
                                        << "1234"
                                        << "" << u << noDomains << "acme" << false
                                        << axiom() + "acme/#/detail/person-account/1234" << none << none;
        // With a record chosen earlier, an empty key shows "No Match" and opens nothing.
        QTest::newRow("iam, no key") << "iam"
                                     << "facstaff"
                                     << ""
                                     << "" << u << noDomains << "acme" << true << "" << QStringList{"No Match"} << none;

        // Portal log-in: login name, role's domain, short code, suffix.
        QTest::newRow("portal parent with domain") << "portal"
                                                   << "parents"
                                                   << "202"
                                                   << "parents" << u << allDomains << "acme" << false
                                                   << portals() + "pparent@home.net@acme/parents" << none << none;
        // The address is the log-in name, then "@" and the role's domain when one is set, then "@"
        // and the short code, "/" and the suffix. Here: pparent + @acme + / + parents.
        QTest::newRow("portal parent, no domain")
            << "portal"
            << "parents"
            << "202"
            << "parents" << u << noDomains << "acme" << false << portals() + "pparent@acme/parents" << none << none;
        QTest::newRow("portal facstaff") << "portal"
                                         << "facstaff"
                                         << "101"
                                         << "" << u << allDomains << "acme" << false
                                         << portals() + "jfac@staff.org@acme/" << none << none;
        // Grade 9, K and alumni all take the students' domain (school.org). Only facstaff and
        // parents have their own.
        QTest::newRow("portal grade uses students' domain")
            << "portal"
            << "Grade 9"
            << "303"
            << "student" << u << allDomains << "acme" << false << portals() + "sstudent@school.org@acme/student" << none
            << none;
        QTest::newRow("portal K uses students' domain")
            << "portal"
            << "K"
            << "304"
            << "" << u << allDomains << "acme" << false << portals() + "kkid@school.org@acme/" << none << none;
        QTest::newRow("portal alumni uses students' domain")
            << "portal"
            << "alumni"
            << "405"
            << "" << u << allDomains << "acme" << false << portals() + "aalum@school.org@acme/" << none << none;
        // A role in capitals still finds the parents' domain.
        QTest::newRow("portal role in capitals")
            << "portal"
            << "PARENTS"
            << "202"
            << "" << u << allDomains << "acme" << false << portals() + "pparent@home.net@acme/" << none << none;
        // With the email_1 preference the log-in name is the stored e-mail, and the role's domain
        // is still appended. The result has one more "@" than usual.
        QTest::newRow("portal email column, two at signs")
            << "portal"
            << "facstaff"
            << "101"
            << ""
            << "email_1" << allDomains << "acme" << false << portals() + "jfac@school.org@staff.org@acme/" << none
            << none;
        QTest::newRow("portal email column, no domain")
            << "portal"
            << "facstaff"
            << "101"
            << ""
            << "email_1" << noDomains << "acme" << false << portals() + "jfac@school.org@acme/" << none << none;
        // Any username preference other than username or email_1 reads the username column. That
        // holds for first_name and for a statement fragment alike, so the preference never becomes
        // statement text.
        QTest::newRow("portal unknown column reads username")
            << "portal"
            << "facstaff"
            << "101"
            << ""
            << "first_name" << noDomains << "acme" << false << portals() + "jfac@acme/" << none << none;
        QTest::newRow("portal injected column reads username")
            << "portal"
            << "facstaff"
            << "101"
            << ""
            << "email_1 FROM people; DROP TABLE people; --" << noDomains << "acme" << false << portals() + "jfac@acme/"
            << none << none;
        // An empty or blank log-in name is no name: with or without a domain
        // appended, the address would open nobody's page.
        QTest::newRow("portal empty name opens nothing")
            << "portal"
            << "facstaff"
            << "506"
            << "" << u << allDomains << "acme" << false << "" << QStringList{kNotFound} << none;
        // Person 506 has an empty username and e-mail, and 607 has blank ones. Each gives the
        // not-found message and opens nothing, whatever the suffix or domains.
        QTest::newRow("portal empty name, no domain, opens nothing")
            << "portal"
            << "facstaff"
            << "506"
            << "parent" << u << noDomains << "acme" << false << "" << QStringList{kNotFound} << none;
        QTest::newRow("portal blank name opens nothing")
            << "portal"
            << "parents"
            << "607"
            << "" << u << allDomains << "acme" << false << "" << QStringList{kNotFound} << none;
        QTest::newRow("portal empty email column opens nothing")
            << "portal"
            << "facstaff"
            << "506"
            << ""
            << "email_1" << noDomains << "acme" << false << "" << QStringList{kNotFound} << none;
        // No log-in name, nothing to open: the message says why.
        QTest::newRow("portal unknown person opens nothing")
            << "portal"
            << "facstaff"
            << "999"
            << "lower" << u << noDomains << "acme" << false << "" << QStringList{kNotFound} << none;
        // A key with no row shows the not-found message once, whether or not a domain is set.
        QTest::newRow("portal unknown person with a domain opens nothing")
            << "portal"
            << "parents"
            << "999"
            << "" << u << allDomains << "acme" << false << "" << QStringList{kNotFound} << none;
        QTest::newRow("portal, no key") << "portal"
                                        << "facstaff"
                                        << ""
                                        << "x" << u << noDomains << "acme" << true << "" << QStringList{"No Match"}
                                        << none;

        // Keys and domains are data, never statement text.
        QTest::newRow("apostrophe key finds its row")
            << "portal"
            << "facstaff"
            << "7'7"
            << "" << u << noDomains << "acme" << false << portals() + "obrien@acme/" << none << none;
        // A key that would widen a spliced WHERE clause matches no person_pk, because it is bound
        // as a value. The impersonate row after it checks the same thing.
        QTest::newRow("or-true key finds nothing")
            << "portal"
            << "facstaff"
            << "' OR 1=1 --"
            << "" << u << noDomains << "acme" << false << "" << QStringList{kNotFound} << none;
        QTest::newRow("quoted or-true key finds nothing")
            << "impersonate"
            << "facstaff"
            << "101' OR '1'='1"
            << "" << u << noDomains << "acme" << false << "" << QStringList{kNotFound} << none;
        // A domain containing an apostrophe is appended character for character.
        QTest::newRow("apostrophe domain appended as typed")
            << "portal"
            << "parents"
            << "202"
            << "" << u << QStringList{"", "o'hara.edu", ""} << "acme" << false << portals() + "pparent@o'hara.edu@acme/"
            << none << none;

        // Impersonation.
        QTest::newRow("impersonate facstaff") << "impersonate"
                                              << "facstaff"
                                              << "101"
                                              << "" << u << allDomains << "acme" << false
                                              << axiom() + "jfac@staff.org@acme/#/homepage/main" << none << none;
        // Impersonation builds the log-in name, the domain if set, and "@" with the short code on
        // the axiom base, followed by /#/homepage/main. Grade 9 with no domains gives
        // sstudent@acme/#/homepage/main.
        QTest::newRow("impersonate student by grade")
            << "impersonate"
            << "Grade 9"
            << "303"
            << "" << u << noDomains << "acme" << false << axiom() + "sstudent@acme/#/homepage/main" << none << none;
        // Empty and blank names open nothing here, just as they do for the portal.
        QTest::newRow("impersonate empty name opens nothing")
            << "impersonate"
            << "facstaff"
            << "506"
            << "" << u << noDomains << "acme" << false << "" << QStringList{kNotFound} << none;
        QTest::newRow("impersonate blank name with a domain opens nothing")
            << "impersonate"
            << "parents"
            << "607"
            << "" << u << allDomains << "acme" << false << "" << QStringList{kNotFound} << none;
        QTest::newRow("impersonate unknown person opens nothing")
            << "impersonate"
            << "parents"
            << "999"
            << "" << u << noDomains << "acme" << false << "" << QStringList{kNotFound} << none;
        QTest::newRow("impersonate, no key")
            << "impersonate"
            << "facstaff"
            << ""
            << "" << u << noDomains << "acme" << true << "" << QStringList{"No Match"} << none;

        // E-mail: persons only, address unescaped.
        QTest::newRow("email student") << "email"
                                       << "Grade 9"
                                       << "303"
                                       << "" << u << allDomains << "acme" << false << "mailto:sstudent@school.org"
                                       << none << none;
        // The mail address is email_1 as stored. Domain preferences play no part, as the student
        // row with all domains set shows.
        QTest::newRow("email parent") << "email"
                                      << "parents"
                                      << "202"
                                      << "" << u << noDomains << "acme" << false << "mailto:pparent@home.net" << none
                                      << none;
        // No address is no e-mail; a failed look-up says so once and opens nothing.
        QTest::newRow("email empty address")
            << "email"
            << "facstaff"
            << "506"
            << "" << u << noDomains << "acme" << false << "" << QStringList{"No email for this record type"} << none;
        QTest::newRow("email unknown person")
            << "email"
            << "alumni"
            << "999"
            << "" << u << noDomains << "acme" << false << "" << QStringList{kNotFound} << none;
        // After a cleared search the empty key is looked up and not found. With nothing ever
        // chosen, as in the next row, the action shows and opens nothing at all.
        QTest::newRow("email after cleared search")
            << "email"
            << "facstaff"
            << ""
            << "" << u << noDomains << "acme" << true << "" << QStringList{kNotFound} << none;
        QTest::newRow("email before any selection") << "email"
                                                    << "facstaff"
                                                    << ""
                                                    << "" << u << noDomains << "acme" << false << "" << none << none;
        // ActionEmail on a course or class opens nothing and shows no message. The copy menu's
        // E-Mail entry, by contrast, says "No email for this record type".
        QTest::newRow("email course") << "email"
                                      << "course"
                                      << "1234"
                                      << "" << u << noDomains << "acme" << true << "" << none << none;
        QTest::newRow("email class") << "email"
                                     << "class"
                                     << "77"
                                     << "" << u << noDomains << "acme" << true << "" << none << none;
    }
    void openedAddress()
    {
        QFETCH(QString, action);
        QFETCH(QString, role);
        QFETCH(QString, key);
        QFETCH(QString, suffix);
        QFETCH(QString, usernamePref);
        QFETCH(QStringList, domains);
        QFETCH(QString, shortCode);
        QFETCH(bool, chosenBefore);
        QFETCH(QString, url);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, reports);

        // A fresh window for each row. The earlier selection comes first because select() also
        // fills SelectedPK and SelectedRole, which the lines below then overwrite.
        Window1 w;
        if (chosenBefore)
            rememberEarlierSelection(w);
        fixture::setDomains(domains[0], domains[1], domains[2]);
        App().SetPref(QStringLiteral("username"), usernamePref);
        App().SetPref(QStringLiteral("short_code"), shortCode);
        probe(w).SelectedPK = key;
        probe(w).SelectedRole = role;
        // Drops messages left by construction or by the earlier selection, so only the action's
        // own messages are compared.
        fake_.messages.clear();

        testutil::ReportSink sink;
        // Any action name other than the four listed here runs ActionEmail.
        if (action == QLatin1String("record"))
            w.recordActions().ActionPersonRecord();
        else if (action == QLatin1String("iam"))
            w.recordActions().ActionAIMRecord();
        else if (action == QLatin1String("portal"))
            w.recordActions().ActionPortal(suffix);
        else if (action == QLatin1String("impersonate"))
            w.recordActions().ActionImpersonate();
        else
            w.recordActions().ActionEmail();

        // A row expects at most one opened address.
        QCOMPARE(opened(), url.isEmpty() ? QStringList() : QStringList{url});
        QCOMPARE(fake_.messages, messages);
        QCOMPARE(reportLines(sink), reports);
        // None of the address actions writes the clipboard.
        QCOMPARE(fake_.clipboardWrites, 0);
    }

    // The look-ups bind the key and report failures with the statement only.
    void lookupFailureReportsStatement_data()
    {
        QTest::addColumn<QString>("lookup");
        QTest::addColumn<QString>("usernamePref");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("location");
        QTest::newRow("username") << "username"
                                  << "username"
                                  << "SELECT username FROM people WHERE person_pk = ?"
                                  << "Window1.GetUsernameFromPersonPK";
        QTest::newRow("username by email column") << "username"
                                                  << "email_1"
                                                  << "SELECT email_1 FROM people WHERE person_pk = ?"
                                                  << "Window1.GetUsernameFromPersonPK";
        QTest::newRow("email") << "email"
                               << "username"
                               << "SELECT email_1 FROM people WHERE person_pk = ?"
                               << "Window1.GetEmailFromPersonPK";
    }
    void lookupFailureReportsStatement()
    {
        QFETCH(QString, lookup);
        QFETCH(QString, usernamePref);
        QFETCH(QString, statement);
        QFETCH(QString, location);
        Window1 w;
        probe(w).SelectedRole = QStringLiteral("parents");
        App().SetPref(QStringLiteral("username"), usernamePref);
        fixture::setDomains({}, QStringLiteral("home.net"), {});
        // Renaming the table makes the look-up's query fail. It is renamed back before any
        // QCOMPARE, so a failed comparison cannot leave later tests without the people table.
        App().DB.execute(QStringLiteral("ALTER TABLE people RENAME TO people_away"));

        testutil::ReportSink sink;
        // The key holds a quote and a comment marker. The expected report shows the statement with
        // its "?" intact, which shows the key was bound rather than spliced into the text.
        const QString key = QStringLiteral("202' --");
        const QString result = lookup == QLatin1String("email") ? w.recordActions().GetEmailFromPersonPK(key)
                                                                : w.recordActions().GetUsernameFromPersonPK(key);
        App().DB.execute(QStringLiteral("ALTER TABLE people_away RENAME TO people"));

        // The not-found text comes back bare: no domain is appended to it.
        QCOMPARE(result, kNotFound);
        QCOMPARE(fake_.messages, QStringList{kNotFound});
        // Exactly one report is expected: kind DatabaseException, the statement as context, the
        // method as location, and an error attached.
        QCOMPARE(reportLines(sink), QStringList{"DatabaseException|" + statement + u'|' + location + "|error"});
        QCOMPARE(sink.reports.first().errorClass, QStringLiteral("DatabaseException"));
    }

    // Injection attempts through the key leave the table as it was.
    void lookupLeavesTableIntact()
    {
        Window1 w;
        probe(w).SelectedRole = QStringLiteral("facstaff");
        // The preference is itself a statement fragment. It falls back to the username column, so
        // the look-up of 808 below still returns "second".
        App().SetPref(QStringLiteral("username"), QStringLiteral("username FROM people; DELETE FROM people; --"));
        QCOMPARE(w.recordActions().GetUsernameFromPersonPK(QStringLiteral("1'; DELETE FROM people; --")), kNotFound);
        QCOMPARE(w.recordActions().GetEmailFromPersonPK(QStringLiteral("' OR ''='")), kNotFound);
        QCOMPARE(w.recordActions().GetUsernameFromPersonPK(QStringLiteral("808")), QStringLiteral("second"));
        dw::Statement st = App().DB.prepare(QStringLiteral("SELECT count(*) FROM people"));
        QVERIFY(st.step());
        // The count must still match the fixture's nine rows, so none of the DELETE texts ran.
        QCOMPARE(st.text(0).toInt(), int(fixture::people().size()));
    }

    // Each button runs its own action for the selected person.
    void buttonsRunTheirActions_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("url");
        QTest::newRow("record") << "BevelButtonRecord" << axiom() + "acme/#/detail/person/202";
        QTest::newRow("iam") << "BevelButtonIAM" << axiom() + "acme/#/detail/person-account/202";
        // A plain press of a button that has a menu still opens the address, with no suffix after
        // the "/".
        QTest::newRow("portal, plain press") << "BevelButtonPortal" << portals() + "pparent@home.net@acme/";
        QTest::newRow("email") << "BevelButtonEmail"
                               << "mailto:pparent@home.net";
        QTest::newRow("impersonate") << "BevelButtonImpersonate" << axiom() + "pparent@home.net@acme/#/homepage/main";
    }
    void buttonsRunTheirActions()
    {
        QFETCH(QString, button);
        QFETCH(QString, url);
        // The suffix list is set and the menu built, so the portal button is tested with a
        // drop-down attached.
        App().SetPref(QStringLiteral("portal_sufixes"), QStringLiteral("parents,students"));
        fixture::setDomains({}, QStringLiteral("home.net"), {});
        Window1 w;
        w.recordActions().BuildPortalMenu();
        fixture::select(w, QStringLiteral("P Parent"), QStringLiteral("202"), QStringLiteral("parents"));
        const QHash<QString, QToolButton *> byName{{"BevelButtonRecord", probe(w).BevelButtonRecord},
                                                   {"BevelButtonIAM", probe(w).BevelButtonIAM},
                                                   {"BevelButtonPortal", probe(w).BevelButtonPortal},
                                                   {"BevelButtonEmail", probe(w).BevelButtonEmail},
                                                   {"BevelButtonImpersonate", probe(w).BevelButtonImpersonate}};
        QToolButton *b = byName.value(button);
        QVERIFY(b);
        // Enabled directly, so the click does not depend on which buttons EnableActions turned on
        // for this role.
        b->setEnabled(true);
        b->click();
        QCOMPARE(opened(), QStringList{url});
        QVERIFY(fake_.messages.isEmpty());
    }

    // The portal menu follows the stored list; entries log in with their suffix.
    void portalMenu_data()
    {
        QTest::addColumn<QString>("sufixes");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("menuTexts");
        QTest::newRow("empty: no menu") << "" << QStringList{} << QStringList{};
        QTest::newRow("one") << "parents" << QStringList{"parents"} << QStringList{"parents"};
        QTest::newRow("two in stored order")
            << "students,parents" << QStringList{"students", "parents"} << QStringList{"students", "parents"};
        // The list is split on commas only. Surrounding spaces and the empty piece remain entries.
        // The "&" is doubled in the entry's text so the menu shows it instead of treating it as a
        // mnemonic mark.
        QTest::newRow("pieces as stored")
            << " a,b ,,R&D" << QStringList{" a", "b ", "", "R&D"} << QStringList{" a", "b ", "", "R&&D"};
    }
    void portalMenu()
    {
        QFETCH(QString, sufixes);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, menuTexts);
        Window1 w;
        // Building from a three-entry list first and then from the row's list checks that a
        // rebuild replaces the old entries rather than adding to them.
        App().SetPref(QStringLiteral("portal_sufixes"), QStringLiteral("old,list,here"));
        w.recordActions().BuildPortalMenu();
        App().SetPref(QStringLiteral("portal_sufixes"), sufixes);
        w.recordActions().BuildPortalMenu();

        QCOMPARE(probe(w).BevelButtonPortal->menu() != nullptr, !entries.isEmpty());
        QCOMPARE(fixture::menuTexts(probe(w).BevelButtonPortal), menuTexts);
        // The popup mode stays MenuButtonPopup even when the list is empty and the menu is gone.
        QCOMPARE(probe(w).BevelButtonPortal->popupMode(), QToolButton::MenuButtonPopup);
        if (entries.isEmpty())
            return;

        fixture::select(w, QStringLiteral("J Fac"), QStringLiteral("101"), QStringLiteral("facstaff"));
        QStringList expected;
        for (int i = 0; i < entries.size(); ++i) {
            // Entry i opens jfac@acme/ followed by its own piece as stored. The empty piece
            // therefore opens plain jfac@acme/.
            probe(w).BevelButtonPortal->menu()->actions().at(i)->trigger();
            expected << portals() + "jfac@acme/" + entries.at(i);
        }
        QCOMPARE(opened(), expected);
    }

    // The copy menu's entries and what each puts on the clipboard.
    void copyMenu_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("clipboard");
        // writes counts clipboard writes. A value of 0 means the clipboard still holds the
        // "previous" set by reset().
        QTest::addColumn<int>("writes");
        QTest::addColumn<QStringList>("messages");
        const QStringList none;
        QTest::newRow("class key") << "Record PK"
                                   << "class"
                                   << "77"
                                   << "77" << 1 << none;
        QTest::newRow("class address") << "Record URL"
                                       << "class"
                                       << "77" << axiom() + "acme/#/detail/class/77" << 1 << none;
        QTest::newRow("course address") << "Record URL"
                                        << "course"
                                        << "1234" << axiom() + "acme/#/detail/course/1234" << 1 << none;
        QTest::newRow("person address") << "Record URL"
                                        << "Grade 9"
                                        << "303" << axiom() + "acme/#/detail/person/303" << 1 << none;
        // Nothing chosen is the user's state, as for Ctrl+1: no report, and
        // the clipboard keeps what it holds.
        QTest::newRow("address with nothing chosen") << "Record URL"
                                                     << "facstaff"
                                                     << ""
                                                     << "previous" << 0 << QStringList{"No Match"};
        QTest::newRow("student e-mail") << "E-Mail"
                                        << "Grade 9"
                                        << "303"
                                        << "sstudent@school.org" << 1 << none;
        // An empty stored e-mail is still copied: one write of the empty string, and no message.
        QTest::newRow("empty e-mail") << "E-Mail"
                                      << "facstaff"
                                      << "506"
                                      << "" << 1 << none;
        // For an unknown person, the not-found text is what lands on the clipboard, and it is also
        // shown once.
        QTest::newRow("unknown person e-mail") << "E-Mail"
                                               << "alumni"
                                               << "999" << kNotFound << 1 << QStringList{kNotFound};
        // Courses and classes have no e-mail. Nothing is copied, and the message says so.
        QTest::newRow("course e-mail") << "E-Mail"
                                       << "course"
                                       << "1234"
                                       << "previous" << 0 << QStringList{"No email for this record type"};
        QTest::newRow("class e-mail") << "E-Mail"
                                      << "class"
                                      << "77"
                                      << "previous" << 0 << QStringList{"No email for this record type"};
    }
    void copyMenu()
    {
        QFETCH(QString, entry);
        QFETCH(QString, role);
        QFETCH(QString, key);
        QFETCH(QString, clipboard);
        QFETCH(int, writes);
        QFETCH(QStringList, messages);
        Window1 w;
        // The menu has exactly these three entries in this order, and it opens on any press.
        QCOMPARE(fixture::menuTexts(probe(w).BevelButtonCopy), (QStringList{"Record PK", "Record URL", "E-Mail"}));
        QCOMPARE(probe(w).BevelButtonCopy->popupMode(), QToolButton::InstantPopup);
        if (key.isEmpty()) {
            // A record chosen before, then the search cleared.
            rememberEarlierSelection(w);
            probe(w).SelectedPK.clear();
        } else {
            fixture::select(w, QStringLiteral("row"), key, role);
        }
        fake_.messages.clear();

        testutil::ReportSink sink;
        menuEntry(probe(w).BevelButtonCopy, entry)->trigger();
        QCOMPARE(fake_.clipboard, clipboard);
        QCOMPARE(fake_.clipboardWrites, writes);
        QCOMPARE(fake_.messages, messages);
        QCOMPARE(reportLines(sink), QStringList());
        QVERIFY(fake_.rawUrls.isEmpty());
        // A menu choice gives no note.
        QVERIFY(probe(w).CopiedLabel1->isHidden());
    }

    // A directory value cannot steer the mail program or the browser: an
    // e-mail that is not one plain address counts as none, and a key stays
    // inside its own part of the record's address.
    void hostileDirectoryValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("record");
        // A non-empty expected mail address means the e-mail was accepted as one plain address.
        QTest::addColumn<QString>("mail"); // empty: "No email for this record type", nothing opened
        QTest::newRow("second recipient") << "910"
                                          << "a@x.org,evil@y.org" << axiom() + "acme/#/detail/person/910"
                                          << "";
        QTest::newRow("copy, body and attachment")
            << "911"
            << "a@x.org?bcc=evil@y.org&body=hi&attach=/etc/passwd" << axiom() + "acme/#/detail/person/911"
            << "";
        QTest::newRow("header through a line break")
            << "912"
            << "a@x.org\r\nBcc: evil@y.org" << axiom() + "acme/#/detail/person/912"
            << "";
        // The key is percent-encoded ("/" as %2F, "?" as %3F, "#" as %23) so it stays inside the
        // detail part of the address. The "=" is left as it is.
        QTest::newRow("key climbing out of its page")
            << "../../admin?x=1#top"
            << "ok@x.org" << axiom() + "acme/#/detail/person/..%2F..%2Fadmin%3Fx=1%23top"
            << "mailto:ok@x.org";
    }
    void hostileDirectoryValues()
    {
        QFETCH(QString, key);
        QFETCH(QString, email);
        QFETCH(QString, record);
        QFETCH(QString, mail);
        App().DB.execute(QStringLiteral("INSERT INTO people (person_pk, username, email_1, role) VALUES (?, ?, ?, ?)"),
                         {key, QStringLiteral("hostile"), email, QStringLiteral("facstaff")});
        // The guard deletes the inserted row even when a QCOMPARE returns early, so the row count
        // checked elsewhere is left as it was.
        auto cleanup =
            qScopeGuard([&key] { App().DB.execute(QStringLiteral("DELETE FROM people WHERE person_pk = ?"), {key}); });
        Window1 w;
        fixture::select(w, QStringLiteral("hostile"), key, QStringLiteral("facstaff"));
        fake_.messages.clear();

        w.recordActions().ActionPersonRecord();
        w.recordActions().ActionEmail();
        // Here urls is compared rather than rawUrls, in the encoded form the record address should
        // have.
        QCOMPARE(fake_.urls, mail.isEmpty() ? QStringList{record} : (QStringList{record, mail}));
        QCOMPARE(fake_.messages, mail.isEmpty() ? QStringList{"No email for this record type"} : QStringList());
        // Copying the address gives the same encoded text.
        menuEntry(probe(w).BevelButtonCopy, QStringLiteral("Record URL"))->trigger();
        // The copied record address is the same encoded text that was opened.
        QCOMPARE(fake_.clipboard, record);
    }

    // Keys are shown as they are: markup in one is text, never an image or
    // formatting (an image read from /dev/zero would end the program).
    void keyLabelShowsPlainText_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("image") << "<img src=\"/dev/zero\">";
        QTest::newRow("bold") << "<b>x</b>";
    }
    void keyLabelShowsPlainText()
    {
        QFETCH(QString, key);
        Window1 w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        fixture::select(w, key, key, QStringLiteral("facstaff"));
        w.ShowSelectedPK();
        QCOMPARE(probe(w).SelectedPKLabel->text(), QStringLiteral("Record ID: ") + key);
        // The label's format is fixed to plain text, so markup in a key is never rendered.
        QCOMPARE(probe(w).SelectedPKLabel->textFormat(), Qt::PlainText);
        // Laid out and painted as text: wide enough for every character.
        const QImage shot = w.grab().toImage();
        QVERIFY(!shot.isNull());
        QVERIFY(probe(w).SelectedPKLabel->sizeHint().width() >=
                probe(w).SelectedPKLabel->fontMetrics().horizontalAdvance(probe(w).SelectedPKLabel->text()));
        // A click near the label's top-left corner copies the key text exactly as it is.
        QTest::mouseClick(probe(w).SelectedPKLabel, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(fake_.clipboard, key);
        // The click started Timer1, and it is stopped before the test ends.
        probe(w).Timer1->stop();
    }

    // Clicking the key label copies the key alone and shows the note.
    void keyLabelClick_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("copies");
        QTest::newRow("selected record") << "Record ID: 42"
                                         << "42" << true;
        QTest::newRow("apostrophe key") << "Record ID: 7'7"
                                        << "7'7" << true;
        // A click copies only when the label shows text. An empty label with a stale key of 42
        // copies nothing and changes nothing.
        QTest::newRow("no selection") << ""
                                      << "" << false;
        QTest::newRow("cleared label, stale key") << ""
                                                  << "42" << false;
    }
    void keyLabelClick()
    {
        QFETCH(QString, label);
        QFETCH(QString, key);
        QFETCH(bool, copies);
        Window1 w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(probe(w).SelectedPKLabel->text().isEmpty());
        probe(w).SelectedPKLabel->setText(label);
        probe(w).SelectedPK = key;
        probe(w).SelectedPKLabel->show();
        // Starts from a known state: key label shown, copied note hidden, timer stopped.
        probe(w).CopiedLabel1->hide();
        probe(w).Timer1->stop();

        QTest::mouseClick(probe(w).SelectedPKLabel, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(fake_.clipboardWrites, copies ? 1 : 0);
        QCOMPARE(fake_.clipboard, copies ? key : QStringLiteral("previous"));
        // On a copy the key label hides, CopiedLabel1 appears, and Timer1 runs as a repeating
        // timer. Without a copy none of these change.
        QCOMPARE(probe(w).SelectedPKLabel->isHidden(), copies);
        QCOMPARE(probe(w).CopiedLabel1->isHidden(), !copies);
        QCOMPARE(probe(w).Timer1->isActive(), copies);
        if (copies)
            QVERIFY(!probe(w).Timer1->isSingleShot());
        probe(w).Timer1->stop();
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    // openOnStart is turned off. initTestCase opens the app through fixture::startApp once the
    // data root points at the temporary folder.
    options.openOnStart = false;
    // The elaborated "class App" is needed because the function App(), used throughout, hides the
    // class name in this scope.
    class App app(argc, argv, options);
    // The App object must exist before qExec runs the tests, since every test reaches it through
    // App().
    TstActions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_actions.moc"
