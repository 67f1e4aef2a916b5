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
2. Every C++ source under src/, tests/cpp, tests/windows, tests/shared and
   bench/ is named in a CMakeLists.txt: the build lists its sources
   explicitly, and a file left out would silently not be built (or its tests
   not run).

Prints each breach and exits non-zero when there is one.
"""
import pathlib
import re
import sys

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


def include_breaches():
    breaches = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES:
            continue
        relative = path.relative_to(SRC).as_posix()
        folder = relative.split("/", 1)[0]
        if folder not in ALLOWED:
            breaches.append(f"src/{relative}: folder '{folder}' has no include rule")
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = included.split("/", 1)[0]
            if "/" not in included or target not in ALLOWED:
                breaches.append(f'src/{relative}: "{included}" is not a path from src/')
            elif target not in ALLOWED[folder]:
                breaches.append(f'src/{relative}: {folder}/ must not include "{included}"')
            else:
                for provider in PROVIDERS:
                    if included.startswith(provider + "/") and not relative.startswith(
                        provider + "/"
                    ):
                        breaches.append(
                            f'src/{relative}: only {provider}/ includes "{included}"'
                        )
    return breaches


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
    breaches = include_breaches() + build_list_breaches()
    for breach in breaches:
        print(breach)
    if breaches:
        print(f"check-includes: {len(breaches)} problem(s)")
        return 1
    print("check-includes: layers and build lists are in order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
