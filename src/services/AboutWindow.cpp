#include "services/AboutWindow.h"

#include "app/App.h"
#include "base/Platform.h"
#include "services/AboutContainerControl.h"
#include "ui/main/LargeText.h"
#include "ui/main/MainMenuBar.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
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

// A credit line is a link: a flat button, so Tab, Return, Space and the
// click work as on any button, underlined, as a link is, while it has the
// focus (a flat button shows none of its own).
class CreditLine final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        underline(true);
        QPushButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        underline(false);
        QPushButton::focusOutEvent(event);
    }

private:
    void underline(bool on)
    {
        QFont f = font();
        f.setUnderline(on);
        setFont(f);
    }
};

// A credit line names a whole address; rather than cut one off, shrink the
// type until every line fits its fixed width. One size for all, so the
// lines read as a pair.
void fitTogether(const QList<QPushButton *> &lines)
{
    QFont f = lines.first()->font();
    const auto fits = [&lines](const QFont &font) {
        for (const QPushButton *line : lines) {
            // A button draws its text inside its margins.
            const int room = line->width() - 2 * line->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, line);
            if (QFontMetrics(font).horizontalAdvance(line->text()) > room)
                return false;
        }
        return true;
    };
    while (!fits(f) && f.pointSizeF() > 7.0)
        f.setPointSizeF(f.pointSizeF() - 0.5);
    for (QPushButton *line : lines)
        line->setFont(f);
}

QPushButton *creditLine(const char *name, const QString &caption, const QString &url, const QRect &bounds,
                        QWidget *parent)
{
    auto *line = new CreditLine(caption + url, parent);
    line->setObjectName(QLatin1String(name));
    line->setGeometry(bounds);
    line->setFlat(true);
    // Return opens the focused line rather than pressing OK.
    line->setAutoDefault(true);
    line->setFocusPolicy(Qt::TabFocus);
    line->setCursor(Qt::PointingHandCursor);
    line->setToolTip(url);
    line->setAccessibleDescription(AboutWindow::tr("Opens %1 in the browser").arg(url));
    return line;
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

    Label5 = creditLine("Label5", tr("Icons Credit: "), IconsCreditURL(), QRect(174, 296, 252, 20), content_);
    Label4 = creditLine("Label4", tr("App Icon Credit: "), AppIconCreditURL(), QRect(174, 328, 252, 20), content_);
    setTabOrder(PushButton1, Label5);
    setTabOrder(Label5, Label4);
    connect(Label5, &QPushButton::clicked, this, &AboutWindow::Label5_MouseUp);
    connect(Label4, &QPushButton::clicked, this, &AboutWindow::Label4_MouseUp);

    Label3 = centredLabel(QString(), QRect(44, 360, 513, 20), content_);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3_Open();

    // Grown for large text before the credit lines are fitted to their width.
    dw::growForText(content_);
    fitTogether({Label5, Label4});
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
    aboutContainerControl->move(left, dw::forText(20));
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

void AboutWindow::keyPressEvent(QKeyEvent *event)
{
    // OK is the default button, but outside a dialog Return reaches it only
    // from here; a focused button has taken its own Return already.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        PushButton1->click();
    else
        QMainWindow::keyPressEvent(event);
}
