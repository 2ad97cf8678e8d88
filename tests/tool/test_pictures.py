"""Pictures as viewers see them: thumbnails, transparency, galleries, icons
made and converted, the corpus against its references, and Chromium showing
what convert writes."""

import os
import shutil
import subprocess

import steps
from steps import (CORPUS, PNG_CHECK, copy, element_types, execute, fail, gallery,
                   identical, image, in_order, info, kind, make_private, manifest, mode,
                   no_corpus_step, no_temporaries, only, page_holds, page_lacks, parsed_json, path,
                   reference_of, remember, remove, run, same_pixels, step, tables, unchanged,
                   unfiltered)

thumbnail = [
    # The largest image of an array (the 4 x 4 colour icon), as RGBA, the
    # module's delivery of an icon (its mask is all opaque); at the size of
    # the square it keeps its pixels.
    run("thumbnail -s 4 {F}/array.bmp icons.png", png_type=("icons.png", "0806")),
    run("compare --image 1 {F}/array.bmp icons.png"),
    run("thumbnail -s 2 {F}/array.bmp small.png", png_size=("small.png", 2, 2)),
    # Smaller pictures are enlarged to the square (128 by default), their
    # proportions kept: 5 x 3 gives 128 x 77.
    run("thumbnail {F}/array.bmp enlarged.png", png_size=("enlarged.png", 128, 128)),
    run("thumbnail {F}/windows8.bmp wide.png", png_size=("wide.png", 128, 77)),
    # Standard input and output, as the other commands take them.
    run("thumbnail -s 5 - -", stdin="{F}/windows8.bmp", pipe="compare - {F}/windows8.bmp",
        starts="identical: 5 x 3"),
    # The pixel limit, from the header, before anything is allocated.
    run("thumbnail --max-pixels 14 {F}/windows8.bmp limited.png", status=1, gone="limited.png",
        err="{F}/windows8.bmp: 5 x 3 is 15 pixels, more than the limit of 14"),
    # The enlarged picture is held whole, so the limit bounds it too.
    run("thumbnail --max-pixels 100 -s 12 {F}/windows8.bmp enlarged_limited.png",
        png_size=("enlarged_limited.png", 12, 7)),
    run("thumbnail --max-pixels 100 -s 13 {F}/windows8.bmp enlarged_refused.png", status=1,
        err="{F}/windows8.bmp: a thumbnail of 13 x 8 is 104 pixels, more than the limit of 100",
        gone="enlarged_refused.png"),
    run("thumbnail {F}/gigapixel_array.bmp huge.png", status=1, gone="huge.png",
        before=None if steps.SANITIZED or steps.WINDOWS else "ulimit -v 400000",
        err="{F}/gigapixel_array.bmp: 32767 x 32767 is 1073676289 pixels, more than the limit"),
    # Outputs as convert writes them: a replaced file keeps its mode, a device
    # is written in place, a failure leaves nothing.
    make_private("private.png"),
    run("thumbnail -s 5 {F}/windows8.bmp private.png", posix=True),
    identical("{F}/windows8.bmp", "private.png"),
    mode("private.png", 0o600),
    run("thumbnail {F}/windows8.bmp /dev/null", posix=True),
    kind("/dev/null", "is_char_device"),
    run("thumbnail {F}/truncated_pixels.bmp cut.png", status=1, gone="cut.png",
        err="{F}/truncated_pixels.bmp: reading line 3 of 3"),
    no_temporaries(),
    run("thumbnail -s 40000 {F}/windows8.bmp big.png",
        usage="-s takes a number from 1 to 32767, not '40000'"),
    run("thumbnail {F}/windows8.bmp out.png --size", usage="--size needs a value"),
    run("thumbnail {F}/windows8.bmp", usage="thumbnail takes IN and OUT"),
    # "--" ends the options, in every command.
    run("thumbnail -s 3 -- {F}/windows8.bmp dashed.png", png_size=("dashed.png", 3, 2)),
]


