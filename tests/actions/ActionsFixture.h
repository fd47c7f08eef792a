#pragma once

// Shared set-up for the record-action tests: an application with a fresh
// database and a small directory of people.

#include "BuildConfig.h"
#include "app/App.h"
#include "search/SearchEngine.h"
#include "store/Database.h"
#include "support/Window1Probe.h"
#include "ui/main/Window1.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace fixture {

inline QString axiom()
{
    return QString::fromUtf8(dw::config::kAxiomUrl);
}

inline QString portals()
{
    return QString::fromUtf8(dw::config::kPortalsUrl);
}

// person_pk, username, email_1, role, current_grade
inline const QList<QStringList> &people()
{
    static const QList<QStringList> rows{
        {"101", "jfac", "jfac@school.org", "facstaff", ""},
        {"202", "pparent", "pparent@home.net", "parents", ""},
        {"303", "sstudent", "sstudent@school.org", "students", "Grade 9"},
        {"304", "kkid", "kkid@school.org", "students", "K"},
        {"405", "aalum", "aalum@old.net", "alumni", ""},
        {"506", "", "", "facstaff", ""},
        {"607", "  ", " ", "parents", ""},
        {"7'7", "obrien", "obrien@school.org", "facstaff", ""},
        {"808", "second", "second@school.org", "facstaff", ""},
    };
    return rows;
}


// Opens a new database under `root` and fills the people table.
inline void startApp(const QTemporaryDir &root)
{
    App().setDataRoot(root.path());
    App().Open();
    App().mainWindow().hide();
    for (QWidget *w : QApplication::topLevelWidgets())
        w->hide();
    for (const QStringList &p : people()) {
        App().DB.execute(QStringLiteral("INSERT INTO people (person_pk, username, email_1, role, current_grade, "
                                        "first_name, last_name, display_string) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                         {p[0], p[1], p[2], p[3], p[4], p[1], p[1], p[1]});
    }
    App().SetPref(QStringLiteral("short_code"), QStringLiteral("acme"));
    // No update check when a window opens, and no report window taking the
    // focus; reports are read through a ReportSink.
    App().SetPref(QStringLiteral("update_notifications"), QStringLiteral("False"));
    App().SetPref(QStringLiteral("error_reporting"), QStringLiteral("False"));
}

inline void setDomains(const QString &facstaff, const QString &parents, const QString &students)
{
    App().SetPref(QStringLiteral("append_domain_username_facstaff"), facstaff);
    App().SetPref(QStringLiteral("append_domain_username_parents"), parents);
    App().SetPref(QStringLiteral("append_domain_username_students"), students);
}

// What choosing a result row does to the window, without the list.
inline void select(Window1 &w, const QString &text, const QString &key, const QString &role)
{
    probe(w).SearchComboBoxTextChangedByCode = true;
    probe(w).SearchComboBox->setText(text);
    probe(w).SearchComboBoxTextChangedByCode = false;
    probe(w).SelectedPK = key;
    probe(w).SelectedPKLabel->setText(QStringLiteral("Record ID: ") + key);
    probe(w).SelectedRole = role;
    w.AddSelectedToRecentsMenu();
    w.EnableActions();
}

[[nodiscard]] inline bool activate(QWidget &w)
{
    w.show();
    w.raise();
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    return QTest::qWaitForWindowActive(&w);
}

// Closes the window and lets it be deleted now, so the next request for
// it makes a new one.
// The entry texts of a button's drop-down menu, top to bottom.
inline QStringList menuTexts(const QToolButton *button)
{
    QStringList texts;
    if (button->menu()) {
        for (const QAction *a : button->menu()->actions())
            texts << a->text();
    }
    return texts;
}

inline void closeNow(QWidget *w)
{
    if (!w)
        return;
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace fixture
