#include "ui/refresh/APIContainerControl.h"

#include "app/App.h"
#include "app/Contrast.h"
#include "base/Platform.h"
#include "store/PrefStore.h"
#include "sync/CacheRefresh.h"
#include "sync/RefreshPlan.h"
#include "ui/main/Window1.h"
#include "ui/refresh/BusyWheel.h"
#include "ui/refresh/StatusText.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>

namespace {

QLineEdit *makeField(QWidget *parent, const char *name, const QRect &rect)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setGeometry(rect);
    field->setFrame(true);
    // White is for the light window; under a dark or high-contrast palette
    // the field keeps the palette's base and text, which go together.
    if (!dw::followsPaletteColours(field->palette())) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, Qt::white);
        field->setPalette(palette);
    }
    return field;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &rect)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Stored preferences and refresh texts are shown as they are.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(rect);
    return label;
}

// The settings a refresh would run with now.
dw::RefreshSettings currentSettings()
{
    return dw::readRefreshSettings(App().prefs(), App().GetAPIToken());
}

} // namespace

APIContainerControl::APIContainerControl(QWidget *parent)
    : APIContainerControl(dw::CacheRefresh::instance(), parent)
{
}

APIContainerControl::APIContainerControl(dw::CacheRefresh &refresh, QWidget *parent)
    : QWidget(parent)
    , refresh_(refresh)
{
    setObjectName(QStringLiteral("APIContainerControl"));
    setFixedSize(592, 295);
    // The desktop session's save: the fields, as a close would store them.
    connect(&App(), &App::saveRequested, this, &APIContainerControl::SavePrefs);

    Label1 = makeLabel(this, "Label1", tr("Short Code:"), {89, 54, 96, 20});
    TextField1 = makeField(this, "TextField1", {197, 54, 305, 22});
    Label2 = makeLabel(this, "Label2", tr("API Username:"), {89, 88, 96, 20});
    TextField2 = makeField(this, "TextField2", {197, 87, 305, 22});
    Label3 = makeLabel(this, "Label3", tr("API Password:"), {89, 122, 96, 20});
    PasswordTextField = makeField(this, "PasswordTextField", {197, 121, 305, 22});
    PasswordTextField->setEchoMode(QLineEdit::Password);
    // The labels name their fields for screen readers.
    Label1->setBuddy(TextField1);
    Label2->setBuddy(TextField2);
    Label3->setBuddy(PasswordTextField);

    SavePasswordCheckBox = new QCheckBox(this);
    SavePasswordCheckBox->setObjectName(QStringLiteral("SavePasswordCheckBox"));
    SavePasswordCheckBox->setGeometry(265, 150, 237, 20);

    UpdateCacheButton = new QPushButton(tr("Update Cached Data"), this);
    UpdateCacheButton->setObjectName(QStringLiteral("UpdateCacheButton"));
    UpdateCacheButton->setGeometry(208, 190, 176, 20);
    UpdateCacheButton->setAutoDefault(false);
    UpdateCacheButton->setDefault(false);

    ProgressWheel1 = new dw::BusyWheel(this);
    ProgressWheel1->setObjectName(QStringLiteral("ProgressWheel1"));
    ProgressWheel1->setGeometry(180, 194, 16, 16);
    ProgressWheel1->hide();

    CancelCacheLabel = makeLabel(this, "CancelCacheLabel", QString(), {173, 212, 211, 20});
    CancelCacheLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A quiet grey hint on the light window. Other palettes give it their
    // own hint colour, as long as it stays readable on their window.
    // (Qt's hint colour is the text colour half transparent.)
    QPalette grey = CancelCacheLabel->palette();
    const QColor window = grey.color(QPalette::Window);
    grey.setColor(QPalette::WindowText,
                  dw::followsPaletteColours(grey)
                      ? dw::readableOn(window, dw::paintedOn(window, grey.color(QPalette::PlaceholderText)))
                      : QColor(145, 145, 145));
    CancelCacheLabel->setPalette(grey);

    RecordCountLabel = makeLabel(this, "RecordCountLabel", QString(), {20, 254, 283, 20});
    RecordCountLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    DataCacheLabel = makeLabel(this, "DataCacheLabel", QString(), {326, 253, 245, 20});
    DataCacheLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    ProgressBar2 = new QProgressBar(this);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    ProgressBar2->setAccessibleName(tr("Refresh progress"));
    // Under the Update button and its hint, as wide as the fields above,
    // clear of the status line below and of the panel's edges.
    ProgressBar2->setGeometry(TextField1->x(), 238, TextField1->width(), 12);
    ProgressBar2->setTextVisible(false);
    ProgressBar2->setRange(0, 1);
    ProgressBar2->setValue(0);
    ProgressBar2->hide();

    setTabOrder(TextField1, TextField2);
    setTabOrder(TextField2, PasswordTextField);
    setTabOrder(PasswordTextField, SavePasswordCheckBox);
    setTabOrder(SavePasswordCheckBox, UpdateCacheButton);

    // Controls open before their panel, as the handlers expect.
    SavePasswordCheckBox_Open();
    CancelCacheLabel_Open();
    connect(SavePasswordCheckBox, &QCheckBox::toggled, this, &APIContainerControl::SavePasswordCheckBox_Action);
    connect(PasswordTextField, &QLineEdit::textChanged, this, &APIContainerControl::PasswordTextField_TextChange);
    connect(UpdateCacheButton, &QPushButton::clicked, this, &APIContainerControl::UpdateCacheButton_Action);

    connect(&refresh_, &dw::CacheRefresh::viewChanged, this, &APIContainerControl::applyRefreshView);
    // Only while this panel is shown: another tab's Escape, or closing the
    // window, leaves the refresh running.
    cancelBackground_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancelBackground_->setContext(Qt::WindowShortcut);
    cancelBackground_->setEnabled(false);
    connect(cancelBackground_, &QShortcut::activated, this, [this] { refresh_.cancelBackground(); });

    Event_Open();
    watchHostWindow();
}

