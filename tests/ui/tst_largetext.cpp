// Every window at the usual text size and at 150 % text: each control's
// text fits inside it, no control sticks out of the one holding it, and no
// two controls lie over each other.
#include "main/MainWindowFixture.h"
#include "services/AboutWindow.h"
#include "services/ErrorReportWindow.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "support/Window1Probe.h"
#include "ui/prefs/PrefWindow.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>

namespace {

// Only widgets with an object name count, and not Qt's own children whose names start with "qt_",
// so unnamed helpers never produce a misfit line.
bool ours(const QWidget *w)
{
    return !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"));
}

// Width the control's text (and icon) needs, and the width it has for it;
// {0, 0} for a control without text.
QPair<int, int> textAndRoom(QWidget *w)
{
    const QFontMetrics fm(w->font());
    // Taken off once on each side of a button's width below to give the room for its text.
    const int margin = w->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
    if (auto *label = qobject_cast<QLabel *>(w)) {
        // Wrapped labels report {0, 0}; misfits checks their fit by height instead.
        if (label->text().isEmpty() || label->wordWrap())
            return {0, 0};
        return {fm.horizontalAdvance(label->text()) + 2 * label->margin(), label->contentsRect().width()};
    }
    if (auto *box = qobject_cast<QCheckBox *>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        // The room is the style's contents rectangle, the part beside the check indicator.
        return {fm.horizontalAdvance(box->text()),
                box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width()};
    }
    if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        if (button->text().isEmpty())
            return {0, 0};
        int needs = fm.horizontalAdvance(button->text());
        int room = button->width() - 2 * margin;
        // Example: text 60 px wide beside a 16 px icon needs 60 + 16 + 4 = 80; a 100 px button
        // with a 6 px margin has 100 - 12 = 88, and a 12 px menu indicator leaves 76, so the text
        // is reported as not fitting.
        if (auto *tool = qobject_cast<QToolButton *>(button)) {
            if (tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon && !tool->icon().isNull())
                needs += tool->iconSize().width() + 4;
            if (tool->popupMode() == QToolButton::MenuButtonPopup)
                room -= tool->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, tool);
        }
        return {needs, room};
    }
    // Fields, lists and other controls report no text width, so only the height, clipping and
    // overlap checks apply to them.
    return {0, 0};
}

// Where a control paints: a label with one line of text only where the
// text goes, any other control all over. In the control's coordinates.
QRect paintedArea(QWidget *w, int textWidth)
{
    auto *label = qobject_cast<QLabel *>(w);
    if (!label || label->text().isEmpty() || label->wordWrap())
        return w->rect();
    // One font line high and as wide as the measured text; alignedRect places it by the label's
    // alignment inside its contents, so a short right-aligned label claims only its right end and
    // a neighbour may sit over the empty rest.
    const QSize text(textWidth, QFontMetrics(w->font()).height());
    return QStyle::alignedRect(w->layoutDirection(), label->alignment(), text, label->contentsRect());
}

// What does not fit in `window`, one line each.
QStringList misfits(QWidget *window)
{
    QStringList found;
    QList<QWidget *> shown;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // isVisibleTo counts what shows when the window shows, so controls on a hidden tab or
        // stack page are left out.
        if (ours(w) && !w->isWindow() && w->isVisibleTo(window))
            shown << w;
    }
    // Containers only hold the controls; the controls are what is read.
    QList<QPair<QWidget *, QRect>> controls;
    for (QWidget *w : std::as_const(shown)) {
        // A widget with any shown descendant is a container and is skipped; this compares it
        // against every other shown widget.
        const bool container = std::any_of(shown.cbegin(), shown.cend(),
                                           [w](const QWidget *other) { return other != w && w->isAncestorOf(other); });
        if (container)
            continue;
        const QString name = w->objectName();
        const auto [needs, room] = textAndRoom(w);
        if (needs > room)
            found << QStringLiteral("%1: text %2 wide in %3").arg(name).arg(needs).arg(room);
        if (auto *label = qobject_cast<QLabel *>(w);
            label && label->wordWrap() && label->heightForWidth(label->width()) > label->height())
            found << QStringLiteral("%1: wrapped text taller than its %2").arg(name).arg(label->height());
        // Text fields and pop-up menus keep a frame around their line.
        const bool framed = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w);
        const int line = QFontMetrics(w->font()).height();
        // Framed controls get 4 px for their frame, and controls with neither text nor a frame
        // skip the check. Example: a 17 px line in a 20 px text field fails, since 17 > 20 - 4.
        if ((needs > 0 || framed) && line > w->height() - (framed ? 4 : 0))
            found << QStringLiteral("%1: line %2 high in %3").arg(name).arg(line).arg(w->height());
        // Every holder up to the window shows all of it.
        QRect area = paintedArea(w, needs);
        // Moves the area up one parent at a time, adding each widget's position, and checks it
        // against that parent's rectangle; only the first holder that cuts it off is reported. The
        // loop ends at the window, an ancestor of every widget findChildren returned.
        for (QWidget *p = w; p != window; p = p->parentWidget()) {
            area.translate(p->pos());
            if (!p->parentWidget()->rect().contains(area)) {
                found << QStringLiteral("%1 cut off by %2").arg(name, p->parentWidget()->objectName());
                break;
            }
        }
        // The area is now in the window's coordinates, so all controls are compared in one frame
        // below.
        controls.append({w, area});
    }
    // Each unordered pair is compared once; two rectangles side by side with no shared pixel do
    // not intersect.
    for (qsizetype i = 0; i < controls.size(); ++i) {
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            if (controls[i].second.intersects(controls[j].second))
                found << QStringLiteral("%1 over %2")
                             .arg(controls[i].first->objectName(), controls[j].first->objectName());
        }
    }
    return found;
}

