"""convert and compare: BMP and PNG both ways, every variant, refusals of
lossy conversions, bitmap arrays, batches. A step reads what an earlier step
of its suite wrote."""

import re

import steps
from steps import (TO_BMP, absent, copy, err_lacks, execute, fail, files_under, identical, image,
                   info, mkdir, run, same_bytes, step, tables, text_of, words)


@step("the largest difference")
def largest_difference(at_most):
    found = re.search(r"largest channel difference (\d+) \(of 65535\)", steps.LAST.out)
    if not found or int(found.group(1)) > at_most:
        steps.LAST.fail(f"the largest difference should be at most {at_most}")


@step("the same report")
def same_report(command, old, new):
    """`command` reports on stderr what the last run did, with `old` in it for `new`."""
    again = execute(words(command))
    if steps.LAST.err.replace(old, new) != again.err:
        fail(f"{steps.LAST.what} reported\n{steps.LAST.err}\n{again.what} reported\n{again.err}")


@step("headings", png=True)
def headings(page, names):
    """The page's <h2> headings are the names, in this order."""
    got = re.findall(r"<h2>([^<]*)</h2>", text_of(page))
    if got != names:
        fail(f"{page} shows {got}, expected {names}")


def needs_png(*names):
    return True if any(name.endswith(".png") for name in names) else None


# {fixture, bits, class, PNG depth and colour type}: the PNG keeps the kind of
# pixels (palette 3, gray 0, RGB 2) and the depth.
FIXTURES = [("windows1", 1, "bilevel", "0103"), ("os2core4", 4, "palette", "0403"),
            ("gray4", 4, "gray", "0400"), ("windows8", 8, "palette", "0803"),
            ("topdown_gray8", 8, "gray", "0800"), ("os2v2rgb", 24, "rgb", "0802"),
            ("rle8", 8, "palette", "0803"), ("rle4", 4, "palette", "0403")]


def re_encoded(name, bits, colour):
    """BMP -> PNG -> BMP, and BMP -> BMP, into every variant."""
    variants = ["windows", "os2", "os2v2", "array"] + (
        ["windows+rle", "os2v2+rle", "array+rle"] if bits in (4, 8) else [])
    return [[run(f"convert {source} {source.split('/')[-1]}.{variant}.bmp"
                 f" --header {variant.replace('+rle', '')}" + (" --rle" if "rle" in variant else ""),
                 png=needs_png(source)),
             identical(f"{{F}}/{name}.bmp", f"{source.split('/')[-1]}.{variant}.bmp",
                       png=needs_png(source)),
             info(f"{source.split('/')[-1]}.{variant}.bmp", png=needs_png(source),
                  header=variant.replace("+rle", ""), **image(
                      0, bits=bits, compression=f"rle{bits}" if "rle" in variant else "none",
                      **{"class": colour}))]
            for source in [f"{{F}}/{name}.bmp", f"{name}.png"] for variant in variants]


round_trips = [
    [[run(f"convert {{F}}/{name}.bmp {name}.png", png_type=(f"{name}.png", png_type), png=True),
      identical(f"{{F}}/{name}.bmp", f"{name}.png", png=True),
      re_encoded(name, bits, colour)] for name, bits, colour, png_type in FIXTURES],
    # The resolution survives the PNG's pHYs chunk, and BMP to BMP.
    info("windows8.bmp.windows.bmp", **image(0, resolution__x=72, resolution__y=96)),
    info("windows8.png.windows.bmp", png=True, **image(0, resolution__x=72, resolution__y=96)),
    # BMP to BMP re-encodes into any variant, from a bitmap array too.
    run("convert {F}/array.bmp ci.os2v2.bmp --image 1 --header os2v2 --rle"),
    info("ci.os2v2.bmp", header="os2v2", **image(0, compression="rle4")),
    identical("ci.os2v2.bmp", "{F}/array.bmp", "--image 1 --no-alpha"),
    run("convert ci.os2v2.bmp ci.png", png=True),
    run("convert {F}/array.bmp ci-direct.png --image 1", png=True),
    identical("ci.png", "ci-direct.png", png=True),
]

