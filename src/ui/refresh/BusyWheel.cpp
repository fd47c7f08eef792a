/*
 * Draws a busy indicator of eight spokes, one of which leads while the rest fade behind it. Every
 * 100 ms the timer moves step_ on by one, wrapping modulo the spoke count, and asks for a repaint.
 * The timer runs only between showEvent and hideEvent, so a hidden wheel never repaints.
 */
#include "ui/refresh/BusyWheel.h"

#include <QPainter>
#include <QTimer>

namespace dw {

namespace {
constexpr int kSpokes = 8;
}

BusyWheel::BusyWheel(QWidget *parent)
    : QWidget(parent)
    , timer_(new QTimer(this))
{
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

void BusyWheel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    QColor color = palette().color(QPalette::WindowText);
    // The pen is never thinner than 1.5 pixels. At the 16-pixel size hint, side / 8 gives 2.
    QPen pen(color, qMax<qreal>(1.5, side / 8));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The leading spoke is darkest; the ones behind it fade out.
        const int age = (step_ - i + kSpokes) % kSpokes;
        // With step_ 2, spoke 3 has age (2 - 3 + 8) % 8 = 7 and alpha 1 - 7/8 = 0.125. Adding
        // kSpokes first keeps the operand of % from going negative.
        color.setAlphaF(1.0 - age / qreal(kSpokes));
        pen.setColor(color);
        p.setPen(pen);
        p.save();
        p.rotate(i * 360.0 / kSpokes);
        p.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.42));
        p.restore();
    }
}

void BusyWheel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    timer_->start();
}

void BusyWheel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    timer_->stop();
}

} // namespace dw
