#pragma once

#include "search/SearchEngine.h"

#include <QAbstractListModel>
#include <QString>
#include <vector>

// One row of the result list: the shown text and three hidden values.
struct ResultRow {
    QString text;   // shown
    QString detail; // e-mail, course code or class description
    QString role;   // row role
    QString key;    // record key
};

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
    void setRows(std::vector<ResultRow> rows);
    void clear();

    int size() const;
    // Column 0 to 3 of a row (shown text, detail, row role, key).
    QString text(int row, int column) const;
    ResultRow row(int i) const;
    const dw::search::SearchResults &results() const { return results_; }

private:
    dw::search::SearchResults results_;
    std::vector<ResultRow> rows_; // rows given as texts; used when results_ is empty
};
