#include "ui/main/SegmentedButton.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

SegmentedButton::SegmentedButton(const QStringList &labels, int segmentWidth, QWidget *parent)
    : QWidget(parent)
    , group_(new QButtonGroup(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto *b = new QToolButton(this);
        b->setText(labels.at(i));
        b->setCheckable(true);
        b->setFixedWidth(segmentWidth);
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        group_->addButton(b, i);
        layout->addWidget(b);
    }
    group_->setExclusive(true);
    if (!labels.isEmpty())
        group_->button(0)->setChecked(true);
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedButton::pressed);
}

int SegmentedButton::selectedIndex() const
{
    return group_->checkedId();
}

void SegmentedButton::setSelectedIndex(int index)
{
    if (auto *b = group_->button(index))
        b->setChecked(true);
}

int SegmentedButton::count() const
{
    return int(group_->buttons().size());
}

QAbstractButton *SegmentedButton::segment(int index) const
{
    return group_->button(index);
}
