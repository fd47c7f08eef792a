// The colours the main window paints under the light, a dark and a
// high-contrast palette, and the contrast between text and what lies under
// it, computed from the painted pixels.
#include "MainWindowFixture.h"
#include "app/Contrast.h"
#include "support/FakePlatform.h"
#include "support/Window1Probe.h"
#include "ui/main/Pictures.h"
#include "ui/main/ResultsDelegate.h"
#include "ui/refresh/APIContainerControl.h"

#include <QDir>
#include <QLabel>
#include <QMap>

namespace {

// A row measurement covers the viewport from its top edge down to one row height, which is the
// first row only.
constexpr int kRow = ResultsDelegate::kRowHeight;
// The value is 404. Badge pixels are measured from x 405 in a 40×13 box starting at y 5. Row
// pixels are measured from x 0 to 399, four pixels short of this edge, so the badge never enters a
// row's colour count.
constexpr int kBadgeLeft = 479 - 75;

// cleanup() also restores this palette after each test, so a dark or high-contrast row cannot
// carry over into the next one.
QPalette lightPalette()
{
    return QApplication::style()->standardPalette();
}

// Starts from the light palette. setColor without a group changes all colour groups, and roles not
// named here keep their light values.
QPalette darkPalette()
{
    QPalette p = lightPalette();
    p.setColor(QPalette::Window, QColor(32, 32, 32));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(24, 24, 24));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(45, 45, 45));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// All four surface roles turn white, all three text roles black, and the highlight dark blue with
// white text on it.
QPalette highContrastPalette()
{
    QPalette p = lightPalette();
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button})
        p.setColor(role, Qt::white);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0, 0, 128));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// The commonest colour of an area is what the text is written on; the
// pixel that differs most from it is the text's own colour.
struct Painted {
    // The most frequent colour in the measured area.
    QColor background;
    // The colour in the area with the highest contrast against the background. It equals the
    // background when nothing contrasts.
    QColor text;
    double ratio() const { return dw::contrastRatio(background, text); }
};

// Alpha is forced to opaque, so pixels differing only in alpha count as one colour. QMap iterates
// keys in ascending order and only a strictly larger count replaces the leader, so a tie goes to
// the smaller QRgb. An area that misses the image leaves the map empty and gives black for both
// colours.
Painted measure(const QImage &img, const QRect &area)
{
    QMap<QRgb, int> counts;
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[img.pixel(x, y) | 0xff000000];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // The search starts at ratio 1, which equal colours already have, so a single-colour area
    // keeps text equal to background.
    QRgb text = background;
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = dw::contrastRatio(QColor(background), QColor(it.key()));
        if (ratio > best) {
            best = ratio;
            text = it.key();
        }
    }
    return {QColor(background), QColor(text)};
}

} // namespace

class TstContrast : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;

