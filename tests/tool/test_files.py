"""What the tool leaves on disk and what it allocates: failed and refused
writes, outputs that are devices, links or inputs, limits on memory, files
and signals."""

from steps import (SANITIZED, WINDOWS, copy, absent, empty_folder, execute, fill, hardlink,
                   identical, kind, make_private, mkdir, mode, no_temporaries, only, page_holds,
                   page_lacks, parsed_json, remember, remove, run, step, symlink, tables,
                   unchanged, write)

# A 512-byte file-size limit with SIGXFSZ ignored, so a write past it fails
# with EFBIG part-way through the output.
LIMITED = "trap '' XFSZ; ulimit -f 1"


def bounded(command, **expected):
    """The run under a 400 MB address-space limit (not in sanitizer builds,
    whose shadow memory needs more, nor under Wine, which reserves more at
    start), so a run that allocates what a header claims instead of what the
    data hold fails with "out of memory"."""
    before = None if SANITIZED or WINDOWS else "ulimit -v 400000"
    return run(command, before=before, **expected)


write_failure = [
    # 1078 bytes of headers and palette, then 200 bytes of pixels. Whether
    # the module reports the failed write at a line or when it flushes at
    # close, nothing may stay behind.
    run("convert {F}/pal200.{X} big.bmp", before=LIMITED, status=1, err="big.bmp: ",
        err_matches=r"\((IFF_WRITEFAILED|IFF_CLOSEFAILED)\)", gone="big.bmp"),
    run("convert {F}/pal200.png pal200.bmp", png=True),
    # a PNG of about 1 KB: a 600-byte palette
    run("convert pal200.bmp big.png", before=LIMITED, status=1, err="big.png: cannot write",
        gone="big.png", png=True),
    run("convert {F}/windows8.bmp no-such-directory/out.{X}", status=1,
        err="no-such-directory/out.{X}: cannot create: No such file or directory"),
    # A failed conversion, refused or cut short, leaves an existing output as it was.
    copy("{F}/windows8.bmp", "windows8.bmp"),
    remember("windows8.bmp"),
    run("convert {F}/rgb16.png windows8.bmp", status=1, png=True),
    run("convert {F}/truncated_pixels.bmp windows8.bmp", status=1),
    unchanged("windows8.bmp"),
    no_temporaries(),
]

outputs = [
    # An existing file keeps its mode.
    make_private("private.{X}"),
    run("convert {F}/windows8.bmp private.{X}"),
    identical("{F}/windows8.bmp", "private.{X}"),
    mode("private.{X}", 0o600),
    # A symlink is followed: its target is replaced, the link stays.
    write("target.bmp", "old"),
    symlink("target.bmp", "link.bmp"),
    run("convert {F}/pal200.{X} link.bmp"),
    kind("link.bmp", "is_symlink"),
    identical("{F}/pal200.{X}", "target.bmp"),
    # A device is written in place, never replaced.
    run("convert {F}/pal200.{X} /dev/null --to bmp"),
    kind("/dev/null", "is_char_device"),
    # So is a fifo: a reader on the other end gets the whole file.
    run("convert {F}/windows8.bmp pipe --to bmp", before="mkfifo pipe; cat pipe > from-pipe.bmp &",
        after="wait"),
    kind("pipe", "is_fifo"),
    identical("{F}/windows8.bmp", "from-pipe.bmp"),
    # A directory is refused before anything is written.
    mkdir("taken.{X}"),
    run("convert {F}/windows8.bmp taken.{X}", status=1, err="taken.{X}: is a directory, not a file"),
    # --all-images writes every image or none: image 1's name is taken.
    mkdir("icons.1.{X}"),
    run("convert {F}/array.bmp icons.{X} --all-images", status=1,
        err="icons.1.{X}: is a directory", gone=["icons.0.{X}", "icons.2.{X}"]),
    no_temporaries(),
]

# An output that is an input of the same run is refused before anything is
# written, as wrong use, naming both; the inputs stay as they were.
DESTROYS = ": writing it would destroy what is read"

