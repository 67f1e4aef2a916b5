#!/usr/bin/env python3
"""Holds the source tree to its layers and its build lists.

1. Includes point one way between the folders of src/:

       module -> ops -> capture, discovery -> common -> platform -> base

   convert/ (frames to pixels) sits beside them, on base alone: module/ and
   ops/ use it, and platform/ for the virtual cameras' JPEG pictures.

   capture and discovery never include each other; platform/ knows nothing of
   the engine; base/ includes nothing of ours.

   The providers are the folders platform/provider/registered_providers.h
   names, one line each. Only a provider's own folder includes its files
   (the rest of platform/ reaches providers through the seam,
   platform/provider/provider.h), except its plain-constant code tables
   (PROVIDER_CODES) that the module's tables show; the seam itself sees
   nothing of platform/ but com/ (result codes) and nothing above base/; a
   provider's factory is named in src/ only by its folder and its line; and
   CMakeLists.txt names none of its sources (its folder's provider.cmake
   does). So adding a provider is its folder and one line.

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
REGISTRY = "platform/provider/registered_providers.h"
REGISTRATION = re.compile(r'^  X\("([a-z0-9_]+)", (\w+)\)', re.MULTILINE)
# The headers of a provider that other folders may read: its codes for the
# shared tables' rows, plain constants that build on every platform.
PROVIDER_CODES = {
    "platform/v4l2/v4l2_control_codes.h",
    "platform/v4l2/v4l2_pixel_codes.h",
}
# What the seam may see, through every include: the folders a provider
# builds on and nothing the stand-in builds on top of it.
SEAM = "platform/provider/provider.h"
SEAM_SEES = ("base/", "platform/com/", "platform/provider/provider.h")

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
KNOWN_LEAKS: set[tuple[str, str]] = set()


def folder_of(path):
    return path.split("/", 1)[0]


def registered_providers(src=SRC):
    """(folder under src/, factory) of each registered provider, in order."""
    registry = src / REGISTRY
    if not registry.exists():
        return []
    return [
        (f"platform/{folder}", factory)
        for folder, factory in REGISTRATION.findall(registry.read_text(encoding="utf-8"))
    ]


def may_include(folder, relative, included, providers=()):
    """The breach of one direct include, or None."""
    target = folder_of(included)
    if "/" not in included or target not in ALLOWED:
        return f'src/{relative}: "{included}" is not a path from src/'
    if target not in ALLOWED[folder]:
        return f'src/{relative}: {folder}/ must not include "{included}"'
    for provider, _ in providers:
        if (
            included.startswith(provider + "/")
            and not relative.startswith(provider + "/")
            and included not in PROVIDER_CODES
        ):
            return f'src/{relative}: only {provider}/ includes "{included}"'
    return None


def seam_breaches(includes):
    """Headers the seam reaches that it must not build on."""
    if SEAM not in includes:
        return []
    seen, todo, breaches = set(), [SEAM], []
    while todo:
        header = todo.pop()
        for name in includes.get(header, []):
            if name in seen:
                continue
            seen.add(name)
            if not name.startswith(SEAM_SEES):
                breaches.append(f'src/{SEAM}: the seam must not see "{name}" (through {header})')
            todo.append(name)
    return breaches


def provider_footprint_breaches(src, providers):
    """A provider named outside its folder: its factory anywhere in src/ but
    its folder and the registry, its sources in CMakeLists.txt."""
    breaches = []
    texts = {
        path.relative_to(src).as_posix(): path.read_text(encoding="utf-8")
        for path in sorted(src.rglob("*"))
        if path.suffix in SOURCE_SUFFIXES
    }
    cmake = src.parent / "CMakeLists.txt"
    build = cmake.read_text(encoding="utf-8") if cmake.exists() else ""
    for provider, factory in providers:
        word = re.compile(r"\b" + re.escape(factory) + r"\b")
        for relative, text in texts.items():
            if relative.startswith(provider + "/") or relative == REGISTRY:
                continue
            if word.search(text):
                breaches.append(f"src/{relative}: names {factory}, the factory of {provider}/")
        if f"src/{provider}/" in build:
            breaches.append(
                f"CMakeLists.txt: names sources of {provider}/ (its provider.cmake lists them)"
            )
        if not (src / provider / "provider.cmake").exists():
            breaches.append(f"src/{provider}: registered, but has no provider.cmake")
    return breaches


def seen_breaches(relative, includes, known_leaks, used_leaks, providers=()):
    """Headers `relative` reaches through other headers that it may not
    include itself, each with the first chain that reaches it."""
    folder = folder_of(relative)
    breaches = []
    # Direct includes that break the rule are reported as such, not followed.
    chains = {
        name: []
        for name in includes[relative]
        if name in includes and may_include(folder, relative, name, providers) is None
    }
    todo = list(chains)
    while todo:
        header = todo.pop(0)
        for name in includes[header]:
            if name in chains or name not in includes or name == relative:
                continue
            if may_include(folder, relative, name, providers) is None:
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
    providers = registered_providers(src)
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
            breach = may_include(folder, relative, included, providers)
            if breach:
                breaches.append(breach)
    used_leaks = set()
    for relative in includes:
        breaches += seen_breaches(relative, includes, known_leaks, used_leaks, providers)
    for header, name in sorted(set(known_leaks) - used_leaks):
        breaches.append(f'KNOWN_LEAKS: "{header}" -> "{name}" leaks no more; drop it')
    breaches += seam_breaches(includes)
    breaches += provider_footprint_breaches(src, providers)
    return breaches


def self_test():
    """The check on scratch trees: a leak two headers deep is found, with
    its chain; a listed leak is not, and a stale entry is. Then the count of
    a new provider: its folder and one registry line pass; a stray include
    of its files, its factory named elsewhere, the seam seeing above itself
    do not."""
    return leak_self_test() + provider_self_test()


def write_tree(root, tree):
    for name, text in tree.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text, encoding="utf-8")


def leak_self_test():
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
        write_tree(src, tree)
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


# A tree with the seam, the registry and one provider, "scratch", added
# the way docs/architecture.md says: its folder and one registry line.
PROVIDER_TREE = {
    "base/control_table.h": "",
    "platform/com/com.h": "",
    "platform/provider/provider.h": '#include "platform/com/com.h"\n#include "base/control_table.h"\n',
    REGISTRY: '#include "platform/provider/provider.h"\n'
    "#define LUMORA_PROVIDERS(X) \\\n"
    '  X("v4l2", makeV4l2Provider) \\\n'
    '  X("scratch", makeScratchProvider)\n',
    "platform/provider/providers.cpp": f'#include "{REGISTRY}"\n',
    "platform/media/device_sources.cpp": '#include "platform/provider/provider.h"\n',
    "platform/v4l2/provider.cmake": "v4l2_provider.cpp\n",
    "platform/v4l2/v4l2_provider.cpp": f'#include "{REGISTRY}"\n// makeV4l2Provider\n',
    "platform/scratch/provider.cmake": "scratch_provider.cpp\n",
    "platform/scratch/scratch_device.h": '#include "platform/provider/provider.h"\n',
    "platform/scratch/scratch_provider.cpp": '#include "platform/scratch/scratch_device.h"\n'
    f'#include "{REGISTRY}"\n'
    "std::unique_ptr<Provider> makeScratchProvider();\n",
}
# Each way a provider reaches beyond its folder, and what the check says.
PROVIDER_BREACHES = [
    (
        {"platform/media/device_sources.cpp": '#include "platform/scratch/scratch_device.h"\n'},
        "src/platform/media/device_sources.cpp: only platform/scratch/ includes"
        ' "platform/scratch/scratch_device.h"',
    ),
    (
        {"platform/media/device_sources.cpp": "auto p = makeScratchProvider();\n"},
        "src/platform/media/device_sources.cpp: names makeScratchProvider,"
        " the factory of platform/scratch/",
    ),
    (
        {
            "platform/provider/provider.h": '#include "platform/media/media_source.h"\n',
            "platform/media/media_source.h": "",
        },
        'src/platform/provider/provider.h: the seam must not see "platform/media/media_source.h"'
        " (through platform/provider/provider.h)",
    ),
    (
        {"platform/scratch/provider.cmake": None},
        "src/platform/scratch: registered, but has no provider.cmake",
    ),
]


def provider_self_test():
    results = []
    with tempfile.TemporaryDirectory() as scratch:
        src = pathlib.Path(scratch) / "src"
        write_tree(src, PROVIDER_TREE)
        results.append((include_breaches(src, known_leaks=set()), []))
    for change, expected in PROVIDER_BREACHES:
        with tempfile.TemporaryDirectory() as scratch:
            src = pathlib.Path(scratch) / "src"
            write_tree(src, {k: v for k, v in PROVIDER_TREE.items() if change.get(k, "") is not None})
            write_tree(src, {k: v for k, v in change.items() if v is not None})
            results.append((include_breaches(src, known_leaks=set()), [expected]))
    return [
        f"self-test: found {got!r}, expected {want!r}" for got, want in results if got != want
    ]


def named_in(path, build_list):
    """Whether `build_list` names `path`, relative to the list's folder
    (a provider.cmake names its files after ${CMAKE_CURRENT_LIST_DIR}/)."""
    try:
        inside = path.relative_to(build_list.parent).as_posix()
    except ValueError:
        return False
    text = build_list.read_text(encoding="utf-8")
    return re.search(
        r"(^|\s|/)" + re.escape(inside) + r"(\s|\)|$)", text, re.MULTILINE
    ) is not None


def build_list_breaches():
    breaches = []
    lists_of = dict(BUILD_LISTS)
    lists_of["src"] = lists_of["src"] + [
        SRC / provider / "provider.cmake" for provider, _ in registered_providers()
    ]
    for tree, lists in lists_of.items():
        base = ROOT / tree
        for path in sorted(base.rglob("*.cpp")):
            relative = path.relative_to(ROOT).as_posix()
            if not any(named_in(path, build_list) for build_list in lists if build_list.exists()):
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
