"""The package installed both ways: by cmake --install into a prefix, and by pip into a venv."""
import os
import re
import shutil
import subprocess
import sys

from conftest import fixture

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PROBE = ("import mediameta, sys; media = mediameta.open(sys.argv[1]); "
         "print(mediameta.__file__); print(mediameta._functions['path']); print(media.format, media.video_size)")


def isolated_env(**extra):
    """No path to the source tree's package or the build's library."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "MEDIAMETA_LIBRARY", "LD_LIBRARY_PATH")}
    return dict(env, PYTHONDONTWRITEBYTECODE="1", **extra)


def probe(python, env, cwd):
    result = subprocess.run([python, "-c", PROBE, os.path.abspath(fixture("tagged.mkv"))], env=env, cwd=cwd,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()[-3:]


def test_cmake_install_puts_the_package_where_python_finds_it_with_its_library(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", os.environ["MEDIAMETA_BUILD_DIR"], "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL)
    (package,) = prefix.glob("lib/python3*/*-packages/mediameta")
    # Debian's python3 reads /usr/local/lib/python3.X/dist-packages: the same layout.
    assert str(package.parent.relative_to(prefix)) in [re.sub("^/usr/local/", "", path)
                                                        for path in sys.path if path.startswith("/usr/local/")]
    module, library, answer = probe("/usr/bin/python3", isolated_env(PYTHONPATH=str(package.parent)), tmp_path)
    assert module == str(package / "__init__.py")
    assert os.path.realpath(library).startswith(str(prefix) + "/")
    assert answer == "matroska,webm (320, 180)"


def test_pip_installs_it_into_a_venv_offline(tmp_path):
    # A copy: pip builds in the tree it is given.
    source = shutil.copytree(os.path.join(SOURCE, "python"), tmp_path / "source",
                             ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    subprocess.run([str(venv / "bin" / "pip"), "install", "--no-index", "--no-build-isolation", "--quiet",
                    str(source)], check=True, env=isolated_env(PIP_DISABLE_PIP_VERSION_CHECK="1"))
    module, library, answer = probe(str(venv / "bin" / "python"),
                                    isolated_env(MEDIAMETA_LIBRARY=os.environ["MEDIAMETA_LIBRARY"]), tmp_path)
    assert module.startswith(str(venv) + "/") and library == os.environ["MEDIAMETA_LIBRARY"]
    assert answer == "matroska,webm (320, 180)"
    metadata = subprocess.run([str(venv / "bin" / "python"), "-c",
                               "import importlib.metadata as m; print(m.version('mediameta'))"],
                              capture_output=True, text=True, check=True, env=isolated_env()).stdout.strip()
    assert metadata == os.environ.get("MEDIAMETA_VERSION", metadata)