inputs_as_outputs = [
    copy("{F}/windows8.bmp", "a.bmp"),
    copy("{F}/pal200.png", "a.png", png=True),
    remember("a.bmp"),
    remember("a.png", png=True),
    # Each would be written over the other, in an order --jobs decides.
    [run(f"convert a.bmp a.png --out-dir . --jobs {jobs}", png=True,
         usage=f"the output ./a.png is the input a.png{DESTROYS}") for jobs in (1, 2)],
    run("thumbnail a.bmp a.bmp", png=True, usage=f"the output a.bmp is the input a.bmp{DESTROYS}"),
    run("gallery . -o a.bmp", png=True, usage=f"the output a.bmp is the input ./a.bmp{DESTROYS}"),
    run("convert a.bmp --out-dir . --to bmp --header os2",
        usage=f"the output ./a.bmp is the input a.bmp{DESTROYS}"),
    mkdir("sub"),
    run("convert a.bmp sub/../a.bmp --rle",
        usage=f"the output sub/../a.bmp is the input a.bmp{DESTROYS}"),
    # An input named as an image of --all-images would be.
    copy("{F}/two_images.bmp", "parts.1.bmp"),
    run("convert parts.1.bmp parts.bmp --all-images",
        usage=f"the output parts.1.bmp is the input parts.1.bmp{DESTROYS}"),
    # By name where neither exists yet: the first would write the second
    # before it is read.
    run("convert b.png b.bmp --out-dir .", png=True,
        usage=f"the output ./b.bmp is the input b.bmp{DESTROYS}"),
    # By identity: another name of the same file.
    hardlink("a.bmp", "hard.bmp"),
    symlink("a.bmp", "soft.bmp"),
    run("convert a.bmp hard.bmp --header os2", posix=True,
        usage=f"the output hard.bmp is the input a.bmp{DESTROYS}"),
    run("convert soft.bmp a.bmp --header os2", posix=True,
        usage=f"the output a.bmp is the input soft.bmp{DESTROYS}"),
    unchanged("a.bmp"),
    unchanged("a.png", png=True),
    absent(".*", "b.*"),
    # Another output beside them is written as before.
    run("convert a.bmp c.bmp --header os2"),
    identical("a.bmp", "c.bmp"),
]

# Headers that claim a gigapixel or more are refused before anything is
# allocated, with the limit named; every command says so.
LIMIT = ("32767 x 32767 is 1073676289 pixels, more than the limit of 178956970"
         " (--max-pixels raises it)")

hostile = [
    [[bounded(f"convert {{F}}/{file} out.bmp --to bmp", status=1, err=f"{{F}}/{file}: {LIMIT}",
              gone="out.bmp", png=True if file.endswith(".png") else None),
      bounded(f"compare {{F}}/{file} {{F}}/{file}", status=2, err=f"{{F}}/{file}: {LIMIT}",
              png=True if file.endswith(".png") else None)]
     for file in ["gigapixel_rle8.bmp", "huge16.png"]],
    bounded("info {F}/gigapixel_rle8.bmp", status=1, err=f"{{F}}/gigapixel_rle8.bmp: {LIMIT}",
            out="image 0: BM, 32767 x 32767, bottom-up, 8 bits, gray, RLE8"),
    # Three of them in a 3 KB bitmap array.
    bounded("info {F}/gigapixel_array.bmp", status=1,
            err=f"{{F}}/gigapixel_array.bmp: image 0: {LIMIT}"),
    bounded("convert {F}/gigapixel_array.bmp parts.{X} --all-images", status=1,
            err=f"{{F}}/gigapixel_array.bmp: {LIMIT}", gone="parts.0.{X}"),
    # A limit below the picture refuses it; one at the picture lets it through.
    run("convert {F}/windows8.bmp small.{X} --max-pixels 14", status=1,
        err="{F}/windows8.bmp: 5 x 3 is 15 pixels, more than the limit of 14"),
    run("convert {F}/windows8.bmp small.{X} --max-pixels 15"),
    run("info --max-pixels 14 {F}/windows8.bmp", status=1),
    run("convert {F}/windows8.bmp small.{X} --max-pixels many",
        usage="--max-pixels takes a number"),
    # Let past the limit, the 68-byte PNG fails at its first missing row,
    # within the memory limit (convert refuses its width from the header).
    bounded("compare {F}/huge16.png {F}/huge16.png --max-pixels 2000000000", status=2,
            err="{F}/huge16.png: PNG ends early", png=True),
    # Empty and cut PNGs say what they are, not libpng's "Read Error".
    run("convert {F}/empty.png out.bmp", status=1,
        err="{F}/empty.png: not a PNG (no PNG signature)", png=True),
    run("convert {F}/cut.png out.bmp", status=1, err="{F}/cut.png: PNG ends early",
        gone="out.bmp", png=True),
]

# The pixel limit holds for the sum over a file's images.
SUM = ("its images together hold at least 357881174 pixels, more than the limit of 178956970"
       " for one file (--max-pixels raises it)")
OVER = "its images together hold at least 12 pixels, more than the limit of 11 for one file"

file_bounds = [
    # 64 elements that all point at one 2-byte RLE8 bitmap of 32767 x 5461,
    # each within the limit, are refused at the second.
    bounded("info {F}/shared_rle_array.bmp", status=1,
            out="image 0: BM, 32767 x 5461, bottom-up, 8 bits, gray, RLE8",
            err=f"{{F}}/shared_rle_array.bmp: image 1: {SUM}"),
    # Two images of 3 x 2: 12 pixels together are let through at a limit of
    # 12 and refused at 11 by every command that reads them all.
    run("info --max-pixels 12 {F}/two_images.bmp"),
    run("info --max-pixels 11 {F}/two_images.bmp", status=1,
        err=f"{{F}}/two_images.bmp: image 1: {OVER}"),
    run("convert {F}/two_images.bmp parts.{X} --all-images --max-pixels 12"),
    remove("parts.0.{X}", "parts.1.{X}"),
    run("convert {F}/two_images.bmp parts.{X} --all-images --max-pixels 11", status=1,
        err=f"{{F}}/two_images.bmp: {OVER}", gone="parts.0.{X}"),
    run("convert {F}/two_images.bmp parts.bmp --all-images --max-pixels 11", status=1,
        err=f"{{F}}/two_images.bmp: {OVER}", gone="parts.0.bmp"),
    # One image of the file is within the limit.
    run("convert {F}/two_images.bmp second.{X} --image 1 --max-pixels 6"),
    # The gallery's images are PNGs.
    run("gallery {F}/two_images.bmp -o page.html --max-pixels 12", png=True),
    run("gallery {F}/two_images.bmp -o page.html --max-pixels 11", status=1, png=True,
        err=f"{{F}}/two_images.bmp: image 1: {OVER}"),
    # The page shows the first image and the refusal of the second.
    page_holds("page.html", 'data-index="0"', f"image 1: {OVER}", png=True),
    page_lacks("page.html", 'data-index="1"', png=True),
]

