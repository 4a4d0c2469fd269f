#!/usr/bin/env bash
# Runs one test process in isolation:
#   isolate.sh [--netns] [--umockdev] -- <command> [args...]
# - a fresh temporary HOME, removed afterwards (kept when KIRO_KEEP_HOME is set);
# - Qt headless (offscreen platform);
# - --netns: a private network namespace with loopback up, so fixed ports are
#   free and no traffic leaves the machine (unshare -n as root, -rn otherwise);
# - --umockdev: libusb reaches an emulated USB bus through the umockdev preload.
set -euo pipefail

netns=0
umock=0
while [ $# -gt 0 ]; do
    case "$1" in
        --netns) netns=1; shift ;;
        --umockdev) umock=1; shift ;;
        --inner) inner=1; shift ;;
        --) shift; break ;;
        *) echo "isolate.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

if [ "${inner:-0}" = 1 ]; then
    # Inside the new namespace: bring loopback up, then run the command.
    ip link set lo up
    exec "$@"
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/kiro-home.XXXXXX")
cleanup() {
    if [ -z "${KIRO_KEEP_HOME:-}" ]; then rm -rf "$home"; else echo "isolate.sh: HOME kept at $home" >&2; fi
}
trap cleanup EXIT

export HOME="$home"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$home/.runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

cmd=("$@")
if [ "$umock" = 1 ]; then
    preload=$(ls /usr/lib/*/libumockdev-preload.so.0 2>/dev/null | head -n1)
    if [ -z "$preload" ]; then echo "isolate.sh: umockdev preload library not found" >&2; exit 1; fi
    cmd=(env "LD_PRELOAD=${preload}${LD_PRELOAD:+:$LD_PRELOAD}" "${cmd[@]}")
fi

if [ "$netns" = 1 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        unshare -n -- "$0" --inner -- "${cmd[@]}"
    else
        unshare -rn -- "$0" --inner -- "${cmd[@]}"
    fi
else
    "${cmd[@]}"
fi
