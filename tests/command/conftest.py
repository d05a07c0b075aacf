"""What the command's pytest files share: the command under test, the fixtures, a run of it."""
import os
import subprocess

COMMAND = os.environ["MEDIAMETA_COMMAND"]
FIXTURES = os.environ["MEDIAMETA_FIXTURES"]
STAND_IN = os.environ.get("MEDIAMETA_STAND_IN_DIR", "")


def fixture(name):
    return os.path.join(FIXTURES, name)


def run(*arguments, env=None, timeout=300):
    """The command on `arguments`, its output captured."""
    return subprocess.run([COMMAND, *map(str, arguments)], capture_output=True, timeout=timeout, env=env)


def stand_in_environment():
    """Runs the command with the stand-in libavformat, whose crashes end a worker by their signal
    even in a sanitized build (whose own handler would exit with status 1)."""
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "handle_segv=0"]))
    return dict(os.environ, LD_LIBRARY_PATH=STAND_IN, ASAN_OPTIONS=asan)
