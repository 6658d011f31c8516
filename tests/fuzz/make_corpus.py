#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into tests/fuzz/corpus/<target>/.

The routines and API targets decode any bytes into a call, so their seeds are
reproducible pseudo-random bytes: for fuzz_routines two per routine (the first
byte selects it), for fuzz_api a few of different lengths. fuzz_csv gets small
CSV texts, well-formed and not. Run it again only to regenerate the seeds.
"""
import pathlib
import random

here = pathlib.Path(__file__).resolve().parent / "corpus"


def write(target, name, data):
    d = here / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data)


def noise(rng, n):
    return bytes(rng.randrange(256) for _ in range(n))


rng = random.Random(20240611)
routines = ["interv", "bvalue", "bvalues", "bsplvb", "bsplvd", "stxwx", "sgram",
            "sslvrg", "fit", "sknot", "suff", "pack", "unpack", "band_cholesky",
            "sinerp", "vector_kernels"]
for i, name in enumerate(routines):
    for k, length in enumerate((48, 400)):
        write("fuzz_routines", f"{name}-{k}", bytes([i]) + noise(rng, length))

for k, length in enumerate((16, 64, 200, 600, 1500)):
    write("fuzz_api", f"seed-{k}", noise(rng, length))

csv = {
    "xy": "x,y\n0,1\n0.5,2\n1,1.5\n2,3\n",
    "xyw": "x,y,w\n1,2,1\n2,4,0.5\n3,1,2\n4,0,1\n5,2,1\n",
    "no-header": "1 2\n2 3\n3 5\n4 4\n",
    "quoted": '"x","y"\n"1","2"\n"2","3e-3"\n',
    "blank-and-comment": "# data\nx,y\n\n1,2\n2,3\n",
    "bad-number": "x,y\n1,abc\n2,3\n",
    "ragged": "x,y\n1,2,3\n2\n",
    "specials": "x,y\nnan,1\ninf,2\n-inf,3\n1e999,4\n0x1p3,5\n",
    "crlf": "x,y\r\n1,2\r\n2,3\r\n",
    "empty": "",
}
for name, text in csv.items():
    write("fuzz_csv", name, text.encode())