def corpus_alpha(set_name, row):
    """Every image of a corpus file that has an RGBA reference, through its
    masks or alpha; as stored, its colour reference."""
    file = str(CORPUS / set_name / row["file"])
    return [remove("*.png"),
            run(f"convert {file} rgba.png --all-images", png=True),
            run(f"convert {file} stored.png --all-images --no-alpha", png=True),
            # plain bitmaps of an array have no RGBA reference
            [[same_pixels(f"rgba.{k}.png", reference_of(set_name, row, k, "pam"))
              for _ in [0] if element != "BM"] +
             [same_pixels(f"stored.{k}.png", reference_of(set_name, row, k, "ppm"))]
             for k, element in enumerate(element_types(row))]]


ALPHA_ROWS = [(set_name, row) for set_name in ["bmpsuite", "os2"] for row in manifest(set_name)
              if row["alpha"] == "yes"]

TRANSPARENCY_JSON = [(0, None, False), (1, "icon-mask", True), (2, "icon-mask", True),
                     (3, "pointer-mask", True)]
BADMASK = ("its mask, 4 x 3 at 1 bit, does not fit the 4 x 2 icon (1 bit, 4 x 4) (IFF_BADFORMAT)")

transparency = [
    # info names the kind of transparency, and why the module cannot deliver it.
    run("info {F}/icons.ico {F}/single.ptr {F}/alpha32.bmp {F}/badmask.ico", out=[
        "256 palette entries, pixel data at 1046\n",
        "16 palette entries, pixel data at 1070, transparent: icon mask, hotspot 0,1 from the top"
        " left (stored 0,0)\n",
        "2 palette entries, pixel data at 1078, transparent: icon mask, hotspot 0,1 ",
        "no palette, pixel data at 1110, transparent: pointer mask, hotspot 0,1 ",
        # The pointer's hotspot is stored at x 3 of its bottom line.
        "2 palette entries, pixel data at 86, transparent: pointer mask, hotspot 3,1 from the top"
        " left (stored 3,0)\n",
        "alpha bit fields, no resolution set, no palette, pixel data at 70, transparent: alpha bit"
        " fields\n",
        f"pixel data at 252, transparent: icon mask (not delivered: {BADMASK}), hotspot "]),
    info("{F}/icons.ico", **{key: value for k, transparent, rgba in TRANSPARENCY_JSON
                             for key, value in image(k, transparency=transparent,
                                                     rgba=rgba).items()}),
    info("{F}/badmask.ico", **image(0, rgba=False)),
    # Icons and pointers of every kind through their masks, and alpha bit
    # fields, against the pixels the fixtures were drawn with. A plain bitmap
    # among them stays a palette PNG.
    run("convert {F}/icons.ico icons.png --all-images", png=True),
    [same_pixels(f"icons.{k}.png", f"{{F}}/icons.ico.{k}.pam") for k in range(4)],
    run("compare icons.0.png icons.0.png", png_type=("icons.0.png", "0803"), png=True),
    run("compare icons.2.png icons.2.png", png_type=("icons.2.png", "0806"), png=True),
    # Their colours come from palettes: unfiltered, as indices are, whatever
    # a filter would make of them.
    [unfiltered(f"icons.{k}.png") for k in range(4)],
    [[run(f"convert {{F}}/{file} {file}.png", png=True),
      same_pixels(f"{file}.png", f"{{F}}/{file}.0.pam")] for file in ["single.ptr", "alpha32.bmp"]],
    # --no-alpha: as stored, the colour bitmap, a mono icon's two masks.
    run("convert {F}/icons.ico stored.png --all-images --no-alpha", png=True,
        png_type=("stored.1.png", "0403")),
    run("compare stored.2.png stored.2.png", png_size=("stored.2.png", 4, 4),
        png_type=("stored.2.png", "0103"), png=True),
    run("convert {F}/alpha32.bmp stored32.png --no-alpha", png_type=("stored32.png", "0802"),
        png=True),
    # A mask that does not fit its icon: a warning, and that image as stored.
    run("convert {F}/badmask.ico badmask.png --all-images", png=True,
        err=f"{{F}}/badmask.ico: image 0: its transparency cannot be delivered: {BADMASK};"
            " written opaque, as stored", png_type=("badmask.0.png", "0403")),
    same_pixels("badmask.1.png", "{F}/badmask.ico.1.pam"),
    # compare: fully transparent pixels are equal whatever their colour, but
    # an alpha of 1 is not 0; an icon equals its transparent PNG, not as stored.
    identical("{F}/trns_red.png", "{F}/trns_blue.png", png=True),
    run("compare {F}/trns_red.png {F}/trns_faint.png", status=1, png=True,
        out="different: 1 of 3 pixels differ, largest channel difference 1 (of 255)"),
    identical("icons.1.png", "{F}/icons.ico", "--image 1", png=True),
    run("compare icons.1.png {F}/icons.ico --image 1 --no-alpha", status=1, png=True),
    # The icon's PNG back to an icon, and to a 32-bit BMP with alpha.
    [[run(f"convert icons.1.png {back}", png=True),
      identical(back, "{F}/icons.ico", "--image 1", png=True)] for back in ["back.ico", "back.bmp"]],
    # Every image of the corpus that has an RGBA reference.
    [corpus_alpha(set_name, row) for set_name, row in ALPHA_ROWS],
]

