#pragma once

#include <QByteArray>

namespace dw {

// Overwrites the bytes of a secret before letting go of them. Only bytes no
// one else shares can be overwritten: a copy still held elsewhere (by Qt,
// say) is only released.
void wipeBytes(QByteArray &bytes);

} // namespace dw