# Each PNG becomes the BMP that keeps it; {png, options, bits, class, compression}.
PNG_TO_BMP = [
    ("pal2", "", 1, "bilevel", "none"), ("pal3", "", 4, "palette", "none"),
    ("pal3", "--rle", 4, "palette", "rle4"), ("pal200", "", 8, "palette", "none"),
    ("pal200", "--rle", 8, "palette", "rle8"), ("pal2", "--bits 8", 8, "palette", "none"),
    ("pal3", "--bits 24", 24, "rgb", "none"), ("gray1", "", 1, "bilevel", "none"),
    ("gray2", "", 4, "gray", "none"), ("gray4", "", 4, "gray", "none"),
    ("gray4", "--rle", 4, "gray", "rle4"), ("gray8", "", 8, "gray", "none"),
    ("gray8", "--rle", 8, "gray", "rle8"), ("gray16_exact", "", 8, "gray", "none"),
    ("gray_levels", "--bits 4", 4, "palette", "none"), ("rgb24colours", "", 24, "rgb", "none"),
    ("rgb24colours", "--bits 8", 8, "palette", "none"),
    ("rgb24colours", "--bits 8 --rle --header array", 8, "palette", "rle8"),
    ("rgb_interlaced", "", 24, "rgb", "none"), ("rgba_opaque", "", 24, "rgb", "none"),
]


def out_name(name, options):
    return (name + options).replace(" ", "_").replace("-", "_") + ".bmp"


png_to_bmp = [
    [[run(f"convert {{F}}/{name}.png {out_name(name, options)} {options}", png=True),
      identical(f"{{F}}/{name}.png", out_name(name, options), png=True),
      info(out_name(name, options), png=True,
           **image(0, bits=bits, compression=compression, **{"class": colour}))]
     for name, options, bits, colour, compression in PNG_TO_BMP],
    # Interlacing does not change the pixels.
    identical("{F}/rgb_interlaced.png", "{F}/rgb24colours.png", png=True),
    # A pHYs of more dots per inch than the module keeps (32767) is left out.
    run("convert {F}/gray_40000dpi.png gray_40000dpi.bmp", png=True),
    identical("{F}/gray_40000dpi.png", "gray_40000dpi.bmp", png=True),
    info("gray_40000dpi.bmp", png=True, **image(0, resolution__x=0, resolution__y=0)),
]

# Lossy conversions are refused with the reason and the option that allows them.
REFUSED = [
    ("gray16.png", "out.bmp", "", "has 16-bit samples; a BMP keeps 8 bits per channel, --reduce"),
    ("rgb16.png", "out.bmp", "", "has 16-bit samples"),
    ("rgb300colours.png", "out.bmp", "--bits 8",
     "has 300 colours, more than a 8-bit palette holds (256); --reduce"),
    ("rgb24colours.png", "out.bmp", "--bits 4",
     "has 24 colours, more than a 4-bit palette holds (16)"),
    ("pal200.png", "out.bmp", "--bits 4", "has 200 colours, more than a 4-bit palette holds (16)"),
    ("gray8.png", "out.bmp", "--bits 4",
     "has 256 gray levels, more than a 4-bit palette holds (16); --reduce"),
    ("rgb24colours.png", "out.bmp", "--rle",
     "--rle needs a 4- or 8-bit image (RLE4, RLE8); this one is written with 24 bits"),
    ("pal2.png", "out.bmp", "--rle", "this one is written with 1 bit per pixel"),
    ("too_wide.png", "out.bmp", "", "is larger than a BMP holds"),
    ("array.bmp", "out.png", "--image 3", "has 3 images; there is no image 3"),
    ("windows8.bmp", "out.png", "--image 1", "has 1 image; there is no image 1"),
    ("pal2.png", "out.bmp", "--image 1", "a PNG holds one image"),
    ("windows8.bmp", "out.bmp", "--bits 1",
     "has 15 colours, more than a 1-bit palette holds (2); --reduce"),
    ("os2v2rgb.bmp", "out.bmp", "--rle",
     "--rle needs a 4- or 8-bit image (RLE4, RLE8); this one is written with 24 bits"),
    ("windows1.bmp", "out.bmp", "--rle", "this one is written with 1 bit per pixel"),
    ("array.bmp", "out.bmp", "--image 3", "has 3 images; there is no image 3"),
    ("windows8.bmp", "out.bmp", "--image 1", "has 1 image; there is no image 1"),
]
WRONG_USE = [
    ("pal2.png", "out.png", "", "both files are PNG"),
    ("windows8.bmp", "out.tiff", "", "cannot tell the format of 'out.tiff' from its name; use --to"),
    ("windows8.bmp", "out.png", "--rle", "--header and --rle are for BMP output"),
    ("windows8.bmp", "out.bmp", "--rle --header os2",
     "the OS/2 1.x header (--header os2) has no compression field"),
]