private Q_SLOTS:
    void initTestCase()
    {
        fixture::openApp(root_.path());
        fixture::emptyCache();
        fixture::addPerson("1", "Robert", "Jones", "", "rj@x.org", {}, "facstaff");
        fixture::addPerson("2", "Roberta", "Stone", "", "", "Grade 9", "students");
        dw::bumpCacheGeneration();
    }
    void cleanup() { QApplication::setPalette(lightPalette()); }

    // Each of the seven elements gets three rows. Light rows carry the element's fixed expected
    // colours and its own minimum. Dark and high-contrast rows carry invalid colours, so those
    // rows check only the 4.5 minimum.
    void paintedTextIsReadable_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<QString>("element");
        // The light palette keeps its fixed colours, some below 4.5:1; the
        // others follow the palette and reach it everywhere.
        QTest::addColumn<double>("minimum");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        // A default QColor is invalid, and the test reads an invalid colour as "don't compare".
        const QColor none;
        // The light highlight is taken from the style, not fixed, so it is whatever the style's
        // standard palette supplies.
        const QColor highlight = lightPalette().color(QPalette::Active, QPalette::Highlight);
        const struct {
            const char *element;
            double light;
            QColor background, text;
        } elements[] = {
            {"row", 4.5, QColor(239, 239, 239), Qt::black},
            {"selected row", 3.0, highlight, Qt::white},
            {"badge", 3.0, QColor(146, 146, 146), Qt::white},
            {"status label", 3.5, none, QColor(121, 121, 121)},
            {"search field", 4.5, Qt::white, none},
            // The refresh panel of the preferences and the setup window.
            {"refresh hint", 2.5, none, QColor(145, 145, 145)},
            {"credentials field", 4.5, Qt::white, none},
        };
        for (const auto &e : elements) {
            QTest::addRow("light, %s", e.element) << lightPalette() << e.element << e.light << e.background << e.text;
            QTest::addRow("dark, %s", e.element) << darkPalette() << e.element << 4.5 << none << none;
            QTest::addRow("high contrast, %s", e.element) << highContrastPalette() << e.element << 4.5 << none << none;
        }
    }
    void paintedTextIsReadable()
    {
        QFETCH(QPalette, palette);
        QFETCH(QString, element);
        QFETCH(double, minimum);
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        // The palette is set before the fresh window is built, so the window paints with it. "rob"
        // matches both cached people, giving two rows.
        QApplication::setPalette(palette);
        Window1 &w = fixture::freshWindow();
        fixture::typeSearch(w, QStringLiteral("rob"));
        QCOMPARE(probe(w).Listbox1Model->size(), 2);
        auto *list = probe(w).Listbox1;
        Painted painted;
        if (element == QLatin1String("row") || element == QLatin1String("selected row") ||
            element == QLatin1String("badge")) {
            // Making row 0 current paints it highlighted, and the row measurement below covers
            // only row 0.
            if (element == QLatin1String("selected row"))
                list->setCurrentIndex(probe(w).Listbox1Model->index(0));
            // Converting to RGB32 makes every pixel opaque before the colours are counted.
            const QImage img = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            painted = element == QLatin1String("badge") ? measure(img, QRect(kBadgeLeft + 1, 5, 40, 13))
                                                        : measure(img, QRect(0, 0, kBadgeLeft - 4, kRow));
        } else if (element == QLatin1String("status label")) {
            QLabel *label = probe(w).RecordCountLabel;
            // A fixed caption gives the label text to measure.
            label->setText(QStringLiteral("Person Records: 2"));
            // The window is grabbed over the label's rectangle, so the image's origin is the
            // label's top-left and label->rect() addresses it. Whatever the window paints under
            // the label is included.
            painted = measure(w.grab(QRect(label->mapTo(&w, QPoint(0, 0)), label->size())).toImage(), label->rect());
        } else if (element == QLatin1String("refresh hint")) {
            // The panel is never shown. grab() renders it, and hint->geometry() is in panel
            // coordinates, so hint->rect() addresses the grabbed image.
            APIContainerControl panel;
            QLabel *hint = panel.CancelCacheLabel;
            hint->setText(QStringLiteral("Press Esc to cancel"));
            painted =
                measure(panel.grab(hint->geometry()).toImage().convertToFormat(QImage::Format_RGB32), hint->rect());
        } else if (element == QLatin1String("credentials field")) {
            APIContainerControl panel;
            QLineEdit *field = panel.TextField1;
            field->setText(QStringLiteral("dirkwell-demo"));
            const QImage img = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The 3-pixel inset keeps the field's frame out of the colour count.
            painted = measure(img, field->rect().adjusted(3, 3, -3, -3));
        } else {
            QLineEdit *field = probe(w).SearchComboBox;
            const QImage img = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
            painted = measure(img, field->rect().adjusted(3, 3, -3, -3));
        }
        if (background.isValid())
            QCOMPARE(painted.background, background);
        // Only red and green are compared, each within 8 steps. Blue is not checked.
        if (text.isValid()) {
            // Antialiased glyphs: the strongest pixel is within a few steps of the pen.
            QVERIFY2(std::abs(painted.text.red() - text.red()) <= 8 &&
                         std::abs(painted.text.green() - text.green()) <= 8,
                     qPrintable(painted.text.name()));
        }
        // The failure message reads "<text> on <background>: <ratio>:1", with two decimals.
        QVERIFY2(painted.ratio() >= minimum, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                                            .arg(painted.text.name(), painted.background.name())
                                                            .arg(painted.ratio(), 0, 'f', 2)));
    }

    // The buttons' pictures at scale 1 and 2: drawn for that scale (the
    // same shape as the file made for it, not the small one stretched), and
    // their ink readable on the button (3:1, as for any graphic) under every
    // palette; greyed, they take the disabled caption's colour.
    void picturesAreSharpAndReadable_data()
    {
        // Six rows: each of the three palettes at scale 1 and scale 2.
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<qreal>("ratio");
        for (const qreal ratio : {1.0, 2.0}) {
            QTest::addRow("light, scale %g", ratio) << lightPalette() << ratio;
            QTest::addRow("dark, scale %g", ratio) << darkPalette() << ratio;
            QTest::addRow("high contrast, scale %g", ratio) << highContrastPalette() << ratio;
        }
    }
    void picturesAreSharpAndReadable()
    {
        QFETCH(QPalette, palette);
        QFETCH(qreal, ratio);
        QApplication::setPalette(palette);
        const QDir folder(dw::picturesFolder());
        // The pattern ends in "dp.png", so "@2x.png" files do not match. Eight means eight 1x
        // pictures, each expected to have a 2x file beside it.
        const QStringList names = folder.entryList({QStringLiteral("baseline_*_black_*dp.png")});
        QCOMPARE(names.size(), 8);
        for (QString name : names) {
            // Dropping ".png" gives the picture name that PictureIcon and Picture take.
            name.chop(4);
            const QIcon icon = dw::PictureIcon(name);
            const QSize size = dw::Picture(name).size();
            const QImage file =
                QImage(folder.filePath(name + (ratio > 1 ? QStringLiteral("@2x.png") : QStringLiteral(".png"))))
                    .convertToFormat(QImage::Format_ARGB32);
            // At scale 2 the file must be twice the 1x picture's size on each side.
            QCOMPARE(file.size(), size * ratio);
            for (const auto mode : {QIcon::Normal, QIcon::Disabled}) {
                const QPixmap pixmap = icon.pixmap(size, ratio, mode);
                QCOMPARE(pixmap.devicePixelRatio(), ratio);
                const QImage drawn = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
                QCOMPARE(drawn.size(), file.size());
                // A disabled icon takes the disabled ButtonText. A normal icon takes the active
                // ButtonText when followsPaletteColours accepts the palette, and black otherwise.
                const QColor expected =
                    mode == QIcon::Disabled              ? palette.color(QPalette::Disabled, QPalette::ButtonText)
                    : dw::followsPaletteColours(palette) ? palette.color(QPalette::Active, QPalette::ButtonText)
                                                         : QColor(Qt::black);
                for (int y = 0; y < drawn.height(); ++y) {
                    for (int x = 0; x < drawn.width(); ++x) {
                        const QRgb d = drawn.pixel(x, y), f = file.pixel(x, y);
                        // Alpha within 1 of the file, pixel by pixel, is what shows the icon was
                        // drawn from the file made for that scale. Only fully opaque pixels must
                        // match the expected colour exactly; antialiased edges are not checked for
                        // colour.
                        QVERIFY2(std::abs(qAlpha(d) - qAlpha(f)) <= 1,
                                 qPrintable(QStringLiteral("%1 at %2,%3").arg(name).arg(x).arg(y)));
                        if (qAlpha(d) == 255)
                            QCOMPARE(QColor(d), expected);
                    }
                }
                // Contrast against the Button colour is required only for the normal mode.
                if (mode == QIcon::Normal) {
                    const double ratioOnButton = dw::contrastRatio(expected, palette.color(QPalette::Button));
                    QVERIFY2(ratioOnButton >= 3.0, qPrintable(QStringLiteral("%1: %2:1").arg(name).arg(ratioOnButton)));
                }
            }
        }
        // The About window's emblem is as sharp.
        const QPixmap emblem = dw::Picture(QStringLiteral("app_emblem_100"), ratio);
        // The emblem keeps a 100×100 logical size at any scale, with its pixel size multiplied by
        // the ratio.
        QCOMPARE(emblem.deviceIndependentSize().toSize(), QSize(100, 100));
        QCOMPARE(emblem.size(), QSize(100, 100) * ratio);
    }

    void ratiosAsWcagDefines_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same") << QColor(146, 146, 146) << QColor(146, 146, 146) << 1.0;
        // These pairs are the fixed light-palette colours from the first table. Against their
        // minima, white on the badge at 3.11 meets 3.0, the status grey at 3.79 meets 3.5, and the
        // refresh hint at 2.74 meets 2.5.
        QTest::newRow("white on the badge") << QColor(Qt::white) << QColor(146, 146, 146) << 3.11;
        QTest::newRow("status grey on the window") << QColor(121, 121, 121) << QColor(239, 239, 239) << 3.79;
        QTest::newRow("refresh hint on the window") << QColor(145, 145, 145) << QColor(239, 239, 239) << 2.74;
    }
    void ratiosAsWcagDefines()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // Both argument orders must give the same ratio within 0.01, so the expected values can be
        // rounded to two decimals.
        QVERIFY(std::abs(dw::contrastRatio(a, b) - ratio) < 0.01);
        QVERIFY(std::abs(dw::contrastRatio(b, a) - ratio) < 0.01);
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstContrast test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_contrast.moc"
