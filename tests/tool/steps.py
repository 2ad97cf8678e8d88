"""The steps a tool case is made of: a run of the staged bmpline and what it
must print, exit with and leave behind, or a small check that needs logic.

A command or text is split as a shell would (shlex), then {F} becomes the
fixtures' folder, {X} the format a step writes where the format is not its
point (png where the tool has its PNG side, else bmp) and {S} the separator
the tool's walk of a folder joins names with.

Every step of a suite runs in the suite's folder, in table order, so a step
may read what an earlier one wrote.
"""

import hashlib
import json
import os
import re
import shlex
import shutil
import stat
import subprocess
import zlib
from pathlib import Path

import pytest

ENV = os.environ
TOOL = ENV["BMPLINE_TOOL"]
EMULATOR = [part for part in ENV.get("BMPLINE_EMULATOR", "").split(";") if part]
PNG = ENV.get("BMPLINE_TOOL_PNG") == "ON"
PNG_CHECK = ENV.get("BMPLINE_PNG_CHECK", "")
WINDOWS = ENV.get("BMPLINE_WINDOWS") == "1"
SANITIZED = ENV.get("BMPLINE_SANITIZED") == "ON"
F = ENV["BMPLINE_FIXTURES"]
WORK_ROOT = Path(ENV["BMPLINE_TOOL_WORK"])
# The corpus named when the tests run wins over the one named at configure time.
CORPUS = Path(ENV.get("BMPLINE_CORPUS_DIR") or ENV.get("BMPLINE_CONFIGURED_CORPUS") or os.devnull)
SOURCE = ENV.get("BMPLINE_SOURCE", "")
VERSION = ENV.get("BMPLINE_VERSION", "")
MANUAL = ENV.get("BMPLINE_MANUAL", "")
X = "png" if PNG else "bmp"
TO_BMP = "" if PNG else "--to bmp"

WORK = WORK_ROOT  # the suite's folder, set by conftest.py


def fill(text):
    return text.replace("{F}", F).replace("{X}", X).replace("{S}", "\\" if WINDOWS else "/")


def words(command):
    return [fill(word) for word in shlex.split(command)]


def shown(arguments):
    return "bmpline " + " ".join(arguments).replace(F + "/", "")


class Step:
    """One line of a table: calling it does the step, or skips it where this
    build cannot take it; a failure fails the case."""

    def __init__(self, name, check, png=None, posix=False, needs=None):
        self.name, self.check = name.replace(F + "/", ""), check
        self.png, self.posix, self.needs = png, posix, needs

    def __call__(self):
        if self.png is not None and self.png != PNG:
            pytest.skip("this bmpline is built without libpng" if self.png else "PNG builds do it")
        if self.posix and WINDOWS:
            pytest.skip("needs POSIX files, signals and sh")
        if self.needs and not Path(self.needs).exists():
            pytest.skip(f"needs {self.needs}")
        self.check()


# --- running the tool --------------------------------------------------------

class Result:
    def __init__(self, what, status, out, err):
        self.what, self.status, self.out, self.err = what, status, out, err

    def fail(self, text):
        pytest.fail(f"{self.what}: {text}\n stdout: {self.out}\n stderr: {self.err}", pytrace=False)


def decoded(data):
    # Windows ends lines with CR LF.
    return data.decode("utf-8", "surrogateescape").replace("\r\n", "\n")


def execute(arguments, before=None, after=None, feed=None, stdin=None, stdout=None, pipe=None):
    """Runs the tool (under the emulator in a cross build) in the suite's folder.

    `before`: shell commands first (limits, traps); `after`: shell commands
    once it has ended (the status stays the tool's); `feed`: a shell command
    whose output is standard input; `stdin` / `stdout`: files for them;
    `pipe`: a second run of the tool reading the first one's output."""
    command = EMULATOR + [TOOL] + arguments
    if before or after or feed:
        script = f"{fill(before or ':')}\n" + (f"{fill(feed)} | " if feed else "") + (
            f'"$0" "$@"; status=$?; {after}; exit $status' if after else 'exec "$0" "$@"')
        command = ["sh", "-c", script] + command
    with open(fill(stdin) if stdin else os.devnull, "rb") as inputs, \
            open(WORK / fill(stdout) if stdout else os.devnull, "wb") as outputs:
        # Wine now and then fails to start a program, silently and with status 1.
        # The tool never fails without a message, so such a run is tried again.
        for _ in range(3):
            if pipe:
                first = subprocess.Popen(command, cwd=WORK, stdin=inputs, stdout=subprocess.PIPE)
                done = subprocess.run(EMULATOR + [TOOL] + words(pipe), cwd=WORK,
                                      stdin=first.stdout, capture_output=True, check=False)
                first.stdout.close()
                status = first.wait() or done.returncode
            else:
                done = subprocess.run(command, cwd=WORK, stdin=inputs,
                                      stdout=outputs if stdout else subprocess.PIPE,
                                      stderr=subprocess.PIPE, check=False)
                status = done.returncode
            out, err = decoded(done.stdout or b""), decoded(done.stderr)
            if not (WINDOWS and EMULATOR and status == 1 and not out and not err):
                break
    what = shown(arguments) + "".join(f" {key}: {value}" for key, value in
                                      [("set up with", before), ("fed by", feed),
                                       ("from", stdin), ("into", stdout), ("piped to", pipe),
                                       ("then", after)] if value)
    return Result(what, status, out, err)