refusals = [
    [run(f"convert {{F}}/{source} {out} {options}", status=1, err=f"{{F}}/{source}: {text}",
         gone=out, png=needs_png(source, out)) for source, out, options, text in REFUSED],
    [run(f"convert {{F}}/{source} {out} {options}", usage=text, gone=out)
     for source, out, options, text in WRONG_USE],
    # --to names the format where the name does not.
    run("convert {F}/windows8.bmp picture.data --to {X}"),
    run("compare {F}/windows8.bmp picture.data", png_type=("picture.data", "0803"), png=True,
        out="identical:"),
    identical("{F}/windows8.bmp", "picture.data", png=False),
    # --reduce allows fewer colours, and compare shows the loss.
    [[run(f"convert {{F}}/{source} reduced.bmp --bits {bits} --reduce", png=needs_png(source)),
      info("reduced.bmp", png=needs_png(source), **image(0, bits=bits)),
      run(f"compare {{F}}/{source} reduced.bmp", status=1, png=needs_png(source))]
     for source, bits in [("rgb300colours.png", 8), ("rgb24colours.png", 4), ("pal200.png", 1),
                          ("windows8.bmp", 1)]],
    # The explicit options allow the loss, and compare shows it. Dropping the
    # alpha leaves the colours: only the transparent pixel differs, by 255.
    run("convert {F}/rgba.png dropped.bmp --drop-alpha", png=True),
    run("compare {F}/rgba.png dropped.bmp", status=1, png=True,
        out="different: 1 of 6 pixels differ, largest channel difference 255 (of 255)"),
    # Rounding to the 4-bit ramp (steps of 17) is off by at most 8.
    run("convert {F}/gray8.png gray4.bmp --bits 4 --reduce", png=True),
    info("gray4.bmp", png=True, **image(0, bits=4, **{"class": "gray"})),
    run("compare {F}/gray8.png gray4.bmp", status=1, png=True,
        out="different: 240 of 256 pixels differ, largest channel difference 8 (of 255)"),
    # 16-bit values rounded to 8 bits are within half an 8-bit step (128.5 on
    # the 16-bit scale): at most 128.
    run("convert {F}/gray16.png gray16.bmp --reduce", png=True),
    run("compare {F}/gray16.png gray16.bmp", status=1, png=True),
    largest_difference(128, png=True),
]

compare = [
    run("compare {F}/diff_a.{X} {F}/diff_b.{X}", status=1,
        out="different: 3 of 16 pixels differ, largest channel difference 40 (of 255)"),
    identical("{F}/diff_a.{X}", "{F}/diff_a.{X}"),
    run("compare {F}/diff_a.png {F}/pal2.png", status=1, out="is 4 x 4, {F}/pal2.png is 5 x 3",
        png=True),
    # The BMP twins of PNG fixtures hold the same pictures.
    [identical(f"{{F}}/{name}.png", f"{{F}}/{name}.bmp", png=True)
     for name in ["diff_a", "diff_b", "pal200"]],
    # Pixels, not storage: a palette BMP equals an RGB PNG of its colours, and
    # a 24-bit BMP of them.
    run("convert {F}/windows8.bmp rgb.{X} --bits 24"),
    run("compare {F}/windows8.bmp rgb.png", png_type=("rgb.png", "0802"), png=True,
        out="identical:"),
    info("rgb.bmp", png=False, **image(0, bits=24, **{"class": "rgb"})),
    identical("{F}/windows8.bmp", "rgb.{X}"),
    # 24-bit bit fields in another byte order hold the same picture.
    info("{F}/rgb24_bitfields.bmp", **image(0, compression="bitfields", bits=24)),
    identical("{F}/rgb24_bitfields.bmp", "{F}/diff_a.bmp"),
    # The bottom-up and top-down storage of one picture compare equal.
    run("convert {F}/topdown_gray8.bmp bottom-up.bmp"),
    info("bottom-up.bmp", **image(0, topDown=False)),
    identical("{F}/topdown_gray8.bmp", "bottom-up.bmp"),
    # Two different BMPs differ.
    run("compare {F}/rle8.bmp {F}/rle4.bmp", status=1,
        out="different: {F}/rle8.bmp is 4 x 2, {F}/rle4.bmp is 6 x 2"),
    run("compare {F}/diff_a.{X} missing.{X}", status=2, err="missing.{X}: cannot open"),
]