OS2_FILES = [str(CORPUS / "os2" / row["file"]) for row in manifest("os2")]

gallery_suite = [
    # A name that HTML must escape; a directory walked for bitmaps by their
    # names, in name order; an icon whose mask the module refuses, shown as
    # stored with a warning.
    copy("{F}/windows8.bmp", "R&D's <1>.bmp"),
    run("""gallery {F}/icons.ico {F}/badmask.ico {F}/walk "R&D's <1>.bmp" -o page.html""",
        err="{F}/badmask.ico: image 0: its transparency cannot be delivered"),
    gallery("page.html", "{F}/icons.ico", "{F}/badmask.ico", "{F}/walk/b.bmp",
            "{F}/walk/sub/a.ICO", "R&D's <1>.bmp"),
    in_order("page.html", "walk/b.bmp", "walk/sub/a.ICO"),
    page_lacks("page.html", "notes.txt"),
    page_holds("page.html",
               "image 1, CI, 4 &times; 2, shown &times;8, hotspot 0,1<br>transparent: icon mask",
               "image 3, CP, 2 &times; 2, shown &times;8, hotspot 0,1<br>transparent: pointer mask",
               "image 0, BM, 3 &times; 2, shown &times;8<br>opaque",
               "image 0, CI, 4 &times; 2, shown &times;8, hotspot 0,1<br>opaque: its mask does not"
               " fit it",
               "R&amp;D&#39;s &lt;1&gt;.bmp<br>image 0, BM, 5 &times; 3",
               # The pointer's hotspot, 0,1 from the top left, framed at 8 times its size.
               '<span class="hotspot" style="left: 0px; top: 8px; width: 8px; height: 8px">'),
    # --no-alpha: every image as stored.
    run("gallery {F}/icons.ico --no-alpha -o stored.html"),
    page_lacks("stored.html", "transparent:"),
    # A file that cannot be read is on the page with its error, the others
    # still shown; without -o nothing is written.
    run("gallery {F}/icons.ico missing.bmp -o partial.html", status=1, err="missing.bmp: cannot open"),
    gallery("partial.html", "{F}/icons.ico"),
    page_holds("partial.html", '<p class="problem">bmpline: missing.bmp: cannot open'),
    run("gallery {F}/icons.ico", usage="gallery needs -o OUT, the page to write"),
    # The OS/2 icons of the corpus: every image of every file in its manifest.
    [[run(f"gallery {CORPUS}/os2 -o os2.html"), gallery("os2.html", *OS2_FILES)]
     for _ in [0] if OS2_FILES],
]


