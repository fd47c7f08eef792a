/*
 * Exercises the menu bar shared by the program's windows. MainMenuBar::attachTo gives each window
 * its bar. The items are single QAction objects, reached by object name through
 * dw::findMenuAction, so a caption, shortcut or enabled state set once shows in every bar. Enabled
 * states are checked after a menu's aboutToShow is emitted by hand. FakePlatform records opened
 * URLs, messages and clipboard writes instead of acting on them, and reset() clears them before
 * every test. The main window's selection state, the window in front and the focused widget decide
 * what each item and shortcut does.
 */
#include "../../actions/ActionsFixture.h"
#include "support/Window1Probe.h"

#include "BuildConfig.h"
#include "app/App.h"
#include "services/AboutWindow.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "ui/main/MainMenuBar.h"
#include "ui/main/MenuRegistry.h"
#include "ui/main/Window1.h"
#include "ui/prefs/PrefWindow.h"
#include "ui/setup/EULAWindow.h"

#include <QAction>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using fixture::axiom;
using fixture::portals;

namespace {

// The one message expected when Ctrl+4 is pressed after a clear leaves no person to look up.
const QString kNotFound = QStringLiteral("Error. User Email Not Found");

// Attaches the bar, or fetches the one already attached, and then finds the menu by its object
// name. The result is null if attachTo returns null or no menu has that name.
QMenu *barMenu(QWidget *window, const QString &menuName)
{
    QMenuBar *bar = MainMenuBar::attachTo(window);
    return bar ? bar->findChild<QMenu *>(menuName) : nullptr;
}

// Callers dereference the result, so every name passed here must be registered.
QAction *item(const char *name)
{
    return dw::findMenuAction(QString::fromLatin1(name));
}

// The names come back in this fixed order, and the expected lists in enablingFollowsSelection_data
// use the same order. The separator is left out.
QStringList enabledActionItems()
{
    QStringList on;
    for (const char *name : {"ActionPersonRecord", "ActionAIMRecord", "ActionPortal", "ActionEmail",
                             "ActionImpersonate", "ActionSearch"}) {
        if (item(name)->isEnabled())
            on << QString::fromLatin1(name);
    }
    return on;
}

// A window that never agrees to close.
class Stubborn : public QWidget {
protected:
    // Ignoring the close event leaves the window open. quit() uses this to make Quit fail.
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

} // namespace

class TstMenuBar : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;