all_images = [
    # As stored; transparency has a suite of its own. To BMP the same images.
    run("convert {F}/array.bmp icons.png --all-images --no-alpha", png=True),
    run("convert {F}/array.bmp icons.bmp --all-images"),
    # {index, width, height, PNG type, bits}
    [[run(f"convert {{F}}/array.bmp single.{k}.bmp --image {k}"),
      run(f"compare icons.{k}.png single.{k}.bmp", png=True, out="identical:",
          png_size=(f"icons.{k}.png", width, height), png_type=(f"icons.{k}.png", png_type)),
      identical("{F}/array.bmp", f"icons.{k}.bmp", f"--image {k} --no-alpha"),
      info(f"icons.{k}.bmp", **image(0, width=width, height=height, bits=bits)),
      # --all-images writes image k as --image k does
      same_bytes(f"icons.{k}.bmp", f"single.{k}.bmp")]
     for k, width, height, png_type, bits in [(0, 4, 2, "0803", 8), (1, 4, 4, "0403", 4),
                                             (2, 2, 2, "0802", 24)]],
    absent("icons.png", ".icons.png*", "icons.3.png", ".icons.3.png*", "icons.bmp", ".icons.bmp*",
           "icons.3.bmp", ".icons.3.bmp*"),
    # A plain file has one image; an array can be split into arrays.
    run("convert {F}/windows8.bmp plain --all-images --to {X}"),
    run("compare {F}/windows8.bmp plain.0", png=True, png_size=("plain.0", 5, 3)),
    identical("{F}/windows8.bmp", "plain.0", png=False),
    run("convert {F}/array_wide.bmp parts.bmp --all-images --header array"),
    [info(f"parts.{k}.bmp", header="array", imageCount=1) for k in (0, 1)],
    # An image that cannot be converted stops all of them: none is written.
    run("convert {F}/array.bmp strict.bmp --all-images --bits 1", status=1,
        err="{F}/array.bmp: colours, more than a 1-bit palette holds",
        gone=["strict.0.bmp", "strict.1.bmp", "strict.2.bmp"]),
]

TOO_WIDE = "pixels wide; a 24-bit BMP holds lines of at most 21844 pixels"

wide_lines = [
    # 12000 pixels of 24 bits: a 36000-byte line, past a signed 16-bit size.
    run("info {F}/wide24.bmp", out="image 0: BM, 12000 x 2, bottom-up, 24 bits, RGB"),
    run("convert {F}/wide24.bmp wide.png", png_size=("wide.png", 12000, 2), png=True),
    identical("{F}/wide24.bmp", "wide.png", png=True),
    [[run(f"convert {source} {source.split('/')[-1]}.os2v2.bmp --header os2v2",
          png=needs_png(source)),
      identical("{F}/wide24.bmp", f"{source.split('/')[-1]}.os2v2.bmp", png=needs_png(source))]
     for source in ["{F}/wide24.bmp", "wide.png"]],
    # The widest 24-bit line holds 21844 pixels (65532 bytes); one more is
    # refused. From RGB PNGs, and from 1-bit BMPs widened to 24 bits.
    [[run(f"convert {{F}}/{source} out{width}.bmp {options}", png=needs_png(source)),
      identical(f"{{F}}/{source}", f"out{width}.bmp", png=needs_png(source)),
      info(f"out{width}.bmp", png=needs_png(source), **image(0, bits=24, width=width))]
     for source, width, options in [("rgb12000.png", 12000, ""), ("rgb21844.png", 21844, ""),
                                    ("mono21844.bmp", 21844, "--bits 24")]],
    [run(f"convert {{F}}/{source} out21845.bmp {options}", status=1, gone="out21845.bmp",
         err=f"{{F}}/{source}: is 21845 {TOO_WIDE}", png=needs_png(source))
     for source, options in [("rgb21845.png", ""), ("mono21845.bmp", "--bits 24")]],
]

