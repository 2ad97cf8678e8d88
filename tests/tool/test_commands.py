"""The commands' words: help, wrong use, info's text and JSON, failures and
refusals as messages. Every expectation comes from the fixture's construction
or the formats, not from an earlier run of the tool."""

import json
import os
import shutil

from steps import (MANUAL, SOURCE, VERSION, absent, copy, execute, exists, fail, fill, image, info,
                   path, run, step, tables)

WINDOWS8 = "{F}/windows8.bmp: Windows BMP, 40-byte info header, 1102 bytes"

help_suite = [
    run("--help", out=["info [--json] FILE...", "convert IN OUT", "compare A B",
                       "thumbnail [-s SIZE] IN OUT", "gallery FILE... -o OUT", "icon PNG... -o OUT"]),
    run("info --help", out="usage: bmpline info [--json | --json-array] FILE..."),
    run("convert --help", out=["--header", "--rle", "--image", "--all-images", "--bits", "--from",
                               "--to", "--no-alpha", "--drop-alpha", "--reduce"]),
    run("compare --help", out=["usage: bmpline compare A B", "--no-alpha"]),
    run("gallery --help", out=["usage: bmpline gallery FILE... -o OUT", "--output", "--no-alpha",
                               "--max-pixels"]),
    run("icon --help", out=["usage: bmpline icon PICTURE... -o OUT", "--output", "--type",
                            "--hotspot", "--bits", "--reduce", "--header", "--array",
                            "--max-pixels"]),
    run("thumbnail --help", out=["--size", "--max-pixels"]),
    run("", usage="no command given"),
    run("frobnicate", usage="unknown command 'frobnicate'"),
    run("info", usage="no FILE given"),
    run("info --colour {F}/windows8.bmp", usage="unknown option '--colour'"),
    run("convert {F}/windows8.bmp", usage="convert takes IN and OUT"),
    run("convert {F}/windows8.bmp out.bmp --bits 2", usage="--bits takes 1, 4, 8 or 24"),
    run("convert {F}/windows8.bmp out.bmp --header os3",
        usage="--header takes windows, os2, os2v2 or array"),
    run("convert {F}/array.bmp out.bmp --image 1 --all-images", usage="exclude each other"),
    run("compare {F}/diff_a.png", usage="compare takes two files"),
    exists(MANUAL),
]

info_text = [
    run("info {F}/windows8.bmp {F}/os2core4.bmp {F}/os2v2rgb.bmp {F}/array.bmp {F}/array_wide.bmp"
        " {F}/windows1.bmp {F}/topdown_gray8.bmp {F}/gray4.bmp {F}/rle8.bmp {F}/rle4.bmp"
        " {F}/huffman.bmp {F}/rle24.bmp {F}/rgb16.bmp {F}/pal2.bmp", quiet=True, out=[
            # 5 x 3 at 8 bits: 8-byte lines after 14 + 40 + 1024 header and palette bytes.
            f"{WINDOWS8}\n  image 0: BM, 5 x 3, bottom-up, 8 bits, palette colour, uncompressed,"
            " 72 x 96 dpi, 256 palette entries, pixel data at 1078\n",
            "{F}/os2core4.bmp: OS/2 1.x BMP, 12-byte info header, 86 bytes\n  image 0: BM, 5 x 3,"
            " bottom-up, 4 bits, palette colour, uncompressed, no resolution fields,"
            " 16 palette entries, pixel data at 74\n",
            "{F}/os2v2rgb.bmp: OS/2 2.x BMP, 64-byte info header, 126 bytes\n  image 0: BM, 5 x 3,"
            " bottom-up, 24 bits, RGB, uncompressed, 300 x 300 dpi, no palette, pixel data at 78\n",
            # Core array: headers and palettes end at 808, 928 and 1000; the pixels follow in order.
            "{F}/array.bmp: OS/2 bitmap array, 3 images (BM, CI, CP), 12-byte info headers,"
            " 1088 bytes\n"
            "  image 0: BM, 4 x 2, bottom-up, 8 bits, palette colour, uncompressed, no resolution"
            " fields, 256 palette entries, pixel data at 1000\n"
            "  image 1: CI, 4 x 4, bottom-up, 4 bits, palette colour, uncompressed, no resolution"
            " fields, 16 palette entries, pixel data at 1040, transparent: icon mask,"
            " hotspot 0,3 from the top left (stored 0,0)\n"
            "  image 2: CP, 2 x 2, bottom-up, 24 bits, RGB, uncompressed, no resolution fields,"
            " no palette, pixel data at 1072, transparent: pointer mask, hotspot 0,1 from the top"
            " left (stored 0,0)\n",
            "{F}/array_wide.bmp: OS/2 bitmap array, 2 images (IC, BM), 64-byte info headers",
            "  image 0: IC, 8 x 4 (stored height 8), bottom-up, 1 bit, bilevel, uncompressed,"
            " no resolution set, 2 palette entries",
            "  image 1: BM, 3 x 3, bottom-up, 8 bits, gray, uncompressed, 96 x 96 dpi,"
            " 256 palette entries",
            "  image 0: BM, 9 x 2, bottom-up, 1 bit, bilevel, uncompressed, no resolution set,"
            " 2 palette entries, pixel data at 62\n",
            "  image 0: BM, 4 x 3, top-down, 8 bits, gray, uncompressed",
            "  image 0: BM, 6 x 2, bottom-up, 4 bits, gray, uncompressed",
            "  image 0: BM, 4 x 2, bottom-up, 8 bits, palette colour, RLE8",
            "  image 0: BM, 6 x 2, bottom-up, 4 bits, palette colour, RLE4",
            # The file's own depth and compression, where the module delivers another.
            "  image 0: BM, 8 x 2, bottom-up, 1 bit, bilevel, Huffman 1D,",
            "  image 0: BM, 2 x 2, bottom-up, 24 bits, RGB, RLE24,",
            "  image 0: BM, 2 x 1, bottom-up, 16 bits, RGB, uncompressed,",
            "  image 0: BM, 4 x 1, bottom-up, 2 bits, palette colour, uncompressed,"]),
]

