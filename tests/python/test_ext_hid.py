"""The Ext and HID side modules: one class each, methods that report 1, and no
way to build an instance from Python."""

import importlib

import pytest

import lumora


@pytest.fixture(params=["Ext", "HID"])
def side(request):
    return request.param, importlib.import_module(request.param)


def test_module_adds_only_its_class(side):
    name, module = side
    assert module.__name__ == name
    assert module.__doc__ is None
    assert [n for n in vars(module) if not (n.startswith("__") and n.endswith("__"))] == [name]


def test_class_has_init_and_deinit_with_their_docstrings(side):
    name, module = side
    cls = getattr(module, name)
    assert cls.__doc__ is None
    assert [n for n in vars(cls) if not n.startswith("_")] == ["init", "deinit"]
    assert cls.init.__doc__.endswith(f"\n\nInitialize {name}\n")
    assert cls.deinit.__doc__.endswith(f"\n\nDeinitialize {name}\n")


def test_class_has_no_constructor(side):
    name, module = side
    with pytest.raises(TypeError, match=": No constructor defined!$"):
        getattr(module, name)()


@pytest.mark.parametrize("method", ["init", "deinit"])
@pytest.mark.parametrize("receiver", [object(), None, 1, lumora.Cam()], ids=repr)
def test_methods_refuse_other_receivers(side, method, receiver):
    name, module = side
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(getattr(module, name), method)(receiver)