# 5 x 3 with its last stored line (the top row) cut off.
MISSING = "1 of 3 lines missing, written as index 0 (first: reading line 3 of 3: the file ends early"

partial = [
    run("convert {F}/truncated_pixels.bmp partial.png --partial", status=1,
        err=f"{{F}}/truncated_pixels.bmp: {MISSING}", png=True),
    run("compare partial.png partial.png", png_size=("partial.png", 5, 3), png=True),
    run("convert {F}/truncated_pixels.bmp partial.bmp --partial --header os2", status=1,
        err=f"{{F}}/truncated_pixels.bmp: {MISSING}"),
    identical("partial.png", "partial.bmp", png=True),
    # The lines that were there are the original's; the missing one is index 0.
    run("compare {F}/windows8.bmp partial.{X}", status=1, out="different: 5 of 15 pixels differ"),
    run("convert {F}/truncated_rle8.bmp partial-rle.{X} --partial", status=1,
        err="{F}/truncated_rle8.bmp: 1 of 2 lines missing"),
    # A line the data cut keeps the pixels they hold: 1 2 of its 1 2 3 4.
    run("convert {F}/truncated_rle8_last.bmp partial-cut.{X} --partial", status=1,
        err="{F}/truncated_rle8_last.bmp: 1 of 2 lines missing"),
    run("compare {F}/rle8.bmp partial-cut.{X}", status=1, out="different: 2 of 8 pixels differ"),
    # Without --partial the refusal stays, and nothing is written.
    run("convert {F}/truncated_pixels.bmp refused.{X}", status=1, gone="refused.{X}"),
]

# Many files in one run: one line per failure, status 1, the others written,
# BMP to PNG and PNG to BMP (all to BMP without the PNG side).
BATCH = "{F}/windows8.bmp {F}/missing.bmp {F}/rle8.bmp {F}/pal200.{X} {F}/not_a_bmp.bmp"
TWO_FAILURES = ["missing.bmp: cannot open", "not_a_bmp.bmp: not a BMP variant"]

batches = [
    run(f"convert {BATCH} --out-dir one --jobs 1 {TO_BMP}", status=1, lines=TWO_FAILURES),
    identical("{F}/windows8.bmp", "one/windows8.{X}"),
    identical("{F}/rle8.bmp", "one/rle8.{X}"),
    identical("{F}/pal200.{X}", "one/pal200.bmp"),
    # Several jobs write the same bytes, and report the same lines.
    run(f"convert {BATCH} --out-dir many --jobs 4 {TO_BMP}", status=1),
    same_report(f"convert {BATCH} --out-dir one --jobs 1 -q {TO_BMP}", "many", "one"),
    [same_bytes(f"one/{name}", f"many/{name}") for name in
     ["windows8.{X}", "rle8.{X}", "pal200.bmp"]],
    # A bigger picture, compressed in many strips on several threads, is the
    # same file whatever the number of threads.
    run("convert {F}/wide24.bmp strips1.png --jobs 1", status=None, png=True),
    run("convert {F}/rgb21844.png big.bmp", status=None, png=True),
    [run(f"convert big.bmp big{jobs}.png --jobs {jobs}", png=True) for jobs in (1, 3, 8)],
    [same_bytes("big1.png", f"big{jobs}.png", png=True) for jobs in (3, 8)],
    identical("big.bmp", "big8.png", png=True),
    # --to chooses the format; two inputs of one name would collide.
    run("convert {F}/windows8.bmp {F}/os2core4.bmp --out-dir bmps --to bmp --header os2v2"),
    info("bmps/os2core4.bmp", header="os2v2"),
    copy("{F}/windows8.bmp", "again/windows8.bmp"),
    run("convert {F}/windows8.bmp again/windows8.bmp --out-dir clash",
        usage="would both be written to clash/windows8.png"),
    run("convert {F}/windows8.bmp --out-dir x --jobs 0", usage="--jobs takes a number from 1 up"),
]