APIContainerControl::~APIContainerControl()
{
    // A host destroyed without a close event still stores the fields; one
    // closed has stored them already, and a second save would only write
    // back what was typed here over a later change made elsewhere.
    if (!savedAtClose_ && App().DB.isOpen())
        Event_Close();
}

void APIContainerControl::Event_Open()
{
    showCacheFigures();
    TextField1->setFocus();
    if (dw::isTrue(App().GetPref(QStringLiteral("setup_done")))) {
        TextField1->setText(App().GetPref(QStringLiteral("short_code")));
        TextField2->setText(App().GetPref(QStringLiteral("api_username")));
        // Only a saved token is ever shown; the in-memory one never is.
        PasswordTextField->setText(App().GetPref(QStringLiteral("api_token")));
        api_password_changed = false;
    }
}

void APIContainerControl::Event_Activate()
{
    showCacheFigures();
}

void APIContainerControl::showCacheFigures()
{
    // During a refresh the panel shows its progress, not the old figures.
    if (refresh_.running()) {
        applyRefreshView();
        return;
    }
    RecordCountLabel->setText(tr("Person Records: %1").arg(App().mainWindow().GetCachedRecordCount()));
    dw::showStatusText(DataCacheLabel, refresh_.lastCachedText(), RecordCountLabel);
    dw::showStatusDetail(DataCacheLabel, refresh_.lastCachedDetail());
}

void APIContainerControl::Event_Close()
{
    SavePrefs();
}

void APIContainerControl::SavePasswordCheckBox_Open()
{
    SavePasswordCheckBox->setText(tr("Save password (AES-256)"));
    const QString save = App().GetPref(QStringLiteral("save_api_token"));
    SavePasswordCheckBox->setChecked(
        !(save.isEmpty() || save.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0));
}

void APIContainerControl::SavePasswordCheckBox_Action()
{
    App().SetPref(QStringLiteral("save_api_token"),
                  SavePasswordCheckBox->isChecked() ? QStringLiteral("True") : QStringLiteral("False"));
    // A token this panel put in memory is still to be saved now that saving
    // is on.
    if (SavePasswordCheckBox->isChecked() && !PasswordTextField->text().isEmpty() &&
        PasswordTextField->text() == App().api_token)
        api_password_changed = true;
}

