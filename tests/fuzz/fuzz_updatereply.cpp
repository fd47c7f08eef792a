// Feeds arbitrary bytes to the update service's reply parsing.
#include "services/UpdateChecker.h"

#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString body = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const dw::UpdateReply r = dw::parseUpdateReply(body);
    if (r.kind == dw::UpdateReply::Kind::NewerVersion) {
        // Whatever comes back must have been in the body.
        if (!body.contains(r.version) || !body.contains(r.explanation))
            __builtin_trap();
    }
    return 0;
}
