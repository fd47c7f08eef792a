#pragma once

namespace dw {

// A crash must not leave the directory, the token or the database key in a
// core file, and other processes of the same user may not read our memory
// through ptrace or /proc. Called first thing at start; does nothing where
// the system offers neither.
void disableCoreDumps();

} // namespace dw
