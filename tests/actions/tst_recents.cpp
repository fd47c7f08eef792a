/*
 * Checks the recents button of the main window: each record selected through the fixture is
 * appended to a list of texts and to the button's menu. Triggering one of the menu's actions later
 * puts that record's text, key and role back into the window and reruns its enabling. The app is
 * started once over a temporary data root in initTestCase. Each case then builds its own Window1
 * and reads its private widgets and fields through probe(). Messages sent through the fake
 * platform are collected in fake_ and must stay empty while a record is restored.
 */
#include "ActionsFixture.h"
#include "support/Window1Probe.h"

#include "app/App.h"
#include "support/FakePlatform.h"
#include "ui/main/MenuRegistry.h"
#include "ui/main/Window1.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

class TstRecents : public QObject {
    Q_OBJECT
private:
    // Its messages list is cleared just before a menu action is triggered and must still be empty
    // afterwards.
    FakePlatform fake_;
    // Data root for the app for the whole run; it must outlive every case, so it is a member and
    // is checked once in initTestCase.
    QTemporaryDir root_;

private Q_SLOTS:
    void initTestCase()
    {
        // Without a valid temporary folder the app has no data root, so the whole test stops here.
        QVERIFY(root_.isValid());
        fixture::startApp(root_);
    }

    void startsDisabledWithoutMenu()
    {
        // A new window has had no selection, so the button is disabled, has no menu attached and
        // the recents list is empty.
        Window1 w;
        QVERIFY(!probe(w).RecentsBevelButton1->isEnabled());
        QVERIFY(!probe(w).RecentsBevelButton1->menu());
        QVERIFY(probe(w).recentItemsText.isEmpty());
    }

