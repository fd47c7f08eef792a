#include "app/SecureMemory.h"

#include <cstring>

namespace dw {

void wipeBytes(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached()) {
        // A plain memset before a free may be optimised away.
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    }
    bytes.clear();
}

} // namespace dw
