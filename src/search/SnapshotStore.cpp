#include "search/SnapshotStore.h"

namespace dw::search {

void saveSnapshot(Database &)
{
}

} // namespace dw::search
