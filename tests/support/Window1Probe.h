/*
 * Binds references to the main window's private state and copies pointers to its controls, so
 * tests read and write the window directly through one object. Writes through the references land
 * in the window at once, but the window only acts on a changed selection when the probe is
 * destroyed and calls pushSelection. Copying is deleted so that call happens once per probe, and
 * probe() relies on C++17 guaranteed elision to hand one back by value.
 */
#pragma once

// The main window keeps its state and controls to itself; tests read and
// set them through this one accessor: w.SelectedPK, w.Listbox1.

#include "ui/main/Window1.h"

struct Window1Probe {
    // The references point into w, so the probe must not outlive the window; the control pointers
    // are copied as they are at construction.
    explicit Window1Probe(Window1 &w)
        : window(w)
        , SelectedPK(w.SelectedPK)
        , SelectedRole(w.SelectedRole)
        , recentItemsText(w.recentItemsText)
        , recentItemsPK(w.recentItemsPK)
        , recentItemsRole(w.recentItemsRole)
        , SearchListboxSelectedRow(w.SearchListboxSelectedRow)
        , SearchComboBoxTextChangedByCode(w.SearchComboBoxTextChangedByCode)
        , dragBounds(w.dragBounds)
        , SegmentedButtonRole(w.SegmentedButtonRole)
        , SearchComboBox(w.SearchComboBox)
        , ClearBevelButton(w.ClearBevelButton)
        , RecentsBevelButton1(w.RecentsBevelButton1)
        , SelectedPKLabel(w.SelectedPKLabel)
        , CopiedLabel1(w.CopiedLabel1)
        , Listbox1(w.Listbox1)
        , Listbox1Model(w.Listbox1Model)
        , BevelButtonRecord(w.BevelButtonRecord)
        , BevelButtonIAM(w.BevelButtonIAM)
        , BevelButtonPortal(w.BevelButtonPortal)
        , BevelButtonEmail(w.BevelButtonEmail)
        , BevelButtonImpersonate(w.BevelButtonImpersonate)
        , BevelButtonCopy(w.BevelButtonCopy)
        , GroupBox1(w.GroupBox1)
        , RecordCountLabel(w.RecordCountLabel)
        , DataCacheLabel(w.DataCacheLabel)
        , Timer1(w.Timer1)
        , Listbox1VisibleTimer(w.Listbox1VisibleTimer)
    {
    }
    // A test that set the chosen record through the probe leaves the
    // window as the window leaves itself after choosing: with the record
    // actions told.
    ~Window1Probe() { window.pushSelection(); }
    // With copies allowed, each copy would call pushSelection when destroyed.
    Window1Probe(const Window1Probe &) = delete;
    Window1Probe &operator=(const Window1Probe &) = delete;

    // Kept so the destructor can reach the window for pushSelection.
    Window1 &window;
    QString &SelectedPK;
    QString &SelectedRole;
    QStringList &recentItemsText;
    QHash<QString, QString> &recentItemsPK;
    QHash<QString, QString> &recentItemsRole;
    int &SearchListboxSelectedRow;
    bool &SearchComboBoxTextChangedByCode;
    QRect &dragBounds;
    SegmentedButton *SegmentedButtonRole;
    QLineEdit *SearchComboBox;
    QToolButton *ClearBevelButton;
    QToolButton *RecentsBevelButton1;
    QLabel *SelectedPKLabel;
    QLabel *CopiedLabel1;
    QAbstractItemView *Listbox1;
    ResultsModel *Listbox1Model;
    QToolButton *BevelButtonRecord;
    QToolButton *BevelButtonIAM;
    QToolButton *BevelButtonPortal;
    QToolButton *BevelButtonEmail;
    QToolButton *BevelButtonImpersonate;
    QToolButton *BevelButtonCopy;
    QFrame *GroupBox1;
    QLabel *RecordCountLabel;
    QLabel *DataCacheLabel;
    QTimer *Timer1;
    QTimer *Listbox1VisibleTimer;
};

inline Window1Probe probe(Window1 &w)
{
    // The returned prvalue is built directly in the caller; for a temporary, as in
    // probe(w).SelectedPK = x, pushSelection runs at the end of that full expression.
    return Window1Probe(w);
}

inline Window1Probe probe(const Window1 &w)
{
    // The const_cast lets tests that hold a const window use the same probe; its destructor still
    // calls pushSelection on that window.
    return Window1Probe(const_cast<Window1 &>(w));
}