    // Selections in order, then one entry chosen after the search text moved on.
    void chooseRestoresRecord_data()
    {
        // Each entry is split on '|' into the text, key and role handed to fixture::select, so a
        // text must not contain '|'.
        QTest::addColumn<QStringList>("selections"); // text|key|role, oldest first
        QTest::addColumn<int>("chosen");
        // Expected menu captions; they differ from the texts only where an ampersand is doubled,
        // so that Qt shows it instead of taking it as a shortcut marker.
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("role");
        // Expected caption of the ActionPersonRecord menu action, which follows the role: course
        // and class give their own captions, any other role gives the person caption.
        QTest::addColumn<QString>("caption");

        const QStringList abc{"Ann Able|101|facstaff", "Biology 1|1234|course", "Cal Cole|303|Grade 9"};
        const QStringList names{"Ann Able", "Biology 1", "Cal Cole"};
        QTest::newRow("A, B, C: choose A") << abc << 0 << names << "101"
                                           << "facstaff"
                                           << "Go to Person Record";
        QTest::newRow("A, B, C: choose B") << abc << 1 << names << "1234"
                                           << "course"
                                           << "Go to Course Record";
        QTest::newRow("A, B, C: choose C") << abc << 2 << names << "303"
                                           << "Grade 9"
                                           << "Go to Person Record";

        const QStringList twice{"Ann Able|101|facstaff", "Ann Able|101|facstaff"};
        QTest::newRow("same record twice: first") << twice << 0 << QStringList{"Ann Able", "Ann Able"} << "101"
                                                  << "facstaff"
                                                  << "Go to Person Record";
        QTest::newRow("same record twice: second") << twice << 1 << QStringList{"Ann Able", "Ann Able"} << "101"
                                                   << "facstaff"
                                                   << "Go to Person Record";

        // Equal texts share one record: the one added last.
        const QStringList equal{"Smith|101|facstaff", "Other|77|class", "Smith|202|parents"};
        const QStringList equalMenu{"Smith", "Other", "Smith"};
        // Choosing the first Smith still restores key 202 and role parents, the values of the
        // later selection that has the same text.
        QTest::newRow("equal texts: first entry") << equal << 0 << equalMenu << "202"
                                                  << "parents"
                                                  << "Go to Person Record";
        QTest::newRow("equal texts: last entry") << equal << 2 << equalMenu << "202"
                                                 << "parents"
                                                 << "Go to Person Record";
        QTest::newRow("class") << equal << 1 << equalMenu << "77"
                               << "class"
                               << "Go to Class Record";
        // The menu shows R&&D Lab, yet triggering it must put back R&D Lab, the text as it was
        // selected.
        QTest::newRow("ampersand text") << QStringList{"R&D Lab|55|class"} << 0 << QStringList{"R&&D Lab"} << "55"
                                        << "class"
                                        << "Go to Class Record";
    }
    void chooseRestoresRecord()
    {
        QFETCH(QStringList, selections);
        QFETCH(int, chosen);
        QFETCH(QStringList, menu);
        QFETCH(QString, key);
        QFETCH(QString, role);
        QFETCH(QString, caption);

        Window1 w;
        QStringList texts;
        // Selections are made oldest first, and texts keeps that order: after A, B, C the recents
        // list must read A, B, C, not newest first.
        for (const QString &s : selections) {
            const QStringList p = s.split(u'|');
            fixture::select(w, p[0], p[1], p[2]);
            texts << p[0];
        }
        QCOMPARE(probe(w).recentItemsText, texts);
        QCOMPARE(fixture::menuTexts(probe(w).RecentsBevelButton1), menu);
        QVERIFY(probe(w).RecentsBevelButton1->isEnabled());
        // InstantPopup makes one click open the menu instead of needing a press and hold.
        QCOMPARE(probe(w).RecentsBevelButton1->popupMode(), QToolButton::InstantPopup);

        // The user has typed on since and the list is open.
        probe(w).SearchComboBox->setText(QStringLiteral("zz"));
        // Each field the restore should set first gets a different value, so every later compare
        // proves the action wrote it rather than leaving it over.
        probe(w).SelectedPK.clear();
        probe(w).SelectedRole = QStringLiteral("alumni");
        probe(w).SelectedPKLabel->clear();
        probe(w).Listbox1->show();
        fake_.messages.clear();

        // Actions are indexed in menu order, which matches the order of the selections.
        probe(w).RecentsBevelButton1->menu()->actions().at(chosen)->trigger();

        QCOMPARE(probe(w).SearchComboBox->text(), texts.at(chosen));
        QCOMPARE(probe(w).SelectedPK, key);
        QCOMPARE(probe(w).SelectedRole, role);
        // The label is the fixed prefix plus the key, e.g. Record ID: 1234 for the course row.
        QCOMPARE(probe(w).SelectedPKLabel->text(), QStringLiteral("Record ID: ") + key);
        QVERIFY(probe(w).Listbox1->isHidden());
        QVERIFY(fake_.messages.isEmpty());
        // Choosing adds nothing.
        QCOMPARE(probe(w).recentItemsText, texts);
        QCOMPARE(fixture::menuTexts(probe(w).RecentsBevelButton1), menu);
        // The window's enabling ran for the restored record.
        QCOMPARE(dw::findMenuAction(QStringLiteral("ActionPersonRecord"))->text(), caption);
        QVERIFY(probe(w).BevelButtonRecord->isEnabled());
        QVERIFY(probe(w).BevelButtonCopy->isEnabled());
        // Only course and class count as non-person records; facstaff, parents and Grade 9 all
        // expect the IAM button and ActionAIMRecord to be enabled.
        const bool person = role != QLatin1String("course") && role != QLatin1String("class");
        QCOMPARE(probe(w).BevelButtonIAM->isEnabled(), person);
        QCOMPARE(dw::findMenuAction(QStringLiteral("ActionAIMRecord"))->isEnabled(), person);
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    // With openOnStart off, start-up is left to initTestCase and fixture::startApp.
    options.openOnStart = false;
    // The class keyword names the type, since a function App() is also used in these tests.
    class App app(argc, argv, options);
    TstRecents test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recents.moc"
