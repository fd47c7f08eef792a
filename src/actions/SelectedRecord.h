#pragma once

class Window1;

namespace dw {

// Whether the record actions and the Action menu treat the selection as a
// person. `SelectedRole` starts as "facstaff" before anything was chosen;
// that start value does not count, so before the first selection the
// person-only actions stay off. Once a record was chosen (it is then in the
// recents), a cleared search keeps acting on the person's role.
bool selectionIsPerson(const Window1 &window);

} // namespace dw