def one_line(result, text):
    if result.err.count("\n") != 1 or text not in result.err:
        result.fail(f"stderr should be one line holding '{text}'")


def expect_error(result, named):
    """`named` is "FILE: TEXT": one line on stderr that names FILE and holds TEXT."""
    file, _, text = fill(named).partition(": ")
    one_line(result, text)
    if not result.err.startswith(f"bmpline: {file}: "):
        result.fail(f"stderr should be one line 'bmpline: {file}: ...{text}...'")


def at(value, path):
    """The member at a dotted path; `#` at the end gives its length."""
    for key in path.split("."):
        if key == "#":
            return len(value)
        value = value[int(key)] if isinstance(value, list) else value[key]
    return value


def parsed_json(text):
    # One object a line (--json), or one document (--json-array).
    try:
        return json.loads(text)
    except json.JSONDecodeError:
        return [json.loads(line) for line in text.splitlines()]


def expect_json(result, members):
    document = parsed_json(result.out)
    for path, want in members.items():
        try:
            got = at(document, fill(path))
        except (KeyError, IndexError, TypeError, ValueError):
            result.fail(f"no member {path}")
        if isinstance(want, str):
            want = fill(want)
        if got != want or type(got) is not type(want):
            result.fail(f"{path} is {got!r}, expected {want!r}")


def left_behind(name):
    path = WORK / fill(name)
    return sorted(str(p) for p in path.parent.glob(f".{path.name}*")) + (
        [str(path)] if path.exists() or path.is_symlink() else [])


def png_header(name, offset, size):
    with open(WORK / fill(name), "rb") as file:
        file.seek(offset)
        return file.read(size)


def status_fits(got, want):
    if want is None:
        return True
    if want == "not 0":
        return got != 0
    return got in want if isinstance(want, tuple) else got == want


def run(command, status=0, out=(), err=None, usage=None, gone=(), json=None, png_type=None,
        png_size=None, starts=None, quiet=False, lines=None, err_matches=None, png=None,
        posix=False, needs=None, **how):
    """The tool run with `command`, and what it must do: exit with `status`
    (a tuple: one of them; "not 0": any other; None: any);
    print each of `out` on stdout; print the one line `err` ("FILE: TEXT") or,
    wrong use, the one line `usage` (status 2); leave no file of `gone`
    (nor its temporary); print JSON whose members at the paths of `json` hold
    those values; write the PNG `png_type` (name, IHDR depth and colour type
    as hex) or `png_size` (name, width, height); print stdout that starts
    with `starts`; with `quiet`, print nothing on stderr; print the `lines` on
    stderr, each holding its text, and no other line; print stderr in which
    the regular expression `err_matches` is found. `png`: True where the step
    needs the PNG side, False where only a build without it takes the step;
    `posix`: the step needs POSIX files, signals and sh; `needs`: a path."""
    arguments = words(command)
    if usage is not None:
        status = 2
    outs = [out] if isinstance(out, str) else list(out)

    def check():
        global LAST
        result = LAST = execute(arguments, **how)
        if not status_fits(result.status, status):
            result.fail(f"exit status {result.status}, expected {status}")
        if err_matches is not None and not re.search(err_matches, result.err):
            result.fail(f"stderr does not match {err_matches}")
        for text in outs:
            if fill(text) not in result.out:
                result.fail(f"stdout lacks '{fill(text)}'")
        if starts is not None and not result.out.startswith(fill(starts)):
            result.fail(f"stdout does not start with '{fill(starts)}'")
        if quiet and result.err:
            result.fail("wrote to stderr")
        if lines is not None:
            got = result.err.split("\n")[:-1]
            if len(got) != len(lines) or any(fill(t) not in g for t, g in zip(lines, got)):
                result.fail(f"stderr should be these lines and no other: {lines}")
        if err is not None:
            expect_error(result, err)
        if usage is not None:
            one_line(result, fill(usage))
        for name in [gone] if isinstance(gone, str) else gone:
            if left_behind(name):
                result.fail(f"left behind: {left_behind(name)}")
        if json is not None:
            expect_json(result, json)
        if png_type is not None:
            name, want = png_type
            if png_header(name, 24, 2).hex() != want:
                result.fail(f"{name}: PNG depth and colour type "
                            f"{png_header(name, 24, 2).hex()}, expected {want}")
        if png_size is not None:
            name, width, height = png_size
            got = png_header(name, 16, 8)
            size = int.from_bytes(got[:4], "big"), int.from_bytes(got[4:], "big")
            if size != (width, height):
                result.fail(f"{name}: PNG is {size[0]} x {size[1]}, expected {width} x {height}")
        return result

    return Step(shown(arguments), check, png, posix, needs)


