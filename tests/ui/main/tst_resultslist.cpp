#include "MainWindowFixture.h"
#include "search/SearchEngineProbe.h"
#include "support/FakePlatform.h"
#include "support/Window1Probe.h"
#include "ui/main/ResultsDelegate.h"
#include "ui/main/ResultsView.h"
#include "ui/prefs/GeneralPrefsContainerControl.h"

#include <QCheckBox>
#include <QImage>
#include <QPalette>
#include <functional>

namespace {

constexpr int kRow = 22;
// The badge starts 75 px left of the list's right edge (the list is 479 wide).
constexpr int kBadgeLeft = 479 - 75;

using PixelTest = std::function<bool(QRgb)>;

int countPixels(const QImage &img, const QRect &area, const PixelTest &test)
{
    int n = 0;
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            n += test(img.pixel(x, y));
    }
    return n;
}

int rightmostColumn(const QImage &img, const QRect &area, const PixelTest &test)
{
    for (int x = area.right(); x >= area.left(); --x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (test(img.pixel(x, y)))
                return x;
        }
    }
    return -1;
}

bool ink(QRgb c)
{
    return qGray(c) < 100;
}
bool white(QRgb c)
{
    return qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240;
}
// Small antialiased glyphs rarely reach pure white; clearly lighter than the badge will do.
bool light(QRgb c)
{
    return qGray(c) > 200;
}
bool badgeGrey(QRgb c)
{
    return QColor(c) == QColor(146, 146, 146);
}

// The text part of a row, left of the badge.
QRect textArea(int row)
{
    return QRect(0, row * kRow, kBadgeLeft - 4, kRow);
}
QRect badgeArea(int row)
{
    return QRect(kBadgeLeft, row * kRow, 479 - kBadgeLeft, kRow);
}

// Rows made up on request; counts the rows it was asked about.
class CountingRows : public QAbstractListModel {
public:
    explicit CountingRows(int rows)
        : rows_(rows)
    {
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : rows_; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole)
            asked.insert(index.row());
        if (role == Qt::DisplayRole)
            return QStringLiteral("Row %1").arg(index.row());
        if (role == ResultsModel::RowRoleRole)
            return QStringLiteral("facstaff");
        return {};
    }
    void setRows(int rows)
    {
        beginResetModel();
        rows_ = rows;
        endResetModel();
    }
    mutable QSet<int> asked;

private:
    int rows_;
};

} // namespace

