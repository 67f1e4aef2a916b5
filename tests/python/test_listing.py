"""DeviceManager.getDeviceCount and getDeviceInfo on virtual cameras: counts,
records, indices, a camera plugged in between two calls, and descriptions the
provider cannot use."""

import codecs
import json
import locale
import os
import sys

import pytest

import lumora

VARIABLE = "LUMORA_VIRTUAL_CAMERAS"
FORMATS = [{"pixelFormat": "YUY2", "width": 64, "height": 48}]
# Widths of the record's texts, terminator excluded.
NAME_BYTES = 49


def count_of(cameras):
    """What getDeviceCount returns for `cameras` devices."""
    return (True, cameras) if cameras else (False,)


@pytest.fixture
def real_cameras(monkeypatch):
    """How many cameras are listed besides the virtual ones (0 on a machine without any)."""
    monkeypatch.delenv(VARIABLE, raising=False)
    found = lumora.DeviceManager().getDeviceCount()
    return found[1] if found[0] else 0


@pytest.fixture
def description(describe, real_cameras):
    """A description of no camera, for the test to replace."""
    return describe()


def test_no_camera_gives_false(description, real_cameras, console):
    if real_cameras:
        pytest.skip("real cameras are connected")
    manager = lumora.DeviceManager()
    assert manager.getDeviceCount() == (False,)
    assert manager.getDeviceInfo(0) == (False,)
    assert console.read() == ""


def test_two_cameras_are_counted_and_described_in_order(
    description, real_cameras, console, camera, describe
):
    describe(camera("Cam A"), camera("Cam B", vendor="1bcf", product="2c9a"))
    manager = lumora.DeviceManager()

    assert manager.getDeviceCount() == (True, real_cameras + 2)
    ok, name, vid, pid, path, spare = manager.getDeviceInfo(1)
    assert (ok, name, vid, pid, spare) == (True, "Cam B", "1BCF", "2C9A", "")
    assert path == path.upper() and "VID_1BCF&PID_2C9A" in path
    assert manager.getDeviceInfo(0)[1] == "Cam A"
    assert manager.getDeviceInfo(real_cameras + 2) == (False,)
    assert console.read() == ""


def test_device_index_is_accepted_by_keyword(description, camera, describe):
    describe(camera("Cam A"), camera("Cam B"))
    assert lumora.DeviceManager().getDeviceInfo(deviceIndex=1)[:2] == (True, "Cam B")


@pytest.mark.parametrize("index", [-1, 0.0, "0", None, 2**32])
def test_index_that_does_not_convert_is_refused(description, index):
    with pytest.raises(TypeError):
        lumora.DeviceManager().getDeviceInfo(index)


def test_camera_plugged_in_between_two_calls_is_seen(description, real_cameras, camera, describe):
    manager = lumora.DeviceManager()
    describe(camera("Cam A"))
    assert manager.getDeviceCount() == (True, real_cameras + 1)
    assert manager.getDeviceInfo(1)[0] is (real_cameras > 0)

    describe(camera("Cam A"), camera("Cam B"))
    assert manager.getDeviceCount() == (True, real_cameras + 2)
    assert manager.getDeviceInfo(1)[:2] == (True, "Cam B")


def utf8_locale():
    # On Windows the module's names are UTF-8 whatever the locale.
    return sys.platform == "win32" or codecs.lookup(locale.getpreferredencoding(False)).name == "utf-8"


@pytest.mark.parametrize(
    "name, stored",
    [
        pytest.param("N" * 60, "N" * NAME_BYTES, id="long_name_cut"),
        # 24 two-byte characters fill 48 bytes; a 25th would not fit whole.
        pytest.param("\u00e9" * 30, "\u00e9" * 24, id="multibyte_name_cut_between_characters"),
        pytest.param("Caf\u00e9 \u20ac Cam", "Caf\u00e9 \u20ac Cam", id="multibyte_name_whole"),
    ],
)
def test_friendly_name_is_cut_to_its_field(description, name, stored, camera, describe):
    if not name.isascii() and not utf8_locale():
        pytest.skip("needs a UTF-8 locale")
    describe(camera(name))
    assert lumora.DeviceManager().getDeviceInfo(0)[1] == stored


def test_unreadable_friendly_name_leaves_empty_texts(description, camera, describe):
    # The record is cleared before it is filled, so no stale bytes show.
    describe(camera("Cam A", unreadableProperties=["FriendlyName"]))
    assert lumora.DeviceManager().getDeviceInfo(0) == (True, "", "", "", "", "")


def test_camera_without_readable_path_has_no_index(description, real_cameras, camera, describe):
    describe(camera("Cam A", unreadableProperties=["DevicePath"]), camera("Cam B"))
    manager = lumora.DeviceManager()
    assert manager.getDeviceCount() == (True, real_cameras + 1)
    assert manager.getDeviceInfo(0)[:2] == (True, "Cam B")


