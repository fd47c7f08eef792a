/*
 * Qt Test cases for the error report window that App().HandleError fills and shows. They cover the
 * report text, the "error_reporting" check box that reads and writes the preference, which buttons
 * and keys send or only close, and mailing through the shared SmtpSender to SmtpTestServer.
 * Sending cases start their own server in a fresh directory and point the shared sender at it.
 * init() deletes the App's window and resets the preference and the fake platform records.
 * cleanup() waits until no send is pending. Every send checks that the password, plain or Base64,
 * never appears in a log line, message or outcome.
 */
#include "app/App.h"
#include "services/ErrorReportWindow.h"
#include "services/SmtpSender.h"
#include "services/SmtpTestServer.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>

namespace {

// The header every expected report starts with: platform line, version line and stage code.
const QString kHead = QStringLiteral("TestOS 1.0\nVersion 1.0\nApp.StageCode: 3\n");
const QString kLocation = QStringLiteral("Window1.CheckAppUpdate");
// A full SMTP exchange, TLS handshake included, gets up to 60 s.
constexpr int kSendWait = 60000;

ErrorReportWindow *openWindow()
{
    // The window the App holds; comparing this address shows whether the same window was reused.
    return &App().errorReportWindow();
}

// What a report carries when HandleError reports a failure without an
// error object, with `context` as the failing statement or address.
QString reportFor(const QString &context)
{
    return kHead + QStringLiteral("NetworkException\n") + kLocation + u'\n' + context + QStringLiteral("\n\n");
}

} // namespace