def identical(a, b, options="", png=None):
    """compare finds the pixels of A and B the same."""
    return run(f"compare {a} {b} {options}", out="identical:", png=png)


def info(file, /, png=None, **members):
    """info --json of one file; its members hold these values (the path's dots
    written as __, its length as __len)."""
    return run(f"info --json {file}",
               json={k.replace("__len", ".#").replace("__", "."): v for k, v in members.items()},
               png=png)


def image(k=0, **members):
    """Members of image k for info(): image(0, bits=8) is images.0.bits == 8."""
    return {f"images__{k}__{key}": value for key, value in members.items()}


# --- checks with logic ---------------------------------------------------------

LAST = None  # the last run's Result, for the checks on it below

def step(name, png=None, posix=False):
    """A check written as a function; `png` as for run(), which a use may override."""
    def make(function):
        def made(*arguments, png=png, posix=posix):
            return Step(f"{name} {' '.join(map(str, arguments))}", lambda: function(*arguments),
                        png, posix)
        return made
    return make


def fail(text):
    pytest.fail(text, pytrace=False)


def path(name):
    return WORK / fill(name)


@step("copy")
def copy(source, target):
    path(target).parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(fill(source), path(target))


@step("mkdir")
def mkdir(*names):
    for name in names:
        path(name).mkdir(parents=True, exist_ok=True)


@step("remove")
def remove(*patterns):
    for pattern in patterns:
        for found in WORK.glob(fill(pattern)):
            found.unlink()


@step("write")
def write(name, text):
    path(name).write_text(text)


@step("symlink", posix=True)
def symlink(target, name):
    os.symlink(target, path(name))


@step("hardlink", posix=True)
def hardlink(target, name):
    os.link(path(target), path(name))


def digest(name):
    return hashlib.sha256(path(name).read_bytes()).hexdigest()


REMEMBERED = {}


@step("remember")
def remember(*names):
    for name in names:
        REMEMBERED[name] = digest(name)


@step("unchanged")
def unchanged(*names):
    for name in names:
        if digest(name) != REMEMBERED[name]:
            fail(f"{name} was changed")


@step("same bytes")
def same_bytes(a, b):
    if digest(a) != digest(b):
        fail(f"{a} and {b} hold other bytes")


@step("no temporaries")
def no_temporaries(folder="."):
    hidden = sorted(str(p) for p in path(folder).glob(".*"))
    if hidden:
        fail(f"temporary files left: {hidden}")


@step("empty folder")
def empty_folder(folder):
    left = sorted(str(p) for p in path(folder).iterdir())
    if left:
        fail(f"left in {folder}: {left}")


@step("absent")
def absent(*patterns):
    left = sorted(str(p) for pattern in patterns for p in WORK.glob(fill(pattern)))
    if left:
        fail(f"left: {left}")


@step("stderr lacks")
def err_lacks(text):
    """The last run's stderr does not hold `text`."""
    if fill(text) in LAST.err:
        LAST.fail(f"stderr holds '{fill(text)}'")


@step("files")
def files_under(folder, names):
    """The files below `folder` are these and no others."""
    got = sorted(p.relative_to(path(folder)).as_posix() for p in path(folder).rglob("*")
                 if not p.is_dir())
    if got != sorted(fill(name) for name in names):
        fail(f"{folder} holds {got}, expected {names}")


@step("exists")
def exists(*names):
    for name in names:
        if not path(name).exists():
            fail(f"{name} is not there")


@step("private", posix=True)
def make_private(name):
    path(name).write_text("old")
    path(name).chmod(0o600)


@step("mode", posix=True)
def mode(name, want):
    got = stat.S_IMODE(path(name).stat().st_mode)
    if got != want:
        fail(f"a replaced file of mode {want:o} came back {got:o}")


@step("kind", posix=True)
def kind(name, test):
    """`name` is still what `test` (is_symlink, is_fifo, is_char_device) says."""
    if not getattr(path(name), test)():
        fail(f"{name} is no longer {test[3:]}")