@pytest.mark.parametrize(
    "text",
    [
        pytest.param("{not json", id="not_json"),
        pytest.param(json.dumps({"cameras": [{"name": "A", "vendorId": "046d"}]}), id="incomplete"),
        pytest.param(
            json.dumps({"cameras": [{"name": "A", "vendorId": "xyz", "productId": "0825",
                                     "formats": FORMATS}]}),
            id="bad_vendor_id",
        ),
    ],
)
def test_malformed_description_lists_no_virtual_camera(
    description, real_cameras, text, debug_channel, camera, describe
):
    description.write_text(text, encoding="utf-8")
    manager = lumora.DeviceManager()
    assert manager.getDeviceCount() == count_of(real_cameras)
    assert any(m.startswith("Virtual cameras ignored: ") for m in debug_channel.messages())

    describe(camera("Cam A"))
    assert manager.getDeviceCount() == (True, real_cameras + 1)


def test_missing_description_file_lists_no_virtual_camera(monkeypatch, tmp_path, real_cameras):
    monkeypatch.setenv(VARIABLE, str(tmp_path / "absent.json"))
    assert lumora.DeviceManager().getDeviceCount() == count_of(real_cameras)


@pytest.mark.parametrize("call", ["CoCreateInstance", "CreateClassEnumerator"])
def test_changed_description_clears_a_fault_that_stops_every_listing(
    description, call, camera, describe
):
    # These calls come before the provider reads the description; a fault on
    # every one of them must still be disarmed by the next description.
    description.write_text(
        json.dumps({"cameras": [camera("Cam A")], "faults": [{"call": call, "nth": 0}]}),
        encoding="utf-8",
    )
    manager = lumora.DeviceManager()
    assert manager.getDeviceCount() == (False,)
    assert manager.getDeviceCount() == (False,)

    describe(camera("Cam A"))
    assert manager.getDeviceCount()[0] is True
    assert manager.getDeviceInfo(0)[1] == "Cam A"


@pytest.mark.virtual_cameras
def test_fifo_as_description_is_refused_without_waiting_for_a_writer(
    monkeypatch, tmp_path, real_cameras, debug_channel
):
    fifo = tmp_path / "cameras.fifo"
    os.mkfifo(fifo)
    monkeypatch.setenv(VARIABLE, str(fifo))
    assert lumora.DeviceManager().getDeviceCount() == count_of(real_cameras)
    assert f"Virtual cameras ignored: {fifo}: not a regular file\r\n" in debug_channel.messages()


@pytest.mark.parametrize(
    "formats, member, reason",
    [
        ([{"pixelFormat": "YUYV", "width": 64, "height": 48}], "cameras[0].formats[0].pixelFormat",
         'unknown pixel format "YUYV"'),
        ([{"pixelFormat": "UYVY", "width": -1, "height": 48}], "cameras[0].formats[0].width",
         "must be between"),
        ([], "cameras[0].formats", "needs at least one format"),
    ],
)  # fmt: skip
def test_why_a_description_was_ignored_names_file_member_and_reason(
    description, camera, describe, formats, member, reason
):
    description.write_text(json.dumps({"cameras": [camera("Cam A", formats)]}), encoding="utf-8")
    problem = lumora.DeviceManager.virtualCamerasProblem()
    assert problem.startswith(f"{description}: {member}: {reason}"), problem
    # Asked again, the description unchanged: the same answer.
    assert lumora.DeviceManager.virtualCamerasProblem() == problem
    describe(camera("Cam A"))
    assert lumora.DeviceManager.virtualCamerasProblem() is None


@pytest.mark.virtual_cameras
def test_no_problem_without_a_description_and_a_missing_file_is_one(monkeypatch, tmp_path):
    monkeypatch.delenv(VARIABLE, raising=False)
    assert lumora.DeviceManager.virtualCamerasProblem() is None
    monkeypatch.setenv(VARIABLE, str(tmp_path / "absent.json"))
    assert lumora.DeviceManager.virtualCamerasProblem() == (
        f"{tmp_path / 'absent.json'}: cannot read the file: No such file or directory"
    )


# Folders a Windows user has: a name outside the ANSI code page (which narrow
# getenv and fopen use there), spaces, a path written with backslashes.
@pytest.mark.parametrize("folder", ["Kamera \u00fc", "\u30ab\u30e1\u30e9 \u65e5\u672c", "caf\u00e9 \U0001f4f7"])
def test_a_description_in_a_folder_with_any_name_is_read(tmp_path, monkeypatch, camera, folder):
    path = tmp_path / folder / "cam\u00e9ras.json"
    path.parent.mkdir()
    path.write_text(json.dumps([camera("Cam \u00dc")]), encoding="utf-8")
    monkeypatch.setenv("LUMORA_VIRTUAL_CAMERAS", str(path))  # backslashes on Windows
    manager = lumora.DeviceManager()
    assert manager.getDeviceInfo(0)[:2] == (True, "Cam \u00dc")
    assert manager.virtualCamerasProblem() is None
    path.unlink()
    assert manager.virtualCamerasProblem() == f"{path}: cannot read the file: No such file or directory"
