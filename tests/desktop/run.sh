#!/usr/bin/env bash
# The desktop's clients (GNOME's thumbnail factory, tumbler over D-Bus) against
# one mediameta command, in a session bus of their own.
# Usage: tests/desktop/run.sh COMMAND FIXTURES [pytest arguments...]
# A COMMAND under /usr runs in the factory's bubblewrap sandbox when the machine
# allows it; any other runs without (the report header says which ran).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 COMMAND FIXTURES [pytest arguments...]" >&2; exit 2; }
command=$1 fixtures=$2
shift 2
# Debian's interpreter: the GObject introspection modules belong to it.
export MEDIAMETA_COMMAND=$command MEDIAMETA_FIXTURES=$fixtures PYTHONDONTWRITEBYTECODE=1
exec dbus-run-session -- /usr/bin/python3 -m pytest -q -p no:cacheprovider "$(dirname "$0")" "$@"