@step("read as the file")
def read_as_the_file(file):
    """info reads the fixture followed by endless zeros as the fixture."""
    want = execute(["info", "--json", fill(f"{{F}}/{file}")])
    got = execute(["info", "--json", "-"], feed=f"cat {{F}}/{file} /dev/zero", before=SPOOL)
    if want.status != 0:
        want.fail(f"exit status {want.status}, expected 0")
    if got.status != 0 or parsed_json(got.out)["images"] != parsed_json(want.out)["images"]:
        got.fail(f"the images should be {parsed_json(want.out)['images']}")


TOO_WIDE = "is 21845 pixels wide; a 24-bit BMP holds lines of at most 21844 pixels"
# Standard input spooled as far as its header reaches, the spool limited to 1 MB.
SPOOL = "export TMPDIR=spool; trap '' XFSZ; ulimit -f 2048"
# {file, its images in JSON}, from the fixtures' construction.
ENDLESS = ["windows1.bmp", "windows8.bmp", "rle8.bmp", "rle4.bmp", "rle24.bmp", "huffman.bmp",
           "os2core4.bmp", "os2v2rgb.bmp", "os2v2_sizefield.bmp", "rgb16.bmp", "alpha32.bmp",
           "topdown_gray8.bmp", "wide24.bmp"]

header_first = [
    # One pixel too wide for a 24-bit line: refused from the header, before
    # the 1.4 GB the header claims are read (the file holds one row).
    bounded("convert {F}/wide_rgba16.png out.bmp", status=1, err=f"{{F}}/wide_rgba16.png: {TOO_WIDE}",
            gone="out.bmp", png=True),
    # So is a 1-bit BMP as wide made 24-bit, which holds 2 of its 8000 lines.
    [run(f"convert {{F}}/mono21845_cut.bmp out.{to} --bits 24", status=1,
         err=f"{{F}}/mono21845_cut.bmp: {TOO_WIDE}") for to in ["bmp", "{X}"]],
    # A stream that goes on past its BMP is spooled as far as its header
    # reaches, and read as the file: endless zeros after each fixture. The
    # size field is not taken: OS/2 writes the header size there.
    mkdir("spool"),
    [read_as_the_file(file) for file in ENDLESS],
    run("convert - piped.{X} --from bmp", feed="cat {F}/windows8.bmp /dev/zero", before=SPOOL),
    identical("{F}/windows8.bmp", "piped.{X}"),
    # Past the pixel limit, nothing after the headers is spooled.
    run("info -", feed="cat {F}/gigapixel_rle8.bmp /dev/zero", before=SPOOL, status=1,
        out="image 0: BM, 32767 x 32767, bottom-up, 8 bits, gray, RLE8",
        err="standard input: is 1073676289 pixels, more than the limit of 178956970"),
    empty_folder("spool"),
]

ending_signals = [
    mkdir("spool"),
    # SIGXFSZ, from a write past `ulimit -f` (512 bytes), ends the run and
    # removes the output's temporary beside it, or the spool of standard input.
    run("convert {F}/pal200.bmp big.bmp", before="ulimit -f 1", status="not 0", gone="big.bmp"),
    run("convert - big.bmp --from bmp", feed="cat {F}/pal200.bmp", status="not 0",
        before="export TMPDIR=spool; ulimit -f 1", gone="big.bmp"),
    empty_folder("spool"),
    # SIGQUIT while standard input is spooled: the tool waits on a fifo that
    # has had 100 bytes, until the spool is there. It runs in the foreground,
    # since sh starts background commands with SIGQUIT ignored.
    run("info -", status="not 0", stdin=None, before="""
export TMPDIR=spool
mkfifo feed
(
    exec 3>feed
    head -c 100 {F}/windows8.bmp >&3
    i=0
    while [ -z "$(ls -A spool)" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
    sleep 0.2
    kill -QUIT $$
) &
exec <feed"""),
    empty_folder("spool"),
]

test_files = tables({
    # A file-size limit (ulimit -f), modes, links, devices, fifos, signals and
    # sh are POSIX's.
    "write_failure": only(write_failure, posix=True), "outputs": only(outputs, posix=True),
    "inputs_as_outputs": inputs_as_outputs, "hostile": hostile, "file_bounds": file_bounds,
    "header_first": only(header_first, posix=True),
    "ending_signals": only(ending_signals, posix=True),
})
