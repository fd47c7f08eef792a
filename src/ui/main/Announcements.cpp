#include "ui/main/Announcements.h"

#include "sync/CacheRefresh.h"
#include "ui/main/Window1.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

namespace dw {

namespace {

class NoticeAccessible : public QAccessibleWidget {
public:
    explicit NoticeAccessible(QLabel *label)
        : QAccessibleWidget(label, QAccessible::Notification)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *makeNotice(const QString &className, QObject *object)
{
    if (className == QLatin1String("dw::NoticeLabel") && object && object->isWidgetType())
        return new NoticeAccessible(static_cast<QLabel *>(object));
    return nullptr;
}

} // namespace

void setDescriptionAndSay(QWidget *widget, const QString &text)
{
    if (widget->accessibleDescription() != text) {
        widget->setAccessibleDescription(text);
        return;
    }
    QAccessibleEvent changed(widget, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void announce(const QString &text)
{
    if (QWidget *focus = QApplication::focusWidget())
        setDescriptionAndSay(focus, text);
}

ResultCountAnnouncer::ResultCountAnnouncer(Window1 *window, QLineEdit *field, QAbstractItemView *list)
    : QObject(window)
    , window_(window)
    , field_(field)
    , list_(list)
    , timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("ResultCountAnnouncer"));
    timer_->setObjectName(QStringLiteral("SettleTimer"));
    timer_->setSingleShot(true);
    timer_->setInterval(kSettleMs);
    // A key restarts the wait, and so do the rows that answer it.
    connect(field_, &QLineEdit::textChanged, timer_, qOverload<>(&QTimer::start));
    connect(list_->model(), &QAbstractItemModel::modelReset, timer_, qOverload<>(&QTimer::start));
    connect(timer_, &QTimer::timeout, this, &ResultCountAnnouncer::settled);
}

QString ResultCountAnnouncer::countText(int rows)
{
    return rows == 1 ? tr("1 result") : tr("%1 results").arg(rows);
}

void ResultCountAnnouncer::settled()
{
    // Rows still on their way restart the wait when they arrive; a list
    // closed by a choice or a clear has nothing to say.
    if (window_->isSearchPending() || !list_->isVisible() || field_->text().isEmpty())
        return;
    const QString text = countText(list_->model()->rowCount());
    QWidget *focus = QApplication::focusWidget();
    if (focus != list_) {
        // Said by the focused control; the list keeps it for when it is read.
        list_->setAccessibleDescription(text);
        if (focus)
            setDescriptionAndSay(focus, text);
        return;
    }
    setDescriptionAndSay(list_, text);
}

void announceRefreshEndings()
{
    static bool wired = false;
    if (wired)
        return;
    wired = true;
    CacheRefresh &refresh = CacheRefresh::instance();
    QObject::connect(&refresh, &CacheRefresh::finished, qApp, [&refresh](CacheRefresh::Outcome outcome) {
        // The automatic refresh speaks only through the status line (its
        // accessible description), never over what the user is doing.
        if (refresh.inBackground())
            return;
        switch (outcome) {
        case CacheRefresh::Outcome::Completed:
        case CacheRefresh::Outcome::Failed:
        case CacheRefresh::Outcome::Cancelled:
        case CacheRefresh::Outcome::Kept:
        case CacheRefresh::Outcome::Refused: announce(refresh.view().dataCacheText); break;
        default: break;
        }
    });
}

NoticeLabel::NoticeLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(makeNotice);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace dw
