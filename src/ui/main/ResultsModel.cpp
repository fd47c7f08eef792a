/*
 * Shows one SearchResults snapshot as a flat list: rows exist only at the root, and each role
 * reads one column of the row through text() only when it is asked for.
 */
#include "ui/main/ResultsModel.h"

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : size();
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
    // A full reset, so attached views drop every old index and read rowCount again.
    beginResetModel();
    results_ = std::move(results);
    endResetModel();
}