    void reset()
    {
        // Everything FakePlatform recorded by the previous test or row is discarded.
        fake_.messages.clear();
        fake_.urls.clear();
        fake_.rawUrls.clear();
        fake_.clipboardWrites = 0;
        // Closing the preferences window stores its fields, short code included.
        App().SetPref(QStringLiteral("short_code"), QStringLiteral("acme"));
        // The staff.org domain is why the portal and impersonation URLs for the selected person
        // contain that domain.
        fixture::setDomains(QStringLiteral("staff.org"), {}, {});
    }
    // Raw URLs in the order they were opened, as plain strings, so they compare directly with a
    // data column.
    QStringList opened() const
    {
        QStringList out;
        for (const QUrl &u : fake_.rawUrls)
            out << u.toString();
        return out;
    }
    // Puts the window into one of the selection states the shortcuts see.
    void enterState(Window1 &w, const QString &state)
    {
        // Any other state, such as "none", leaves the window as it was built.
        if (state == QLatin1String("person")) {
            fixture::select(w, QStringLiteral("J Fac"), QStringLiteral("101"), QStringLiteral("facstaff"));
        } else if (state == QLatin1String("course")) {
            fixture::select(w, QStringLiteral("Biology"), QStringLiteral("1234"), QStringLiteral("course"));
        } else if (state == QLatin1String("cleared")) {
            fixture::select(w, QStringLiteral("J Fac"), QStringLiteral("101"), QStringLiteral("facstaff"));
            w.ClearSearch();
            // What clearing leaves behind: no key, the person's role.
            probe(w).SelectedPK.clear();
            probe(w).SelectedPKLabel->clear();
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        // The application is started once for all tests, in the temporary directory.
        fixture::startApp(root_);
    }
    // init runs before every data row too, so each row starts with empty records.
    void init() { reset(); }

    // The bar's menus and items as the user sees them.
    void itemsTable_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<int>("position"); // -1: the menu itself
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption"); // empty: separator
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<bool>("autoEnabled");

        // `i` is the item's position within its menu and restarts at 0 for each menu. A -1 row
        // checks only the menu's title.
        int i = 0;
        QTest::newRow("FileMenu") << "FileMenu" << -1 << "FileMenu"
                                  << "&File"
                                  << "" << true;
        QTest::newRow("AboutMenu") << "FileMenu" << i++ << "AboutMenu"
                                   << "About Dirkwell"
                                   << "" << true;
        QTest::newRow("FileCheckforupdates") << "FileMenu" << i++ << "FileCheckforupdates"
                                             << "Check for updates"
                                             << "" << true;
        QTest::newRow("SupportMenu") << "FileMenu" << i++ << "SupportMenu"
                                     << "Contact Support"
                                     << "" << true;
        QTest::newRow("PreferenceMenu") << "FileMenu" << i++ << "PreferenceMenu"
                                        << "Preferences..."
                                        << "Ctrl+," << true;
        QTest::newRow("FileCloseWindow") << "FileMenu" << i++ << "FileCloseWindow"
                                         << "Close Window"
                                         << "Ctrl+W" << true;
        QTest::newRow("FileQuit0") << "FileMenu" << i++ << "FileQuit0"
                                   << "E&xit"
                                   << "Ctrl+Q" << true;
        i = 0;
        QTest::newRow("ActionMenu") << "ActionMenu" << -1 << "ActionMenu"
                                    << "Action"
                                    << "" << true;
        QTest::newRow("ActionPersonRecord") << "ActionMenu" << i++ << "ActionPersonRecord"
                                            << "Go to Person Record"
                                            << "Ctrl+1" << false;
        QTest::newRow("ActionAIMRecord") << "ActionMenu" << i++ << "ActionAIMRecord"
                                         << "Go to IAM Record"
                                         << "Ctrl+2" << false;
        QTest::newRow("ActionPortal") << "ActionMenu" << i++ << "ActionPortal"
                                      << "Go to Portal"
                                      << "Ctrl+3" << false;
        QTest::newRow("ActionEmail") << "ActionMenu" << i++ << "ActionEmail"
                                     << "Send Email"
                                     << "Ctrl+4" << true;
        QTest::newRow("ActionImpersonate") << "ActionMenu" << i++ << "ActionImpersonate"
                                           << "Impersonate"
                                           << "Ctrl+5" << false;
        QTest::newRow("UntitledSeparator") << "ActionMenu" << i++ << "UntitledSeparator"
                                           << ""
                                           << "" << true;
        QTest::newRow("ActionSearch") << "ActionMenu" << i++ << "ActionSearch"
                                      << "Search"
                                      << "Ctrl+L" << true;
        i = 0;
        QTest::newRow("EditMenu") << "EditMenu" << -1 << "EditMenu"
                                  << "&Edit"
                                  << "" << true;
        QTest::newRow("EditUndo") << "EditMenu" << i++ << "EditUndo"
                                  << "&Undo"
                                  << "Ctrl+Z" << true;
        QTest::newRow("EditSeparator1") << "EditMenu" << i++ << "EditSeparator1"
                                        << ""
                                        << "" << true;
        QTest::newRow("EditCut") << "EditMenu" << i++ << "EditCut"
                                 << "Cu&t"
                                 << "Ctrl+X" << true;
        QTest::newRow("EditCopy") << "EditMenu" << i++ << "EditCopy"
                                  << "&Copy"
                                  << "Ctrl+C" << true;
        QTest::newRow("EditPaste") << "EditMenu" << i++ << "EditPaste"
                                   << "&Paste"
                                   << "Ctrl+V" << true;
        QTest::newRow("EditClear") << "EditMenu" << i++ << "EditClear"
                                   << "&Delete"
                                   << "" << true;
        QTest::newRow("EditSeparator2") << "EditMenu" << i++ << "EditSeparator2"
                                        << ""
                                        << "" << true;
        QTest::newRow("EditSelectAll") << "EditMenu" << i++ << "EditSelectAll"
                                       << "Select &All"
                                       << "Ctrl+A" << true;
    }
    void itemsTable()
    {
        QFETCH(QString, menu);
        QFETCH(int, position);
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, shortcut);
        QFETCH(bool, autoEnabled);