ARRAY_IMAGES = [("BM", 4, 2, 8, "palette", 1000), ("CI", 4, 4, 4, "palette", 1040),
                ("CP", 2, 2, 24, "rgb", 1072)]

info_json = [
    info("{F}/windows8.bmp", file="{F}/windows8.bmp", ok=True, error=None, fileBytes=1102,
         header="windows", infoHeaderBytes=40, imageCount=1, elements=None, images__len=1,
         **image(0, type="BM", width=5, height=3, topDown=False, bits=8, **{"class": "palette"},
                 compression="none", resolution__x=72, resolution__y=96, paletteEntries=256,
                 dataOffset=1078)),
    info("{F}/os2core4.bmp", header="os2", infoHeaderBytes=12,
         **image(0, resolution=None, paletteEntries=16, dataOffset=74)),
    info("{F}/os2v2rgb.bmp", header="os2v2", infoHeaderBytes=64,
         **image(0, bits=24, paletteEntries=0, resolution__x=300, **{"class": "rgb"})),
    info("{F}/array.bmp", header="array", infoHeaderBytes=12, imageCount=3, elements__len=3,
         **{f"elements__{k}": kind for k, (kind, *_) in enumerate(ARRAY_IMAGES)},
         **{key: value for k, (kind, width, height, bits, colour, offset) in enumerate(ARRAY_IMAGES)
            for key, value in image(k, index=k, type=kind, width=width, height=height, bits=bits,
                                    dataOffset=offset, **{"class": colour}).items()}),
    info("{F}/array_wide.bmp", infoHeaderBytes=64, elements__0="IC",
         **image(0, **{"class": "bilevel"}), **image(1, **{"class": "gray"})),
    info("{F}/rle8.bmp", **image(0, compression="rle8")),
    info("{F}/rle4.bmp", **image(0, compression="rle4")),
    info("{F}/topdown_gray8.bmp", **image(0, topDown=True, height=3)),
    # One object per file and line, failures included.
    run("info --json {F}/windows8.bmp {F}/not_a_bmp.bmp missing.bmp", status=1, json={
        "#": 3, "1.ok": False, "1.error": "not a BMP variant this module reads (IFF_BADFORMAT)",
        "1.resultCode": "IFF_BADFORMAT", "1.header": None, "1.images.#": 0,
        "2.ok": False, "2.fileBytes": None, "2.resultCode": None}),
]

# Every command on a bad file: one line naming the file, a non-zero status, no output left.
BAD_FILES = [
    ("missing.bmp", "cannot open: No such file or directory"),
    ("{F}/not_a_bmp.bmp", "not a BMP variant this module reads (IFF_BADFORMAT)"),
    ("{F}/truncated_header.bmp",
     "the file ends early or cannot be read (truncated?) (IFF_READFAILED)"),
    ("{F}/truncated_pixels.bmp", "reading line 3 of 3: the file ends early"),
    ("{F}/truncated_rle8.bmp", "reading line 2 of 2: the file ends early"),
    ("{F}/truncated_rle8_last.bmp", "reading line 2 of 2: the file ends early"),
    ("{F}/truncated.ptr", "the file ends early"),
]

