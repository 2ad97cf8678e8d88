"""Every file of the shared corpus through the package, as its manifest says:
`match` files through the Pillow plugin and the reader equal their references,
`refuse` files are refused, `nocrash` files give pixels or a bmpline.Error."""

import csv

import pytest
from conftest import CORPUS, read_netpbm
from PIL import Image

import bmpline
import bmpline.pillow

# The manifest column for a reader of every variant the corpus describes.
EXPECT = "expect_all"


def rows():
    for manifest in sorted(CORPUS.glob("*/MANIFEST.tsv")):
        with manifest.open(newline="") as f:
            for row in csv.DictReader(f, delimiter="\t"):
                yield pytest.param(manifest.parent, row, id=f"{manifest.parent.name}/{row['file']}")


def reference(folder, row, index, rgba):
    name = row["file"] + (f".{index}" if row["type"] == "BA" else "")
    path = folder / "ref" / f"{name}.{'pam' if rgba else 'ppm'}"
    width, height, channels, samples = read_netpbm(path)
    return (width, height), samples


@pytest.fixture(scope="module")
def prefer_bmpline():
    bmpline.pillow.register(prefer_bmpline=True)
    yield
    bmpline.pillow.register()


@pytest.mark.parametrize("folder,row", list(rows()) if CORPUS.is_dir() else [])
def test_corpus_file(corpus, prefer_bmpline, folder, row):
    path = folder / row["file"]
    expect = row[EXPECT]
    if expect == "refuse":
        with pytest.raises(bmpline.Error):
            bmpline.open(path)
    elif expect == "nocrash":
        try:
            with bmpline.open(path) as bitmap:
                for index in range(bitmap.n_images):
                    bitmap.select(index)
                    bitmap.read()
        except bmpline.Error:
            pass
    else:
        assert expect == "match"
        expect_match(folder, row, path)


def expect_match(folder, row, path):
    with Image.open(path) as image, bmpline.open(path) as bitmap:
        assert image.format == "BMPLINE"
        assert image.n_frames == bitmap.n_images == int(row["elements"])
        for index in range(image.n_frames):
            image.seek(index)
            bitmap.select(index)
            # Images with transparency come as RGBA, the others as stored.
            rgba = row["alpha"] == "yes"
            assert (image.mode == "RGBA") == rgba == (bitmap.mode == "RGBA"), f"image {index}"
            size, want = reference(folder, row, index, rgba)
            assert image.size == size
            assert image.convert("RGBA" if rgba else "RGB").tobytes() == want, f"image {index}"
            # The reader's own picture-order lines, through Pillow for the colours.
            again = Image.frombytes(bitmap.mode, bitmap.size, bitmap.read())
            if bitmap.palette is not None and bitmap.mode == "P":
                again.putpalette(b"".join(bytes(entry) for entry in bitmap.palette))
            assert again.tobytes() == image.tobytes(), f"image {index}"
