#include "services/AboutContainerControl.h"

#include "app/App.h"
#include "ui/main/LargeText.h"
#include "ui/main/Pictures.h"

#include <QLabel>
#include <algorithm>

namespace {

QLabel *centredLabel(const char *name, const QString &text, const QRect &bounds, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(bounds);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The drawing made for the screen's scale, so the emblem stays sharp at 2,
// as large as its canvas, which large text makes larger.
void showEmblem(QLabel *canvas)
{
    const qreal ratio = canvas->devicePixelRatioF();
    const QSize box = canvas->size();
    QPixmap emblem = dw::Picture(QStringLiteral("app_emblem_100"), ratio * box.width() / 100.0);
    if (!emblem.isNull() && emblem.deviceIndependentSize().toSize() != box) {
        emblem = emblem.scaled(box * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        emblem.setDevicePixelRatio(ratio);
    }
    canvas->setPixmap(emblem);
}

} // namespace

AboutContainerControl::AboutContainerControl(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AboutContainerControl"));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);

    Canvas1 = new QLabel(this);
    Canvas1->setObjectName(QStringLiteral("Canvas1"));
    Canvas1->setAccessibleName(tr("Dirkwell emblem"));
    Canvas1->setGeometry(76, 20, 100, 100);
    Canvas1->setAlignment(Qt::AlignCenter);

    Label1 = centredLabel("Label1", tr("Dirkwell"), QRect(76, 132, 100, 20), this);
    Label6 = centredLabel("Label6", tr("Your school, one keystroke away."), QRect(20, 164, 212, 20), this);
    Label2 = centredLabel("Label2", QString(), QRect(76, 195, 100, 20), this);

    Label1_Open();
    Label2_Open();
    // Grown for large text first, so the lines are fitted to the grown panel
    // and the emblem fills its grown canvas.
    dw::growForText(this);
    showEmblem(Canvas1);
    fitTagLine();
}

void AboutContainerControl::fitTagLine()
{
    // Large text breaks the tag line inside its width rather than cutting
    // it; the name grows to its text, and the version line moves down as
    // far as the tag line takes and widens about its centre.
    const int line = dw::forText(20);
    Label1->resize(Label1->width(), std::max(line, Label1->sizeHint().height()));
    Label6->setWordWrap(true);
    Label6->resize(Label6->width(), std::max(line, Label6->heightForWidth(Label6->width())));
    const QSize version = Label2->sizeHint();
    const int versionWidth = std::max(dw::forText(100), version.width());
    const int versionHeight = std::max(line, version.height());
    const int versionTop = std::max(dw::forText(195), Label6->geometry().bottom() + 1 + 4);
    Label2->setGeometry((width() - versionWidth) / 2, std::min(versionTop, height() - versionHeight), versionWidth,
                        versionHeight);
}

void AboutContainerControl::Label1_Open()
{
    QFont f = Label1->font();
    f.setBold(true);
    Label1->setFont(f);
}

void AboutContainerControl::Label2_Open()
{
    Label2->setText(tr("Version %1").arg(App().GetCurrentVersion()));
}
