#pragma once

#include "search/SearchEngine.h"

#include <QAbstractListModel>
#include <QString>

// The rows of Listbox1. A search result is kept as indexes into the cached
// tables and turned into text only for the rows that are asked for, so a
// search that matches everyone costs no string copies.
class ResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { DetailRole = Qt::UserRole + 1, RowRoleRole, KeyRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void setResults(dw::search::SearchResults results);
    void clear() { setResults({}); }

    int size() const { return results_.size(); }
    // Column 0 to 3 of a row (shown text, detail, row role, key).
    QString text(int row, int column) const { return results_.text(row, column); }
    const dw::search::SearchResults &results() const { return results_; }

private:
    dw::search::SearchResults results_;
};
