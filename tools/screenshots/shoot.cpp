// Walks the real program through a first run against the fake directory
// server and saves a picture of every window on the way.
//
//   dirkwell_screenshots <output folder> [dark | large]
//
// DIRKWELL_API_URL must name the fake server; tools/screenshots.sh starts
// one and runs this under Xvfb. "dark" takes the main windows under a dark
// desktop palette, "large" at 150 % text (the display's Xft.dpi at 144,
// Qt's own scaling off), each saved as <name>-dark or <name>-large. The data lives in a temporary folder, so a
// real installation is never touched.
#include "app/App.h"
#include "actions/RecordActions.h"
#include "app/DesktopPlatform.h"
#include "base/Errors.h"
#include "services/AboutWindow.h"
#include "services/ErrorReportWindow.h"
#include "ui/main/LargeText.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/Window1.h"
#include "ui/prefs/PrefWindow.h"
#include "ui/refresh/APIContainerControl.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImageWriter>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {
// The main window's controls, found by their object names.
template <typename T> T *control(const Window1 &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}
} // namespace

namespace {

// The desktop, except that nothing waits for a click: messages are written
// to the console and choices answered as Escape would, and no browser is
// started. Every message counts as a failure of the run.
class ShootPlatform final : public dw::Platform {
public:
    void showMessage(const QString &text) override
    {
        messages << text;
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    }
    int showDialog(const dw::DialogSpec &dialog) override
    {
        messages << dialog.message;
        std::fprintf(stderr, "dialog: %s\n", qPrintable(dialog.message));
        return dialog.cancelButton >= 0 ? dialog.cancelButton : 0;
    }
    bool openUrl(const QUrl &url) override
    {
        std::fprintf(stderr, "would open %s\n", qPrintable(url.toString()));
        return true;
    }
    void setClipboardText(const QString &text) override { desktop_.setClipboardText(text); }
    QString clipboardText() override { return desktop_.clipboardText(); }
    bool escapePressed() override { return desktop_.escapePressed(); }
    void setEscapeWindow(QWidget *window) override { desktop_.setEscapeWindow(window); }
    void resetEscape() override { desktop_.resetEscape(); }
    QDateTime now() override { return desktop_.now(); }
    QRect screenGeometry() override { return desktop_.screenGeometry(); }
    void debugLog(const QString &text) override { desktop_.debugLog(text); }
    QString osVersion() override { return desktop_.osVersion(); }

    QStringList messages;

private:
    dw::DesktopPlatform desktop_;
};

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "error: %s\n", qPrintable(why));
    std::exit(1);
}

// Waits until `done` holds, or gives up after `ms`.
bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    return QTest::qWaitFor(done, ms);
}

// Brings a window to the front and lets it lay itself out and paint.
void settle(QWidget *w)
{
    w->show();
    w->raise();
    w->activateWindow();
    if (!QTest::qWaitForWindowExposed(w))
        fail(QStringLiteral("%1 was never shown").arg(w->objectName()));
    QTest::qWait(300);
}

// A dark desktop theme's colours, as a platform theme hands them to Qt.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(45, 45, 48), base(30, 30, 32), text(232, 232, 232), dim(128, 128, 128);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 43));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(58, 58, 62));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Light, QColor(80, 80, 84));
    p.setColor(QPalette::Midlight, QColor(66, 66, 70));
    p.setColor(QPalette::Mid, QColor(40, 40, 42));
    p.setColor(QPalette::Dark, QColor(25, 25, 26));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(53, 132, 228));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    p.setColor(QPalette::Link, QColor(120, 170, 255));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dim);
    return p;
}

class Camera {
public:
    Camera(const QString &folder, const QString &variant)
        : folder_(folder)
        , variant_(variant)
    {
        if (!QDir().mkpath(folder_))
            fail(QStringLiteral("cannot create %1").arg(folder_));
    }

    // The window as it paints itself: the same on every window manager, and
    // not covered by whatever else is on the screen. A variant keeps only
    // the main windows.
    void shoot(QWidget *w, QString name)
    {
        if (!variant_.isEmpty()) {
            static const QStringList kept{QStringLiteral("main-results"), QStringLiteral("setup-credentials"),
                                          QStringLiteral("prefs-api")};
            if (!kept.contains(name))
                return;
            name += QLatin1Char('-') + variant_;
        }
        settle(w);
        // No transparency to store: a plain RGB file is a third smaller.
        const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString path = QDir(folder_).filePath(name + QStringLiteral(".png"));
        QImageWriter writer(path, "png");
        writer.setQuality(0); // smallest file; PNG stays lossless
        if (!writer.write(image))
            fail(QStringLiteral("cannot write %1: %2").arg(path, writer.errorString()));
        QTextStream(stdout) << path << '\n';
    }

private:
    QString folder_;
    QString variant_;
};

void click(QAbstractButton *button)
{
    if (!button->isEnabled())
        fail(QStringLiteral("%1 is disabled").arg(button->objectName()));
    QTest::mouseClick(button, Qt::LeftButton);
}

void type(QLineEdit *field, const QString &text)
{
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(field, text);
}

} // namespace