def hotspots(k, stored, shown):
    """info() members: image k's stored hotspot and the one from the top-left corner."""
    return {f"images__{k}__{member}__{axis}": value
            for member, (x, y) in [("storedHotspot", stored), ("hotspot", shown)]
            for axis, value in zip("xy", (x, y))}


# The file's form: one icon or an array, 12- or 64-byte headers.
FORMS = [("os2v2", "--header os2v2", 64), ("array", "--array", 12),
         ("array", "--array --header os2v2", 64)]
ICON_REFUSED = [
    ("{F}/rgba300colours.png --bits 8",
     "more than a 8-bit palette holds (256); --reduce approximates them"),
    ("{F}/rgba148.png", "is 148 x 148: as an icon, its colour bitmap at 24 bits and a line to"
     " build it in would take 65860 bytes, more than the 65535"),
    ("{F}/icon16.png --hotspot 16,0", "the hotspot 16,0 is outside the 16 x 16 picture"),
    ("{F}/windows8.bmp", "is not a PNG, PAM or PPM picture"),
]
ICON_WRONG_USE = [
    ("{F}/icon16.png {F}/icon32.png --type ci --type cp --type ic",
     "--type is given 3 times for 2 pictures: give it once for all, or once for each"),
    ("{F}/icon16.png --header array", "--header takes os2 or os2v2, not 'array'"),
    ("{F}/icon16.png --type xx", "--type takes ci, cp, ic or pt, not 'xx'"),
    ("{F}/icon16.png --hotspot 3", "--hotspot takes X,Y"),
    ("{F}/icon16.png --bits 2", "--bits takes 1, 4, 8 or 24"),
]