def text_of(name):
    return path(name).read_text(encoding="utf-8", errors="surrogateescape")


@step("page holds")
def page_holds(name, *texts):
    page = text_of(name)
    for text in texts:
        if fill(text) not in page:
            fail(f"{name} lacks '{fill(text)}'")


@step("page lacks")
def page_lacks(name, *texts):
    page = text_of(name)
    for text in texts:
        if fill(text) in page:
            fail(f"{name} holds '{fill(text)}'")


@step("in order")
def in_order(name, *texts):
    """The page holds the texts in this order."""
    page = text_of(name)
    places = [page.find(fill(text)) for text in texts]
    if -1 in places or places != sorted(places):
        fail(f"{name}: {texts} are not there in this order (at {places})")


@step("png_check", png=True)
def png_check(*arguments):
    """bmpline_png_check: libpng and a reader by hand, none of the tool's code."""
    done = subprocess.run(EMULATOR + [PNG_CHECK] + [fill(a) for a in arguments], cwd=WORK,
                          capture_output=True, check=False)
    if done.returncode != 0:
        fail(f"png_check {' '.join(arguments)}: {decoded(done.stdout)}{decoded(done.stderr)}")
    return decoded(done.stdout)


def png_row_filters(name):
    """The filter type of every row of a PNG, from its IHDR and IDAT chunks."""
    data = path(name).read_bytes()
    at, stream = 8, b""
    while at < len(data):
        length, kind = int.from_bytes(data[at:at + 4], "big"), data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
            depth, channels = body[8], {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[body[9]]
        elif kind == b"IDAT":
            stream += body
        at += 12 + length
    rows = zlib.decompress(stream)
    stride = (width * channels * depth + 7) // 8 + 1
    return [rows[y * stride] for y in range(height)]


@step("unfiltered", png=True)
def unfiltered(name):
    filters = png_row_filters(name)
    if set(filters) != {0}:
        fail(f"{name}: rows filtered {filters}, not all unfiltered")


def same_pixels(a, b, k=None):
    """A and B (PNG, PAM or PPM; a BMP as A read by the module, its image k)
    hold the same red, green, blue and alpha in every pixel."""
    return png_check("same", a, b, *([] if k is None else [str(k)]))


def gallery(page, *files):
    """Every image of FILES is on PAGE once, an embedded PNG of the module's
    pixels, and no other image is; the page needs no other file."""
    return [png_check("gallery", page, *files), self_contained(page)]


@step("self-contained", png=True)
def self_contained(page):
    html = text_of(page)
    for link in re.findall(r'(?:src|href|srcset|action|poster|data)="[^"]*', html):
        if not re.match(r'^[a-z]+="data:image/png;base64,', link):
            fail(f"{page} refers to another file: {link}")
    loads = re.search(r"url\(|@import|<link|<script|<iframe|<object|<embed", html)
    if loads:
        fail(f"{page} loads something: {loads.group(0)}")


# --- the corpus ------------------------------------------------------------------

def manifest(set_name):
    """The rows of a corpus set's MANIFEST.tsv as dicts; none without the corpus."""
    table = CORPUS / set_name / "MANIFEST.tsv"
    if not table.is_file():
        return []
    lines = table.read_text().strip().split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[1:]]


def reference_of(set_name, row, k, extension):
    """The reference picture (ppm or pam) of image k of a corpus file."""
    numbered = f".{k}" if row["type"] == "BA" else ""  # arrays' references are numbered
    return str(CORPUS / set_name / "ref" / f"{row['file']}{numbered}.{extension}")


def element_types(row):
    """Each image's type: the array's elements, or the file's own type."""
    count = int(row["elements"])
    return row["inner"].split(",") if row["type"] == "BA" else [row["type"]] * count


def no_corpus_step():
    return Step("the corpus", lambda: pytest.skip(f"no corpus at {CORPUS}"))


# --- tables --------------------------------------------------------------------

def flattened(rows):
    for row in rows:
        if isinstance(row, (list, tuple)):
            yield from flattened(row)
        else:
            yield row


def only(rows, png=None, posix=False):
    """Rows of a suite that needs the PNG side (png=True) or POSIX (posix=True)
    throughout."""
    rows = list(flattened(rows))
    for row in rows:
        row.png = row.png if png is None else png
        row.posix = row.posix or posix
    return rows


def tables(suites):
    """The test of a module's suites: one case per step, in table order; the
    ctest case tool_NAME runs suite NAME (pytest --suite NAME)."""
    cases = [pytest.param(name, row, id=f"{name}: {row.name}", marks=pytest.mark.suite(name))
             for name, rows in suites.items() for row in flattened(rows)]

    @pytest.mark.parametrize("suite,row", cases)
    def test(suite, row, suite_folder):
        row()

    return test