        // A window without a rule of its own shows the defaults.
        AboutWindow *about = AboutWindow::showSingle();
        QVERIFY(fixture::activate(*about));
        // The bar must be the window's own menuBar() and hold exactly three menus, in this order.
        QMenuBar *bar = MainMenuBar::attachTo(about);
        QCOMPARE(about->menuBar(), bar);
        QStringList titles;
        for (const QAction *a : bar->actions())
            titles << a->menu()->objectName();
        QCOMPARE(titles, (QStringList{"FileMenu", "ActionMenu", "EditMenu"}));

        QMenu *m = barMenu(about, menu);
        QVERIFY(m);
        if (position < 0) {
            QCOMPARE(m->title(), caption);
            return;
        }
        // Emitting aboutToShow runs what opening the menu would run, including the enabling,
        // without showing the menu.
        emit m->aboutToShow();
        QVERIFY(position < m->actions().size());
        QAction *a = m->actions().at(position);
        // The item at this position must be the very object the registry returns for the name.
        QCOMPARE(a, item(name.toLatin1().constData()));
        QCOMPARE(a->objectName(), name);
        QCOMPARE(a->isSeparator(), caption.isEmpty());
        QCOMPARE(a->text(), caption);
        QCOMPARE(a->shortcut().toString(QKeySequence::PortableText), shortcut);
        // Enabled states are compared only for real items, as the About window shows them with
        // nothing selected there.
        if (!a->isSeparator())
            QCOMPARE(a->isEnabled(), autoEnabled);
    }

    // One set of items: a caption set once shows in every window's bar.
    void captionSharedByEveryWindow()
    {
        // Selecting a course renames the first Action item to "Go to Course Record" in all three
        // bars and keeps Ctrl+1, because the bars share the action. Selecting a person afterwards
        // restores the caption, as the preferences bar shows.
        Window1 w;
        PrefWindow *prefs = PrefWindow::showSingle();
        AboutWindow *about = AboutWindow::showSingle();
        // Two attachTo calls on the same window return the same bar.
        QCOMPARE(MainMenuBar::attachTo(prefs), MainMenuBar::attachTo(prefs));
        QCOMPARE(w.menuBar(), MainMenuBar::attachTo(&w));

        fixture::select(w, QStringLiteral("Biology"), QStringLiteral("1234"), QStringLiteral("course"));
        for (QWidget *window :
             {static_cast<QWidget *>(&w), static_cast<QWidget *>(prefs), static_cast<QWidget *>(about)}) {
            QMenu *m = barMenu(window, QStringLiteral("ActionMenu"));
            QVERIFY(m);
            QCOMPARE(m->actions().first()->text(), QStringLiteral("Go to Course Record"));
            QCOMPARE(m->actions().first()->shortcut(), QKeySequence(QStringLiteral("Ctrl+1")));
        }
        fixture::select(w, QStringLiteral("J Fac"), QStringLiteral("101"), QStringLiteral("facstaff"));
        QCOMPARE(barMenu(prefs, QStringLiteral("ActionMenu"))->actions().first()->text(),
                 QStringLiteral("Go to Person Record"));
        // Both windows are closed so later tests do not find them open.
        fixture::closeNow(prefs);
        fixture::closeNow(about);
    }

    // The Action items as the menu opens, by selection and front window.
    void enablingFollowsSelection_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("mainInFront");
        QTest::addColumn<QStringList>("enabled");
        const QStringList all{"ActionPersonRecord", "ActionAIMRecord",   "ActionPortal",
                              "ActionEmail",        "ActionImpersonate", "ActionSearch"};
        const QStringList defaults{"ActionEmail", "ActionSearch"};
        // With "none", enterState changes nothing, and only Email and Search are enabled.
        QTest::newRow("before a selection") << "none" << true << defaults;
        QTest::newRow("person") << "person" << true << all;
        QTest::newRow("course") << "course" << true << QStringList{"ActionPersonRecord", "ActionSearch"};
        // After a clear, the same six items are enabled as for a person.
        QTest::newRow("cleared after a person") << "cleared" << true << all;
        // The About window in front brings back the defaults even with a person selected in the
        // main window.
        QTest::newRow("person, About window in front") << "person" << false << defaults;
    }
    void enablingFollowsSelection()
    {
        QFETCH(QString, state);
        QFETCH(bool, mainInFront);
        QFETCH(QStringList, enabled);
        Window1 w;
        enterState(w, state);
        AboutWindow *about = AboutWindow::showSingle();
        if (mainInFront)
            QVERIFY(fixture::activate(w));
        else
            QVERIFY(fixture::activate(*about));
        // The menu that opens is the front window's, which decides the enabled states.
        QWidget *front = mainInFront ? static_cast<QWidget *>(&w) : about;
        emit barMenu(front, QStringLiteral("ActionMenu"))->aboutToShow();
        QCOMPARE(enabledActionItems(), enabled);
        fixture::closeNow(about);
    }

    // The licence window offers only Quit (and editing its focused field),
    // whatever the main window has chosen, also while one of its menus is
    // open and has the keyboard.
    void firstRunWindowKeepsOnlyQuit_data()
    {
        QTest::addColumn<QString>("openMenu"); // empty: none open
        QTest::newRow("window in front") << "";
        QTest::newRow("Action menu open") << "ActionMenu";
        QTest::newRow("File menu open") << "FileMenu";
    }
    // The main window holds a selected person. With the licence window in front, no Action item is
    // enabled and Quit is the only File item enabled, whether or not a menu has the keyboard.
    void firstRunWindowKeepsOnlyQuit()
    {
        QFETCH(QString, openMenu);
        Window1 w;
        enterState(w, QStringLiteral("person"));
        EULAWindow &eula = App().eulaWindow();
        QVERIFY(fixture::activate(eula));
        QMenu *menu = openMenu.isEmpty() ? nullptr : barMenu(&eula, openMenu);
        if (menu) {
            // The menu pops up at the licence window's top-left. It is then made the focus window,
            // and QTRY waits until the platform reports it as focused.
            menu->popup(eula.mapToGlobal(QPoint(0, 0)));
            QTRY_VERIFY(menu->isVisible());
            // As a window system does: the open menu takes the keyboard.
            menu->windowHandle()->requestActivate();
            QTRY_COMPARE(QGuiApplication::focusWindow(), menu->windowHandle());
        }

        QStringList enabled;
        for (const char *name :
             {"AboutMenu", "FileCheckforupdates", "SupportMenu", "PreferenceMenu", "FileCloseWindow", "FileQuit0"}) {
            if (item(name)->isEnabled())
                enabled << QString::fromLatin1(name);
        }
        QCOMPARE(enabledActionItems(), QStringList());
        QCOMPARE(enabled, QStringList{"FileQuit0"});
        // The menu is closed and the licence window hidden, so the next row starts with neither
        // showing.
        if (menu)
            menu->close();
        eula.hide();
    }

    // Ctrl+1 to Ctrl+5 and Ctrl+L pressed in the main window, with the focus
    // in the result list or in the search field.
    void shortcuts_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("reports");

        const QStringList none;
        const QStringList noMatch{"No Match"};
        // Each call adds two rows, one with focus in the list and one with focus in the field. The
        // key's text gives row names such as "person, Ctrl+1, list focus".
        const auto add = [](const char *state, int key, const QStringList &urls, const QStringList &messages,
                            const QStringList &reports) {
            const QByteArray k = QKeySequence(key).toString().toLatin1();
            for (const char *focus : {"list", "field"}) {
                QTest::addRow("%s, Ctrl+%s, %s focus", state, k.constData(), focus)
                    << focus << state << key << urls << messages << reports;
            }
        };
        // With nothing selected, no shortcut opens a URL or shows a message.
        for (int key : {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_L})
            add("none", key, none, none, none);
        // The URLs combine the axiom() or portals() prefix, the short code "acme" set by reset(),
        // and the id or address of the person that enterState selects.
        add("person", Qt::Key_1, {axiom() + "acme/#/detail/person/101"}, none, none);
        add("person", Qt::Key_2, {axiom() + "acme/#/detail/person-account/101"}, none, none);
        add("person", Qt::Key_3, {portals() + "jfac@staff.org@acme/"}, none, none);
        add("person", Qt::Key_4, {"mailto:jfac@school.org"}, none, none);
        add("person", Qt::Key_5, {axiom() + "jfac@staff.org@acme/#/homepage/main"}, none, none);
        add("person", Qt::Key_L, none, none, none);
        add("course", Qt::Key_1, {axiom() + "acme/#/detail/course/1234"}, none, none);
        // For a course only Ctrl+1 acts; Ctrl+2 to Ctrl+5 do nothing.
        for (int key : {Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5})
            add("course", key, none, none, none);
        // The person items stay enabled after a clear; with nothing chosen
        // Ctrl+1 answers as Ctrl+2, 3 and 5 do, never with an error report.
        add("cleared", Qt::Key_1, none, noMatch, none);
        add("cleared", Qt::Key_2, none, noMatch, none);
        add("cleared", Qt::Key_3, none, noMatch, none);
        // The failed look-up says so once; its text is no address to mail.
        add("cleared", Qt::Key_4, none, {kNotFound}, none);
        add("cleared", Qt::Key_5, none, noMatch, none);
        add("cleared", Qt::Key_L, none, none, none);
    }
    void shortcuts()
    {
        QFETCH(QString, focus);
        QFETCH(QString, state);
        QFETCH(int, key);
        QFETCH(QStringList, urls);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, reports);

        Window1 w;
        QVERIFY(fixture::activate(w));
        enterState(w, state);
        if (state == QLatin1String("course"))
            QCOMPARE(item("ActionPersonRecord")->text(), QStringLiteral("Go to Course Record"));
        // The list is shown first because Ctrl+L is expected to hide it, which the last checks
        // test.
        probe(w).Listbox1->show();
        QWidget *focused =
            focus == QLatin1String("field") ? static_cast<QWidget *>(probe(w).SearchComboBox) : probe(w).Listbox1;
        focused->setFocus();
        QCOMPARE(QApplication::focusWidget(), focused);
        // Messages from entering the state are dropped, so only those caused by the key are
        // counted.
        fake_.messages.clear();

        // The sink collects reports for as long as it lives. Each report is compared as
        // "kind|context|location", and every row expects none.
        testutil::ReportSink sink;
        QTest::keyClick(focused, Qt::Key(key), Qt::ControlModifier);

        QCOMPARE(opened(), urls);
        QCOMPARE(fake_.messages, messages);
        QStringList got;
        for (const testutil::Report &r : sink.reports)
            got << r.kind + u'|' + r.context + u'|' + r.location;
        QCOMPARE(got, reports);
        // Only Ctrl+L hides the list. Focus ends in the search field after Ctrl+L, or when it was
        // already there.
        const bool search = key == Qt::Key_L;
        QCOMPARE(probe(w).Listbox1->isHidden(), search);
        QCOMPARE(QApplication::focusWidget() == probe(w).SearchComboBox, search || focused == probe(w).SearchComboBox);
    }

    // File items: what the main window and the other windows do with them.
    void fileItems_data()
    {
        QTest::addColumn<QString>("front"); // main, prefs, about
        QTest::addColumn<QString>("name");
        // A zero key means the item is triggered from the menu instead of by a shortcut.
        QTest::addColumn<int>("key"); // with Ctrl; 0: chosen from the menu
        QTest::addColumn<QString>("effect");
        QTest::newRow("main: About") << "main"
                                     << "AboutMenu" << 0 << "about shown";
        QTest::newRow("main: Preferences by Ctrl+,") << "main"
                                                     << "PreferenceMenu" << int(Qt::Key_Comma) << "prefs shown";
        QTest::newRow("main: Contact Support") << "main"
                                               << "SupportMenu" << 0 << "support mail";
        QTest::newRow("main: Check for updates") << "main"
                                                 << "FileCheckforupdates" << 0 << "update flag";
        QTest::newRow("main: Ctrl+W does nothing") << "main"
                                                   << "FileCloseWindow" << int(Qt::Key_W) << "nothing";
        QTest::newRow("About: Ctrl+W closes") << "about"
                                              << "FileCloseWindow" << int(Qt::Key_W) << "front closed";
        QTest::newRow("prefs: Ctrl+W closes") << "prefs"
                                              << "FileCloseWindow" << int(Qt::Key_W) << "front closed";
        QTest::newRow("About: Contact Support ignored") << "about"
                                                        << "SupportMenu" << 0 << "nothing";
        QTest::newRow("prefs: Preferences ignored") << "prefs"
                                                    << "PreferenceMenu" << 0 << "nothing";
        QTest::newRow("prefs: Ctrl+1 ignored") << "prefs"
                                               << "ActionPersonRecord" << int(Qt::Key_1) << "nothing";
    }
    void fileItems()
    {
        QFETCH(QString, front);
        QFETCH(QString, name);
        QFETCH(int, key);
        QFETCH(QString, effect);

        // Any preferences or About window left from before is closed, so only this row's front
        // window can be showing.
        fixture::closeNow(PrefWindow::instance());
        fixture::closeNow(AboutWindow::instance());
        // The flag is reset first, so only the update item can set it during this row.
        App().update_action_from_menu = false;
        // The update check would go to the network; it dies with this window.
        auto main = std::make_unique<Window1>();
        fixture::select(*main, QStringLiteral("J Fac"), QStringLiteral("101"), QStringLiteral("facstaff"));
        QWidget *window = main.get();
        if (front == QLatin1String("prefs"))
            window = PrefWindow::showSingle();
        else if (front == QLatin1String("about"))
            window = AboutWindow::showSingle();
        // Bars are attached to the front window so its shortcuts are live.
        MainMenuBar::attachTo(window);
        // The main window is shown behind any other front window, and it must still be visible at
        // the end of every row.
        if (front != QLatin1String("main"))
            main->show();
        QVERIFY(fixture::activate(*window));
        const bool prefsBefore = PrefWindow::instance() && PrefWindow::instance()->isVisible();
        const bool aboutBefore = AboutWindow::instance() && AboutWindow::instance()->isVisible();
        fake_.messages.clear();

        if (key)
            QTest::keyClick(window, Qt::Key(key), Qt::ControlModifier);
        else
            dw::findMenuAction(name)->trigger();

        const bool prefsShown = PrefWindow::instance() && PrefWindow::instance()->isVisible();
        const bool aboutShown = AboutWindow::instance() && AboutWindow::instance()->isVisible();
        // A window counts as shown if this effect opens it, or if it was already up and the effect
        // is not closing the front window. "prefs: Ctrl+W closes" therefore expects preferences
        // hidden, while "prefs: Preferences ignored" expects them still shown.
        QCOMPARE(prefsShown, effect == QLatin1String("prefs shown") || (prefsBefore && effect != "front closed"));
        QCOMPARE(aboutShown, effect == QLatin1String("about shown") || (aboutBefore && effect != "front closed"));
        // Only Contact Support opens a URL: one mailto with the configured support address and a
        // fixed subject.
        QCOMPARE(opened(), effect == QLatin1String("support mail")
                               ? QStringList{"mailto:" + QString::fromUtf8(dw::config::kSupportEmail) +
                                             "?subject=Support Request"}
                               : QStringList{});
        QCOMPARE(App().update_action_from_menu, effect == QLatin1String("update flag"));
        QVERIFY(main->isVisible());
        QVERIFY(fake_.messages.isEmpty());
        // The main window is destroyed before the flag is reset.
        main.reset();
        App().update_action_from_menu = false;
    }

    // Edit items act on the focused text field of the front window.
    void editItems_data()
    {
        QTest::addColumn<QString>("front");
        QTest::addColumn<QString>("field"); // line, plain, none
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("text");
        const QStringList del{"EditSelectAll", "EditClear"};
        const QStringList undo{"EditSelectAll", "EditClear", "EditUndo"};
        // "hello world" cut and pasted twice, or copied and pasted twice, ends as two copies.
        // Select all and delete ends empty, and a following undo brings the text back.
        const QStringList cutPaste{"EditSelectAll", "EditCut", "EditPaste", "EditPaste"};
        const QStringList copyPaste{"EditSelectAll", "EditCopy", "EditPaste", "EditPaste"};
        for (const char *field : {"line", "plain"}) {
            QTest::addRow("%s: select all, delete", field) << "main" << field << del << "";
            QTest::addRow("%s: delete, undo", field) << "main" << field << undo << "hello world";
            QTest::addRow("%s: cut, paste twice", field) << "main" << field << cutPaste << "hello worldhello world";
            QTest::addRow("%s: copy, paste twice", field) << "main" << field << copyPaste << "hello worldhello world";
        }
        QTest::newRow("About window field") << "about"
                                            << "line" << del << "";
        // With a list view focused there is no text field, and the line edit keeps its text.
        QTest::newRow("no text field focused") << "main"
                                               << "none" << del << "hello world";
    }
    void editItems()
    {
        QFETCH(QString, front);
        QFETCH(QString, field);
        QFETCH(QStringList, items);
        QFETCH(QString, text);

        Window1 w;
        QMainWindow *window = &w;
        if (front == QLatin1String("about"))
            window = AboutWindow::showSingle();
        MainMenuBar::attachTo(window);
        // The three widgets are added to the front window's central widget and deleted at the end
        // of the row.
        auto *line = new QLineEdit(QStringLiteral("hello world"), window->centralWidget());
        auto *plain = new QPlainTextEdit(QStringLiteral("hello world"), window->centralWidget());
        auto *list = new QListView(window->centralWidget());
        line->show();
        plain->show();
        list->show();
        QVERIFY(fixture::activate(*window));
        QWidget *focus = field == QLatin1String("line")    ? static_cast<QWidget *>(line)
                         : field == QLatin1String("plain") ? static_cast<QWidget *>(plain)
                                                           : list;
        focus->setFocus();
        QCOMPARE(QApplication::focusWidget(), focus);

        // The items are triggered in data order, each acting on the focus set above.
        for (const QString &name : items)
            dw::findMenuAction(name)->trigger();

        // The plain text edit is checked on "plain" rows; every other row checks the line edit.
        QCOMPARE(field == QLatin1String("plain") ? plain->toPlainText() : line->text(), text);
        delete line;
        delete plain;
        delete list;
        if (front == QLatin1String("about"))
            fixture::closeNow(window);
    }

    // Quit closes every window first; one that refuses keeps the program up.
    void quit_data()
    {
        QTest::addColumn<bool>("refusingWindow");
        QTest::addColumn<bool>("quits");
        QTest::newRow("all agree") << false << true;
        QTest::newRow("one refuses") << true << false;
    }
    void quit()
    {
        QFETCH(bool, refusingWindow);
        QFETCH(bool, quits);
        int quitCalls = 0;
        // The quit function is replaced by a counter so Quit cannot end the test program. It is
        // reset to empty at the end.
        MainMenuBar::instance().setQuitFunction([&quitCalls] { ++quitCalls; });
        Stubborn stubborn;
        if (refusingWindow)
            stubborn.show();
        AboutWindow *about = AboutWindow::showSingle();
        QVERIFY(fixture::activate(*about));

        // Ctrl+Q is sent to the About window. When the Stubborn window is shown it refuses to
        // close, and the quit function must not be called.
        QTest::keyClick(about, Qt::Key_Q, Qt::ControlModifier);

        QCOMPARE(quitCalls, quits ? 1 : 0);
        // A successful quit leaves the About window gone or hidden.
        if (quits)
            QVERIFY(!AboutWindow::instance() || !AboutWindow::instance()->isVisible());
        MainMenuBar::instance().setQuitFunction({});
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    // The App is constructed before the test object, with openOnStart turned off, and each test
    // builds the windows it needs.
    class App app(argc, argv, options);
    TstMenuBar test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_menubar.moc"
