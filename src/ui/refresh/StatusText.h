#pragma once

#include <QString>

class QLabel;

namespace dw {

// Sets the right-aligned "Last data cached" text of a panel or the main
// window. A text longer than its laid-out place (a long date with the
// failure mark) grows the label to the left, short of the text of its
// left-hand neighbour, rather than being cut off.
void showStatusText(QLabel *label, const QString &text, const QLabel *leftNeighbour);

// The line's detail as its tooltip (wrapped, its text shown as it is) and
// its accessible description.
void showStatusDetail(QLabel *label, const QString &detail);

} // namespace dw