class TstResultsList : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;
    Window1 *w_ = nullptr;

    QImage render() { return probe(*w_).Listbox1->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // The badge of a row less a pixel all round, clear of its rounded edge.
    QRect badgeInterior(int row) const
    {
        QFont f = probe(*w_).Listbox1->font();
        f.setPixelSize(ResultsDelegate::kBadgePixelSize);
        const QFontMetrics fm(f);
        const QString role = probe(*w_).Listbox1Model->text(row, 2);
        return QRect(kBadgeLeft + 1, row * kRow + 5, fm.horizontalAdvance(role) + 8, std::min(fm.height() + 2, 16));
    }
    // Repaints with another search text while keeping the rows.
    QImage renderWithSearchText(const QString &text)
    {
        w_->SetSearchTextByCode(text);
        return render();
    }

private Q_SLOTS:
    void initTestCase()
    {
        fixture::openApp(root_.path());
        fixture::emptyCache();
        fixture::addPerson("1", "Robert", "Jones", "", "rj@x.org", {}, "facstaff");
        fixture::addPerson("2", "Roberta", "Stone", "", "", "Grade 9", "students");
        fixture::addPerson("3", "Maximiliana", "Featherstonehaugh-Cholmondeley", "Max",
                           "maximiliana.featherstonehaugh-cholmondeley@students.example.org", "Grade 11", "students");
        fixture::addPerson("4", "Hans", "Müller", "", "", {}, "parents");
        dw::bumpCacheGeneration();
    }

    void init()
    {
        QApplication::setPalette(QApplication::style()->standardPalette());
        w_ = &fixture::freshWindow();
        probe(*w_).SearchComboBox->setFocus();
        QTest::keyClicks(probe(*w_).SearchComboBox, QStringLiteral("rob"));
        fixture::waitForSearch(*w_);
        QCOMPARE(fixture::shownTexts(*w_), (QStringList{"Robert Jones (rj@x.org)", "Roberta Stone"}));
        QCOMPARE(probe(*w_).Listbox1->size(), QSize(479, 192));
    }

    void matchedPartIsBold()
    {
        const QImage bold = render();
        const QImage plain = renderWithSearchText(QStringLiteral("zzz"));
        for (int row = 0; row < 2; ++row) {
            const QRect area = textArea(row);
            // Bold glyphs carry more ink and push the rest of the text right.
            QVERIFY(countPixels(bold, area, ink) > countPixels(plain, area, ink) + 10);
            QVERIFY(rightmostColumn(bold, area, ink) > rightmostColumn(plain, area, ink));
        }
    }

    void onlyTheMatchedPartChanges()
    {
        const QImage plain = renderWithSearchText(QStringLiteral("zzz"));
        const QImage jones = renderWithSearchText(QStringLiteral("JONES"));
        // "Robert " stays as it was; the bold starts at "Jones".
        const QRect before(0, 0, 40, kRow);
        QCOMPARE(jones.copy(before), plain.copy(before));
        QVERIFY(jones.copy(textArea(0)) != plain.copy(textArea(0)));
        // The other row has no "jones": nothing bold there.
        QCOMPARE(jones.copy(textArea(1)), plain.copy(textArea(1)));
    }

    // The switch on the General panel applies to the next keystroke, and to
    // an open list once the main window is active again: no restart.
    void forgivingSwitchAppliesWithoutRestart()
    {
        const QString key = QStringLiteral("forgiving_search");
        App().SetPref(key, QStringLiteral("False"));
        auto typeAfresh = [this](const QString &text) {
            probe(*w_).SearchComboBox->clear();
            probe(*w_).SearchComboBox->setFocus();
            QTest::keyClicks(probe(*w_).SearchComboBox, text);
            fixture::waitForSearch(*w_);
        };
        typeAfresh(QStringLiteral("muller"));
        QCOMPARE(fixture::shownTexts(*w_), QStringList());

        GeneralPrefsContainerControl panel;
        panel.show();
        QTest::mouseClick(panel.CheckBox5, Qt::LeftButton);
        QCOMPARE(App().GetPref(key), QStringLiteral("True"));
        typeAfresh(QStringLiteral("muller"));
        QCOMPARE(fixture::shownTexts(*w_), QStringList{"Hans Müller"});
        // "Müller" is bold, its ü marked by the u typed; "Hans " is not.
        const QImage bold = render();
        const QImage plain = renderWithSearchText(QStringLiteral("zzz"));
        QVERIFY(countPixels(bold, textArea(0), ink) > countPixels(plain, textArea(0), ink) + 10);
        const QRect hans(0, 0, 30, kRow);
        QCOMPARE(bold.copy(hans), plain.copy(hans));
        w_->SetSearchTextByCode(QStringLiteral("muller"));

        QTest::mouseClick(panel.CheckBox5, Qt::LeftButton);
        QCOMPARE(App().GetPref(key), QStringLiteral("False"));
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(w_, &activate);
        QVERIFY(probe(*w_).Listbox1->isVisible());
        fixture::waitForSearch(*w_);
        QCOMPARE(fixture::shownTexts(*w_), QStringList());
    }

    // An open list follows the switch the moment it changes, with no key
    // pressed and the window never activated: a plain write, and one handed
    // to a refresh that never stores it (the rows go back with the value).
    void openListFollowsTheSwitchAtOnce()
    {
        const QString key = QStringLiteral("forgiving_search");
        App().SetPref(key, QStringLiteral("False"));
        probe(*w_).SearchComboBox->clear();
        fixture::typeSearch(*w_, QStringLiteral("muller"));
        QVERIFY(probe(*w_).Listbox1->isVisible());
        QCOMPARE(fixture::shownTexts(*w_), QStringList());

        App().SetPref(key, QStringLiteral("True"));
        fixture::waitForSearch(*w_);
        QCOMPARE(fixture::shownTexts(*w_), QStringList{"Hans Müller"});
        App().SetPref(key, QStringLiteral("False"));
        fixture::waitForSearch(*w_);
        QCOMPARE(fixture::shownTexts(*w_), QStringList());

        App().prefs().detourWrites([](const QString &, const QString &) {});
        App().SetPref(key, QStringLiteral("True"));
        fixture::waitForSearch(*w_);
        QCOMPARE(fixture::shownTexts(*w_), QStringList{"Hans Müller"});
        App().prefs().endDetour();
        fixture::waitForSearch(*w_);
        QCOMPARE(App().GetPref(key), QStringLiteral("False"));
        QCOMPARE(fixture::shownTexts(*w_), QStringList());
        QCOMPARE(probe(*w_).SearchComboBox->text(), QStringLiteral("muller"));
    }

    void matchThroughLastNameFirstShowsNoBold()
    {
        const QImage plain = renderWithSearchText(QStringLiteral("zzz"));
        const QImage lastFirst = renderWithSearchText(QStringLiteral("Jones, R"));
        QCOMPARE(lastFirst.copy(textArea(0)), plain.copy(textArea(0)));
    }

    void badgeIsGreyWithWhiteRole()
    {
        const QImage img = render();
        for (int row = 0; row < 2; ++row) {
            // Below the role text: grey from its left edge on, for the width of the role plus 10.
            const int y = row * kRow + 16;
            QVERIFY(badgeGrey(img.pixel(kBadgeLeft + 2, y)));
            QVERIFY(!badgeGrey(img.pixel(kBadgeLeft - 2, y)));
            const QString role = probe(*w_).Listbox1Model->text(row, 2);
            QFont f = probe(*w_).Listbox1->font();
            f.setPixelSize(ResultsDelegate::kBadgePixelSize);
            const int width = QFontMetrics(f).horizontalAdvance(role) + 10;
            QVERIFY(badgeGrey(img.pixel(kBadgeLeft + width - 2, y)));
            QVERIFY(!badgeGrey(img.pixel(kBadgeLeft + width + 1, y)));
            QVERIFY(countPixels(img, badgeInterior(row), light) > 15);
            QCOMPARE(countPixels(img, badgeArea(row), ink), 0);
        }
    }

    // A row too long for the room left of the badge ends in an ellipsis a
    // little short of it, rather than running under it cut mid-letter.
    void longRowStopsShortOfTheBadge()
    {
        probe(*w_).SearchComboBox->clear();
        QTest::keyClicks(probe(*w_).SearchComboBox, QStringLiteral("Featherstone"));
        fixture::waitForSearch(*w_);
        QCOMPARE(probe(*w_).Listbox1Model->size(), 1);
        const QImage img = render();
        const QRect gap(kBadgeLeft - 5, 0, 5, kRow);
        QCOMPARE(countPixels(img, gap, ink), 0);
        // The text (ending in the ellipsis) still reaches close to the badge.
        QVERIFY(rightmostColumn(img, QRect(kBadgeLeft - 30, 0, 25, kRow), ink) >= kBadgeLeft - 20);
        QVERIFY(badgeGrey(img.pixel(kBadgeLeft + 2, 16)));
    }

    void stripesContinueBelowTheLastRow()
    {
        const QImage img = render();
        const QColor even(239, 239, 239), odd(247, 247, 247);
        const int rowSlots = img.height() / kRow;
        QVERIFY(rowSlots >= 8);
        for (int row = 0; row < rowSlots; ++row) {
            const QColor want = row % 2 == 0 ? even : odd;
            QCOMPARE(QColor(img.pixel(1, row * kRow + 11)), want);
            if (row >= 2) // empty rows: stripe right across
                QCOMPARE(QColor(img.pixel(300, row * kRow + 11)), want);
        }
    }

    void selectedRowIsWhiteOnHighlight()
    {
        probe(*w_).Listbox1->setCurrentIndex(probe(*w_).Listbox1Model->index(1));
        const QImage img = render();
        const QColor highlight = probe(*w_).Listbox1->palette().color(QPalette::Active, QPalette::Highlight);
        QCOMPARE(QColor(img.pixel(1, kRow + 11)), highlight);
        QVERIFY(countPixels(img, textArea(1), white) > 20);
        QCOMPARE(countPixels(img, textArea(1), ink), 0);
        // The unselected row keeps black text on its stripe.
        QCOMPARE(QColor(img.pixel(1, 11)), QColor(239, 239, 239));
        QVERIFY(countPixels(img, textArea(0), ink) > 20);
        QCOMPARE(countPixels(img, textArea(0), white), 0);
        // The badge stays grey on the highlight.
        QVERIFY(badgeGrey(img.pixel(kBadgeLeft + 2, kRow + 16)));
    }

    // The list asks only for the rows on screen, however many there are,
    // and the keyboard still reaches every one of them.
    void onlyTheRowsOnScreenAreTouched_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("ten") << 10;
        QTest::newRow("a million") << 1000000;
    }
    void onlyTheRowsOnScreenAreTouched()
    {
        QFETCH(int, rows);
        ResultsView view;
        CountingRows model(0);
        view.setModel(&model);
        view.setItemDelegate(new ResultsDelegate([] { return QString(); }, [] { return false; }, &view));
        view.resize(479, 192);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Rows arrive while the list is up, and keys act on them at once,
        // before the list has seen another event.
        model.setRows(rows);
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_Down);
        QTest::keyClick(&view, Qt::Key_End);
        QCOMPARE(view.currentIndex().row(), rows - 1);
        QVERIFY(view.viewport()->rect().contains(view.visualRect(view.currentIndex()).center()));
        QTest::keyClick(&view, Qt::Key_Home);
        QCoreApplication::processEvents();

        const int onScreen = view.viewport()->height() / kRow + 2;
        auto touched = [&] {
            model.asked.clear();
            view.viewport()->repaint();
            return model.asked;
        };
        QVERIFY(touched().size() <= onScreen);
        QVERIFY(touched().contains(0));

        view.setFocus();
        const QList<std::pair<int, int>> moves{{Qt::Key_Down, 1},
                                               {Qt::Key_End, rows - 1},
                                               {Qt::Key_PageUp, rows - 1 - view.viewport()->height() / kRow},
                                               {Qt::Key_Home, 0},
                                               {Qt::Key_PageDown, view.viewport()->height() / kRow},
                                               {Qt::Key_Up, view.viewport()->height() / kRow - 1}};
        for (const auto &[key, row] : moves) {
            QTest::keyClick(&view, Qt::Key(key));
            const int want = std::clamp(row, 0, rows - 1);
            QCOMPARE(view.currentIndex().row(), want);
            // The current row is on screen, under the point where it is drawn.
            const QRect r = view.visualRect(view.currentIndex());
            QVERIFY(view.viewport()->rect().contains(r.center()));
            QCOMPARE(view.indexAt(r.center()).row(), want);
            const QSet<int> asked = touched();
            QVERIFY(asked.size() <= onScreen);
            QVERIFY(asked.contains(want));
        }
        // Below the last row there is nothing to hit.
        QTest::keyClick(&view, Qt::Key_End);
        const QRect last = view.visualRect(view.currentIndex());
        if (last.bottom() + 2 < view.viewport()->height())
            QVERIFY(!view.indexAt(QPoint(10, last.bottom() + 2)).isValid());
    }

    // "No matches" is said inside the list only once a search has finished
    // with no rows: never while a newer text waits for its rows or for the
    // directory to load, and never as a row that Down and Return could choose.
    void emptyResultIsSaidOnlyOnceTheSearchHasFinished_data()
    {
        QTest::addColumn<QString>("hold"); // "", "search": a search runs, "load": the directory loads
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("said");
        QTest::newRow("finished, nothing found") << ""
                                                 << "zzq" << true;
        QTest::newRow("finished, rows found") << ""
                                              << "ert" << false;
        QTest::newRow("searching after nothing was found") << "search"
                                                           << "zzq" << false;
        QTest::newRow("loading after nothing was found") << "load"
                                                         << "zzq" << false;
    }
    void emptyResultIsSaidOnlyOnceTheSearchHasFinished()
    {
        QFETCH(QString, hold);
        QFETCH(QString, typed);
        QFETCH(bool, said);
        auto *view = static_cast<ResultsView *>(probe(*w_).Listbox1);
        QVERIFY(view->emptyNote().isEmpty());
        const int stripesOnly = countPixels(render(), textArea(2), ink);
        QCOMPARE(stripesOnly, 0);
        QLineEdit *field = probe(*w_).SearchComboBox;
        field->selectAll();
        fixture::Gate gate;
        if (!hold.isEmpty()) {
            // Nothing found first; then one more letter while the rows wait.
            QTest::keyClicks(field, typed);
            fixture::waitForSearch(*w_);
            QCOMPARE(view->emptyNote(), QStringLiteral("No matches"));
            if (hold == QLatin1String("load")) {
                fixture::waitForLoad(*w_);
                dw::search::SearchEngineProbe::setWorkerLoadHook(w_->searchEngine(), gate.hook());
                dw::bumpCacheGeneration();
            } else {
                dw::search::SearchEngineProbe::setWorkerSearchHook(w_->searchEngine(), gate.hook());
            }
            QTest::keyClicks(field, QStringLiteral("x"));
            QVERIFY(w_->isSearchPending());
        } else {
            QTest::keyClicks(field, typed);
            fixture::waitForSearch(*w_);
        }
        QVERIFY(probe(*w_).Listbox1->isVisible());
        QCOMPARE(view->emptyNote().isEmpty(), !said);
        const QImage img = render();
        if (said) {
            QCOMPARE(probe(*w_).Listbox1Model->size(), 0);
            QVERIFY(countPixels(img, textArea(0), ink) > 20);
            // One line only; the stripes go on below it.
            QCOMPARE(countPixels(img, textArea(1), ink), 0);
            QCOMPARE(QColor(img.pixel(300, kRow + 11)), QColor(247, 247, 247));
            // Nothing to choose: Down and Return leave the field as it was.
            QTest::keyClick(field, Qt::Key_Down);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCOMPARE(probe(*w_).SelectedPK, QString());
            QCOMPARE(field->text(), typed);
        } else if (!hold.isEmpty()) {
            QCOMPARE(countPixels(img, textArea(0), ink), 0);
        }
        gate.open();
        fixture::waitForSearch(*w_);
    }

    // Under a dark palette the rows take its colours: its text on its
    // stripes, and the base colour on a light badge.
    void darkModeFollowsThePalette()
    {
        QPalette dark = QApplication::palette();
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Base, QColor(20, 20, 20));
        dark.setColor(QPalette::AlternateBase, QColor(35, 35, 35));
        dark.setColor(QPalette::Text, Qt::white);
        QApplication::setPalette(dark);
        const QImage img = render();
        QCOMPARE(QColor(img.pixel(1, 11)), QColor(35, 35, 35));
        QCOMPARE(QColor(img.pixel(1, kRow + 11)), QColor(20, 20, 20));
        QVERIFY(countPixels(img, textArea(0), white) > 20);
        const QRect inside = badgeInterior(0);
        QVERIFY(countPixels(img, inside, ink) > 15);
        QCOMPARE(countPixels(img, inside, light), 0);
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstResultsList test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resultslist.moc"
