"""The Pillow plugin saving OS/2 icons, pointers and bitmap arrays, and 32-bit
bitmaps with alpha: what Image.open gives back, and what it refuses."""

import io

import pytest
from PIL import Image
from test_icons import (as_stored, default_hotspot, element_fields, info_header_sizes,
                        rgba_picture)

import bmpline
import bmpline.pillow  # noqa: F401 (registers the plugin)


def rgba(width, height, colours=12, seed=1):
    return Image.frombytes("RGBA", (width, height), rgba_picture(width, height, colours, seed))


def reopened(saved):
    saved.seek(0)
    return Image.open(saved)


@pytest.mark.parametrize("icon", ["ci", "cp", "ic", "pt"])
@pytest.mark.parametrize("hotspot", [None, (0, 0), (14, 9)])
def test_one_icon_comes_back_with_its_size_transparency_and_hotspot(icon, hotspot):
    source = rgba(15, 10)
    saved = io.BytesIO()
    source.save(saved, "BMPLINE", icon=icon, **({} if hotspot is None else {"hotspot": hotspot}))
    assert saved.getvalue()[:2] == icon.upper().encode()
    with reopened(saved) as image:
        assert (image.format, image.n_frames, image.size, image.mode) == \
            ("BMPLINE", 1, (15, 10), "RGBA")
        assert image.tobytes() == as_stored(source.tobytes(), mono=icon in ("ic", "pt"))
        assert image.info["hotspot"] == (hotspot or default_hotspot(icon, 15, 10))


@pytest.mark.parametrize("mode", ["1", "L", "P", "RGB", "LA"])
def test_icons_of_other_modes_keep_their_transparency(mode):
    source = rgba(15, 10).convert(mode)
    if mode == "P":  # as a PNG with a transparent index gives it
        source = rgba(15, 10).convert("RGB").convert("P")
        source.info["transparency"] = 0
    saved = io.BytesIO()
    source.save(saved, "BMPLINE", icon="ci")
    with reopened(saved) as image:
        assert image.tobytes() == as_stored(source.convert("RGBA").tobytes())


SIZES = [16, 20, 32, 40, 64]


def icon_set(icon):
    """One icon at the usual sizes, as an array: images, the options saving them."""
    images = [rgba(side, side, seed=side) for side in SIZES]
    return images, {"icon": icon, "hotspot": [(side // 2, side - 1) for side in SIZES],
                    "display_size": [(0, 0), (640, 480), (0, 0), (1024, 768), (0, 0)]}


@pytest.mark.parametrize("icon", ["ci", "cp", "ic", "pt", ["ci", "ic", None, "pt", "cp"]])
def test_an_array_comes_back_frame_by_frame(icon):
    images, options = icon_set(icon)
    kinds = icon if isinstance(icon, list) else [icon] * len(images)
    if None in kinds:  # a plain bitmap has no hotspot, and in an array no alpha
        at = kinds.index(None)
        options["hotspot"][at] = None
        images[at] = images[at].convert("RGB")
    saved = io.BytesIO()
    images[0].save(saved, "BMPLINE", save_all=True, append_images=images[1:], **options)
    assert element_fields(saved.getvalue()) == options["display_size"]
    with reopened(saved) as image:
        assert image.n_frames == len(images)
        for frame in reversed(range(len(images))):
            image.seek(frame)
            source, kind = images[frame], kinds[frame]
            assert (image.size, image.info.get("hotspot")) == \
                (source.size, options["hotspot"][frame])
            if kind is None:
                assert (image.mode, image.tobytes()) == ("RGB", source.tobytes())
            else:
                assert (image.mode, image.tobytes()) == \
                    ("RGBA", as_stored(source.tobytes(), mono=kind in ("ic", "pt")))


def test_an_array_of_os2_1x_elements_comes_back():
    images, options = icon_set("ci")
    saved = io.BytesIO()
    images[0].save(saved, "BMPLINE", save_all=True, append_images=images[1:],
                   element_header="os2", **options)
    assert info_header_sizes(saved.getvalue()) == [12] * len(images)
    with reopened(saved) as image:
        for frame, source in enumerate(images):
            image.seek(frame)
            assert (image.size, image.tobytes(), image.info["hotspot"]) == \
                (source.size, as_stored(source.tobytes()), options["hotspot"][frame])


def test_an_array_saved_again_keeps_its_frames_and_hotspots():
    images, options = icon_set("cp")
    del options["display_size"]  # which info does not hold
    first = io.BytesIO()
    images[0].save(first, "BMPLINE", save_all=True, append_images=images[1:], **options)
    again = io.BytesIO()
    with reopened(first) as image:
        image.seek(2)
        image.save(again, "BMPLINE", save_all=True, icon="cp")
        assert image.tell() == 2  # where it was
    assert again.getvalue() == first.getvalue()


@pytest.mark.parametrize("size,hotspot", [((15, 10), (14, 9)), ((14, 10), (0, 0)),
                                          ((15, 9), (0, 0))])
def test_a_read_pointers_hotspot_is_kept_while_it_lies_inside(size, hotspot):
    first = io.BytesIO()
    rgba(15, 10).save(first, "BMPLINE", icon="cp", hotspot=(14, 9))
    again = io.BytesIO()
    with reopened(first) as image:
        image.resize(size).save(again, "BMPLINE", icon="cp")
    with reopened(again) as image:
        assert image.info["hotspot"] == hotspot


def test_a_32_bit_bitmap_keeps_its_alpha_for_pillows_own_reader():
    source = rgba(15, 10)
    saved = io.BytesIO()
    source.save(saved, "BMPLINE")
    with reopened(saved) as image:
        assert (image.format, image.mode, image.tobytes()) == ("BMP", "RGBA", source.tobytes())


@pytest.mark.parametrize("options,message", [
    ({"icon": "xx"}, "icon must be one of"),
    ({"icon": "ci", "hotspot": (15, 0)}, "outside the 15 x 10 picture"),
    ({"icon": "cp", "hotspot": (0, 10)}, "outside the 15 x 10 picture"),
    ({"hotspot": (1, 1)}, "belongs to an icon"),
    ({"icon": "ci", "mode": "CMYK"}, "cannot write mode CMYK"),
    ({"mode": "LA"}, "cannot write mode"),
    ({"icon": "ci", "header": "windows"}, "OS/2 headers"),
    ({"icon": ["ci", "ic"], "save_all": True}, "2 values for 3 images"),
    ({"icon": "ci", "save_all": True, "header": "os2v2"}, "several images make a bitmap array"),
])
def test_refusals_leave_no_file(tmp_path, options, message):
    options = dict(options)
    source = rgba(15, 10).convert(options.pop("mode", "RGBA"))
    if options.get("save_all"):
        options["append_images"] = [rgba(8, 8), rgba(4, 4)]
    target = tmp_path / "refused.ico"
    with pytest.raises(ValueError, match=message):
        source.save(target, "BMPLINE", **options)
    assert not target.exists()