int main(int argc, char **argv)
{
    // Nothing here may reach a real service: the directory must be a local
    // fake, and the update check goes to a closed port unless told otherwise.
    if (qEnvironmentVariableIsEmpty("DIRKWELL_API_URL")) {
        std::fprintf(stderr, "error: set DIRKWELL_API_URL to the fake directory server (tools/screenshots.sh does)\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DIRKWELL_UPDATE_URL"))
        qputenv("DIRKWELL_UPDATE_URL", "https://127.0.0.1:9");

    QTemporaryDir data;
    if (!data.isValid())
        fail(QStringLiteral("no temporary folder"));
    App::Options options;
    options.dataRoot = data.path();
    options.openOnStart = false;
    class App app(argc, argv, options);
    const QStringList args = QCoreApplication::arguments();
    const QString variant = args.value(2);
    if (args.size() < 2 || args.size() > 3 ||
        !(variant.isEmpty() || variant == QLatin1String("dark") || variant == QLatin1String("large"))) {
        std::fprintf(stderr, "usage: dirkwell_screenshots <output folder> [dark | large]\n");
        return 2;
    }
    if (variant == QLatin1String("dark"))
        QApplication::setPalette(darkPalette());
    if (variant == QLatin1String("large") && dw::textScale() < 1.4)
        fail(QStringLiteral("the text is not larger (scale %1): run with Xft.dpi 144 and QT_ENABLE_HIGHDPI_SCALING=0")
                 .arg(dw::textScale()));
    ShootPlatform platform;
    dw::setPlatform(&platform);
    Camera camera(args.at(1), variant);

    // A new installation starts with the licence.
    App().Open();
    EULAWindow &eula = App().eulaWindow();
    camera.shoot(&eula, QStringLiteral("licence"));
    click(eula.AcceptPushButton);

    // Setup: credentials, a real refresh from the fake server, then the switches.
    SetupWindow &setup = App().setupWindow();
    settle(&setup);
    APIContainerControl *api = setup.apiContainerControl;
    type(api->TextField1, QStringLiteral("demo"));
    type(api->TextField2, QStringLiteral("api_user"));
    type(api->PasswordTextField, QStringLiteral("api_token"));
    click(api->UpdateCacheButton); // returns when the refresh has ended
    if (!waitFor([&] { return setup.PushButton2->isEnabled(); }, 120000))
        fail(QStringLiteral("the refresh did not enable Next: %1").arg(platform.messages.join(QStringLiteral("; "))));
    setup.PushButton2->setFocus(Qt::TabFocusReason);
    camera.shoot(&setup, QStringLiteral("setup-credentials"));
    click(setup.PushButton2);
    camera.shoot(&setup, QStringLiteral("setup-switches"));
    click(setup.PushButton1);

    // The main window: a search, the list, a row chosen from the keyboard.
    Window1 &main = App().mainWindow();
    settle(&main);
    type(control<QLineEdit>(main, "SearchComboBox"), QStringLiteral("smi"));
    if (!waitFor([&] {
            return control<QAbstractItemView>(main, "Listbox1")->isVisible() &&
                   control<ResultsModel>(main, "Listbox1Model")->size() > 3;
        }))
        fail(QStringLiteral("the search found nothing"));
    QTest::keyClick(control<QLineEdit>(main, "SearchComboBox"), Qt::Key_Down);
    QTest::keyClick(control<QAbstractItemView>(main, "Listbox1"), Qt::Key_Down);
    camera.shoot(&main, QStringLiteral("main-results"));
    QTest::keyClick(control<QAbstractItemView>(main, "Listbox1"), Qt::Key_Return);
    if (main.recordActions().selection().key.isEmpty())
        fail(QStringLiteral("no record was chosen"));
    camera.shoot(&main, QStringLiteral("main-record"));

    // Preferences, every tab; a few portals so their list is not empty.
    PrefWindow *prefs = PrefWindow::showSingle();
    for (const QString &suffix : {QStringLiteral("parent"), QStringLiteral("student"), QStringLiteral("teacher")}) {
        type(prefs->PortalTextField, suffix);
        click(prefs->PushButton2);
    }
    const char *const tabs[] = {"api", "general", "faculty-staff", "students", "parents", "alumni", "portals"};
    for (int i = 0; i < prefs->TabPanel1->count(); ++i) {
        prefs->TabPanel1->setCurrentIndex(i);
        prefs->TabPanel1->tabBar()->setFocus(Qt::TabFocusReason);
        camera.shoot(prefs, QStringLiteral("prefs-") + QLatin1String(tabs[i]));
    }
    click(prefs->PushButton1);
    if (!waitFor([] { return !PrefWindow::instance(); }))
        fail(QStringLiteral("the preferences window did not close"));

    // An error report as a locked database would raise it during a search.
    const dw::DatabaseException locked(QStringLiteral("database is locked"), 5);
    App().HandleError(locked.className(), QStringLiteral("SELECT * FROM people WHERE display_string LIKE ?"),
                      QStringLiteral("Window1.SearchChanged"), &locked);
    ErrorReportWindow &report = App().errorReportWindow();
    camera.shoot(&report, QStringLiteral("error-report"));
    click(report.PushButton2);

    AboutWindow *about = AboutWindow::showSingle();
    camera.shoot(about, QStringLiteral("about"));
    click(about->PushButton1);

    if (!platform.messages.isEmpty())
        fail(QStringLiteral("unexpected messages: %1").arg(platform.messages.join(QStringLiteral("; "))));
    dw::setPlatform(nullptr);
    return 0;
}
