#pragma once

#include <QString>

namespace dw {

// The script a new database file receives, run as one call.
QString schemaScript();

} // namespace dw
