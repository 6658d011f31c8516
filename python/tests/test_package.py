"""What the package brings besides the fits: kavor-fit through python -m
kavor, and type hints (py.typed and stubs that name every public function,
class, method and attribute, with the signatures of the code)."""
import ast
import inspect
import pathlib
import subprocess
import sys

import pytest

import kavor

PACKAGE = pathlib.Path(kavor.__file__).parent


def test_python_m_kavor_runs_kavor_fit(tmp_path):
    help_text = subprocess.run([sys.executable, "-m", "kavor", "--help"],
                               capture_output=True, text=True, check=True)
    assert help_text.stdout.startswith("kavor-fit: ")
    assert "--x-format" in help_text.stdout
    data = tmp_path / "d.csv"
    data.write_text("x,y\n" + "".join(f"{i},{i % 3}\n" for i in range(10)))
    bad = subprocess.run([sys.executable, "-m", "kavor", str(data), "--df",
                          "1"], capture_output=True, text=True)
    assert bad.returncode == 2  # the tool's own exit status
    assert "--df 1" in bad.stderr
    fit = subprocess.run([sys.executable, "-m", "kavor", str(data), "-q",
                          "--output", "-"], capture_output=True, text=True)
    assert fit.returncode == 0 and len(fit.stdout.splitlines()) == 11


def stub(name):
    return ast.parse((PACKAGE / name).read_text())


def stub_names(tree):
    names = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = node
    return names


def parameters(fn):
    a = fn.args
    return ([p.arg for p in a.posonlyargs + a.args],
            [p.arg for p in a.kwonlyargs])


def same_signature(code, node):
    sig = inspect.signature(code)
    positional = [p.name for p in sig.parameters.values()
                  if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    keyword = [p.name for p in sig.parameters.values()
               if p.kind == p.KEYWORD_ONLY]
    got = parameters(node)
    if got[0] and got[0][0] in ("self", "cls") and (
            not positional or positional[0] not in ("self", "cls")):
        got = (got[0][1:], got[1])
    return (positional, keyword) == got


@pytest.mark.parametrize("module,name", [("kavor", "__init__.pyi"),
                                         ("kavor.dask", "dask.pyi")])
def test_stubs_cover_the_code(module, name):
    if module == "kavor.dask":
        pytest.importorskip("dask.dataframe")
        pytest.importorskip("pandas")
    import importlib
    mod = importlib.import_module(module)
    assert (PACKAGE / "py.typed").is_file()
    names = stub_names(stub(name))
    for public in mod.__all__:
        assert public in names, f"{name} lacks {public}"
        code = getattr(mod, public)
        if inspect.isfunction(code):
            assert same_signature(code, names[public]), public
    if module != "kavor":
        return
    cls = names["SmoothingSpline"]
    members = {}
    for node in cls.body:
        if isinstance(node, ast.FunctionDef):
            members.setdefault(node.name, node)
        elif isinstance(node, ast.AnnAssign):
            members[node.target.id] = node
    for attr, value in vars(kavor.SmoothingSpline).items():
        if attr.startswith("_"):
            continue
        assert attr in members, f"the stub of SmoothingSpline lacks {attr}"
        fn = getattr(value, "__func__", value)
        if inspect.isfunction(fn):
            assert same_signature(fn, members[attr]), attr
