#!/usr/bin/env python3
"""Checks the layering HACKING.md describes, over every C and C++ file of the tree.

- Each #include "..." of a project header must be allowed by RULES below.
- framework/ code must not name the program (comments may).
- Each header says what it is for: "#pragma once", then a comment.

Usage: check_layering.py [repository root]. Prints one line per fault
("path:line: what") and exits 1 when there is any.
"""
import os
import re
import sys

STD_ONLY = None  # the C++ standard library only: no project header, no other library

# Who may include what. A row is a folder (with its subfolders that have no
# row of their own) or a single header, whose row replaces its folder's for
# what that header includes. A folder's files may include the headers of their
# own folder; "may include" lists the rest: a folder stands for its headers, a
# file for itself. A private header is included only where it is named.
#
# path                           may include                                              private
RULES = {
    "framework":                   (["framework/runtime.h", "framework/app_core.h"], False),
    "framework/app_core.h":        (["framework", "framework/runtime.h"], True),
    "framework/runtime.h":         (["framework"], True),
    "framework/runtime_handle.h":  (STD_ONLY, False),
    "framework/gtk":               (["framework", "framework/runtime.h", "framework/dbus"], False),
    "framework/gtk/gtk_runtime.h": (["framework/runtime_handle.h"], False),
    "framework/dbus":              (["framework", "framework/runtime.h", "framework/gtk/glib_ptr.h"], False),
    "framework/testing":           (["framework", "framework/runtime.h", "framework/dbus"], False),
    "traybase":                    (["framework", "traybase/tray", "traybase/updater"], False),
    "traybase/tray":               (["framework", "traybase", "traybase/updater"], False),
    "traybase/updater":            (["framework", "framework/gtk/glib_ptr.h", "traybase/before_quit.h",
                                     "traybase/tray_base_state.h"], False),
    "webhost":                     (["framework", "framework/gtk/glib_ptr.h", "traybase", "traybase/tray",
                                     "webhost/session", "webhost/service_hosts.h"], False),
    "webhost/service_hosts.h":     (STD_ONLY, False),
    "webhost/session":             (["framework", "framework/gtk/glib_ptr.h", "traybase",
                                     "webhost/service_hosts.h"], False),
    "webhost/session/cookie_schedule.h": (STD_ONLY, False),
    "app":                         (["framework", "framework/gtk/gtk_runtime.h", "traybase", "webhost",
                                     "webhost/session", "webhost/service_hosts.h"], False),
    "tests/unit":                  (["framework", "framework/runtime.h", "framework/testing", "framework/dbus",
                                     "traybase", "traybase/tray", "traybase/updater", "webhost",
                                     "webhost/session", "webhost/service_hosts.h", "tests/service"], False),
    "tests/service":               ([], False),
    "tests/support":               ([], False),
    "tests/desktop":               (["tests/service", "framework", "framework/gtk/gtk_runtime.h",
                                     "webhost/session/cookie_schedule.h"], False),
    "tests/engine":                (["framework", "framework/gtk/gtk_runtime.h", "webhost",
                                     "webhost/service_hosts.h",
                                     "tests/unit/framework/notification_server_process.h"], False),
    "tests/fuzz":                  (["framework", "traybase", "webhost", "webhost/session",
                                     "webhost/service_hosts.h", "traybase/updater"], False),
    "bench/core":                  (["framework", "traybase", "webhost", "webhost/session",
                                     "webhost/service_hosts.h", "traybase/tray", "framework/testing",
                                     "framework/dbus"], False),
    "bench/startup":               (["tests/desktop"], False),
    "bench/faults":                (["traybase", "webhost/session"], False),
    "bench/upload":                (["tests/desktop"], False),
    "bench/downloads":             (["framework", "webhost", "tests/engine/engine_world.h",
                                     "tests/unit/framework/notification_server_process.h"], False),
}

# framework/ serves any program, so its code does not name this one. Allowed:
# the local URI scheme in URLs, and the lines below (file, text on the line).
PROGRAM_NAME = re.compile(r"lumenbox", re.IGNORECASE)
SCHEME_URL = re.compile(r"lumenbox://", re.IGNORECASE)
NAME_ALLOWED = [
    ("framework/gtk/local_scheme.h", 'local_scheme = "lumenbox"'),
    # Fallbacks about to go; drop each line once its file no longer has it.
]

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx")
HEADER_SUFFIXES = (".h", ".hh", ".hpp")
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLED = re.compile(r"^\s*#\s*include\s*<([^>]+)>")


