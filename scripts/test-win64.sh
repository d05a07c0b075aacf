#!/usr/bin/env bash
# The 64-bit Windows DLL and the same Wine tests as the 32-bit one, run under
# Debian's 64-bit Wine (see scripts/test-win32.sh).
exec "$(dirname "$0")/test-win32.sh" x86_64
