"""Cameras known beyond their index: node, udev's links, serial number, USB
port; finding one by any of them, and refusing a name two cameras share."""

from __future__ import annotations

import json
import os
import sys
from pathlib import Path
from typing import Any

import pytest

import lumora
import lumora_kit
from kit_support import camera
from lumora_kit import Camera, CameraInfo, CameraNotFoundError, find_camera, list_cameras
from test_kit_cli import lumora as run_lumora


@pytest.fixture
def lab(describe: Any) -> list[dict[str, Any]]:
    """Two cameras of one model told apart by serial and port, and one without either."""
    cameras = [
        camera("Lab Cam", serial="CAM-A", port="1-2.3"),
        camera("Lab Cam", serial="CAM-B", port="1-4"),
        camera("Other Cam"),
    ]
    describe(*cameras)
    return cameras


def test_listing_names_node_serial_and_port(lab):
    listed = [(c.node, c.serial, c.port, c.by_id, c.by_path) for c in list_cameras()]
    assert listed == [
        ("virtual:CAM-A", "CAM-A", "1-2.3", (), ()),
        ("virtual:CAM-B", "CAM-B", "1-4", (), ()),
        ("virtual:2", "", "", (), ()),
    ]
    # The module's records, matched with the listing by device path.
    identities = lumora.Cam.deviceIdentities()
    assert [i.serial for i in identities] == ["CAM-A", "CAM-B", ""]
    prefixes = [c.path.split("{")[0] for c in list_cameras()]
    assert [i.devicePath.split("{")[0].upper() for i in identities] == prefixes


@pytest.mark.parametrize(
    ("which", "keywords", "index"),
    [
        ("serial=CAM-B", {}, 1),
        ("port=1-2.3", {}, 0),
        ("virtual:CAM-B", {}, 1),
        ("virtual:2", {}, 2),
        ("Other Cam", {}, 2),
        ("other cam", {}, 2),
        (None, {"serial": "CAM-A"}, 0),
        (None, {"port": "1-4"}, 1),
        (None, {}, 0),
    ],
)
def test_a_camera_is_found_by_any_of_its_names(lab, which, keywords, index):
    assert find_camera(which, **keywords).index == index
    with Camera(which, **keywords) as cam:
        assert cam.info.index == index
        assert cam.read().width == 64


@pytest.mark.parametrize(
    ("which", "keywords", "message"),
    [
        ("Lab Cam", {}, "2 cameras are named 'Lab Cam' (indices 0, 1): 0 is virtual:CAM-A serial=CAM-A port=1-2.3; "
                        "1 is virtual:CAM-B serial=CAM-B port=1-4; name one by serial=, port=, node or index"),
        ("serial=CAM-C", {}, "no camera with serial number 'CAM-C'; cameras present: 0: Lab Cam, 1: Lab Cam, 2: Other Cam"),
        (None, {"port": "9-9"}, "no camera on USB port '9-9'"),
        ("/dev/video99", {}, "no camera named '/dev/video99'"),
    ],
)  # fmt: skip
def test_an_ambiguous_or_unknown_name_is_refused_with_the_candidates(lab, which, keywords, message):
    with pytest.raises(CameraNotFoundError) as raised:
        find_camera(which, **keywords)
    assert str(raised.value).startswith(message)
    with pytest.raises(CameraNotFoundError):
        Camera(which, **keywords).open()


def test_two_cameras_with_one_serial_are_ambiguous_too(describe):
    describe(camera("Cheap Cam", serial="0001"), camera("Cheap Cam", serial="0001", port="2-1"))
    with pytest.raises(CameraNotFoundError, match="2 cameras are with serial number '0001' .indices 0, 1.: 0 is virtual:0001 serial=0001; 1 is virtual:0001 serial=0001 port=2-1"):
        find_camera("serial=0001")
    assert find_camera("port=2-1").index == 1


def test_a_camera_is_not_named_both_ways(lab):
    with pytest.raises(TypeError, match="either"):
        Camera("Other Cam", serial="CAM-A")


def test_a_listing_finds_the_same_camera_after_the_list_changed(describe, lab):
    first = find_camera("serial=CAM-B")
    describe(lab[2], lab[1])  # CAM-A gone, CAM-B listed second
    again = find_camera(first)
    assert (again.index, again.serial) == (1, "CAM-B")
    describe(lab[2])
    with pytest.raises(CameraNotFoundError, match="no camera like 'Lab Cam'"):
        find_camera(first)


