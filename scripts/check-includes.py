#!/usr/bin/env python3
"""Holds the source tree to its layers and its build lists.

1. Includes point one way between the folders of src/:

       module -> ops -> capture, discovery -> common -> platform -> base

   convert/ (frames to pixels) sits beside them, on base alone: module/ and
   ops/ use it, and platform/ for the virtual cameras' JPEG pictures.

   capture and discovery never include each other; platform/ knows nothing of
   the engine; only a provider's own folder includes its files (the rest of
   platform/ reaches providers through platform/provider/provider.h); base/
   includes nothing of ours.

   The rule holds through every chain of includes, not only the direct ones:
   a file compiles against every header its headers include, so module/
   reaching "capture/devices.h" through an ops/ header is as much a breach as
   including it. KNOWN_LEAKS names the few such chains the tree still has.
2. Every C++ source under src/, tests/cpp, tests/windows, tests/shared and
   bench/ is named in a CMakeLists.txt: the build lists its sources
   explicitly, and a file left out would silently not be built (or its tests
   not run).

Prints each breach and exits non-zero when there is one.
"""
import pathlib
import re
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"

# The folders each folder of src/ may include from (besides system headers).
ALLOWED = {
    "module": {"module", "ops", "common", "convert", "base"},
    "ops": {"ops", "capture", "discovery", "common", "platform", "convert", "base"},
    "capture": {"capture", "common", "platform", "base"},
    "discovery": {"discovery", "common", "platform", "base"},
    "common": {"common", "platform", "base"},
    "platform": {"platform", "convert", "base"},
    "convert": {"convert", "base"},
    "base": {"base"},
}
# Provider folders: only the provider itself includes from them.
PROVIDERS = ("platform/virtual", "platform/v4l2")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".cpp")
# Where the sources of each tree are named.
BUILD_LISTS = {
    "src": [ROOT / "CMakeLists.txt"],
    "tests/cpp": [ROOT / "tests/cpp/CMakeLists.txt"],
    "tests/windows": [ROOT / "tests/windows/CMakeLists.txt"],
    "tests/shared": [ROOT / "tests/shared/CMakeLists.txt"],
    "bench": [ROOT / "bench/CMakeLists.txt"],
}


# Includes through which a folder still sees headers it may not include
# itself: debt, listed so that no new chain joins them. Each is (the header
# including, the header it exposes); the check does not follow these edges
# for a file whose folder may not include the exposed header. An entry that
# no longer leaks anything is reported, so the list only shrinks.
KNOWN_LEAKS = {
    # The frame a read hands over is capture's block and its description.
    ("ops/frames.h", "capture/frame_pool.h"),
    # The control outcome is discovery's, the control table the platform's.
    ("ops/controls.h", "discovery/uvc_properties.h"),
    ("ops/controls.h", "platform/enumeration/control_table.h"),
}


def folder_of(path):
    return path.split("/", 1)[0]


def may_include(folder, relative, included):
    """The breach of one direct include, or None."""
    target = folder_of(included)
    if "/" not in included or target not in ALLOWED:
        return f'src/{relative}: "{included}" is not a path from src/'
    if target not in ALLOWED[folder]:
        return f'src/{relative}: {folder}/ must not include "{included}"'
    for provider in PROVIDERS:
        if included.startswith(provider + "/") and not relative.startswith(provider + "/"):
            return f'src/{relative}: only {provider}/ includes "{included}"'
    return None


def seen_breaches(relative, includes, known_leaks, used_leaks):
    """Headers `relative` reaches through other headers that it may not
    include itself, each with the first chain that reaches it."""
    folder = folder_of(relative)
    breaches = []
    # Direct includes that break the rule are reported as such, not followed.
    chains = {
        name: []
        for name in includes[relative]
        if name in includes and may_include(folder, relative, name) is None
    }
    todo = list(chains)
    while todo:
        header = todo.pop(0)
        for name in includes[header]:
            if name in chains or name not in includes or name == relative:
                continue
            if may_include(folder, relative, name) is None:
                chains[name] = chains[header] + [header]
                todo.append(name)
            elif (header, name) in known_leaks:
                used_leaks.add((header, name))
            else:
                chains[name] = chains[header] + [header]
                through = " -> ".join(chains[name])
                breaches.append(
                    f'src/{relative}: {folder}/ must not see "{name}" (through {through})'
                )
    return breaches


def include_breaches(src=SRC, known_leaks=None):
    known_leaks = KNOWN_LEAKS if known_leaks is None else known_leaks
    breaches = []
    includes = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES:
            continue
        relative = path.relative_to(src).as_posix()
        folder = folder_of(relative)
        if folder not in ALLOWED:
            breaches.append(f"src/{relative}: folder '{folder}' has no include rule")
            continue
        includes[relative] = INCLUDE.findall(path.read_text(encoding="utf-8"))
        for included in includes[relative]:
            breach = may_include(folder, relative, included)
            if breach:
                breaches.append(breach)
    used_leaks = set()
    for relative in includes:
        breaches += seen_breaches(relative, includes, known_leaks, used_leaks)
    for header, name in sorted(set(known_leaks) - used_leaks):
        breaches.append(f'KNOWN_LEAKS: "{header}" -> "{name}" leaks no more; drop it')
    return breaches


def self_test():
    """The check on a scratch tree: a leak two headers deep is found, with
    its chain; a listed leak is not, and a stale entry is."""
    tree = {
        "module/binding.cpp": '#include "ops/operations.h"\n#include "common/result.h"\n',
        "ops/operations.h": '#include "ops/frames.h"\n',
        "ops/frames.h": '#include "capture/devices.h"\n',
        "ops/frame_ops.cpp": '#include "ops/frames.h"\n',
        "capture/devices.h": '#include "common/result.h"\n',
        "common/result.h": '#include "base/mutex.h"\n',
        "base/mutex.h": "",
    }
    with tempfile.TemporaryDirectory() as scratch:
        src = pathlib.Path(scratch)
        for name, text in tree.items():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(text, encoding="utf-8")
        found = include_breaches(src, known_leaks=set())
        expected = [
            'src/module/binding.cpp: module/ must not see "capture/devices.h"'
            " (through ops/operations.h -> ops/frames.h)"
        ]
        listed = {("ops/frames.h", "capture/devices.h")}
        stale = listed | {("ops/operations.h", "capture/devices.h")}
        results = [
            (found, expected),
            (include_breaches(src, known_leaks=listed), []),
            (
                include_breaches(src, known_leaks=stale),
                ['KNOWN_LEAKS: "ops/operations.h" -> "capture/devices.h" leaks no more; drop it'],
            ),
        ]
    return [
        f"self-test: found {got!r}, expected {want!r}" for got, want in results if got != want
    ]


def build_list_breaches():
    breaches = []
    for tree, lists in BUILD_LISTS.items():
        named = "\n".join(path.read_text(encoding="utf-8") for path in lists)
        base = ROOT / tree
        for path in sorted(base.rglob("*.cpp")):
            relative = path.relative_to(ROOT).as_posix()
            inside = path.relative_to(lists[0].parent).as_posix()
            if not re.search(r"(^|\s)" + re.escape(inside) + r"(\s|\)|$)", named, re.MULTILINE):
                breaches.append(f"{relative}: not named in {lists[0].relative_to(ROOT)}")
    return breaches


def main():
    breaches = self_test() + include_breaches() + build_list_breaches()
    for breach in breaches:
        print(breach)
    if breaches:
        print(f"check-includes: {len(breaches)} problem(s)")
        return 1
    print("check-includes: layers and build lists are in order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
