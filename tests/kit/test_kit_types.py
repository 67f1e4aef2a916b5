"""The type stubs of the extension modules agree with the modules, and the
kit and the examples pass `mypy --strict`."""

from __future__ import annotations

import ast
import importlib
import inspect
import re
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy")

REPO = Path(__file__).resolve().parents[2]
STUBS = REPO / "python" / "stubs"
MODULES = ["lumora", "Ext", "HID"]


def mypy(*args: str, cwd: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True, timeout=600
    )


def test_stubtest_finds_the_installed_stubs_true_to_the_modules(tmp_path):
    # Run away from the source tree, so the installed stub packages are the ones checked.
    result = mypy("mypy.stubtest", "--allowlist", str(STUBS / "stubtest-allowlist.txt"), *MODULES, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def runtime_parameters(function: object) -> list[str]:
    """Parameter names after self, from pybind11's signature line."""
    signature = (inspect.getdoc(function) or "").splitlines()[0]
    inside = re.fullmatch(r"\w+\((.*)\) -> .*", signature)
    assert inside, signature
    names = [p.split(":")[0].strip() for p in re.split(r",\s*(?![^\[]*\])", inside.group(1)) if p]
    return [n for n in names if n != "self"]


def stub_parameters(function: ast.FunctionDef) -> list[str]:
    """Parameter names after self; positional-only ones as argN, as pybind11 names them,
    and keyword-only ones after a "*", as pybind11 shows them."""
    positional_only = [f"arg{i}" for i, _ in enumerate(function.args.posonlyargs[1:])]
    named = [a.arg for a in function.args.args if a.arg != "self"]
    keyword_only = ["*", *(a.arg for a in function.args.kwonlyargs)] if function.args.kwonlyargs else []
    return positional_only + named + keyword_only


@pytest.mark.parametrize("module_name", MODULES)
def test_stub_methods_take_the_modules_parameters(module_name):
    module = importlib.import_module(module_name)
    tree = ast.parse((STUBS / f"{module_name}.pyi").read_text())
    checked = 0
    for node in ast.walk(tree):
        if not isinstance(node, ast.ClassDef) or node.name.startswith("_"):
            continue  # private classes are the stubs' own typing helpers
        cls = getattr(module, node.name, None) or getattr(getattr(module, "Cam", None), node.name)
        for item in node.body:
            if isinstance(item, ast.FunctionDef) and not item.name.startswith("__"):
                if any(isinstance(d, ast.Name) and d.id == "property" for d in item.decorator_list):
                    continue
                runtime = getattr(cls, item.name)
                assert stub_parameters(item) == runtime_parameters(runtime), f"{node.name}.{item.name}"
                checked += 1
    assert checked


def test_kit_and_examples_pass_mypy_strict(tmp_path):
    examples = sorted(str(p) for p in (REPO / "examples").glob("*.py"))
    cache = ["--cache-dir", str(tmp_path / "cache")]  # shared: the second run reuses the first's analysis
    for targets in (["-p", "lumora_kit"], examples):
        result = mypy("mypy", "--strict", *cache, *targets, cwd=tmp_path)
        assert result.returncode == 0, result.stdout + result.stderr