void APIContainerControl::CancelCacheLabel_Open()
{
    CancelCacheLabel->setText(QString());
    QFont font = CancelCacheLabel->font();
    font.setPointSize(10);
    CancelCacheLabel->setFont(font);
}

void APIContainerControl::PasswordTextField_TextChange()
{
    api_password_changed = true;
}

void APIContainerControl::SavePrefs()
{
    App().SetPref(QStringLiteral("short_code"), TextField1->text().trimmed());
    App().SetPref(QStringLiteral("api_username"), TextField2->text().trimmed());
    const QString save = App().GetPref(QStringLiteral("save_api_token"));
    if (api_password_changed && save.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        // Tokens may legitimately hold blanks at either end: stored as typed.
        App().SetPref(QStringLiteral("api_token"), PasswordTextField->text());
        api_password_changed = false;
    } else if (api_password_changed && save.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        // Not saved: memory only, and no stale copy left in the database.
        // The edit is used up: a later save of this panel must not put it
        // back over a token changed elsewhere meanwhile.
        App().api_token = PasswordTextField->text();
        App().SetPref(QStringLiteral("api_token"), QString());
        api_password_changed = false;
    } else if (!dw::isTrue(save) && !App().GetPref(QStringLiteral("api_token")).isEmpty()) {
        // The user said not to keep the token: a copy saved earlier goes too.
        App().SetPref(QStringLiteral("api_token"), QString());
    }
}

void APIContainerControl::UpdateCacheButton_Action()
{
    if (refresh_.running())
        return;
    SavePrefs();
    if (dw::hasAllRequiredPrefs(currentSettings()))
        CallAPItoCache();
    else
        dw::platform().showMessage(tr("You must have your API credentials filled out to proceed."));
}

void APIContainerControl::CallAPItoCache()
{
    dw::CacheRefresh &refresh = refresh_;
    if (refresh.running())
        return;
    // Escape cancels the refresh only in the window that shows its progress;
    // closing that window cancels it too.
    dw::platform().setEscapeWindow(window());
    // The refresh outlives this panel; nothing here touches `this` afterwards.
    refresh.run(currentSettings());
    dw::platform().setEscapeWindow(nullptr);
}

void APIContainerControl::UserCancels()
{
    refresh_.userCancels();
}

void APIContainerControl::applyRefreshView()
{
    const dw::RefreshView &view = refresh_.view();
    // A refresh that never reached the file leaves the count to the window.
    RecordCountLabel->setText(view.recordCountText.isEmpty() && !view.busy
                                  ? tr("Person Records: %1").arg(App().mainWindow().GetCachedRecordCount())
                                  : view.recordCountText);
    dw::showStatusText(DataCacheLabel, view.dataCacheText, RecordCountLabel);
    dw::showStatusDetail(DataCacheLabel, view.dataCacheDetail);
    CancelCacheLabel->setText(view.cancelText);
    ProgressBar2->setRange(0, qMax(1, view.progressMaximum));
    ProgressBar2->setValue(view.progressValue);
    ProgressBar2->setVisible(view.busy);
    ProgressWheel1->setVisible(view.busy);
    UpdateCacheButton->setEnabled(view.updateEnabled);
    cancelBackground_->setEnabled(view.busy && refresh_.running() && refresh_.inBackground());
}

void APIContainerControl::watchHostWindow()
{
    QWidget *window = this->window();
    if (window == host_)
        return;
    if (host_)
        host_->removeEventFilter(this);
    host_ = window;
    host_->installEventFilter(this);
}

bool APIContainerControl::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        watchHostWindow();
    return QWidget::event(event);
}

bool APIContainerControl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == host_) {
        if (event->type() == QEvent::WindowActivate) {
            Event_Activate();
        } else if (event->type() == QEvent::Close) {
            Event_Close();
            savedAtClose_ = true;
        } else if (event->type() == QEvent::Show) {
            savedAtClose_ = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}