failures = [
    [[run(f"info {bad}", status=1, err=f"{bad}: {text}"),
      # without the PNG side, the PNG side fails first
      run(f"convert {bad} out.png", status=1, err=f"{bad}: {text}", gone="out.png", png=True),
      run(f"convert {bad} out.bmp --header os2", status=1, err=f"{bad}: {text}", gone="out.bmp"),
      run(f"compare {bad} {bad}", status=2, err=f"{bad}: {text}")] for bad, text in BAD_FILES],
    # A refusal names the field behind it.
    run("info {F}/core_tall.bmp", status=1, err="{F}/core_tall.bmp: not a BMP variant this"
        " module reads: height 32769 (IFF_BADFORMAT)"),
    run("info {F}/rgb24_bad_masks.bmp", status=1, err="{F}/rgb24_bad_masks.bmp: not a BMP variant"
        " this module reads: 24-bit bit-field masks other than the three bytes in some order"
        " (IFF_BADFORMAT)"),
    # info reads a pointer as RGBA, passing its lines over: they are checked all the same.
    run("info --json {F}/truncated.ptr", status=1, json={"ok": False, "error": "reading line 2 of"
        " 2: the file ends early or cannot be read (truncated?) (IFF_READFAILED)"}),
    # Good files around a bad one are still reported.
    run("info {F}/windows8.bmp missing.bmp {F}/os2core4.bmp", status=1,
        out=["windows8.bmp: Windows BMP", "os2core4.bmp: OS/2 1.x BMP"],
        err="missing.bmp: cannot open"),
    run("convert missing.png out.bmp", status=1,
        err="missing.png: cannot open: No such file or directory", png=True),
    run("convert {F}/diff_a.png out.bmp --from bmp", status=1,
        err="{F}/diff_a.png: is a PNG, not a BMP", gone="out.bmp", png=True),
    run("convert {F}/windows8.bmp out.bmp --from png", status=1,
        err="{F}/windows8.bmp: not a PNG (no PNG signature)", gone="out.bmp", png=True),
]

sample = [
    run(f"info {SOURCE}/samples/sample.bmp", out=["sample.bmp: Windows BMP, 40-byte info header",
        "image 0: BM, 64 x 48, bottom-up, 8 bits, palette colour, RLE8"]),
]

# {file, image, text, JSON height, JSON pictureHeight}: icons and pointers at the
# height of their picture, as the module delivers them; the stored height
# beside it where it is twice that (a mono icon's or pointer's two masks). In
# JSON "height" stays the stored one.
PICTURE_HEIGHTS = [
    ("icons.ico", 2, "IC, 4 x 2 (stored height 4), bottom-up", 4, 2),
    ("single.ptr", 0, "PT, 4 x 2 (stored height 4), bottom-up", 4, 2),
    ("array_wide.bmp", 0, "IC, 8 x 4 (stored height 8), bottom-up", 8, 4),
    ("icons.ico", 1, "CI, 4 x 2, bottom-up", 2, 2),
    ("icons.ico", 3, "CP, 2 x 2, bottom-up", 2, 2),
    ("badmask.ico", 0, "CI, 4 x 2, bottom-up", 2, 2),
    ("windows8.bmp", 0, "BM, 5 x 3, bottom-up", 3, 3),
]

picture_heights = [
    [run(f"info {{F}}/{file}", status=None, out=f"  image {k}: {text},"),
     run(f"info --json {{F}}/{file}", status=None,
         json={f"images.{k}.height": height, f"images.{k}.pictureHeight": picture})]
    for file, k, text, height, picture in PICTURE_HEIGHTS]

