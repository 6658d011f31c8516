"""The build step of `pip install .` (see pyproject.toml): CMake builds the
extension kavor._kavor against the C++ API, installs it, and libkavor goes
beside it, where the extension looks first."""
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
(ROOT / "build" / "pip").mkdir(parents=True, exist_ok=True)


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(kavor VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        stage = build / "stage"
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build),
             "-DCMAKE_BUILD_TYPE=Release", "-DKAVOR_BUILD_TESTS=OFF",
             "-DKAVOR_BUILD_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}",
             "-DKAVOR_PYTHON_INSTALL_DIR=python"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target",
                        "kavor_python", "-j", "8"], check=True)
        subprocess.run(["cmake", "--install", str(build), "--component",
                        "python", "--prefix", str(stage)], check=True)
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        built = stage / "python" / "kavor" / target.name
        shutil.copyfile(built, target)
        shutil.copyfile(build / "src" / "libkavor.so.1",
                        target.parent / "libkavor.so.1")


setup(
    version=version(),
    ext_modules=[Extension("kavor._kavor", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build/pip"},
             "egg_info": {"egg_base": "build/pip"}},
)