# convert DIR --out-dir OUT walks DIR as gallery does: files named .bmp .dib
# .ico .ptr in any case, subdirectories too, in name order, each to its place
# below OUT.
TREE = [("windows8.bmp", "tree/b.bmp"), ("os2core4.bmp", "tree/C.BMP"),
        ("not_a_bmp.bmp", "tree/a_bad.bmp"), ("array.bmp", "tree/sub/d.ico"),
        ("truncated_header.bmp", "tree/sub/z_bad.ptr"), ("rle8.bmp", "tree/sub/deeper/e.dib"),
        ("windows8.bmp", "tree/skipped.bmp.txt"), ("windows8.bmp", "tree/sub/skipped.png")]

directory_batches = [
    mkdir("empty"),
    [copy(f"{{F}}/{source}", target) for source, target in TREE],
    run(f"convert tree --out-dir out --jobs 3 {TO_BMP}", status=1, lines=[
        "bmpline: tree{S}a_bad.bmp: not a BMP variant", "bmpline: tree{S}sub{S}z_bad.ptr: "]),
    [identical(f"out/{name}.{{X}}", f"{{F}}/{source}")
     for name, source in [("b", "windows8.bmp"), ("C", "os2core4.bmp"), ("sub/d", "array.bmp"),
                          ("sub/deeper/e", "rle8.bmp")]],
    files_under("out", ["C.{X}", "b.{X}", "sub/d.{X}", "sub/deeper/e.{X}"]),
    # gallery shows the same files in the same order.
    run("gallery tree -o page.html", status=1, png=True),
    headings("page.html", ["tree/C.BMP", "tree/a_bad.bmp", "tree/b.bmp", "tree/sub/d.ico",
                           "tree/sub/deeper/e.dib", "tree/sub/z_bad.ptr"]),
    run(f"convert empty --out-dir none {TO_BMP}", status=1,
        err="empty: holds no file named .bmp, .dib, .ico or .ptr"),
    run("convert tree out.{X}",
        usage="tree is a directory; convert DIR --out-dir OUT converts the files in it"),
]

kept_extensions = [
    # a.bmp and a.dib both name a.png: the batch is refused whole, unless
    # --keep-extension names them a.bmp.png and a.dib.png.
    copy("{F}/windows8.bmp", "a.bmp"),
    copy("{F}/rle8.bmp", "a.dib"),
    run(f"convert a.bmp a.dib --out-dir plain {TO_BMP}", gone="plain", usage=(
        "a.bmp and a.dib would both be written to plain/a.{X}; --keep-extension names them apart")),
    run(f"convert a.bmp a.dib --out-dir kept --keep-extension {TO_BMP}"),
    identical("kept/a.bmp.{X}", "a.bmp"),
    identical("kept/a.dib.{X}", "a.dib"),
    # A PNG and a BMP of one name each keep theirs: a.png.bmp, a.bmp.png.
    copy("{F}/pal200.png", "a.png", png=True),
    run("convert a.png a.bmp --out-dir mixed --keep-extension", png=True),
    identical("mixed/a.png.bmp", "a.png", png=True),
    identical("mixed/a.bmp.png", "a.bmp", png=True),
    # The same name from two directories collides whatever is kept, and
    # --keep-extension is not offered.
    copy("{F}/os2core4.bmp", "other/a.bmp"),
    run(f"convert a.bmp other/a.bmp --out-dir twice --keep-extension {TO_BMP}",
        usage="a.bmp and other/a.bmp would both be written to twice/a.bmp.{X}"),
    err_lacks("names them apart"),
    run("convert a.bmp out.bmp --keep-extension",
        usage="--keep-extension names the files --out-dir writes"),
]

test_convert = tables({
    "round_trips": round_trips, "png_to_bmp": png_to_bmp, "refusals": refusals,
    "compare": compare, "all_images": all_images, "wide_lines": wide_lines, "partial": partial,
    "batches": batches, "directory_batches": directory_batches,
    "kept_extensions": kept_extensions,
})