pipelines = [
    # convert - - reads standard input and writes standard output, as
    # `bmptopnm | pnmtopng` and `convert bmp:- png:-` do.
    run("convert - - --from bmp --to {X}", stdin="{F}/windows8.bmp", stdout="piped.{X}"),
    run("compare {F}/windows8.bmp piped.png", png_type=("piped.png", "0803"), png=True,
        out="identical:"),
    run("compare {F}/windows8.bmp piped.bmp", out="identical:", png=False),
    # The format of standard input is recognised without --from; BMP output
    # through a pipe (which cannot seek) is whole.
    run("convert - - --to bmp", stdin="{F}/pal200.{X}", pipe="compare - {F}/pal200.{X}",
        starts="identical:"),
    run("info -", stdin="{F}/windows8.bmp",
        starts="-: Windows BMP, 40-byte info header, read from standard input\n"),
    run("convert {F}/windows8.bmp -", usage="cannot tell the format of '-' from its name; use --to"),
    run("convert {F}/array.bmp - --to png --all-images", usage="OUT cannot be -"),
    # info on what is not a regular file says so instead of a size.
    run("info {F}", status=1, err="{F}: is a directory, not a file"),
    run("info --json {F}", status=None, json={"fileBytes": None}),
    # --json stays one object a line; --json-array makes one array of them.
    run("info --json-array {F}/windows8.bmp {F}/os2core4.bmp missing.bmp", status=1,
        json={"#": 3, "0.header": "windows", "1.header": "os2", "2.ok": False}),
    run("--version", out=f"bmpline {VERSION}\n"),
    # compare --image picks the image of a bitmap array.
    run("compare {F}/two_images.bmp {F}/two_images.bmp --image 1"),
    run("convert {F}/two_images.bmp second.{X} --image 1"),
    run("compare {F}/two_images.bmp second.{X}", status=1),
    run("compare {F}/two_images.bmp second.{X} --image 1", out="identical: 3 x 2 pixels"),
    run("compare {F}/two_images.bmp second.{X} --image 2", status=2,
        err="{F}/two_images.bmp: has 2 images; there is no image 2"),
]

option_forms = [
    # A value after '=', or glued to a short option, is the value of the
    # argument after it: every form gives the same result.
    [[run(f"convert {{F}}/windows8.bmp header{k}.bmp {form}"),
      info(f"header{k}.bmp", header="os2")]
     for k, form in enumerate(["--header os2", "--header=os2"], 1)],
    # windows8.bmp holds 15 pixels.
    [run(f"info {form} {{F}}/windows8.bmp", status=1,
         err="{F}/windows8.bmp: more than the limit of 14")
     for form in ["--max-pixels 14", "--max-pixels=14"]],
    run("info --max-pixels=15 {F}/windows8.bmp"),
    [[run(f"compare {{F}}/two_images.bmp {{F}}/two_images.bmp {form}"),
      run(f"convert {{F}}/two_images.bmp second.bmp {form}"),
      run("compare second.bmp {F}/two_images.bmp --image=1", out="identical:"),
      run("compare second.bmp {F}/two_images.bmp --image=0", status=1)]
     for form in ["--image 1", "--image=1"]],
    # 5 x 3 into a square of 3: 3 x 2.
    [run(f"thumbnail {form} {{F}}/windows8.bmp thumb{k}.png", png_size=(f"thumb{k}.png", 3, 2),
         png=True) for k, form in enumerate(["-s 3", "-s3", "--size 3", "--size=3"])],
    [run(f"gallery {{F}}/windows8.bmp {form}", png=True)
     for form in ["-o page1.html", "-opage2.html", "--output=page3.html"]],
    exists("page1.html", "page2.html", "page3.html", png=True),
    # help COMMAND, COMMAND -h and COMMAND --help show the command's help.
    [run(form, out="usage: bmpline info [--json | --json-array] FILE...")
     for form in ["help info", "info -h", "info --help", "info {F}/windows8.bmp -h"]],
    [[run(f"help {command}", out=f"usage: bmpline {command} "),
      run(f"{command} -h", out=f"usage: bmpline {command} ")]
     for command in ["convert", "compare", "thumbnail", "gallery"]],
    run("help", out="usage: bmpline COMMAND"),
    # After --, -h is a file.
    run("info -- -h", status=1, err="-h: cannot open"),
    run("help frobnicate", usage="unknown command 'frobnicate'"),
    run("help info convert", usage="help takes one COMMAND"),
    run("info --json=1 {F}/windows8.bmp", usage="--json takes no value, not '--json=1'"),
    run("convert {F}/windows8.bmp --out-dir d -qq", usage="-q takes no value, not '-qq'"),
    run("info --colour=red {F}/windows8.bmp", usage="unknown option '--colour'"),
    run("info -x3 {F}/windows8.bmp", usage="unknown option '-x'"),
    run("convert {F}/windows8.bmp out.bmp --header=",
        usage="--header takes windows, os2, os2v2 or array, not ''"),
    run("thumbnail -s0 {F}/windows8.bmp out.png", usage="-s takes a number from 1 to 32767, not '0'"),
    run("convert {F}/windows8.bmp --out-dir=", usage="--out-dir needs a directory"),
    run("thumbnail {F}/windows8.bmp out.png -s", usage="-s needs a value"),
]

