#include "ui/main/ResultsModel.h"

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const ResultRow &r = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return r.text;
    case DetailRole: return r.detail;
    case RowRoleRole: return r.role;
    case KeyRole: return r.key;
    default: return {};
    }
}

void ResultsModel::setRows(std::vector<ResultRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ResultsModel::clear()
{
    setRows({});
}
