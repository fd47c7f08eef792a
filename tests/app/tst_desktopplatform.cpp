#include "app/DesktopPlatform.h"
#include "services/UpdateChecker.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>
#include <functional>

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
