// The result list as a screen reader reads it over the accessibility bus:
// the main window on a real display, read from another process through
// AT-SPI (tests/ui/main/atspi_read.py), started by with_atspi_bus.sh.
#include "MainWindowFixture.h"
#include "support/FakePlatform.h"
#include "support/Window1Probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>

namespace {

// Builds the script's path from the compile-time source directory; read() passes it to the
// interpreter as its first argument.
QString reader()
{
    return QStringLiteral(DW_SOURCE_DIR "/tests/ui/main/atspi_read.py");
}

// Runs the reader while this process keeps answering the bus.
QJsonObject read(const QString &what, const std::function<void()> &whenReady = {})
{
    // The reader gets `what` and this process's id as arguments. Only the last line of its output
    // is returned, parsed as JSON; an object holding just an "error" key stands for a run that
    // never finished.
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // whenReady runs only when the next complete line is exactly "READY\n". peek leaves any other
    // data unread, so the closing JSON line is still there for readAllStandardOutput. With no
    // callback given, nothing is ever consumed here.
    QObject::connect(&p, &QProcess::readyReadStandardOutput, &p, [&p, whenReady] {
        if (whenReady && p.canReadLine() && p.peek(6) == "READY\n") {
            p.readLine();
            whenReady();
        }
    });
    // QSignalSpy::wait spins an event loop, so this process keeps answering while the reader
    // queries it, and the READY callback can fire during the wait.
    QSignalSpy done(&p, &QProcess::finished);
    p.start(QStringLiteral(DW_SYSTEM_PYTHON), {reader(), what, QString::number(QCoreApplication::applicationPid())});
    // After 60 seconds the process is killed and reaped before `p` goes out of scope.
    if (!done.wait(60000)) {
        p.kill();
        p.waitForFinished();
        return {{"error", "the reader did not finish"}};
    }
    // For output "READY\n{...}" the text after the last newline is parsed. With no newline,
    // lastIndexOf gives -1 and mid(0) takes the whole output. Text that does not parse gives an
    // empty object, so later checks fail on missing keys.
    const QByteArray out = p.readAllStandardOutput().trimmed();
    return QJsonDocument::fromJson(out.mid(out.lastIndexOf('\n') + 1)).object();
}

} // namespace

class TstAtSpi : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;

private Q_SLOTS:
    // A non-empty DW_ATSPI_UNAVAILABLE skips every test, with its text as the reason. Otherwise
    // the xcb platform is required. The cache gets three people, and two of their surnames begin
    // with "smi".
    void initTestCase()
    {
        const QByteArray why = qgetenv("DW_ATSPI_UNAVAILABLE");
        if (!why.isEmpty())
            QSKIP(why.constData());
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        fixture::openApp(root_.path());
        fixture::emptyCache();
        fixture::addPerson("p1", "Aoife", "Smith", "", "asmith100129@students.dirkwell-school.example", "Grade 8",
                           "students");
        fixture::addPerson("p2", "Brian", "Smithers", "", "bsmithers@dirkwell-school.example", {}, "facstaff");
        fixture::addPerson("p3", "Cara", "Jones", "", "", "Grade 9", "students");
        dw::bumpCacheGeneration();
    }

    void resultsReadAsATable()
    {
        // Down in the search field must land on row 0. The expected cell names join model columns
        // 0 and 2 with ", ", while the table reports a single column.
        Window1 &w = fixture::freshWindow();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        fixture::typeSearch(w, QStringLiteral("smi"));
        QTest::keyClick(probe(w).SearchComboBox, Qt::Key_Down);
        QCOMPARE(probe(w).Listbox1->currentIndex().row(), 0);
        const QStringList shown{
            probe(w).Listbox1Model->text(0, 0) + QStringLiteral(", ") + probe(w).Listbox1Model->text(0, 2),
            probe(w).Listbox1Model->text(1, 0) + QStringLiteral(", ") + probe(w).Listbox1Model->text(1, 2)};
        QVERIFY2(
            shown.first().startsWith(QStringLiteral("Aoife Smith (asmith100129@students.dirkwell-school.example)")),
            qPrintable(shown.first()));

        // The tree read needs no callback: it describes the table as it stands after the Down key
        // above.
        const QJsonObject tree = read(QStringLiteral("tree"));
        QVERIFY2(!tree.contains("error"), qPrintable(tree.value("error").toString()));
        QCOMPARE(tree.value("role").toString(), QStringLiteral("table"));
        QCOMPARE(tree.value("name").toString(), QStringLiteral("Search results"));
        QCOMPARE(tree.value("rows").toInt(), 2);
        QCOMPARE(tree.value("columns").toInt(), 1);
        QCOMPARE(tree.value("children").toInt(), 2);
        QVERIFY(tree.value("manages_descendants").toBool());
        const QJsonArray rows = tree.value("first_rows").toArray();
        QCOMPARE(rows.size(), 2);
        for (int r = 0; r < 2; ++r) {
            const QJsonObject cell = rows.at(r).toObject();
            QCOMPARE(cell.value("name").toString(), shown.at(r));
            QCOMPARE(cell.value("role").toString(), QStringLiteral("table cell"));
            // The current row is the focused and selected one.
            QCOMPARE(cell.value("focused").toBool(), r == 0);
            QCOMPARE(cell.value("selected").toBool(), r == 0);
        }
        // Row 0 must be the only selected row.
        QCOMPARE(tree.value("selected_rows").toArray(), QJsonArray{0});

        // Down again: the screen reader is told the next row has the focus.
        const QJsonObject focus =
            read(QStringLiteral("focus"), [&w] { QTest::keyClick(probe(w).Listbox1, Qt::Key_Down); });
        // The Down key is sent only after the reader prints READY. The focus change it causes
        // therefore comes after the reader has started watching for it.
        QVERIFY2(!focus.contains("error"), qPrintable(focus.value("error").toString()));
        QCOMPARE(focus.value("name").toString(), shown.at(1));
        QVERIFY(focus.value("focused").toBool());
        QVERIFY(focus.value("selected").toBool());
    }
};

// The App is constructed before the test object, with openOnStart turned off; the tests open their
// windows themselves.
int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstAtSpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspi.moc"