void show(QWidget *w)
{
    w->show();
    w->raise();
    w->activateWindow();
    // Waits until the window is exposed, so the layout has placed every control before it is
    // measured.
    QVERIFY(QTest::qWaitForWindowExposed(w));
}

} // namespace

class TstLargeText : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;

    // Closes whatever a row may have opened, deletes the setup window so the next row gets a new
    // one, hides the licence, and runs pending deferred deletions now so windows scheduled for
    // deletion are gone before the next row.
    void closeSideWindows()
    {
        if (PrefWindow *p = PrefWindow::instance())
            p->close();
        if (AboutWindow *a = AboutWindow::instance())
            a->close();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<ErrorReportWindow *>(w))
                w->close();
        }
        delete App().setupWindowIfOpen();
        App().eulaWindow().hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private Q_SLOTS:
    void initTestCase()
    {
        fixture::openApp(root_.path());
        fixture::emptyCache();
        // Long hyphenated names give the main window wide text to show once this person is chosen.
        fixture::addPerson("p1", "Annabelle-Marguerite", "Smithson-Fairweather", "", "annabelle@x.org", {}, "facstaff");
        fixture::addPerson("p2", "Bob", "Smithers", "", "bob@x.org", "Grade 9", "students");
        dw::bumpCacheGeneration();
        App().SetPref(QStringLiteral("last_data_cache_timestamp"), QStringLiteral("2026-12-14 19:55:04"));
        // "2" is the value the tab-order suite uses for fetched alumni, which shows the
        // graduation-year field, so that field is measured too.
        App().SetPref(QStringLiteral("alumni_options"), QStringLiteral("2"));
    }
    void cleanup() { closeSideWindows(); }

    void everyTextFits_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("page");
        const struct {
            const char *name;
            const char *window;
            int page;
        } windows[] = {
            {"main window", "Window1", 0},
            {"preferences, API", "PrefWindow", PrefWindow::TabAPI},
            {"preferences, General", "PrefWindow", PrefWindow::TabGeneral},
            {"preferences, Faculty / Staff", "PrefWindow", PrefWindow::TabFacStaff},
            {"preferences, Students", "PrefWindow", PrefWindow::TabStudents},
            {"preferences, Parents", "PrefWindow", PrefWindow::TabParents},
            {"preferences, Alumni", "PrefWindow", PrefWindow::TabAlumni},
            {"preferences, Portals", "PrefWindow", PrefWindow::TabPortals},
            {"setup, credentials", "SetupWindow", 0},
            {"setup, switches", "SetupWindow", 1},
            {"licence", "EULAWindow", 0},
            {"error report", "ErrorReportWindow", 0},
            {"About", "AboutWindow", 0},
        };
        // Each window gets two rows: DPI 0 for the usual text and 144, which is 150 % of 96, for
        // large text.
        for (const auto &w : windows) {
            QTest::addRow("%s, usual text", w.name) << 0 << w.window << w.page;
            QTest::addRow("%s, 150 %% text", w.name) << 144 << w.window << w.page;
        }
    }
    void everyTextFits()
    {
        QFETCH(int, dpi);
        QFETCH(QString, window);
        QFETCH(int, page);
        // A run measures only at its own font DPI; a row for another DPI is handed, named by its
        // function and data tag, to testutil::passesAtFontDpi and passes or fails on its answer.
        if (dpi != testutil::fontDpi()) {
            QVERIFY(testutil::passesAtFontDpi(
                QStringLiteral("everyTextFits:%1").arg(QLatin1String(QTest::currentDataTag())), dpi));
            return;
        }
        // The screen must report the asked DPI, so the measurement really was taken at that text
        // size.
        if (dpi)
            QCOMPARE(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY()), dpi);
        QWidget *w = nullptr;
        if (window == QLatin1String("Window1")) {
            Window1 &main = fixture::freshWindow();
            show(&main);
            // A person chosen: the key, every action and the status line shown.
            fixture::typeSearch(main, QStringLiteral("annabelle"));
            QTest::keyClick(probe(main).SearchComboBox, Qt::Key_Down);
            QTest::keyClick(probe(main).Listbox1, Qt::Key_Return);
            // A non-empty selected key proves the Return really chose the person.
            QVERIFY(!probe(main).SelectedPK.isEmpty());
            w = &main;
        } else if (window == QLatin1String("PrefWindow")) {
            PrefWindow *prefs = PrefWindow::showSingle();
            prefs->TabPanel1->setCurrentIndex(page);
            w = prefs;
        } else if (window == QLatin1String("SetupWindow")) {
            SetupWindow &setup = App().setupWindow();
            setup.PagePanel1->setCurrentIndex(page);
            w = &setup;
        } else if (window == QLatin1String("EULAWindow")) {
            w = &App().eulaWindow();
        } else if (window == QLatin1String("ErrorReportWindow")) {
            // Reporting an error is what brings up the error report window measured here.
            App().HandleError(QStringLiteral("Not Match Found"), QString(),
                              QStringLiteral("Window1.GetPersonRecordURL"), nullptr);
            w = &App().errorReportWindow();
        } else {
            w = AboutWindow::showSingle();
        }
        // Guards the branches above: the widget measured carries the row's window name.
        QCOMPARE(w->objectName(), window);
        show(w);
        const QStringList found = misfits(w);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
    }
};

int main(int argc, char **argv)
{
    // openOnStart false leaves opening to the tests; initTestCase opens the app on a temporary
    // root through fixture::openApp.
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstLargeText test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_largetext.moc"
