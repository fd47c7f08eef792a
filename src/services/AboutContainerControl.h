#pragma once

#include <QWidget>

class QLabel;

// The About window's centre panel: the program's picture, name, tag line and
// version. Transparent and never focused, so it reads as part of its host.
class AboutContainerControl : public QWidget {
    Q_OBJECT
public:
    explicit AboutContainerControl(QWidget *parent = nullptr);

    static constexpr int kWidth = 252;
    static constexpr int kHeight = 235;

    QLabel *Canvas1 = nullptr;
    QLabel *Label1 = nullptr; // name
    QLabel *Label6 = nullptr; // tag line
    QLabel *Label2 = nullptr; // version

private:
    void Label1_Open();
    void Label2_Open();
    void fitTagLine();
};
