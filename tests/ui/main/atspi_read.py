#!/usr/bin/python3
"""Reads a running program as a screen reader does, through AT-SPI.

  atspi_read.py tree <pid>      prints the result table and its current cell
  atspi_read.py focus <pid>     prints READY, then the name of the next cell
                                that gets the focus (or TIMEOUT)

Output is JSON on one line, for the test that started the program.
"""
import json
import sys

import pyatspi
from gi.repository import GLib


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def find_table(node, depth=0):
    if node is None or depth > 12:
        return None
    if node.getRole() == pyatspi.ROLE_TABLE and node.name == "Search results":
        return node
    # A table manages its rows: it is not walked child by child.
    states = node.getState()
    if states.contains(pyatspi.STATE_MANAGES_DESCENDANTS):
        return None
    for i in range(min(node.childCount, 64)):
        found = find_table(node.getChildAtIndex(i), depth + 1)
        if found is not None:
            return found
    return None


def cell_info(cell):
    states = cell.getState()
    return {
        "name": cell.name,
        "role": cell.getRoleName(),
        "focused": states.contains(pyatspi.STATE_FOCUSED),
        "selected": states.contains(pyatspi.STATE_SELECTED),
    }


def tree(pid):
    app = application(pid)
    if app is None:
        return {"error": "no application with pid %d on the bus" % pid}
    table = find_table(app)
    if table is None:
        return {"error": "no table named 'Search results'"}
    itable = table.queryTable()
    rows = []
    for r in range(min(itable.nRows, 5)):
        rows.append(cell_info(itable.getAccessibleAt(r, 0)))
    current = [r for r in range(min(itable.nRows, 50))
               if itable.isSelected(r, 0)]
    states = table.getState()
    return {
        "role": table.getRoleName(),
        "name": table.name,
        "rows": itable.nRows,
        "columns": itable.nColumns,
        "children": table.childCount,
        "manages_descendants": states.contains(pyatspi.STATE_MANAGES_DESCENDANTS),
        "first_rows": rows,
        "selected_rows": current,
    }


def focus(pid):
    result = {"error": "TIMEOUT"}
    loop = GLib.MainLoop()

    def on_event(event):
        nonlocal result
        source = event.source
        try:
            if source.get_process_id() != pid or event.detail1 != 1:
                return
            if source.getRoleName() != "table cell":
                return
            result = {"event": event.type, **cell_info(source)}
        except Exception as e:  # a cell gone meanwhile
            result = {"error": repr(e)}
        loop.quit()

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused")
    GLib.timeout_add_seconds(20, loop.quit)
    # The program presses the key once it reads this line; the program's
    # bridge learns of the listener through the registry, so it waits a little.
    GLib.timeout_add(1000, lambda: (print("READY", flush=True), False)[1])
    loop.run()
    pyatspi.Registry.deregisterEventListener(on_event, "object:state-changed:focused")
    return result


def main():
    what, pid = sys.argv[1], int(sys.argv[2])
    out = tree(pid) if what == "tree" else focus(pid)
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
