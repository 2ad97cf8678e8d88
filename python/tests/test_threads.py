"""The module's four handles shared by threads: a reader or writer waits for one
while other threads hold them all, up to a timeout; closed and collected readers
give theirs back."""

import concurrent.futures
import contextlib
import csv
import gc
import io
import threading
import time

import pytest
from conftest import SAMPLE, ReadOnly, bmp_bytes, chain_array, palette, picture, shortened
from PIL import Image

import bmpline
import bmpline.pillow


@contextlib.contextmanager
def held_elsewhere(give_back=None):
    """Another thread holds all four handles while the block runs; with
    `give_back` ("closed" or "collected") it lets go of one a little after the
    block starts, so that an open in the block has to wait for it."""
    held, done = threading.Event(), threading.Event()
    failures = []

    def hold():
        try:
            readers = [bmpline.open(SAMPLE) for _ in range(4)]
        except BaseException as error:
            failures.append(error)
            held.set()
            return
        held.set()
        if give_back and not done.wait(0.2):
            reader = readers.pop()
            if give_back == "closed":
                reader.close()
            del reader  # "collected": the last reference goes
        done.wait()
        for reader in readers:
            reader.close()

    thread = threading.Thread(target=hold)
    thread.start()
    held.wait()
    try:
        assert not failures, failures
        yield
    finally:
        done.set()
        thread.join()


def test_four_handles_then_no_more():
    readers = [bmpline.open(SAMPLE) for _ in range(4)]
    # No other thread could give one back: no waiting.
    with pytest.raises(bmpline.NoHandle, match="this thread holds them all"):
        bmpline.open(SAMPLE, handle_timeout=None)
    readers.pop().close()
    readers.append(bmpline.open(SAMPLE))
    for reader in readers:
        reader.close()


@pytest.mark.parametrize("give_back", ["closed", "collected"])
def test_an_open_waits_for_the_handle_another_thread_gives_back(give_back):
    with bmpline.open(SAMPLE) as bitmap:
        want = bitmap.read()
    with held_elsewhere(give_back):
        with bmpline.open(SAMPLE, handle_timeout=30) as bitmap:
            assert bitmap.read() == want


# A 16-byte OS/2 2.x header: Pillow refuses it, the plugin takes it.
OS2V2 = shortened(bmp_bytes(6, 2, "L", picture(6, 2, "L"), header="os2v2"), 16)


def _write(timeout):
    bmpline.write(io.BytesIO(), 4, 4, "L", bytes(16), handle_timeout=timeout)


@pytest.mark.parametrize("call", [
    lambda timeout: bmpline.open(SAMPLE, handle_timeout=timeout),
    lambda timeout: bmpline.open(io.BytesIO(SAMPLE.read_bytes()), handle_timeout=timeout),
    _write,
    lambda timeout: Image.open(io.BytesIO(OS2V2)),  # the module-wide setting
], ids=["path", "file object", "write", "plugin"])
def test_the_wait_ends_with_no_handle(monkeypatch, call):
    monkeypatch.setattr(bmpline, "handle_timeout", 0.05)
    with held_elsewhere():
        with pytest.raises(bmpline.NoHandle, match=r"within 0\.05 s"):
            call(0.05)
    call(0.05)  # the handles are back


def test_a_reader_collected_during_a_call_is_closed_after_it():
    class Collecting(io.BytesIO):
        def readinto(self, target):
            if self.tell() == 0:
                gc.collect()
            return super().readinto(target)

    gc.disable()
    try:
        kept = [bmpline.open(SAMPLE) for _ in range(2)]
        cyclic = bmpline.open(SAMPLE)
        cyclic.itself = cyclic
        del cyclic  # the fourth handle is free once the cycle is collected
        kept.append(bmpline.open(Collecting(SAMPLE.read_bytes())))
        kept.append(bmpline.open(SAMPLE))
    finally:
        gc.enable()
    for reader in kept:
        reader.close()


def test_a_reader_in_a_reference_cycle_is_collected_for_an_open_that_needs_its_handle():
    gc.disable()
    try:
        kept = [bmpline.open(SAMPLE) for _ in range(3)]
        cyclic = bmpline.open(SAMPLE)
        cyclic.itself = cyclic
        del cyclic
        kept.append(bmpline.open(SAMPLE, handle_timeout=0))
    finally:
        gc.enable()
    for reader in kept:
        reader.close()


def test_threads_share_the_module():
    # Calls on Python callbacks keep the interpreter's lock; calls on the
    # module's own streams let other threads run.
    data = bmp_bytes(40, 30, "RGB", picture(40, 30, "RGB"))
    with bmpline.open(io.BytesIO(data)) as bitmap, bmpline.open(SAMPLE) as sample:
        want = [bitmap.read(), bitmap.read(), sample.read()]
    got = []

    def read_often():
        for _ in range(20):
            for source in (io.BytesIO(data), ReadOnly(data), SAMPLE):
                with bmpline.open(source) as bitmap:
                    got.append(bitmap.read())

    threads = [threading.Thread(target=read_often) for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(got) == sorted(want * 60)


def test_sixteen_threads_read_and_write_through_four_handles(tmp_path):
    sizes = [(12, 9), (16, 16), (31, 5)]
    elements = [bmp_bytes(w, h, "P", picture(w, h, "P", seed=w), header="array",
                          palette=palette(256, seed=w)) for w, h in sizes]
    path = tmp_path / "array.bmp"
    path.write_bytes(chain_array(elements))
    want = [picture(w, h, "P", seed=w) for w, h in sizes]
    failures = []

    def work(k):
        try:
            for _ in range(4):
                # Each holds its reader across several calls, and for a while.
                with bmpline.open(path if k % 2 else io.BytesIO(path.read_bytes())) as bitmap:
                    time.sleep(0.005)
                    for index in (2, 0, 1):
                        bitmap.select(index)
                        assert bitmap.read() == want[index]
                with Image.open(path) as image:
                    image.seek(k % 3)
                    assert image.tobytes() == want[k % 3]
                out = io.BytesIO()
                bmpline.write(out, 12, 9, "P", want[0])
                with bmpline.open(io.BytesIO(out.getvalue())) as bitmap:
                    assert bitmap.read() == want[0]
        except BaseException as error:
            failures.append(error)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures, failures


def test_a_thread_pool_converts_every_icon(corpus, tmp_path):
    with (corpus / "os2" / "MANIFEST.tsv").open(newline="") as manifest:
        icons = [corpus / "os2" / row["file"] for row in csv.DictReader(manifest, delimiter="\t")]

    def convert(path):
        pictures = []
        with Image.open(path) as image:
            for frame in range(getattr(image, "n_frames", 1)):  # Pillow 9.4's BMP reader has none
                image.seek(frame)
                out = tmp_path / f"{path.parent.name}-{path.name}.{frame}.png"
                image.convert("RGBA").save(out)
                with Image.open(out) as png:
                    pictures.append(png.tobytes())
        return pictures

    want = [convert(path) for path in icons]
    with concurrent.futures.ThreadPoolExecutor() as pool:
        assert list(pool.map(convert, icons)) == want
