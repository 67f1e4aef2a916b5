#!/usr/bin/env bash
# Installs what the VM suite (tests/vm) needs on a Debian 12 machine and
# prepares its cache: the emulator and the tools of the guest's init, the
# Debian kernel it boots and its initramfs. Needs root. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh qemu-system-x86 busybox-static kmod cpio xz-utils v4l-utils
tests/vm/run-in-vm --setup