class TstErrorReportWindow : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;
    // Numbers the directories t1, t2, …, so each server writes into its own empty "received"
    // folder and its message numbering starts at 1.
    int n_ = 0;

    QString freshDir()
    {
        const QString dir = root_.filePath(QStringLiteral("t%1").arg(++n_));
        QDir().mkpath(dir);
        return dir;
    }

    // The window as the central error handler leaves it.
    QPointer<ErrorReportWindow> reportError(const QString &context)
    {
        // No error object is passed, so the report carries only the kind, location and context
        // lines.
        App().HandleError(QStringLiteral("NetworkException"), context, kLocation, nullptr);
        // A QPointer turns null once the window is deleted, which is how the cases detect that it
        // closed.
        QPointer<ErrorReportWindow> w = openWindow();
        return w;
    }

    void verifyNoSecret(const QStringList &outcomes)
    {
        const QString plain = QString::fromLatin1(SmtpTestServer::kPassword);
        // Settings carry the Base64 form, so both forms are searched for.
        const QString encoded = QString::fromLatin1(QByteArray(SmtpTestServer::kPassword).toBase64());
        // Checks the log lines, the messages shown and the outcome strings passed in, each on its
        // own and named in the failure.
        for (const QString &t : fake_.logs + fake_.messages + outcomes)
            QVERIFY2(!t.contains(plain) && !t.contains(encoded), qPrintable(t));
    }

    QStringList outcomeLines() const
    {
        // Only the per-send outcome lines begin this way; other log output is ignored.
        QStringList out;
        for (const QString &line : fake_.logs)
            if (line.startsWith(QLatin1String("Error report mail to ")))
                out << line;
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The data root must be set before Open(), so preferences the cases write land in the
        // temporary folder.
        App().setDataRoot(root_.path());
        App().Open();
    }

    void init()
    {
        delete openWindow(); // every test starts with a window that has not opened yet
        // Every case starts with reporting switched on, whatever the previous case left.
        App().SetPref(QStringLiteral("error_reporting"), QStringLiteral("True"));
        fake_.logs.clear();
        fake_.messages.clear();
        // A hook set by an earlier case could capture that case's locals, so it is removed before
        // the next one runs.
        fake_.onMessage = nullptr;
    }

    void cleanup()
    {
        // No send may spill its outcome into the next test.
        QTRY_COMPARE_WITH_TIMEOUT(dw::SmtpSender::shared().pending(), 0, kSendWait);
        // The hook is dropped only after the wait above, so a late message from this case cannot
        // reach its closed-over locals.
        fake_.onMessage = nullptr;
    }

    void reportWrapsErrorTextWithVersions()
    {
        const QPointer<ErrorReportWindow> w = reportError(QStringLiteral("https://x/y"));
        QVERIFY(w->isVisible());
        QCOMPARE(w->reportText(), reportFor(QStringLiteral("https://x/y")));
        QCOMPARE(w->TextArea1->toPlainText(), w->reportText());
        QVERIFY(w->TextArea1->isReadOnly());

        // A second error replaces the first report in the same window.
        w->ReportError(QStringLiteral("second"));
        QCOMPARE(openWindow(), w.data());
        QCOMPARE(w->reportText(), kHead + QStringLiteral("second\n"));
        QCOMPARE(w->TextArea1->toPlainText(), w->reportText());
    }

    void checkBoxShowsPrefWhenOpened_data()
    {
        QTest::addColumn<QString>("pref");
        QTest::addColumn<bool>("checked");
        QTest::newRow("True") << "True" << true;
        QTest::newRow("False") << "False" << false;
        // Letter case does not matter: "false" and "FALSE" uncheck it too.
        QTest::newRow("false, lower case") << "false" << false;
        QTest::newRow("FALSE, capitals") << "FALSE" << false;
        // Only "False" unchecks it; anything else shows it checked.
        QTest::newRow("empty") << "" << true;
        QTest::newRow("other text") << "no" << true;
        // A trailing blank keeps the text from matching, so the box stays checked.
        QTest::newRow("False with a blank") << "False " << true;
    }
    void checkBoxShowsPrefWhenOpened()
    {
        QFETCH(QString, pref);
        QFETCH(bool, checked);
        App().SetPref(QStringLiteral("error_reporting"), pref);
        ErrorReportWindow *w = openWindow();
        // Showing the window is what reads the preference into the check box.
        w->show();
        QCOMPARE(w->CheckBox3->isChecked(), checked);
        QCOMPARE(w->CheckBox3->text(), QStringLiteral("Enable error reporting"));
        // Opening only reads the preference.
        QCOMPARE(App().GetPref(QStringLiteral("error_reporting")), pref);
        w->close();
    }

    void checkBoxWritesPrefAtOnce()
    {
        const QPointer<ErrorReportWindow> w = reportError(QStringLiteral("ctx"));
        QVERIFY(w->CheckBox3->isChecked());
        // Each click writes the preference at once, alternating False, True, False over three
        // clicks.
        w->CheckBox3->click();
        QCOMPARE(App().GetPref(QStringLiteral("error_reporting")), QStringLiteral("False"));
        w->CheckBox3->click();
        QCOMPARE(App().GetPref(QStringLiteral("error_reporting")), QStringLiteral("True"));
        w->CheckBox3->click();
        QCOMPARE(App().GetPref(QStringLiteral("error_reporting")), QStringLiteral("False"));
        // The report in front of the user stays and can still be sent.
        QVERIFY(w->isVisible());
        QCOMPARE(w->reportText(), reportFor(QStringLiteral("ctx")));
        QVERIFY(fake_.messages.isEmpty());
    }

    void buttonsAndKeys_data()
    {
        using Action = std::function<void(ErrorReportWindow *)>;
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("sends");
        QTest::newRow("Cancel button") << Action([](ErrorReportWindow *w) {
            QTest::mouseClick(w->PushButton2, Qt::LeftButton);
        }) << false;
        QTest::newRow("Escape") << Action([](ErrorReportWindow *w) { QTest::keyClick(w, Qt::Key_Escape); }) << false;
        QTest::newRow("Escape in text area")
            << Action([](ErrorReportWindow *w) { QTest::keyClick(w->TextArea1, Qt::Key_Escape); }) << false;
        QTest::newRow("Send button") << Action([](ErrorReportWindow *w) {
            QTest::mouseClick(w->PushButton1, Qt::LeftButton);
        }) << true;
        // Return in the read-only text area and Enter on the check box both count as Send.
        QTest::newRow("Return in text area")
            << Action([](ErrorReportWindow *w) { QTest::keyClick(w->TextArea1, Qt::Key_Return); }) << true;
        QTest::newRow("Enter on check box")
            << Action([](ErrorReportWindow *w) { QTest::keyClick(w->CheckBox3, Qt::Key_Enter); }) << true;
    }
    void buttonsAndKeys()
    {
        using Action = std::function<void(ErrorReportWindow *)>;
        QFETCH(Action, action);
        QFETCH(bool, sends);
        SmtpTestServer server;
        QVERIFY(server.start(freshDir()));
        dw::SmtpSender &sender = dw::SmtpSender::shared();
        sender.setSettings(server.settings());
        QSignalSpy queued(&sender, &dw::SmtpSender::queued);
        QSignalSpy finished(&sender, &dw::SmtpSender::finished);

        const QPointer<ErrorReportWindow> w = reportError(QStringLiteral("ctx"));
        action(w.data());
        // Every action, sending or not, ends with the window deleted and the preference still
        // "True".
        QTRY_VERIFY(w.isNull());
        QCOMPARE(App().GetPref(QStringLiteral("error_reporting")), QStringLiteral("True"));
        if (!sends) {
            QCOMPARE(queued.count(), 0);
            QVERIFY(fake_.messages.isEmpty());
            return;
        }
        // A send is queued once and thanked for at once, before the mail has gone out.
        QCOMPARE(queued.count(), 1);
        QCOMPARE(fake_.messages, QStringList{"Thanks"});
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kSendWait);
        // finished carries the id, the success flag and the outcome text; the text is shown if the
        // send failed.
        QVERIFY2(finished.at(0).at(1).toBool(), qPrintable(finished.at(0).at(2).toString()));
        QCOMPARE(server.messageCount(), 1);
        QCOMPARE(server.message(1).value(QStringLiteral("body")).toString(), reportFor(QStringLiteral("ctx")));
    }

    void reportIsMailedAfterWindowCloses_data()
    {
        QTest::addColumn<QString>("context");
        QTest::newRow("plain") << "SELECT * FROM people WHERE person_pk = 7";
        // Lines starting with a dot, and a line holding only a dot, must come back unchanged in
        // the body the server parsed.
        QTest::newRow("lines starting with dots") << ".hidden\n..two dots\n.\nend .\n. ";
        QTest::newRow("non-ASCII") << QStringLiteral(
            "Zoë Łukasiewicz — 日本語\u00A0(no-break space) 🙂\ttab\n.Åberg");
        // A 1500-character line is longer than an SMTP line may be, and it is followed by a double
        // blank and a run of '=' signs that must also survive encoding.
        QTest::newRow("line too long for SMTP") << QString(1500, u'x') + QStringLiteral(" end  \n") + QString(80, u'=');
    }
    void reportIsMailedAfterWindowCloses()
    {
        QFETCH(QString, context);
        SmtpTestServer server;
        // With hold, the connection waits at the server, so the window's closing can be seen
        // before the send completes.
        QVERIFY(server.start(freshDir(), /*hold=*/true));
        dw::SmtpSender &sender = dw::SmtpSender::shared();
        sender.setSettings(server.settings());
        QSignalSpy finished(&sender, &dw::SmtpSender::finished);

        const QPointer<ErrorReportWindow> w = reportError(context);
        const QString report = w->reportText();
        QCOMPARE(report, reportFor(context));

        bool openAtThanks = false;
        int pendingAtThanks = -1;
        // Records the state at the moment "Thanks" is shown: the window must still be open and the
        // send already queued.
        fake_.onMessage = [&](const QString &) {
            openAtThanks = w && w->isVisible();
            pendingAtThanks = sender.pending();
        };
        QTest::mouseClick(w->PushButton1, Qt::LeftButton);
        QCOMPARE(fake_.messages, QStringList{"Thanks"});
        QVERIFY(openAtThanks);
        QCOMPARE(pendingAtThanks, 1);

        // The window is gone while the server still holds the connection.
        QTRY_VERIFY(w.isNull());
        QCOMPARE(finished.count(), 0);
        QVERIFY(!server.hasMessage(1));

        // Only after the release may the send go through and emit finished.
        server.release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kSendWait);
        const QString outcome = finished.at(0).at(2).toString();
        QVERIFY2(finished.at(0).at(1).toBool(), qPrintable(outcome));
        // One outcome line is logged per send, with the same text the finished signal carries.
        QCOMPARE(outcomeLines(), QStringList{outcome});
        QCOMPARE(fake_.messages, QStringList{"Thanks"}); // success is not announced either

        QCOMPARE(server.messageCount(), 1);
        const QJsonObject m = server.message(1);
        const QString account = QString::fromLatin1(SmtpTestServer::kUser);
        QCOMPARE(m.value(QStringLiteral("subject")).toString(), QStringLiteral("Bug Report"));
        QCOMPARE(m.value(QStringLiteral("from")).toString(), account);
        QCOMPARE(m.value(QStringLiteral("to")).toString(), account);
        QCOMPARE(m.value(QStringLiteral("mail_from")).toString(), account);
        // The envelope sender and its single recipient are the account, as are the From and To
        // headers.
        QCOMPARE(m.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray{account});
        QVERIFY(!m.value(QStringLiteral("date")).toString().isEmpty());
        QCOMPARE(m.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/plain"));
        QCOMPARE(m.value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));
        QCOMPARE(m.value(QStringLiteral("parts")).toInt(), 1); // the report and nothing else
        QCOMPARE(m.value(QStringLiteral("body")).toString(), report);
        QCOMPARE(m.value(QStringLiteral("auth_login")).toString(), account);
        // The server records the login and the plain password it was given, proving the Base64
        // setting was decoded.
        QCOMPARE(m.value(QStringLiteral("auth_password")).toString(), QString::fromLatin1(SmtpTestServer::kPassword));

        // On the wire: CRLF only, no line longer than SMTP allows, and no
        // 8-bit byte, so nothing depends on the server's 8BITMIME.
        const QByteArray raw = server.rawMessage(1);
        // Every byte on the wire is below 0x80.
        QVERIFY(std::all_of(raw.begin(), raw.end(), [](char c) { return uchar(c) < 0x80; }));
        // Equal counts mean every '\n' has a '\r' before it and every '\r' a '\n' after it.
        QCOMPARE(raw.count('\n'), raw.count("\r\n"));
        QCOMPARE(raw.count('\r'), raw.count("\r\n"));
        for (const QByteArray &line : raw.split('\n'))
            QVERIFY2(line.size() <= 999, line.left(60).constData());

        verifyNoSecret({outcome});
    }

    void failedSendIsSilent_data()
    {
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QByteArray>("passwordBase64");
        QTest::addColumn<bool>("reachesServer");
        QTest::addColumn<bool>("triesLogin");
        const QByteArray right = QByteArray(SmtpTestServer::kPassword).toBase64();
        // No CA file: the self-made certificate is not trusted.
        QTest::newRow("untrusted certificate") << QString() << right << true << false;
        QTest::newRow("wrong password") << "server" << QByteArray("Quartz-Lantern-0000").toBase64() << true << true;
        // A password that is not Base64 fails before the server is reached, so nothing is held or
        // logged in.
        QTest::newRow("password not Base64") << "server" << QByteArray("%%%not base64%%%") << false << false;
    }
    void failedSendIsSilent()
    {
        QFETCH(QString, caFile);
        QFETCH(QByteArray, passwordBase64);
        QFETCH(bool, reachesServer);
        QFETCH(bool, triesLogin);
        SmtpTestServer server;
        QVERIFY(server.start(freshDir(), /*hold=*/true));
        dw::SmtpSettings settings = server.settings();
        if (caFile.isEmpty())
            settings.caFile.clear();
        settings.passwordBase64 = passwordBase64;
        dw::SmtpSender &sender = dw::SmtpSender::shared();
        sender.setSettings(settings);
        QSignalSpy finished(&sender, &dw::SmtpSender::finished);

        const QPointer<ErrorReportWindow> w = reportError(QStringLiteral("ctx"));
        QTest::mouseClick(w->PushButton1, Qt::LeftButton);
        QCOMPARE(fake_.messages, QStringList{"Thanks"});
        // The window closes as for a good send; the failure comes later and out of sight.
        QTRY_VERIFY(w.isNull());
        if (reachesServer) {
            // The event loop ran while the attempt waited on the server.
            bool ticked = false;
            // A zero-delay timer firing shows the event loop keeps turning while the send waits on
            // the held server.
            QTimer::singleShot(0, this, [&ticked] { ticked = true; });
            QTRY_VERIFY(ticked);
            QCOMPARE(finished.count(), 0);
            server.release();
        }
        // Released or not, each failing send ends with exactly one finished signal.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kSendWait);
        const QString outcome = finished.at(0).at(2).toString();
        QVERIFY2(!finished.at(0).at(1).toBool(), qPrintable(outcome));
        QVERIFY2(outcome.contains(QLatin1String("not sent")), qPrintable(outcome));
        QCOMPARE(outcomeLines(), QStringList{outcome});

        QCOMPARE(fake_.messages, QStringList{"Thanks"});
        // Not reported as an error either.
        const QWidgetList windows = QApplication::topLevelWidgets();
        // A failed send must not open another error report window.
        QVERIFY(std::none_of(windows.begin(), windows.end(),
                             [](QWidget *tw) { return qobject_cast<ErrorReportWindow *>(tw) && tw->isVisible(); }));
        QCOMPARE(server.messageCount(), 0);
        const QList<QJsonObject> logins = server.authAttempts();
        // Only the wrong password gets as far as AUTH; an untrusted certificate stops at the
        // handshake.
        QCOMPARE(logins.isEmpty(), !triesLogin);
        for (const QJsonObject &a : logins)
            QVERIFY(!a.value(QStringLiteral("ok")).toBool());
        verifyNoSecret({outcome});
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    // The App must exist before the shared sender and any window are used.
    class App app(argc, argv, options);
    TstErrorReportWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errorreportwindow.moc"