# Output that cannot be written fails the run, with one line saying so,
# whether the write failed at a flush between files or at the end.
unwritten_output = [
    run(command, status=2 if command.startswith("compare") else 1, before="exec >/dev/full",
        err="standard output: cannot write: No space left on device", posix=True, needs="/dev/full")
    for command in ["info {F}/windows8.bmp", "info --json {F}/windows8.bmp {F}/rle8.bmp",
                    "info --json-array {F}/windows8.bmp", "compare {F}/windows8.bmp {F}/rle8.bmp",
                    "--help", "info --help", "--version"]]


@step("JSON of any bytes", posix=True)
def json_of_any_bytes():
    # A name with bytes that are not UTF-8 (0xFF, a surrogate, past U+10FFFF)
    # beside a 4-byte character, and element types that are not ASCII: every
    # line stays JSON that a strict UTF-8 reader takes.
    name = os.fsdecode(b"bad\xff\xed\xa0\x80\xf0\x9f\x98\x80\xf4\x90\x80\x80.bmp")
    shutil.copyfile(fill("{F}/windows8.bmp"), path(name))
    result = execute(["info", "--json", fill("{F}/odd_types.bmp"), name])
    if result.status != 0:
        result.fail(f"exit status {result.status}, expected 0")
    lines = result.out.encode("utf-8", "surrogateescape").decode("utf-8").splitlines()
    got = [json.loads(line) for line in lines]
    want = [("odd_types.bmp", ["BM", "\u00e9", "\u00e9\u0080", "\u00c0\u00af"]),
            ("bad\u00ff\u00ed\u00a0\u0080\U0001f600\u00f4\u0090\u0080\u0080.bmp", None)]
    for found, (ending, elements) in zip(got, want):
        if not found["file"].endswith(ending) or found["elements"] != elements or not found["ok"]:
            fail(f"expected {ending} with elements {elements}, got {found!r}")
    if len(got) != 2 or got[0]["images"][2]["type"] != "\u00e9\u0080":
        fail(f"expected two objects, the last type decoded: {got!r}")


json_bytes = [json_of_any_bytes()]

ICON = "is a Windows icon, not a BMP: bmpline reads OS/2 icons and pointers, not Windows ones"
CURSOR = "is a Windows cursor, not a BMP"

told_by_bytes = [
    # Windows icons and cursors are refused by their bytes, whatever their
    # name, by every command.
    [[[run(command.replace("@", f"{{F}}/{file}"), status=2 if command.startswith("compare") else 1,
           err=f"{{F}}/{file}: {text}")
       for command in ["info @", "convert @ out.bmp", "compare @ @", "thumbnail @ out.png",
                       "gallery @ -o out.html"]],
      # gallery's page lists the file with its error
      absent("out.bmp", ".out.bmp*", "out.png", ".out.png*"),
      run("info -", stdin=f"{{F}}/{file}", status=1, err=f"standard input: {text}")]
     for file, text in [("windows.ico", ICON), ("windows_cursor.ptr", CURSOR)]],
    # PNG bytes under a BMP name: where a BMP is wanted, refused as a PNG.
    [run(command, status=1, err="{F}/png_signature.bmp: is a PNG, not a BMP")
     for command in ["info {F}/png_signature.bmp", "thumbnail {F}/png_signature.bmp thumb.png",
                     "gallery {F}/png_signature.bmp -o page.html"]],
    absent("thumb.png", ".thumb.png*"),
    # BMP bytes under a PNG name are read as the BMP they are.
    copy("{F}/windows8.bmp", "looks.png"),
    run("convert looks.png looks_out.png", png=True),
    run("convert looks.png looks_out.bmp --header os2", png=False),
    run("compare looks_out.{X} {F}/windows8.bmp", out="identical:"),
    # A PNG under a BMP name becomes a BMP, alone or in a batch.
    copy("{F}/pal200.png", "pal200.bmp", png=True),
    run("convert pal200.bmp pal_out.bmp", png=True),
    run("compare pal_out.bmp {F}/pal200.png", out="identical:", png=True),
    run("convert pal200.bmp --out-dir batch", png=True),
    run("compare batch/pal200.bmp {F}/pal200.png", out="identical:", png=True),
    run("info pal200.bmp", status=1, err="pal200.bmp: is a PNG, not a BMP", png=True),
    # An OS/2 pointer of 128 KiB through a pipe is read whole, as any BMP is.
    run("info -", stdin="{F}/large.ptr", out="image 0: PT, 1024 x "),
]

test_commands = tables({
    "help": help_suite, "info_text": info_text, "info_json": info_json, "failures": failures,
    "sample": sample, "picture_heights": picture_heights, "pipelines": pipelines,
    "option_forms": option_forms, "unwritten_output": unwritten_output,
    "json_bytes": json_bytes, "told_by_bytes": told_by_bytes,
})
