"""The build back end of `pip install .` (pyproject.toml): builds the wheel
with CMake and the standard library only, so that it needs nothing from the
network and runs under pip's default build isolation (which hides the
system's setuptools) as well as without it.

The wheel holds the package kavor (the extension kavor._kavor, libkavor and
the program kavor-fit beside it), the console script kavor-fit, and the
manual page as data (installed to PREFIX/share/man/man1, where man finds it
for PREFIX/bin on PATH). CMake needs the C++ compiler, pybind11 and the
Python headers (Debian: scripts/deps python).
"""
import base64
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
NAME = "kavor"


def _version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(kavor VERSION ([0-9.]+)", text).group(1)


def _tag():
    impl = f"cp{sys.version_info.major}{sys.version_info.minor}"
    abi = impl + getattr(sys, "abiflags", "")
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return f"{impl}-{abi}-{platform}"


def _metadata(version):
    readme = (ROOT / "README.md").read_text()
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {version}\n"
            "Summary: Cubic smoothing splines: numpy in and out, "
            "SciPy-compatible\nLicense: MIT\nRequires-Python: >=3.8\n"
            "Requires-Dist: numpy\nProvides-Extra: scipy\n"
            "Requires-Dist: scipy; extra == \"scipy\"\n"
            "Provides-Extra: dask\n"
            "Requires-Dist: dask[dataframe]; extra == \"dask\"\n"
            "Requires-Dist: distributed; extra == \"dask\"\n"
            "Description-Content-Type: text/markdown\n\n" + readme)


def _build(work):
    """CMake's build and install into work/stage; the stage folder."""
    build, stage = work / "cmake", work / "stage"
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
         "-DKAVOR_BUILD_TESTS=OFF", "-DKAVOR_BUILD_EXAMPLES=OFF",
         "-DKAVOR_BUILD_BENCH=OFF", "-DKAVOR_BUILD_PYTHON=ON",
         f"-DPython3_EXECUTABLE={sys.executable}",
         "-DKAVOR_PYTHON_INSTALL_DIR=python"], check=True,
        stdout=sys.stderr)
    subprocess.run(["cmake", "--build", str(build), "-j", jobs], check=True,
                   stdout=sys.stderr)
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(stage)],
                   check=True, stdout=sys.stderr)
    return stage


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest())
    return f"{arcname},sha256={digest.rstrip(b'=').decode()},{len(data)}"


def _info_files(version):
    """The dist-info files other than RECORD: (name, bytes)."""
    return [
        ("METADATA", _metadata(version).encode()),
        ("WHEEL", ("Wheel-Version: 1.0\nGenerator: kavor_build\n"
                   f"Root-Is-Purelib: false\nTag: {_tag()}\n").encode()),
        ("entry_points.txt",
         b"[console_scripts]\nkavor-fit = kavor.__main__:main\n"),
        ("LICENSE", (ROOT / "LICENSE").read_bytes()),
    ]


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = f"{NAME}-{_version()}.dist-info"
    folder = pathlib.Path(metadata_directory) / info
    folder.mkdir(parents=True, exist_ok=True)
    for name, content in _info_files(_version()):
        (folder / name).write_bytes(content)
    return info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    info = f"{NAME}-{version}.dist-info"
    data = f"{NAME}-{version}.data"
    wheel_name = f"{NAME}-{version}-{_tag()}.whl"
    with tempfile.TemporaryDirectory(dir=ROOT / "build" if (
            ROOT / "build").is_dir() else None) as tmp:
        stage = _build(pathlib.Path(tmp))
        lib = next((stage / "lib").glob("libkavor.so.*"), None) or next(
            stage.glob("lib*/libkavor.so.*"))
        files = []  # (arcname, path or bytes, executable)
        for path in sorted((stage / "python" / NAME).iterdir()):
            if path.is_file() and path.suffix != ".pyc":
                files.append((f"{NAME}/{path.name}", path, False))
        files.append((f"{NAME}/{lib.name}", lib, False))
        files.append((f"{NAME}/kavor-fit", stage / "bin" / "kavor-fit", True))
        files.append((f"{data}/data/share/man/man1/kavor-fit.1",
                      stage / "share" / "man" / "man1" / "kavor-fit.1", False))
        for name, content in _info_files(version):
            files.append((f"{info}/{name}", content, False))
        target = pathlib.Path(wheel_directory) / wheel_name
        record = []
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
            for arcname, source, executable in files:
                content = source if isinstance(source, bytes) else \
                    pathlib.Path(source).read_bytes()
                entry = zipfile.ZipInfo(arcname, (2020, 1, 1, 0, 0, 0))
                entry.external_attr = (0o100755 if executable else
                                       0o100644) << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(entry, content)
                record.append(_record_line(arcname, content))
            record.append(f"{info}/RECORD,,")
            z.writestr(zipfile.ZipInfo(f"{info}/RECORD", (2020, 1, 1, 0, 0, 0)),
                       "\n".join(record) + "\n")
    return wheel_name