@pytest.mark.skipif(sys.platform == "win32", reason="V4L2 nodes and their udev links are Linux's")
def test_a_node_is_found_through_any_link_to_it(tmp_path: Path, monkeypatch: pytest.MonkeyPatch):
    # A V4L2 listing, as the module gives it on a machine with udev.
    node = tmp_path / "video4"
    node.touch()
    by_id = tmp_path / "usb-Lab_Cam_CAM-A-video-index0"
    by_id.symlink_to(node)
    own = tmp_path / "my-camera"
    own.symlink_to(by_id)
    listed = [
        CameraInfo(0, "vivid", "", "", "\\\\?\\platform#vivid-000#video0#{x}", node="/dev/video0"),
        CameraInfo(1, "Lab Cam", "1D6B", "0102", "\\\\?\\USB#VID_1D6B&PID_0102#1-2&0#{x}", node=str(node),
                   by_id=(str(by_id),), serial="CAM-A", port="1-2"),
    ]  # fmt: skip
    monkeypatch.setattr(lumora_kit.devices, "list_cameras", lambda: listed)
    for which in ("/dev/video0", str(node), str(by_id), str(own)):
        assert find_camera(which) == listed[0 if which == "/dev/video0" else 1]


def test_the_same_camera_is_known_by_serial_else_port_else_by_id_else_path():
    base = CameraInfo(0, "Cam", "1D6B", "0102", "\\\\?\\USB#A#{x}", serial="S1", port="1-2")
    moved = CameraInfo(3, "Cam", "1D6B", "0102", "\\\\?\\USB#B#{x}", serial="S1", port="3-1")
    other = CameraInfo(0, "Cam", "1D6B", "0102", "\\\\?\\USB#A#{x}", serial="S2", port="1-2")
    assert base.is_same_camera(moved) and not base.is_same_camera(other)
    by_port = CameraInfo(0, "Cam", "1D6B", "0102", "\\\\?\\USB#A#{x}", port="1-2")
    assert by_port.is_same_camera(CameraInfo(5, "Renamed", "1D6B", "0102", "\\\\?\\USB#C#{y}", port="1-2"))
    assert not by_port.is_same_camera(CameraInfo(0, "Cam", "1D6B", "0102", "\\\\?\\USB#A#{x}", port="1-3"))
    # Twins without serial numbers: one by-id name, two ports.
    twin = ("/dev/v4l/by-id/usb-Cheap_Cam-video-index0",)
    left = CameraInfo(0, "Cam", "1D6B", "0102", "\\\\?\\USB#L#{x}", by_id=twin, port="1-1")
    right = CameraInfo(1, "Cam", "1D6B", "0102", "\\\\?\\USB#R#{x}", by_id=twin, port="1-2")
    assert not left.is_same_camera(right)
    by_id = CameraInfo(0, "Cam", "", "", "\\\\?\\X#{x}", by_id=twin)
    assert by_id.is_same_camera(CameraInfo(4, "Cam", "", "", "\\\\?\\Y#{y}", by_id=twin))
    by_path = CameraInfo(0, "Cam", "", "", "\\\\?\\PLATFORM#vivid#{x}")
    assert by_path.is_same_camera(CameraInfo(2, "Cam", "", "", "\\\\?\\platform#VIVID#{other}"))


def test_the_command_lists_and_takes_every_name(lab):
    lines = run_lumora("list").stdout.splitlines()
    assert lines[0].split()[:6] == ["0", "Lab", "Cam", "046D:0825", "virtual:CAM-A", "serial=CAM-A"]
    assert "port=1-2.3" in lines[0]
    listed = json.loads(run_lumora("list", "--json").stdout)
    assert {k: listed[1][k] for k in ("node", "serial", "port", "by_id", "by_path")} == {
        "node": "virtual:CAM-B", "serial": "CAM-B", "port": "1-4", "by_id": [], "by_path": [],
    }  # fmt: skip
    for which in ("serial=CAM-B", "port=1-4", "virtual:CAM-B"):
        assert run_lumora("formats", which).stdout.startswith("Lab Cam (camera 1)")
    refused = run_lumora("formats", "Lab Cam", check=False)
    assert refused.returncode == 2 and "2 cameras are named 'Lab Cam'" in refused.stderr


@pytest.mark.parametrize("serial", ["", "two words", "x" * 127, 7])
def test_a_bad_serial_in_the_description_is_refused(describe, serial):
    describe(camera("Cam", serial=serial))
    with pytest.warns(lumora_kit.VirtualCameraWarning, match="serial"):
        assert list_cameras() == []
