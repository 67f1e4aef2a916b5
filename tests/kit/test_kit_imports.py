"""The kit's modules import one another one way: a module that another builds
on imports nothing that leads back to it, not even for the type checker."""

from __future__ import annotations

import ast
from pathlib import Path

import pytest

KIT = Path(__file__).resolve().parents[2] / "python" / "lumora_kit"


def module_name(path: Path) -> str:
    parts = path.relative_to(KIT.parent).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def kit_imports() -> dict[str, set[str]]:
    """Each kit module and the kit modules it imports anywhere in its text
    (under `if TYPE_CHECKING:` too)."""
    modules = {module_name(path): path for path in KIT.rglob("*.py")}
    graph: dict[str, set[str]] = {}
    for name, path in modules.items():
        package = name if path.name == "__init__.py" else name.rpartition(".")[0]
        imported = set()
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if not isinstance(node, ast.ImportFrom) or not node.level:
                continue
            base = package.split(".")[: len(package.split(".")) - (node.level - 1)]
            target = ".".join(base + ([node.module] if node.module else []))
            if node.module and target in modules:
                imported.add(target)
            imported |= {f"{target}.{alias.name}" for alias in node.names} & modules.keys()
        graph[name] = imported - {name}
    return graph


def reachable(graph: dict[str, set[str]], start: str) -> set[str]:
    seen: set[str] = set()
    todo = [start]
    while todo:
        for name in graph[todo.pop()]:
            if name not in seen:
                seen.add(name)
                todo.append(name)
    return seen


def test_the_import_graph_is_read_whole():
    graph = kit_imports()
    assert "lumora_kit.controls" in graph["lumora_kit.camera"]
    assert "lumora_kit.errors" in graph["lumora_kit.controls"]


@pytest.mark.parametrize(("lower", "upper"), [("lumora_kit.controls", "lumora_kit.camera")])
def test_a_module_imports_nothing_that_leads_back_to_what_builds_on_it(lower, upper):
    graph = kit_imports()
    assert lower in reachable(graph, upper)
    assert upper not in reachable(graph, lower)
