#pragma once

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

class ResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { DetailRole = Qt::UserRole + 1, RowRoleRole, KeyRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void setRows(std::vector<ResultRow> rows);
    void clear();
    const ResultRow &row(int i) const { return rows_.at(size_t(i)); }
    const std::vector<ResultRow> &rows() const { return rows_; }

private:
    std::vector<ResultRow> rows_;
};