def source_files(root):
    """Relative paths of the tree's C and C++ files; build folders and hidden ones are skipped."""
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(
            name for name in subfolders
            if not name.startswith(".")
            and not os.path.exists(os.path.join(folder, name, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def folder_row(path):
    """The folder row `path` belongs to: the nearest folder above it that has a row."""
    folder = os.path.dirname(path)
    while folder:
        if folder in RULES:
            return folder
        folder = os.path.dirname(folder)
    return None


def allowed(includer_row, target):
    includes, _ = RULES[includer_row]
    if target in includes:
        return True
    if target in RULES and RULES[target][1]:
        return False  # private: only where named
    module = folder_row(target)
    return module is not None and (module in includes or module == includer_row)


def strip_comments(text):
    """The text with comments blanked out (newlines kept); string literals are left alone."""
    out, i, n = [], 0, len(text)
    while i < n:
        two = text[i:i + 2]
        if two == "//":
            while i < n and text[i] != "\n":
                i += 1
        elif two == "/*":
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join("\n" if c == "\n" else " " for c in text[i:end]))
            i = end
        elif text[i] in "\"'":
            quote, j = text[i], i + 1
            while j < n and text[j] != quote and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def check_includes(path, lines, faults):
    row = path if path in RULES else folder_row(path)
    if row is None:
        faults.append(f"{path}:1: no layering rule for {os.path.dirname(path)}/ "
                      "(add a row to tests/layering/check_layering.py and HACKING.md)")
        return
    includes, _ = RULES[row]
    for number, line in enumerate(lines, 1):
        if includes is STD_ONLY:
            angled = ANGLED.match(line)
            if angled and ("." in angled.group(1) or "/" in angled.group(1)):
                faults.append(f"{path}:{number}: includes <{angled.group(1)}>; "
                              f"{row} may include only the C++ standard library")
        match = QUOTED.match(line)
        if not match:
            continue
        target = match.group(1)
        if "/" not in target:
            target = f"{os.path.dirname(path)}/{target}"  # beside the including file
        elif target.startswith("."):
            faults.append(f"{path}:{number}: includes \"{target}\"; "
                          "name project headers by their path from the repository root")
            continue
        if includes is STD_ONLY:
            faults.append(f"{path}:{number}: includes {target}; "
                          f"{row} may include only the C++ standard library")
        elif not allowed(row, target):
            who = row if row == path else row + "/"
            faults.append(f"{path}:{number}: includes {target}, which {who} may not include")


def check_program_name(path, text, faults):
    if not path.startswith("framework/"):
        return
    allowances = [line for file, line in NAME_ALLOWED if file == path]
    for number, line in enumerate(strip_comments(text).splitlines(), 1):
        if not PROGRAM_NAME.search(SCHEME_URL.sub("", line)):
            continue
        if any(allowance in line for allowance in allowances):
            continue
        faults.append(f"{path}:{number}: framework code names the program: {line.strip()}")


def check_header_purpose(path, lines, faults):
    if not path.endswith(HEADER_SUFFIXES):
        return
    code = [line.strip() for line in lines if line.strip()]
    if len(code) < 2 or code[0] != "#pragma once" or not code[1].startswith("//"):
        faults.append(f"{path}:1: a header starts with \"#pragma once\" and a comment "
                      "saying what it is for")


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), "..", ".."))
    faults, notes = [], []
    for path in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8") as file:
            text = file.read()
        lines = text.splitlines()
        check_includes(path, lines, faults)
        check_program_name(path, text, faults)
        check_header_purpose(path, lines, faults)
    for file, line in NAME_ALLOWED:
        full = os.path.join(root, file)
        if not os.path.exists(full) or line not in open(full, encoding="utf-8").read():
            notes.append(f"note: {file} no longer has {line}; its allowance can go")
    for note in notes:
        print(note)
    for fault in faults:
        print(fault)
    print(f"layering: {len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
