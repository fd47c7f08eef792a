#include "services/AboutWindow.h"

#include "app/App.h"
#include "app/Platform.h"
#include "services/AboutContainerControl.h"
#include "ui/main/MainMenuBar.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>

namespace {

QPointer<AboutWindow> g_about;

// Both the button icons and the glyph on the program's emblem are Google's
// Material icons.
const QString kMaterialIconsURL = QStringLiteral("https://fonts.google.com/icons");

QLabel *centredLabel(const QString &text, const QRect &bounds, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(bounds);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A credit line names a whole address; rather than cut one off, shrink the
// type until every line fits its fixed width. One size for all, so the
// lines read as a pair.
void fitTogether(const QList<QLabel *> &labels)
{
    QFont f = labels.first()->font();
    const auto fits = [&labels](const QFont &font) {
        for (const QLabel *label : labels) {
            if (QFontMetrics(font).horizontalAdvance(label->text()) > label->width())
                return false;
        }
        return true;
    };
    while (!fits(f) && f.pointSizeF() > 7.0)
        f.setPointSizeF(f.pointSizeF() - 0.5);
    for (QLabel *label : labels)
        label->setFont(f);
}

QLabel *creditLabel(const char *name, const QString &caption, const QString &url, const QRect &bounds, QWidget *parent)
{
    QLabel *label = centredLabel(caption + url, bounds, parent);
    label->setObjectName(QLatin1String(name));
    label->setToolTip(url);
    label->setCursor(Qt::PointingHandCursor);
    // A link in all but name: reachable with Tab and opened with Return or
    // Space, so it must show where the focus is.
    label->setFocusPolicy(Qt::TabFocus);
    label->setAccessibleDescription(AboutWindow::tr("Opens %1 in the browser").arg(url));
    return label;
}

bool isActivationKey(const QEvent *event)
{
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
}

} // namespace

AboutWindow::AboutWindow(QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                              Qt::WindowMaximizeButtonHint)
{
    setObjectName(QStringLiteral("AboutWindow"));
    setWindowTitle(tr("About"));
    setAttribute(Qt::WA_DeleteOnClose);
    content_ = new QWidget(this);
    content_->setFixedSize(kWidth, kHeight);
    setCentralWidget(content_);
    // Fixed to its content, so the menu bar comes on top of the 600 x 400 area.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    MainMenuBar::attachTo(this);

    PushButton1 = new QPushButton(tr("OK"), content_);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(260, 264, 80, 20);
    PushButton1->setDefault(true);
    connect(PushButton1, &QPushButton::clicked, this, &AboutWindow::PushButton1_Action);
    // setDefault alone only answers Return inside a dialog.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, this), &QShortcut::activated, PushButton1, &QPushButton::click);

    Label5 = creditLabel("Label5", tr("Icons Credit: "), IconsCreditURL(), QRect(174, 296, 252, 20), content_);
    Label4 = creditLabel("Label4", tr("App Icon Credit: "), AppIconCreditURL(), QRect(174, 328, 252, 20), content_);
    fitTogether({Label5, Label4});
    setTabOrder(PushButton1, Label5);
    setTabOrder(Label5, Label4);
    Label5->installEventFilter(this);
    Label4->installEventFilter(this);

    Label3 = centredLabel(QString(), QRect(44, 360, 513, 20), content_);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3_Open();

    Event_Open();
}

QString AboutWindow::IconsCreditURL()
{
    return kMaterialIconsURL;
}

QString AboutWindow::AppIconCreditURL()
{
    return kMaterialIconsURL;
}

AboutWindow *AboutWindow::showSingle()
{
    if (!g_about)
        g_about = new AboutWindow();
    g_about->show();
    g_about->raise();
    g_about->activateWindow();
    return g_about;
}

AboutWindow *AboutWindow::instance()
{
    return g_about;
}

void AboutWindow::Event_Open()
{
    aboutContainerControl = new AboutContainerControl(content_);
    const int left = int((content_->width() - aboutContainerControl->width()) / 2.0);
    aboutContainerControl->move(left, 20);
    aboutContainerControl->lower();
}

void AboutWindow::Label3_Open()
{
    Label3->setText(App::LegalNotice());
}

void AboutWindow::Label4_MouseUp()
{
    dw::platform().openUrl(QUrl(AppIconCreditURL()));
}

void AboutWindow::Label5_MouseUp()
{
    dw::platform().openUrl(QUrl(IconsCreditURL()));
}

void AboutWindow::PushButton1_Action()
{
    close();
}

bool AboutWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Label4 || watched == Label5) {
        auto *label = static_cast<QLabel *>(watched);
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut: {
            QFont f = label->font();
            f.setUnderline(event->type() == QEvent::FocusIn);
            label->setFont(f);
            break;
        }
        case QEvent::ShortcutOverride:
            // Return is also OK's shortcut; on a focused credit line it opens the line.
            if (isActivationKey(event)) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (isActivationKey(event)) {
                if (watched == Label5)
                    Label5_MouseUp();
                else
                    Label4_MouseUp();
                return true;
            }
            break;
        default: break;
        }
    }
    if (event->type() == QEvent::MouseButtonRelease && (watched == Label4 || watched == Label5)) {
        auto *label = static_cast<QLabel *>(watched);
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Released over the line, as a click; dragging off it cancels.
        if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) {
            if (watched == Label5)
                Label5_MouseUp();
            else
                Label4_MouseUp();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
