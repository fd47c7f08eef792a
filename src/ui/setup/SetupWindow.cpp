#include "ui/setup/SetupWindow.h"

#include "app/App.h"
#include "base/Platform.h"
#include "sync/CacheRefresh.h"
#include "ui/main/LargeText.h"
#include "ui/main/MainMenuBar.h"
#include "ui/prefs/GeneralPrefsContainerControl.h"
#include "ui/refresh/APIContainerControl.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <cmath>

namespace {
constexpr int kWidth = 851;
constexpr int kHeight = 450;
} // namespace

SetupWindow::SetupWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("SetupWindow"));
    setWindowTitle(tr("Setup"));
    // Movable modal, without a close box: the way out is "Done!" or quitting.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);

    MainMenuBar::attachTo(this);
    auto *body = new QWidget(this);
    body->setFixedSize(kWidth, kHeight);
    setCentralWidget(body);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    PagePanel1 = new QStackedWidget(body);
    PagePanel1->setObjectName(QStringLiteral("PagePanel1"));
    PagePanel1->setGeometry(0, 0, 851, 447);
    auto *page1 = new QWidget;
    auto *page2 = new QWidget;
    PagePanel1->addWidget(page1);
    PagePanel1->addWidget(page2);

    Label5 = new QLabel(tr("Step 2 - API and Data Cache"), page1);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setGeometry(296, 20, 260, 20);
    Label5->setAlignment(Qt::AlignCenter);
    PushButton2 = new QPushButton(tr("Next"), page1);
    PushButton2->setObjectName(QStringLiteral("PushButton2"));
    PushButton2->setGeometry(386, 407, 80, 20);
    PushButton2->setDefault(true);
    PushButton2->setEnabled(false);

    Label6 = new QLabel(tr("Step 3 - Error Reporting and Debugging"), page2);
    Label6->setObjectName(QStringLiteral("Label6"));
    Label6->setGeometry(296, 20, 260, 20);
    Label6->setAlignment(Qt::AlignCenter);
    PushButton1 = new QPushButton(tr("Done!"), page2);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(385, 407, 80, 20);
    PushButton1->setDefault(true);

    PagePanel1_Open();

    connect(PushButton2, &QPushButton::clicked, this, &SetupWindow::PushButton2_Action);
    connect(PushButton1, &QPushButton::clicked, this, &SetupWindow::PushButton1_Action);
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &SetupWindow::pressDefaultButton);

    dw::growForText(this);
    Event_Open();
}

QPoint SetupWindow::centredOnScreen(const QSize &size)
{
    const QRect screen = dw::platform().screenGeometry();
    // Computed in floating point and truncated toward zero.
    const int left = static_cast<int>(std::trunc((screen.width() - size.width()) / 2.0));
    const int top = static_cast<int>(std::trunc((screen.height() - size.height()) / 2.0));
    return {left, top};
}

void SetupWindow::Event_Open()
{
    adjustSize();
    move(centredOnScreen(size()));
}

void SetupWindow::PagePanel1_Open()
{
    generalPrefsContainerControl = new GeneralPrefsContainerControl(PagePanel1->widget(PageGeneral));
    generalPrefsContainerControl->move(20, 21);
    dw::CacheRefresh &refresh = dw::CacheRefresh::instance();
    apiContainerControl = new APIContainerControl(refresh, PagePanel1->widget(PageAPI));
    // A first refresh that cached people lets the user go on.
    connect(&refresh, &dw::CacheRefresh::completed, this, [this](int people, bool setupDone) {
        if (people > 0 && !setupDone)
            PushButton2->setEnabled(true);
    });
    apiContainerControl->move(static_cast<int>(std::trunc((kWidth - apiContainerControl->width()) / 2.0)), 20);
    PagePanel1->setCurrentIndex(PageAPI);

    // Each page's panel before its button; the panels are created last.
    const QList<QWidget *> order{apiContainerControl->TextField1,
                                 apiContainerControl->TextField2,
                                 apiContainerControl->PasswordTextField,
                                 apiContainerControl->SavePasswordCheckBox,
                                 apiContainerControl->UpdateCacheButton,
                                 PushButton2,
                                 generalPrefsContainerControl->CheckBox2,
                                 generalPrefsContainerControl->CheckBox3,
                                 generalPrefsContainerControl->CheckBox4,
                                 generalPrefsContainerControl->PopupMenu1,
                                 generalPrefsContainerControl->CheckBox5,
                                 generalPrefsContainerControl->AutoRefreshPopupMenu,
                                 PushButton1};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void SetupWindow::pressDefaultButton()
{
    QPushButton *button = PagePanel1->currentIndex() == PageAPI ? PushButton2 : PushButton1;
    if (button->isEnabled())
        button->click();
}

void SetupWindow::PushButton2_Action()
{
    PagePanel1->setCurrentIndex(PageGeneral);
    // The focus was on the page that is gone; start the new one at its top.
    generalPrefsContainerControl->CheckBox2->setFocus(Qt::TabFocusReason);
}

void SetupWindow::PushButton1_Action()
{
    App().SetPref(QStringLiteral("setup_done"), QStringLiteral("True"));
    // Closed for good: its panel stores the fields now, once, and no copy of
    // it is left to write them again at exit over what Preferences changed.
    setAttribute(Qt::WA_DeleteOnClose);
    close();
    Q_EMIT done();
}

void SetupWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    // There is no close box; if the window system closes it anyway before
    // the setup is done, nothing else is on screen, so the program ends
    // (the next start shows the setup again).
    if (event->isAccepted() && !dw::isTrue(App().GetPref(QStringLiteral("setup_done"))))
        MainMenuBar::endProgram();
}
