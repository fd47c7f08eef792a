/*
 * Qt Test cases for the About window. They cover its single-instance behaviour, fixed frame and
 * centred panel geometry, the texts and credit buttons, the panel layout at two font DPIs, the
 * credit clicks that open an address through the fake platform, and closing by OK or the shared
 * menu. Each case opens the window through AboutWindow::showSingle(), and cleanup() closes it and
 * waits until the instance is released, so every case starts with no window. main() builds the App
 * without opening it at start, then runs the cases.
 */
#include "app/App.h"
#include "services/AboutContainerControl.h"
#include "services/AboutWindow.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "ui/main/MainMenuBar.h"

#include <QAction>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

namespace {

// Counts visible top-level AboutWindow widgets only, so a hidden or second window shows up in the
// count.
int openAboutWindows()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += qobject_cast<AboutWindow *>(w) && w->isVisible() ? 1 : 0;
    return n;
}

} // namespace

class TstAbout : public QObject {
    Q_OBJECT
private:
    // Records addresses the app asks to open; init() empties it so each case sees only its own
    // clicks.
    FakePlatform fake_;

    // Closes the window and lets it go, as the close box would.
    void closeAbout()
    {
        if (AboutWindow *w = AboutWindow::instance())
            w->close();
        // Closing releases the window only later, so this waits until instance() turns null.
        QTRY_VERIFY(!AboutWindow::instance());
    }

private slots:
    void init() { fake_.urls.clear(); }
    void cleanup() { closeAbout(); }

    void openingTwiceShowsOneWindow()
    {
        // Both calls must hand back the same object while it is open.
        AboutWindow *first = AboutWindow::showSingle();
        AboutWindow *second = AboutWindow::showSingle();
        QCOMPARE(second, first);
        QCOMPARE(AboutWindow::instance(), first);
        QCOMPARE(openAboutWindows(), 1);

        // Nothing survives a closing: the next opening is a new window.
        closeAbout();
        QCOMPARE(openAboutWindows(), 0);
        QVERIFY(AboutWindow::showSingle());
        QCOMPARE(openAboutWindows(), 1);
    }

