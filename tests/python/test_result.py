"""The Result enumeration: its members, and how codes compare, hash and convert."""

import operator

import pytest

import lumora

Result = lumora.Result

MEMBERS = [
    ("Ok", 1),
    ("NotInitialized", -1),
    ("NotDeInitialized", -2),
    ("InvalidFrameType", -3),
    ("NoStreaming", -4),
    ("AlreadyStreaming", -5),
    ("InvalidNode", -6),
    ("CameraNotOpened", -7),
    ("InvalidDeviceIndex", -8),
    ("NoDeviceConnected", -9),
    ("NoPropertyValueGet", -10),
    ("NoPropertyValueSet", -11),
    ("SysCallFail", -12),
    ("InvalidValue", -13),
    ("HidWriteFail", -14),
    ("HidReadFail", -15),
    ("UVCOpenFail", -16),
    ("TimeoutError", -17),
    ("InvalidBuffer", -18),
    ("InvalidHidHandle", -19),
    ("Others", -255),
]


def test_members_in_registration_order():
    assert [(name, int(member)) for name, member in Result.__members__.items()] == MEMBERS


@pytest.mark.parametrize("name, value", MEMBERS)
def test_member_converts_both_ways(name, value):
    member = getattr(Result, name)
    assert isinstance(member, Result)
    assert (member.name, member.value, int(member), operator.index(member)) == (
        name,
        value,
        value,
        value,
    )
    assert Result(value) == member
    assert Result(value).name == name
    assert hash(member) == hash(value)
    assert not hasattr(lumora, name)  # members stay inside the class


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (Result.Ok, 1, True),
        (1, Result.Ok, True),
        (Result.CameraNotOpened, -7, True),
        (Result.TimeoutError, -17, True),
        (Result.TimeoutError, Result.TimeoutError, True),
        (Result.TimeoutError, Result.Others, False),
        (Result.Ok, 0, False),
        (Result.Ok, True, True),  # True is the int 1
        (Result.Ok, None, False),
        (Result.Ok, "Ok", False),
        (Result.Others, 4294967041, False),  # no unsigned reading
    ],
)
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is not equal


def test_members_and_ints_are_interchangeable_keys():
    table = {Result.Ok: "ok", -17: "timeout"}
    assert table[1] == "ok"
    assert table[Result.TimeoutError] == "timeout"
    assert len({Result.Ok, 1, Result(1)}) == 1


@pytest.mark.parametrize(
    "op", [operator.lt, operator.le, operator.gt, operator.ge], ids=lambda op: op.__name__
)
@pytest.mark.parametrize("other", [Result.Others, -255])
def test_no_ordering(op, other):
    with pytest.raises(TypeError):
        op(Result.Ok, other)


@pytest.mark.parametrize(
    "op",
    [operator.and_, operator.or_, operator.xor, operator.add, operator.sub],
    ids=lambda op: op.__name__,
)
def test_no_arithmetic_between_members(op):
    with pytest.raises(TypeError):
        op(Result.Ok, Result.Others)


def test_no_inversion():
    with pytest.raises(TypeError):
        ~Result.Ok


@pytest.mark.parametrize("bad", [1.0, "Ok", None])
def test_construction_needs_an_int(bad):
    with pytest.raises(TypeError):
        Result(bad)
