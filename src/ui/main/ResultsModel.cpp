#include "ui/main/ResultsModel.h"

int ResultsModel::size() const
{
    return results_.empty() ? int(rows_.size()) : results_.size();
}

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : size();
}

QString ResultsModel::text(int row, int column) const
{
    if (row < 0 || row >= size())
        return {};
    if (!results_.empty())
        return results_.text(row, column);
    const ResultRow &r = rows_[size_t(row)];
    switch (column) {
    case 0: return r.text;
    case 1: return r.detail;
    case 2: return r.role;
    case 3: return r.key;
    default: return {};
    }
}

ResultRow ResultsModel::row(int i) const
{
    return {text(i, 0), text(i, 1), text(i, 2), text(i, 3)};
}

QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= size())
        return {};
    switch (role) {
    case Qt::DisplayRole: return text(index.row(), 0);
    case DetailRole: return text(index.row(), 1);
    case RowRoleRole: return text(index.row(), 2);
    case KeyRole: return text(index.row(), 3);
    default: return {};
    }
}

void ResultsModel::setResults(dw::search::SearchResults results)
{
    beginResetModel();
    results_ = std::move(results);
    rows_.clear();
    endResetModel();
}

void ResultsModel::setRows(std::vector<ResultRow> rows)
{
    beginResetModel();
    results_ = {};
    rows_ = std::move(rows);
    endResetModel();
}

void ResultsModel::clear()
{
    setRows({});
}