icons = [
    # One icon at four sizes: an array of colour icons in their order, each
    # what the mask rule makes of its PNG (alpha 200 opaque, 60 transparent),
    # at the fewest bits that hold its ten colours, its hotspot in the middle.
    run("icon {F}/icon16.png {F}/icon20.png {F}/icon32.png {F}/icon40.png -o set.ico"),
    info("set.ico", header="array", infoHeaderBytes=12, imageCount=4, **{
        key: value for k, side in enumerate([16, 20, 32, 40]) for key, value in {
            **image(k, type="CI", width=side, height=side, bits=4, transparency="icon-mask"),
            **hotspots(k, (side // 2, side // 2), (side // 2, side - 1 - side // 2))}.items()}),
    [same_pixels("set.ico", f"{{F}}/icon{side}.png.pam", k)
     for k, side in enumerate([16, 20, 32, 40])],
    # One picture, one pointer file (12-byte header), its hotspot given from
    # the top-left corner and stored from the bottom line; a .ptr name makes
    # a colour pointer, its hotspot by default the top-left pixel.
    run("icon {F}/icon32.png --type cp --hotspot 3,5 -o one.ptr"),
    info("one.ptr", header="os2", **image(0, type="CP"), **hotspots(0, (3, 26), (3, 5))),
    same_pixels("one.ptr", "{F}/icon32.png.pam"),
    run("info one.ptr", out="transparent: pointer mask, hotspot 3,5 from the top left"
        " (stored 3,26)\n"),
    run("icon {F}/icon32.png -o default.ptr"),
    info("default.ptr", **image(0, type="CP"), **hotspots(0, (0, 31), (0, 0))),
    [[run(f"icon {{F}}/icon16.png {{F}}/icon32.png {options} -o form.ico"),
      info("form.ico", header="array", infoHeaderBytes=size),
      same_pixels("form.ico", "{F}/icon32.png.pam", 1),
      run(f"icon {{F}}/icon16.png {options} -o form.ico"),
      info("form.ico", header=key, infoHeaderBytes=size, imageCount=1),
      same_pixels("form.ico", "{F}/icon16.png.pam")] for key, options, size in FORMS],
    # Mono forms, a type for each picture: black and white by luma, the
    # file's two masks (1 bit). A hotspot given once is scaled from the first
    # picture to the others.
    run("icon {F}/icon16.png {F}/icon32.png --type ic --type pt --hotspot 8,4 -o mono.ico"),
    info("mono.ico", **image(0, type="IC", bits=1), **image(1, type="PT", bits=1),
         **hotspots(0, (8, 11), (8, 4)), **hotspots(1, (16, 23), (16, 8))),
    same_pixels("mono.ico", "{F}/icon16.png.mono.pam", 0),
    same_pixels("mono.ico", "{F}/icon32.png.mono.pam", 1),
    # --bits for each picture; 300 colours take 24 bits, or 8 by approximation.
    run("icon {F}/icon16.png {F}/icon16.png --bits 8 --bits 24 -o deep.ico"),
    info("deep.ico", **image(0, bits=8), **image(1, bits=24)),
    same_pixels("deep.ico", "{F}/icon16.png.pam", 0),
    same_pixels("deep.ico", "{F}/icon16.png.pam", 1),
    run("icon {F}/rgba300colours.png -o many.ico"),
    info("many.ico", **image(0, bits=24)),
    identical("many.ico", "{F}/rgba300colours.png"),
    run("icon {F}/rgba300colours.png --bits 8 --reduce -o reduced.ico"),
    info("reduced.ico", **image(0, bits=8)),
    run("compare reduced.ico {F}/rgba300colours.png", status=1),
    # The largest 24-bit icon; one pixel more is refused below.
    run("icon {F}/rgba147.png -o largest.ico"),
    info("largest.ico", **image(0, bits=24)),
    identical("largest.ico", "{F}/rgba147.png"),
    # Refused, with nothing written.
    [run(f"icon {arguments} -o refused.ico", status=1, gone="refused.ico",
         err=f"{arguments.split()[0]}: {text}") for arguments, text in ICON_REFUSED],
    [run(f"icon {arguments} -o refused.ico", usage=text, gone="refused.ico")
     for arguments, text in ICON_WRONG_USE],
    run("icon {F}/icon16.png", usage="icon needs -o OUT, the file to write"),
    copy("{F}/icon16.png", "same.png"),
    remember("same.png"),
    run("icon same.png -o same.png", usage="the output same.png is the input same.png"),
    unchanged("same.png"),
]

# What cannot keep the transparency is refused, with what can.
ALPHA_REFUSED = [
    ("trns_red.png", "t.ico", "", "has partly transparent pixels (alpha 1 to 254), which an"
     " icon's mask cannot keep; --reduce"),
    ("rgba.png", "out8.bmp", "--bits 8", "has transparent pixels, which --bits 8 cannot keep;"
     " without --bits a 32-bit BMP keeps them, --drop-alpha discards them"),
    ("rgba.png", "os2.bmp", "--header os2", "has transparent pixels, which an OS/2 BMP cannot"
     " keep; a Windows BMP (--header windows) keeps them"),
    ("rgba.png", "rle.bmp", "--rle", "--rle needs a 4- or 8-bit image (RLE4, RLE8); this one is"
     " written with 32 bits per pixel"),
]

convert_icons = [
    # A PNG with transparency becomes a 32-bit Windows BMP with an alpha
    # channel, the alpha whole; --drop-alpha still writes it opaque.
    [[run(f"convert {{F}}/{png} {png}.bmp"),
      info(f"{png}.bmp", header="windows", **image(0, bits=32, transparency="alpha-bitfields")),
      same_pixels(f"{png}.bmp", f"{{F}}/{png}")] for png in ["rgba.png", "pal_trns.png",
                                                            "trns_red.png"]],
    run("convert {F}/rgba.png dropped.bmp --drop-alpha"),
    info("dropped.bmp", **image(0, bits=24, transparency=None)),
    # .ico and .ptr names are OS/2 colour icons and pointers, never a plain
    # bitmap; --drop-alpha makes the icon opaque, its colours kept.
    [[run(f"convert {{F}}/rgba.png {name} {options}"), info(name, header="os2")]
     for name, options in [("out.ico", ""), ("out.ptr", ""), ("opaque.ico", "--drop-alpha")]],
    info("out.ico", **image(0, type="CI")),
    info("out.ptr", **image(0, type="CP"), **hotspots(0, (0, 1), (0, 0))),
    identical("out.ico", "{F}/rgba.png"),
    identical("out.ptr", "{F}/rgba.png"),
    run("compare opaque.ico {F}/rgba.png", status=1,
        out="different: 1 of 6 pixels differ, largest channel difference 255 (of 255)"),
    run("compare opaque.ico dropped.bmp"),
    run("convert {F}/rgba.png one.ico --header array"),
    info("one.ico", header="array", elements__0="CI"),
    # A BMP's image becomes an icon with its transparency.
    run("convert {F}/icons.ico pointer.ptr --image 3"),
    identical("pointer.ptr", "{F}/icons.ico", "--image 3"),
    run("convert {F}/windows8.bmp windows8.ico"),
    info("windows8.ico", **image(0, type="CI")),
    identical("windows8.ico", "{F}/windows8.bmp"),
    [run(f"convert {{F}}/{source} {out} {options}", status=1, err=f"{{F}}/{source}: {text}",
         gone=out) for source, out, options, text in ALPHA_REFUSED],
    run("convert {F}/trns_red.png t.ico --reduce"),
    run("compare t.ico {F}/trns_red.png", status=1,
        out="different: 1 of 3 pixels differ, largest channel difference 127 (of 255)"),
    [run(f"convert {{F}}/windows8.bmp w.ico {options}", usage=text, gone="w.ico")
     for options, text in [("--header windows", "is an OS/2 icon or pointer, whose headers are"
                            " OS/2's"), ("--rle", "--rle: icons and pointers take no compression")]],
]


@step("icons of the references", png=True)
def icons_of_references(row):
    """One icon file made of a corpus file's RGBA references, with the types
    and hotspots of its icons, reads back equal to them, masks included."""
    original = parsed_json(execute(["info", "--json", str(CORPUS / "os2" / row["file"])]).out)
    kept = [(k, element, reference_of("os2", row, k, "pam"))
            for k, element in enumerate(element_types(row)) if element != "BM"]
    arguments = [word for k, element, reference in kept for word in [
        reference, "--type", element.lower(), "--hotspot",
        "{x},{y}".format(**original["images"][k]["hotspot"])]]
    made = execute(["icon"] + arguments + ["-o", "made.ico"])
    if made.status != 0:
        made.fail(f"exit status {made.status}, expected 0")
    written = parsed_json(execute(["info", "--json", "made.ico"]).out)
    for i, (k, _, reference) in enumerate(kept):
        same_pixels("made.ico", reference, i).check()
        want, got = original["images"][k]["storedHotspot"], written["images"][i]["storedHotspot"]
        if want != got:
            fail(f"{row['file']} image {k}: stored hotspot {got}, the original's {want}")


icon_corpus = [icons_of_references(row) for row in manifest("os2") if row["alpha"] == "yes"] or [
    no_corpus_step()]


@step("Chromium shows", png=True)
def chromium_shows(name, page):
    """Chromium shows the 32-bit BMP with alpha that convert writes as the PNG
    held it: a transparent, an opaque and a half transparent pixel, scaled up
    over a magenta page."""
    browser = next(filter(None, map(shutil.which, ["chromium", "chromium-browser",
                                                   "google-chrome"])), None)
    if not browser:
        if "CI" in os.environ:
            fail("no Chromium (Debian: chromium); CI must install it")
        import pytest
        pytest.skip("no Chromium (Debian: chromium)")
    path(page).write_text(
        '<!DOCTYPE html><html><body style="margin: 0; background: #f0f">'
        f'<img src="{name}" width="300" height="100" '
        'style="display: block; image-rendering: pixelated"></body></html>\n')
    # Chromium refuses to start as root without --no-sandbox; nobody else needs it.
    sandbox = ["--no-sandbox"] if os.getuid() == 0 else []
    shot = path("shot.png")
    done = subprocess.run([browser, "--headless", *sandbox, "--disable-gpu", "--hide-scrollbars",
                           "--no-first-run", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync",
                           "--force-color-profile=srgb", "--window-size=300,100",
                           f"--screenshot={shot}", f"file://{path(page)}"],
                          cwd=steps.WORK, capture_output=True, timeout=120, check=False)
    if done.returncode != 0 or not shot.exists():
        fail(f"chromium took no screenshot (status {done.returncode})")
    # Transparent red shows the page; gray 90 opaque; green 200 at alpha 128
    # over magenta is 127, 100, 127.
    for x, want in [(50, (255, 0, 255)), (150, (90, 90, 90)), (250, (127, 100, 127))]:
        got = subprocess.run([PNG_CHECK, "pixel", str(shot), str(x), "50"], capture_output=True,
                             text=True, check=False).stdout.strip()
        values = [int(v) for v in got.split(",")] if got else []
        if len(values) < 3 or any(abs(g - w) > 3 for g, w in zip(values, want)):
            fail(f"{name} in Chromium: pixel {x},50 is {got}, expected {want}")


chromium = [run("convert {F}/trns_red.png three.bmp"), chromium_shows("three.bmp", "page.html")]

# The refusal names what the header holds that no variant read has.
REASONS = {
    "bmpsuite/b/badbitcount.bmp": ": 30000 bits per pixel",
    "bmpsuite/b/badheadersize.bmp": ": a 66-byte info header",
    "bmpsuite/b/badwidth.bmp": ": width -127",
    "bmpsuite/b/reallybig.bmp": ": width 3000000",
    "bmpsuite/b/rletopdown.bmp": ": RLE8 compression (1) on a top-down image",
    "bmpsuite/q/rgb24jpeg.bmp": ": JPEG compression (4)",
    "bmpsuite/q/rgb24png.bmp": ": PNG compression (5)",
    "bmpsuite/q/rgba64.bmp": ": 64 bits per pixel",
}


def corpus_file(set_name, row):
    """A corpus file as its manifest expects it: refused with the reason, read
    without a crash, or read with every image as stored equal to its
    reference picture, through a PNG (a BMP where the tool has no PNG side)."""
    file = str(CORPUS / set_name / row["file"])
    expect = row["expect_all"]
    if expect == "refuse":
        reason = REASONS.get(f"{set_name}/{row['file']}", "")
        return run(f"info --json {file}", status=1,
                   err=f"{file}: not a BMP variant this module reads{reason} (IFF_BADFORMAT)")
    if expect == "nocrash":
        return run(f"info --json {file}", status=(0, 1))
    count = int(row["elements"])
    members = {"imageCount": count}
    if row["inner"] != "-":
        members["elements"] = row["inner"].split(",")
    return [run(f"info --json {file}", json=members),
            run(f"convert {file} image.{{X}} --all-images --no-alpha"),
            [identical(f"image.{k}.{{X}}", reference_of(set_name, row, k, "ppm"))
             for k in range(count)],
            [identical(file, reference_of(set_name, row, 0, "ppm"), "--no-alpha")
             for _ in [0] if row["type"] != "BA"]]


corpus = [corpus_file(set_name, row) for set_name in ["bmpsuite", "os2"]
          for row in manifest(set_name)] or [no_corpus_step()]

test_pictures = tables({
    # The PNG side throughout.
    "thumbnail": only(thumbnail, png=True), "transparency": transparency,
    "gallery": only(gallery_suite, png=True), "icons": only(icons, png=True),
    "convert_icons": only(convert_icons, png=True), "icon_corpus": icon_corpus,
    "chromium": only(chromium, png=True), "corpus": corpus,
})
