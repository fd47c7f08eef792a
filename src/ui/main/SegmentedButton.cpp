/*
 * Builds a row of checkable tool buttons with no margins or spacing and puts them in an exclusive
 * QButtonGroup whose ids are the segment positions. The first segment starts checked. The group's
 * idClicked signal is forwarded as pressed. The accessors read and set the group's checked id.
 */
#include "ui/main/SegmentedButton.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QShortcut>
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
        // The id equals the position, so selectedIndex and segment(index) map straight to the
        // order of the labels.
        group_->addButton(b, i);
        layout->addWidget(b);
        // The segments take no focus, so the tab order stays as it is; Alt
        // and the segment's number choose it from anywhere in the window.
        if (i < 9) {
            // Key_1 + i gives Alt+1 for segment 0 through Alt+9 for segment 8; any later segments
            // get no shortcut.
            const QKeySequence keys(QKeyCombination(Qt::AltModifier, Qt::Key(Qt::Key_1 + i)));
            const QString keyText = keys.toString(QKeySequence::NativeText);
            b->setToolTip(tr("%1 (%2)").arg(labels.at(i), keyText));
            b->setAccessibleDescription(keyText);
            auto *shortcut = new QShortcut(keys, this);
            shortcut->setContext(Qt::WindowShortcut);
            // click() emits idClicked, so a shortcut reports pressed just as a mouse press does.
            connect(shortcut, &QShortcut::activated, b, &QAbstractButton::click);
        }
    }
    group_->setExclusive(true);
    // With no labels nothing is checked, and selectedIndex returns -1.
    if (!labels.isEmpty())
        group_->button(0)->setChecked(true);
    // setChecked does not emit idClicked, so setSelectedIndex never emits pressed.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedButton::pressed);
}

int SegmentedButton::selectedIndex() const
{
    return group_->checkedId();
}

void SegmentedButton::setSelectedIndex(int index)
{
    // An index with no button leaves the selection as it was.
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
