#include "app/DesktopPlatform.h"
#include "services/UpdateChecker.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

struct Shown {
    QStringList texts;     // the labels' texts, in order
    bool allPlain = false; // every label shows plain text
};

// Runs `show` (which opens a message box and waits) and, once the box is
// up, reads its labels, paints it and closes it.
Shown readMessageBox(const std::function<void()> &show)
{
    Shown shown;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        // Laid out and painted, as the user would see it.
        box->grab();
        shown.allPlain = true;
        for (const QLabel *label : box->findChildren<QLabel *>()) {
            if (label->text().isEmpty())
                continue;
            shown.texts << label->text();
            shown.allPlain = shown.allPlain && label->textFormat() == Qt::PlainText;
        }
        box->reject();
    });
    poll.start();
    show();
    return shown;
}

} // namespace

// Message boxes would take markup in a text for formatting, and an image
// tag for a file to read; texts that hold outside data are shown as text.
// Where the user is when Escape is pressed, or what becomes of the window
// that shows the refresh.
enum class EscapeCase {
    InRefreshWindow,
    InFieldOfRefreshWindow,
    InOtherWindow,
    MenuOpenOverRefreshWindow,
    NoWindowGiven,
    RefreshWindowClosed,
    RefreshWindowDeleted,
    OtherWindowClosed,
};
Q_DECLARE_METATYPE(EscapeCase)

class TstDesktopPlatform : public QObject {
    Q_OBJECT
private:
    static void markupRows()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("image from /dev/zero") << "<img src=\"/dev/zero\">";
        QTest::newRow("bold") << "<b>x</b>";
    }

private Q_SLOTS:
    // Escape cancels the refresh only when it is meant for the window that
    // shows it; closing that window cancels it as well.
    void escapeCountsOnlyInTheRefreshWindow_data()
    {
        QTest::addColumn<EscapeCase>("what");
        QTest::addColumn<bool>("counted");
        QTest::newRow("Escape in the refresh's window") << EscapeCase::InRefreshWindow << true;
        QTest::newRow("Escape in a field of that window") << EscapeCase::InFieldOfRefreshWindow << true;
        QTest::newRow("Escape in another window") << EscapeCase::InOtherWindow << false;
        QTest::newRow("Escape closing a menu") << EscapeCase::MenuOpenOverRefreshWindow << false;
        QTest::newRow("Escape with no window given") << EscapeCase::NoWindowGiven << false;
        QTest::newRow("refresh's window closed") << EscapeCase::RefreshWindowClosed << true;
        QTest::newRow("refresh's window deleted") << EscapeCase::RefreshWindowDeleted << true;
        QTest::newRow("another window closed") << EscapeCase::OtherWindowClosed << false;
    }
    void escapeCountsOnlyInTheRefreshWindow()
    {
        QFETCH(EscapeCase, what);
        QFETCH(bool, counted);
        dw::DesktopPlatform platform;
        auto refreshWindow = std::make_unique<QWidget>();
        auto *field = new QLineEdit(refreshWindow.get());
        QWidget other;
        refreshWindow->show();
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(refreshWindow.get()));

        platform.setEscapeWindow(what == EscapeCase::NoWindowGiven ? nullptr : field);
        platform.resetEscape();
        QVERIFY(!platform.escapePressed());
        QMenu menu;
        menu.addAction(QStringLiteral("Item"));
        switch (what) {
        case EscapeCase::InRefreshWindow:
        case EscapeCase::NoWindowGiven: QTest::keyClick(refreshWindow.get(), Qt::Key_Escape); break;
        case EscapeCase::InFieldOfRefreshWindow: QTest::keyClick(field, Qt::Key_Escape); break;
        case EscapeCase::InOtherWindow: QTest::keyClick(&other, Qt::Key_Escape); break;
        case EscapeCase::MenuOpenOverRefreshWindow:
            menu.popup(refreshWindow->mapToGlobal(QPoint(10, 10)));
            QVERIFY(QTest::qWaitForWindowExposed(&menu));
            QVERIFY(QApplication::activePopupWidget());
            QTest::keyClick(field, Qt::Key_Escape);
            break;
        case EscapeCase::RefreshWindowClosed: refreshWindow->close(); break;
        case EscapeCase::RefreshWindowDeleted: refreshWindow.reset(); break;
        case EscapeCase::OtherWindowClosed: other.close(); break;
        }
        QCOMPARE(platform.escapePressed(), counted);
        QCOMPARE(platform.escapePressedWhileWaiting(), counted);
        platform.setEscapeWindow(nullptr);
    }

    void messageShowsMarkupAsText_data() { markupRows(); }
    void messageShowsMarkupAsText()
    {
        QFETCH(QString, text);
        dw::DesktopPlatform platform;
        const Shown shown = readMessageBox([&] { platform.showMessage(text); });
        QCOMPARE(shown.texts, QStringList{text});
        QVERIFY(shown.allPlain);
    }

    // The update dialog as a reply of the service makes it.
    void updateDialogShowsMarkupAsText_data() { markupRows(); }
    void updateDialogShowsMarkupAsText()
    {
        QFETCH(QString, text);
        dw::DesktopPlatform platform;
        dw::setPlatform(&platform);
        auto restore = qScopeGuard([] { dw::setPlatform(nullptr); });
        QNetworkAccessManager connection;
        bool fromMenu = false;
        dw::UpdateChecker checker(&connection, fromMenu);
        for (const QString &body : {text + u'|' + text, QStringLiteral("2.0|") + text}) {
            const QString version = body.section(u'|', 0, 0);
            const Shown shown = readMessageBox([&] { checker.ContentReceived(QStringLiteral("x"), 200, body); });
            QCOMPARE(shown.texts,
                     (QStringList{QStringLiteral("A newer version of Dirkwell is available: ") + version, text}));
            QVERIFY(shown.allPlain);
        }
    }
};

QTEST_MAIN(TstDesktopPlatform)
#include "tst_desktopplatform.moc"
