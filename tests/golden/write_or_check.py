# SPDX-License-Identifier: GPL-2.0-or-later
"""The one loop of the golden generators (screens/make_goldens.py,
traces/make_traces.py): each golden's text written to its file, or with
--check only compared with it."""


def write_or_check(argv, folder, goldens, source):
    """goldens: file name -> a function that makes its text, in folder.
    Returns the exit status: with --check, 1 and the names of the stale ones
    ("not what the SOURCE give: ...") when any file differs or is missing."""
    check = "--check" in argv
    stale = []
    for name, make in goldens.items():
        path = folder / name
        text = make()
        if check:
            if not path.exists() or path.read_text(encoding="utf-8") != text:
                stale.append(path.name)
        else:
            path.write_text(text, encoding="utf-8")
            print("wrote", path.name)
    if stale:
        print("not what the %s give:" % source, " ".join(stale))
        return 1
    return 0