    void windowFrame()
    {
        AboutWindow *w = AboutWindow::showSingle();
        QCOMPARE(w->windowTitle(), QStringLiteral("About"));
        // The content area is fixed at 600×400 whatever the frame adds.
        QCOMPARE(w->centralWidget()->size(), QSize(600, 400));
        QCOMPARE(w->minimumSize(), w->maximumSize()); // not resizable
        const Qt::WindowFlags flags = w->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));

        // The panel is centred across the window and never takes the focus.
        AboutContainerControl *panel = w->aboutContainerControl;
        QVERIFY(panel);
        // Centred across the 600-wide window: (600 − 252) / 2 = 174 on each side of the 252-wide
        // panel.
        QCOMPARE(panel->geometry(), QRect(174, 20, 252, 235));
        QCOMPARE(panel->focusPolicy(), Qt::NoFocus);
        QVERIFY(!panel->autoFillBackground());
    }

    // The shared menu bar sits above the content; Close Window closes About.
    void menuBar()
    {
        AboutWindow *w = AboutWindow::showSingle();
        QVERIFY(w->findChild<QMenuBar *>());
        QCOMPARE(w->centralWidget()->size(), QSize(600, 400));
        // The window must be active before the shared menu's Close Window is triggered; afterwards
        // the window must be released, not only hidden.
        QVERIFY(QTest::qWaitForWindowActive(w));
        QAction *close = MainMenuBar::instance().item(QStringLiteral("FileCloseWindow"));
        QVERIFY(close);
        close->trigger();
        QTRY_VERIFY(!AboutWindow::instance());
    }

    void texts()
    {
        AboutWindow *w = AboutWindow::showSingle();
        AboutContainerControl *panel = w->aboutContainerControl;
        QCOMPARE(panel->Label2->text(), QStringLiteral("Version 1.0.10"));
        QCOMPARE(panel->Label1->text(), QStringLiteral("Dirkwell"));
        QVERIFY(panel->Label1->font().bold());
        QCOMPARE(panel->Label6->text(), QStringLiteral("Your school, one keystroke away."));
        // The icon must load and come in at 100×100.
        QVERIFY(!panel->Canvas1->pixmap().isNull());
        QCOMPARE(panel->Canvas1->pixmap().size(), QSize(100, 100));
        QCOMPARE(w->Label3->text(), App::LegalNotice());
        QVERIFY(!w->Label3->text().isEmpty());
        QCOMPARE(w->Label5->text(), QStringLiteral("Icons Credit: https://fonts.google.com/icons"));
        QCOMPARE(w->Label4->text(), QStringLiteral("App Icon Credit: https://fonts.google.com/icons"));
        // A credit line shows its whole address within its fixed width.
        for (QPushButton *credit : {w->Label5, w->Label4})
            QVERIFY2(QFontMetrics(credit->font()).horizontalAdvance(credit->text()) <= credit->width(),
                     qPrintable(credit->text()));
        // The two lines are drawn alike, though one is longer.
        QCOMPARE(w->Label5->font().pointSizeF(), w->Label4->font().pointSizeF());
    }

    // The tag line and version read whole inside the panel: on one line in
    // their laid-out places at the default size; at 150 % text the panel and
    // its lines grow with the text, and no two lines are over each other.
    void panelTextsFit_data()
    {
        // dpi 0 means the default font resolution; 144 is 150 % of the usual 96.
        QTest::addColumn<int>("dpi");
        QTest::newRow("default text") << 0;
        QTest::newRow("150 % text") << 144;
    }
    void panelTextsFit()
    {
        QFETCH(int, dpi);
        // A run happens at one font DPI only. A row for another DPI is passed to
        // testutil::passesAtFontDpi with the case name and data tag, e.g. "panelTextsFit:150 %
        // text" at 144, and its result decides the row.
        if (dpi != testutil::fontDpi()) {
            QVERIFY(testutil::passesAtFontDpi(
                QStringLiteral("panelTextsFit:%1").arg(QLatin1String(QTest::currentDataTag())), dpi));
            return;
        }
        if (dpi)
            QCOMPARE(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY()), dpi);
        AboutContainerControl *panel = AboutWindow::showSingle()->aboutContainerControl;
        QLabel *tagLine = panel->Label6;
        const QFontMetrics fm(tagLine->font());
        if (!dpi) {
            // The tag line must fit on one line within its 212-pixel width at the default size.
            QVERIFY(fm.horizontalAdvance(tagLine->text()) <= 212);
            QCOMPARE(tagLine->geometry(), QRect(20, 164, 212, 20));
            QCOMPARE(panel->Label2->geometry(), QRect(76, 195, 100, 20));
        } else {
            // At 150 % the panel grows from 252×235 to 378×353, i.e. 252 × 1.5 = 378 and 235 × 1.5
            // = 352.5, rounded to 353.
            QCOMPARE(panel->size(), QSize(378, 353));
            QCOMPARE(tagLine->width(), 318);
        }
        QVERIFY(tagLine->wordWrap());
        // A wrapping label fits if the height it needs at its present width is no more than the
        // height it has.
        QVERIFY(tagLine->heightForWidth(tagLine->width()) <= tagLine->height());
        const QList<QLabel *> labels{panel->Label1, tagLine, panel->Label2};
        for (QLabel *label : labels) {
            QVERIFY2(panel->rect().contains(label->geometry()), qPrintable(label->objectName()));
            // The tag line wraps, so its one-line size hint would overstate its width; its fit is
            // checked by height above instead.
            if (label != tagLine) {
                const QSize needs = label->sizeHint();
                QVERIFY2(needs.width() <= label->width() && needs.height() <= label->height(),
                         qPrintable(label->objectName()));
            }
        }
        // Icon, name, tag line and version are checked pairwise from top to bottom, so no
        // neighbour overlaps the next.
        QVERIFY(!panel->Canvas1->geometry().intersects(panel->Label1->geometry()));
        QVERIFY(!panel->Label1->geometry().intersects(tagLine->geometry()));
        QVERIFY(!tagLine->geometry().intersects(panel->Label2->geometry()));
    }

    void creditClick_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("url");
        QTest::newRow("icons credit") << "Label5"
                                      << "https://fonts.google.com/icons";
        QTest::newRow("app icon credit") << "Label4"
                                         << "https://fonts.google.com/icons";
    }
    void creditClick()
    {
        QFETCH(QString, label);
        QFETCH(QString, url);
        AboutWindow *w = AboutWindow::showSingle();
        // The row names which credit button to click.
        QPushButton *credit = label == QLatin1String("Label5") ? w->Label5 : w->Label4;

        QTest::mouseClick(credit, Qt::LeftButton);
        // Exactly one address is opened per click, and the About window stays open behind it.
        QCOMPARE(fake_.urls, QStringList{url});
        QCOMPARE(AboutWindow::instance(), w);
        QVERIFY(w->isVisible());

        // Pressed on the line but released off it: no click.
        QTest::mousePress(credit, Qt::LeftButton, {}, credit->rect().center());
        // Releasing at (-5, -5), outside the button, cancels the press, so the opened list stays
        // at one entry.
        QTest::mouseRelease(credit, Qt::LeftButton, {}, QPoint(-5, -5));
        QCOMPARE(fake_.urls.size(), 1);
    }

    void okCloses()
    {
        AboutWindow *w = AboutWindow::showSingle();
        QCOMPARE(w->PushButton1->text(), QStringLiteral("OK"));
        // As the default button, OK is also the one Return activates.
        QVERIFY(w->PushButton1->isDefault());
        QTest::mouseClick(w->PushButton1, Qt::LeftButton);
        // OK must release the window, not only hide it.
        QTRY_VERIFY(!AboutWindow::instance());
        QCOMPARE(openAboutWindows(), 0);
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    // The elaborated "class App" names the type even where a function called App is in scope. The
    // application object has to exist before any widget the cases create.
    class App app(argc, argv, options);
    TstAbout test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_about.moc"
