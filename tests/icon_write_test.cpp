// Writing icons, pointers, bitmap arrays and 32-bit images with alpha: every
// kind read back through the module's reader, the palettes given and made,
// and the order in which the settings and elements must come.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "api/handles.h"
#include "bmp_builder.h"
#include "memory_host.h"
#include "module_reset.h"
#include "open_handle.h"
#include "platform/memory.h"

using namespace bmpline::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One image to write: RGBA lines (alpha) or lines as the description says.
struct Element {
    // Stored as the file's 16-bit type mark. Control calls take a signed value, so putElement
    // casts it, and expectImage casts the answer back before comparing.
    std::uint16_t type;
    std::int16_t width;
    std::int16_t height;
    std::int16_t colourClass;
    // Bits of one sample, not of a pixel: with IFF_CLASS_RGB, 8 here means a 24-bit picture. With
    // the other classes it is the depth of the index.
    std::int16_t bits;
    // When true the lines are RGBA, four bytes a pixel, whatever the class and depth say. When
    // false they are the samples plainPicture makes.
    bool alpha = true;
    std::int16_t hotspot[2] = {0, 0};
    // Zero for both means no display size was set. putElement then leaves the setting out, and the
    // reader is expected to report 0, 0.
    std::int16_t display[2] = {0, 0};
};

// Only these two types reduce colours to black and white. A colour icon of 1 bit is not mono: its
// two palette entries keep their own colours, so the expected picture differs.
bool isMono(std::uint16_t type) { return type == IFF_TYPE_ICON || type == IFF_TYPE_POINTER; }

// A picture of `colours` distinct colours in stored order, with alpha on
// both sides of the threshold (0, 127, 128, 200, 255) and, for mono
// pictures, colours on both sides of the luma threshold.
Bytes rgbaPicture(const Element& e, int colours) {
    // Seven entries against a step of x + 2y shift the pattern from line to line. 127 and 128
    // stand on either side of the threshold that thresholded() tests with < 128.
    static constexpr std::uint8_t ALPHAS[] = {255, 0, 200, 127, 128, 255, 30};
    Bytes rgba;
    for (int y = 0; y < e.height; ++y) {
        for (int x = 0; x < e.width; ++x) {
            // The step of 7 shares no factor with 2, 16 or 40, the counts pictureOf asks for, so a
            // long enough line meets every colour. Red and blue wrap past 255 for larger c, yet
            // the colours stay distinct: green falls by 9 each time, and 9 is odd, so no green
            // value repeats within 256 steps.
            const int c = (x * 7 + y * 3) % colours;
            const auto a = ALPHAS[(x + 2 * y) % 7];
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(40 * c + 5),
                                     static_cast<std::uint8_t>(255 - 9 * c),
                                     static_cast<std::uint8_t>(c * c), a});
        }
    }
    return rgba;
}

// What the reader delivers for a picture written as RGBA: transparent pixels
// (0, 0, 0, 0), opaque ones their colour (mono: black or white), alpha 255.
Bytes thresholded(const Bytes& rgba, bool mono) {
    // The vector starts as zeros, so skipping a transparent pixel below leaves it 0, 0, 0, 0 and
    // its written colour is expected to be lost.
    Bytes out(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] < 128) {
            continue;
        }
        if (mono) {
            // The weights add up to 1000 and the division truncates. Colour 20 of rgbaPicture is
            // (37, 75, 144), which gives 71504 / 1000 = 71 and so black; colour 0 is (5, 255, 0),
            // which gives 151 and so white.
            const int luma = (299 * rgba[i] + 587 * rgba[i + 1] + 114 * rgba[i + 2]) / 1000;
            std::memset(&out[i], luma < 128 ? 0 : 255, 3);
        } else {
            std::memcpy(&out[i], &rgba[i], 3);
        }
        out[i + 3] = 255;
    }
    return out;
}

// Host lines of a plain bitmap: byte-per-pixel indices, or RGB.
Bytes plainPicture(const Element& e) {
    // Only 8-bit RGB has three samples a pixel. Every other class has one byte a pixel, even at 1
    // or 4 bits, which is why putElement asks for the index layout.
    const int samples = e.bits == 8 && e.colourClass == IFF_CLASS_RGB ? 3 : 1;
    Bytes lines(static_cast<std::size_t>(e.width * e.height * samples));
    // Palette indices must stay below the number of entries, 16 at 4 bits. The step of 37 is odd,
    // so it runs through every value of a power of two before one repeats.
    const int limit = samples == 3 ? 256 : 1 << e.bits;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i] = static_cast<std::uint8_t>((i * 37 + 11) % static_cast<std::size_t>(limit));
    }
    return lines;
}

// The picture written for an element, in the form its lines take.
Bytes pictureOf(const Element& e) {
    if (!e.alpha) {
        return plainPicture(e);
    }
    // The number of colours must fit the palette the writer makes from them, or the line would be
    // refused: 2 at 1 bit, 16 at 4 bits. From 8 bits up, 40 are enough and stay well below 256.
    const int depth = e.colourClass == IFF_CLASS_RGB ? 24 : e.bits;
    return rgbaPicture(e, depth >= 8 ? 40 : 1 << depth);
}

IffImageDescription descriptionOf(const Element& e) {
    return describeImage(e.width, e.height, e.colourClass, e.bits);
}

// Passes 0 as the fourth argument. Calls that need it, such as an array's element header size or
// the index of the image to select, go to IFFCONTROL directly.
std::int16_t control(std::int16_t h, std::uint16_t code, std::int16_t value, void* data = nullptr) {
    return IFFCONTROL(h, code, value, 0, data);
}

// The element's settings, then its lines, all expected to succeed.
void putElement(std::int16_t h, const Element& e, const Bytes& picture) {
    // The type comes before alpha because a plain bitmap under an OS/2 header refuses alpha, while
    // an icon type accepts it. All settings must also come before the first line, after which they
    // are refused.
    ASSERT_EQ(control(h, IFFC_BMPTYPE, static_cast<std::int16_t>(e.type)), IFF_OK);
    if (!e.alpha) {
        ASSERT_EQ(control(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX), IFF_OK);
    }
    ASSERT_EQ(control(h, IFFC_BMPALPHA, e.alpha ? 1 : 0), IFF_OK);
    // A copy, since the element is const and the control takes a plain void pointer. The hotspot
    // is set for plain bitmaps too, where 0, 0 must be accepted.
    std::int16_t hotspot[2] = {e.hotspot[0], e.hotspot[1]};
    ASSERT_EQ(control(h, IFFC_BMPHOTSPOT, 0, hotspot), IFF_OK);
    std::int16_t display[2] = {e.display[0], e.display[1]};
    // The display size is accepted only inside an array, so a single icon, whose pair is 0, 0,
    // must not ask for it.
    if (display[0] != 0 || display[1] != 0) {
        ASSERT_EQ(control(h, IFFC_BMPDISPLAYSIZE, 0, display), IFF_OK);
    }
    // Asked for after the settings, since layout and alpha decide the line size. The check below
    // ties it to the picture: were the writer to expect longer lines, IFFPUTLINE would read past
    // the end of the vector.
    std::uint16_t lineBytes = 0;
    ASSERT_EQ(control(h, IFFC_LINESIZE, 0, &lineBytes), IFF_OK);
    ASSERT_EQ(lineBytes * e.height, static_cast<int>(picture.size()));
    ASSERT_EQ(IFFPUTLINE(h, static_cast<std::uint16_t>(e.height), picture.data(), 0), IFF_OK);
}

// A file of the elements: one (kind 16, 32 or 64) or an array (kind 65, its
// elements' info header of `elementInfo` bytes, 0 the default).
Bytes writeFile(std::int16_t headerKind, const std::vector<Element>& elements,
                const std::vector<Bytes>& pictures, std::int32_t elementInfo = 0) {
    MemoryHost host;
    IffImageDescription d = descriptionOf(elements[0]);
    OpenHandle h(host, IFF_MODE_WRITE, d);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns the
    // bytes. Callers therefore test HasFailure() before they look into the file.
    EXPECT_GE(h, 0);
    // The header kind comes before any element's type, because icon types are refused while the
    // Windows header is set.
    EXPECT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, headerKind, elementInfo, nullptr), IFF_OK);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        SCOPED_TRACE(i);
        // The first element is the one described at opening. Each later one needs its own
        // description, and is accepted only once all lines of the element before it are in.
        if (i > 0) {
            IffImageDescription next = descriptionOf(elements[i]);
            EXPECT_EQ(control(h, IFFC_BMPNEXTIMAGE, 0, &next), IFF_OK);
            EXPECT_EQ(next.accepted, 1);
        }
        putElement(h, elements[i], pictures[i]);
    }
    // Closing comes before the bytes are taken: a failure in the last parts of a file may be
    // reported only here.
    EXPECT_EQ(h.close(), IFF_OK);
    return host.bytes();
}

// Reads the selected image of an open reading handle and checks it against
// what was written.
void expectImage(std::int16_t h, const IffImageDescription& d, const Element& e,
                 const Bytes& picture) {
    // The description d is the structure given when the file was opened, and no call here passes
    // it again. Comparing it with elements of different sizes thus also checks that selecting an
    // image renews it.
    std::int16_t type = 0;
    ASSERT_EQ(control(h, IFFC_BMPTYPE, 0, &type), IFF_OK);
    EXPECT_EQ(static_cast<std::uint16_t>(type), e.type);
    // Starts at -1 so that a call which answers IFF_OK without filling the pair is noticed, even
    // where 0, 0 is expected.
    std::int16_t pair[2] = {-1, -1};
    if (e.type == IFF_TYPE_BITMAP) {
        EXPECT_EQ(control(h, IFFC_BMPHOTSPOT, 0, pair), IFF_UNSUPPORTED);  // reserved bytes
    } else {
        ASSERT_EQ(control(h, IFFC_BMPHOTSPOT, 0, pair), IFF_OK);
        EXPECT_EQ(pair[0], e.hotspot[0]);
        EXPECT_EQ(pair[1], e.hotspot[1]);
    }
    // Asked for every kind of image: outside an array, or where no size was set, the answer must
    // still be IFF_OK with 0, 0.
    ASSERT_EQ(control(h, IFFC_BMPDISPLAYSIZE, 0, pair), IFF_OK);
    EXPECT_EQ(pair[0], e.display[0]);
    EXPECT_EQ(pair[1], e.display[1]);
    // Plain bitmaps are read as stored samples, to compare with the picture byte by byte. Icons
    // are read as RGBA, so that the mask shows up as alpha.
    if (e.type == IFF_TYPE_BITMAP) {
        ASSERT_EQ(control(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX), IFF_OK);
    } else {
        ASSERT_EQ(control(h, IFFC_BMPALPHA, 1), IFF_OK);
    }
    EXPECT_EQ(d.width, e.width);
    EXPECT_EQ(d.height, e.height);
    // The size depends on the layout or alpha just chosen, so it is asked for only now and then
    // sizes the buffer for the whole image.
    std::uint16_t lineBytes = 0;
    ASSERT_EQ(control(h, IFFC_LINESIZE, 0, &lineBytes), IFF_OK);
    Bytes read(static_cast<std::size_t>(lineBytes * e.height));
    ASSERT_EQ(IFFGETLINE(h, static_cast<std::uint16_t>(e.height), read.data(), 0), IFF_OK);
    if (!e.alpha) {
        if (e.type == IFF_TYPE_BITMAP) {
            EXPECT_EQ(read, picture);
        } else {
            // An opaque icon: the lines through the default palette (a gray
            // ramp; mono: black and white).
            Bytes expected;
            // An RGB picture advances three samples a pixel and keeps them as they are. An index
            // picture advances one and is turned into gray below.
            const int step = e.bits == 8 && e.colourClass == IFF_CLASS_RGB ? 3 : 1;
            for (std::size_t i = 0; i < picture.size(); i += static_cast<std::size_t>(step)) {
                // Spreads the indices evenly over 0 to 255: at 4 bits index 5 becomes 5 * 255 / 15
                // = 85 and 15 becomes 255, at 8 bits the index is the gray itself, and at 1 bit
                // the two entries are 0 and 255.
                int v = step == 3 ? 0 : picture[i] * 255 / ((1 << e.bits) - 1);
                if (isMono(e.type)) {
                    v = v < 128 ? 0 : 255;  // gray: its luma is its value
                }
                expected.insert(expected.end(),
                                {static_cast<std::uint8_t>(step == 3 ? picture[i] : v),
                                 static_cast<std::uint8_t>(step == 3 ? picture[i + 1] : v),
                                 static_cast<std::uint8_t>(step == 3 ? picture[i + 2] : v), 255});
            }
            EXPECT_EQ(read, expected);
        }
        return;
    }
    EXPECT_EQ(read, thresholded(picture, isMono(e.type)));
}

// Reads all the images through one handle, in order. Elements and pictures run in parallel, so
// entry i of each describes image i of the file.
void expectReadsBack(const Bytes& file, const std::vector<Element>& elements,
                     const std::vector<Bytes>& pictures) {
    MemoryHost host(file);
    IffImageDescription d{};
    OpenHandle h(host, IFF_MODE_READ, d);
    ASSERT_GE(h, 0);
    std::int16_t count = 0;
    ASSERT_EQ(control(h, IFFC_IMAGECOUNT, 0, &count), IFF_OK);
    ASSERT_EQ(count, static_cast<std::int16_t>(elements.size()));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        SCOPED_TRACE(i);
        // The first image is already selected on opening, so only the later ones need the call.
        // The index travels in the fourth argument, which control() always leaves at 0.
        if (i > 0) {
            ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, static_cast<std::int32_t>(i), nullptr),
                      IFF_OK);
        }
        expectImage(h, d, elements[i], pictures[i]);
    }
}

std::vector<Bytes> picturesOf(const std::vector<Element>& elements) {
    std::vector<Bytes> pictures;
    for (const Element& e : elements) {
        pictures.push_back(pictureOf(e));
    }
    return pictures;
}

struct SingleCase {
    std::int16_t headerKind;
    Element element;
};

class SingleIcon : public testing::TestWithParam<SingleCase> {};

// Writes one icon, checks the few header fields that make it recognisable as one, then reads it
// back whole. The header checks matter because the module's reader alone could agree with a wrong
// layout written by the same module.
TEST_P(SingleIcon, ReadsBackWithItsMaskTypeAndHotspot) {
    const SingleCase& c = GetParam();
    const std::vector<Element> elements = {c.element};
    const std::vector<Bytes> pictures = picturesOf(elements);
    const Bytes file = writeFile(c.headerKind, elements, pictures);
    // Stops before the header is looked at if writing failed, since the bytes would then mean
    // nothing.
    ASSERT_FALSE(HasFailure());
    // The file starts as the reader expects an icon: its type, the header
    // size in the size field, the mask bitmap's 1-bit header.
    ASSERT_GE(file.size(), 32u);
    EXPECT_EQ(readLe(file, 0, 2), c.element.type);
    const std::uint32_t info = c.headerKind == IFF_HEADER_OS2 ? 12 : 64;
    // For an icon this field holds the length of the two headers, not of the file: 14 + 12 = 26
    // with the core header, 14 + 64 = 78 with the longer one.
    EXPECT_EQ(readLe(file, 2, 4), 14 + info);
    EXPECT_EQ(readLe(file, 14, 4), info);
    expectReadsBack(file, elements, pictures);
}

// Turns a depth in bits per pixel into class and bits per sample: 24 becomes RGB with 8, 1 becomes
// bilevel, anything else a palette of that depth. The hotspot defaults to 0, 0 and alpha stays on.
Element icon(std::uint16_t type, std::int16_t w, std::int16_t h, std::int16_t bits,
             std::int16_t hx = 0, std::int16_t hy = 0) {
    const std::int16_t colourClass = bits == 24  ? IFF_CLASS_RGB
                                     : bits == 1 ? IFF_CLASS_BILEVEL
                                                 : IFF_CLASS_PALETTE;
    Element e{type, w, h, colourClass, static_cast<std::int16_t>(bits == 24 ? 8 : bits)};
    e.hotspot[0] = hx;
    e.hotspot[1] = hy;
    return e;
}

Element opaque(Element e) {
    e.alpha = false;
    return e;
}

// Widths such as 9, 17, 21 and 33 do not fill whole 32-bit units, so the padding of mask and
// colour lines is covered. At 33 pixels a 1-bit line takes 8 bytes, not 4. Some hotspots sit on
// the edge: 20, 8 is the last pixel of a 21 by 9 pointer. The mono types also come with 8-bit and
// 24-bit lines, which must be reduced to black and white.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, SingleIcon,
    testing::Values(SingleCase{IFF_HEADER_OS2, icon(IFF_TYPE_COLOURICON, 32, 32, 4, 3, 30)},
                    SingleCase{IFF_HEADER_OS2V2, icon(IFF_TYPE_COLOURICON, 40, 40, 8)},
                    SingleCase{IFF_HEADER_OS2V2, icon(IFF_TYPE_COLOURICON, 17, 5, 1)},
                    SingleCase{IFF_HEADER_OS2, icon(IFF_TYPE_COLOURPOINTER, 21, 9, 24, 20, 8)},
                    SingleCase{IFF_HEADER_OS2V2, icon(IFF_TYPE_COLOURPOINTER, 32, 32, 8, 1, 31)},
                    SingleCase{IFF_HEADER_OS2, icon(IFF_TYPE_ICON, 32, 32, 1, 16, 16)},
                    SingleCase{IFF_HEADER_OS2V2, icon(IFF_TYPE_ICON, 20, 20, 8)},
                    SingleCase{IFF_HEADER_OS2, icon(IFF_TYPE_POINTER, 33, 7, 24, 32, 0)},
                    SingleCase{IFF_HEADER_OS2V2, icon(IFF_TYPE_POINTER, 40, 40, 1, 5, 6)},
                    SingleCase{IFF_HEADER_OS2, opaque(icon(IFF_TYPE_COLOURICON, 9, 4, 4))},
                    SingleCase{IFF_HEADER_OS2V2, opaque(icon(IFF_TYPE_COLOURPOINTER, 9, 4, 24))},
                    SingleCase{IFF_HEADER_OS2, opaque(icon(IFF_TYPE_POINTER, 12, 3, 1))},
                    SingleCase{IFF_HEADER_OS2V2, opaque(icon(IFF_TYPE_ICON, 13, 6, 8))}));

Element withDisplay(Element e, std::int16_t cx, std::int16_t cy) {
    e.display[0] = cx;
    e.display[1] = cy;
    return e;
}

// The parameter is the element info header size handed to writeFile, where 0 stands for the
// default.
class IconArray : public testing::TestWithParam<std::int32_t> {};

TEST_P(IconArray, ElementsOfEveryKindSizeAndDepthReadBack) {
    Element bitmap4{IFF_TYPE_BITMAP, 20, 10, IFF_CLASS_PALETTE, 4, false};
    Element bitmap24{IFF_TYPE_BITMAP, 5, 3, IFF_CLASS_RGB, 8, false};
    // Neighbours differ in type, size, depth and display size, so a setting carried over from one
    // element to the next would show in the picture or the fields read back. The 1-bit colour icon
    // follows a 24-bit bitmap, and mono and colour types are mixed.
    const std::vector<Element> elements = {
        withDisplay(icon(IFF_TYPE_COLOURICON, 32, 32, 8, 2, 3), 1024, 768),
        icon(IFF_TYPE_ICON, 16, 16, 1),
        withDisplay(bitmap4, 640, 480),
        icon(IFF_TYPE_COLOURPOINTER, 40, 40, 24, 39, 0),
        icon(IFF_TYPE_POINTER, 8, 8, 1, 4, 4),
        bitmap24,
        icon(IFF_TYPE_COLOURICON, 16, 16, 1),
        icon(IFF_TYPE_COLOURICON, 20, 20, 4),
    };
    const std::vector<Bytes> pictures = picturesOf(elements);
    const Bytes file = writeFile(IFF_HEADER_ARRAY, elements, pictures, GetParam());
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(readLe(file, 0, 2), 0x4142u);  // "BA"
    // The first element's header size tells readers the elements' form.
    const std::uint32_t info = GetParam() == 12 ? 12 : 64;
    // An array header of 14 bytes stands before the element's own file header of 14, so the field
    // is 14 + 14 + 12 = 40 with core headers and 92 with the longer ones. The element's fields
    // below are found 14 bytes further on than in a single icon.
    EXPECT_EQ(readLe(file, 2, 4), 14 + 14 + info);
    EXPECT_EQ(readLe(file, 14 + 2, 4), 14 + info);
    EXPECT_EQ(readLe(file, 14 + 14, 4), info);
    expectReadsBack(file, elements, pictures);
}

// The 64-byte OS/2 2.x form by default or asked for, or the 12-byte core form
// most real arrays have.
INSTANTIATE_TEST_SUITE_P(ElementHeaders, IconArray, testing::Values(0, 64, 12));

// Gives one line of three and closes. The file must still be a whole icon: the first line as
// written, the other two opaque in the first colour the palette was made from, 9, 8, 7.
TEST(IconArrayLines, AnElementClosedShortIsOpaqueBlack) {
    MemoryHost host;
    const Element e = icon(IFF_TYPE_COLOURICON, 4, 3, 8);
    IffImageDescription d = descriptionOf(e);
    {
        OpenHandle h(host, IFF_MODE_WRITE, d);
        ASSERT_EQ(control(h, IFFC_BMPHEADER, IFF_HEADER_ARRAY), IFF_OK);
        ASSERT_EQ(control(h, IFFC_BMPTYPE, IFF_TYPE_COLOURICON), IFF_OK);
        ASSERT_EQ(control(h, IFFC_BMPALPHA, 1), IFF_OK);
        // Four RGBA pixels: two opaque of one colour, one transparent, and one with alpha 128,
        // just enough to count as opaque and to come back as 255.
        const Bytes line = {9, 8, 7, 255, 1, 2, 3, 0, 9, 8, 7, 255, 4, 4, 4, 128};
        ASSERT_EQ(IFFPUTLINE(h, 1, line.data(), 0), IFF_OK);
        // The refusal must leave the element usable: the close that follows still succeeds and
        // completes the picture.
        ASSERT_EQ(control(h, IFFC_BMPNEXTIMAGE, 0, &d), IFF_BADVALUE);  // two lines missing
        ASSERT_EQ(h.close(), IFF_OK);
    }
    MemoryHost reading(host.bytes());
    IffImageDescription r{};
    OpenHandle h(reading, IFF_MODE_READ, r);
    ASSERT_GE(h, 0);
    ASSERT_EQ(control(h, IFFC_BMPALPHA, 1), IFF_OK);
    // 4 pixels of 4 bytes in 3 lines make 48 bytes, so the lines that were not given start at byte
    // 16.
    Bytes lines(48);
    ASSERT_EQ(IFFGETLINE(h, 3, lines.data(), 0), IFF_OK);
    const Bytes first = {9, 8, 7, 255, 0, 0, 0, 0, 9, 8, 7, 255, 4, 4, 4, 255};
    EXPECT_EQ(Bytes(lines.begin(), lines.begin() + 16), first);
    for (std::size_t i = 16; i < lines.size(); i += 4) {
        // Lines never given: index 0 of the palette made from the colours.
        EXPECT_EQ(Bytes(lines.begin() + i, lines.begin() + i + 4), Bytes({9, 8, 7, 255}));
    }
}

// A palette set with IFFC_PALETTE: colours in it are kept, others take the
// nearest entry. Without one, a line with a colour past the depth is
// refused whole, and the colours it brought are forgotten.
TEST(IconPalette, GivenPalettesMapToTheNearestEntryAndMadeOnesRefuseTheirOverflow) {
    // Both halves write this 4 by 2 icon of 1 bit, one with a palette given, one with a palette
    // made from the lines. Two entries are all there is room for, so a third colour must be mapped
    // or refused.
    const Element e = icon(IFF_TYPE_COLOURICON, 4, 2, 1);
    IffImageDescription d = descriptionOf(e);
    MemoryHost given;
    {
        OpenHandle h(given, IFF_MODE_WRITE, d);
        ASSERT_EQ(control(h, IFFC_BMPHEADER, IFF_HEADER_OS2V2), IFF_OK);
        ASSERT_EQ(control(h, IFFC_BMPTYPE, IFF_TYPE_COLOURICON), IFF_OK);
        ASSERT_EQ(control(h, IFFC_BMPALPHA, 1), IFF_OK);
        // The control takes 256 entries of three bytes. The two colours of a 1-bit image sit at
        // entries 0 and 128, that is index times 128, and the rest stays black. Putting blue at
        // entry 1 would not set the second colour.
        Bytes palette(768, 0);
        const Bytes entries = {200, 0, 0, 0, 0, 200};  // red, green, blue; layout scaled
        std::memcpy(palette.data(), entries.data(), 3);
        std::memcpy(palette.data() + 3 * 128, entries.data() + 3, 3);
        ASSERT_EQ(control(h, IFFC_PALETTE, 0, palette.data()), IFF_OK);
        // The pixel 150, 60, 40 is 50, 60 and 40 away from red but 150, 60 and 160 away from blue,
        // so it becomes red; 10, 10, 190 becomes blue. The transparent pixels, among them 1, 1, 1
        // with alpha 127, come back as zeros.
        const Bytes lines = {200, 0, 0, 255, 10, 10, 190, 255, 150, 60, 40, 255, 0, 0, 200, 255,
                             0,   0, 0, 0,   0,  0,  200, 255, 200, 0,  0,  255, 1, 1, 1,   127};
        ASSERT_EQ(IFFPUTLINE(h, 2, lines.data(), 0), IFF_OK);
        ASSERT_EQ(h.close(), IFF_OK);
    }
    const Bytes nearest = {200, 0, 0, 255, 0, 0, 200, 255, 200, 0, 0, 255, 0, 0, 200, 255,
                           0,   0, 0, 0,   0, 0, 200, 255, 200, 0, 0, 255, 0, 0, 0,   0};
    MemoryHost made;
    {
        OpenHandle h(made, IFF_MODE_WRITE, d);
        ASSERT_EQ(control(h, IFFC_BMPHEADER, IFF_HEADER_OS2), IFF_OK);
        ASSERT_EQ(control(h, IFFC_BMPTYPE, IFF_TYPE_COLOURICON), IFF_OK);
        ASSERT_EQ(control(h, IFFC_BMPALPHA, 1), IFF_OK);
        // Fills the palette: 5, 6, 7 and 70, 80, 90 are its two entries. The transparent pixel
        // between them takes no entry.
        const Bytes first = {5, 6, 7, 255, 5, 6, 7, 255, 0, 0, 0, 0, 70, 80, 90, 200};
        // The second and third colour: one past 1 bit, refused with the whole call.
        const Bytes over = {5,  6,  7,  255, 70, 80, 90, 255, 1, 1, 1, 255, 1, 1, 1, 255,
                            70, 80, 90, 255, 70, 80, 90, 255, 5, 6, 7, 255, 5, 6, 7, 255};
        // The pixel 3, 3, 3 would be a third colour but is transparent, so the line is accepted.
        // The refused call of two lines must not have used up a line, or there would be no room
        // left for this one.
        const Bytes second = {70, 80, 90, 255, 3, 3, 3, 0, 5, 6, 7, 255, 70, 80, 90, 255};
        ASSERT_EQ(IFFPUTLINE(h, 1, first.data(), 0), IFF_OK);
        EXPECT_EQ(IFFPUTLINE(h, 2, over.data(), 0), IFF_BADVALUE);
        EXPECT_EQ(h.record().lastError, 0);
        ASSERT_EQ(IFFPUTLINE(h, 1, second.data(), 0), IFF_OK);
        ASSERT_EQ(h.close(), IFF_OK);
    }
    const Bytes madeBack = {5,  6,  7,  255, 5, 6, 7, 255, 0, 0, 0, 0,   70, 80, 90, 255,
                            70, 80, 90, 255, 0, 0, 0, 0,   5, 6, 7, 255, 70, 80, 90, 255};
    // Each pair holds a host written above and the RGBA it must read back as. The bytes go into a
    // new host, so reading starts from the finished file alone.
    for (const auto& [host, expected] : {std::pair{&given, nearest}, std::pair{&made, madeBack}}) {
        MemoryHost reading(host->bytes());
        IffImageDescription r{};
        OpenHandle h(reading, IFF_MODE_READ, r);
        ASSERT_GE(h, 0);
        ASSERT_EQ(control(h, IFFC_BMPALPHA, 1), IFF_OK);
        Bytes lines(32);
        ASSERT_EQ(IFFGETLINE(h, 2, lines.data(), 0), IFF_OK);
        EXPECT_EQ(lines, expected);
    }
}

// Settings refused: a setting after the first line, an icon type with the
// Windows header, alpha where it cannot be stored, icons too large to
// collect, a next element out of its place. Each changes nothing and is not
// kept as the handle's error.
TEST(IconOrder, SettingsOutOfOrderOrThatDoNotFitAreRefused) {
    // One attempt each: the writer is opened for the element under the given header kind, a single
    // line is put if asked for, and then one control code is tried with its value and its answer
    // compared.
    struct Case {
        const char* what;
        Element element;
        std::int16_t headerKind;
        std::uint16_t code;
        std::int16_t value;
        bool afterFirstLine;
        std::int16_t expected;
    };
    const Element ci = icon(IFF_TYPE_COLOURICON, 4, 4, 8);
    const Element bm{IFF_TYPE_BITMAP, 4, 4, IFF_CLASS_RGB, 8, false};
    const Element gray8{IFF_TYPE_BITMAP, 4, 4, IFF_CLASS_GRAY, 8, false};
    // Bitmaps of an icon's size, to be made one by the setting tried.
    const Element big24{IFF_TYPE_BITMAP, 148, 148, IFF_CLASS_RGB, 8, false};
    const Element fits24{IFF_TYPE_BITMAP, 147, 147, IFF_CLASS_RGB, 8, false};
    const Case cases[] = {
        {"icon type, Windows header", bm, IFF_HEADER_WINDOWS, IFFC_BMPTYPE, IFF_TYPE_COLOURICON,
         false, IFF_BADVALUE},
        {"unknown type", bm, IFF_HEADER_OS2, IFFC_BMPTYPE, 0x4241, false, IFF_BADVALUE},
        {"alpha, OS/2 plain bitmap", bm, IFF_HEADER_OS2V2, IFFC_BMPALPHA, 1, false, IFF_BADVALUE},
        {"alpha, gray plain bitmap", gray8, IFF_HEADER_WINDOWS, IFFC_BMPALPHA, 1, false,
         IFF_BADVALUE},
        {"mono type, 8-bit lines", gray8, IFF_HEADER_OS2, IFFC_BMPTYPE, IFF_TYPE_ICON, false,
         IFF_OK},
        {"icon too large", big24, IFF_HEADER_OS2V2, IFFC_BMPTYPE, IFF_TYPE_COLOURICON, false,
         IFF_BADVALUE},
        {"largest icon", fits24, IFF_HEADER_OS2V2, IFFC_BMPTYPE, IFF_TYPE_COLOURICON, false,
         IFF_OK},
        {"type after the first line", bm, IFF_HEADER_OS2, IFFC_BMPTYPE, IFF_TYPE_COLOURICON, true,
         IFF_BADVALUE},
        {"alpha after the first line", bm, IFF_HEADER_WINDOWS, IFFC_BMPALPHA, 1, true,
         IFF_BADVALUE},
        {"hotspot after the first line", ci, IFF_HEADER_OS2, IFFC_BMPHOTSPOT, 0, true,
         IFF_BADVALUE},
        {"display size after the first line", ci, IFF_HEADER_ARRAY, IFFC_BMPDISPLAYSIZE, 0, true,
         IFF_BADVALUE},
        {"display size outside an array", ci, IFF_HEADER_OS2V2, IFFC_BMPDISPLAYSIZE, 0, false,
         IFF_BADVALUE},
        {"next element outside an array", bm, IFF_HEADER_OS2V2, IFFC_BMPNEXTIMAGE, 0, true,
         IFF_BADVALUE},
        {"next element before the last line", bm, IFF_HEADER_ARRAY, IFFC_BMPNEXTIMAGE, 0, true,
         IFF_BADVALUE},
        {"next element before any line", bm, IFF_HEADER_ARRAY, IFFC_BMPNEXTIMAGE, 0, false,
         IFF_BADVALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryHost host;
        IffImageDescription d = descriptionOf(c.element);
        OpenHandle h(host, IFF_MODE_WRITE, d);
        ASSERT_GE(h, 0);
        ASSERT_EQ(control(h, IFFC_BMPHEADER, c.headerKind), IFF_OK);
        // An icon element is first made one, type before alpha, so that the setting tried meets a
        // writer already set up for icons. Plain elements stay as opened.
        if (c.element.type != IFF_TYPE_BITMAP) {
            ASSERT_EQ(control(h, IFFC_BMPTYPE, static_cast<std::int16_t>(c.element.type)), IFF_OK);
            ASSERT_EQ(control(h, IFFC_BMPALPHA, 1), IFF_OK);
        }
        // Serves two ends: it sizes the one line put below, and after a refusal it shows that the
        // line format has not changed.
        std::uint16_t before = 0;
        ASSERT_EQ(control(h, IFFC_LINESIZE, 0, &before), IFF_OK);
        if (c.afterFirstLine) {
            const Bytes line(before, 0);
            ASSERT_EQ(IFFPUTLINE(h, 1, line.data(), 0), IFF_OK);
        }
        std::int16_t pair[2] = {1, 1};
        IffImageDescription next = descriptionOf(bm);
        // Only the call for the next element takes a description. The other codes get the pair 1,
        // 1, a hotspot inside the 4 by 4 image, so that a refusal comes from the order or the kind
        // and not from the value.
        void* data = c.code == IFFC_BMPNEXTIMAGE ? static_cast<void*>(&next) : pair;
        EXPECT_EQ(control(h, c.code, c.value, data), c.expected);
        // A refused setting is the caller's to correct, so it must not stay on the handle as a
        // failed write would.
        EXPECT_EQ(h.record().lastError, 0);
        if (c.expected != IFF_OK) {
            std::uint16_t after = 0;
            ASSERT_EQ(control(h, IFFC_LINESIZE, 0, &after), IFF_OK);
            EXPECT_EQ(after, before);
        }
        // Closes with at most one line of the image given, and must succeed all the same: the
        // refusal before it does not spoil the handle.
        EXPECT_EQ(h.close(), IFF_OK);
    }
}

TEST(IconOrder, ArrayElementHeadersAreOs2Forms) {
    MemoryHost host;
    IffImageDescription d = describeImage(4, 4, IFF_CLASS_PALETTE, 8, 1);
    OpenHandle h(host, IFF_MODE_WRITE, d);
    // Only the OS/2 sizes are taken for array elements. 40 and 124 are sizes of Windows headers,
    // and 16 and -1 fit neither form accepted below.
    for (std::int32_t refused : {40, 16, -1, 124}) {
        EXPECT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, IFF_HEADER_ARRAY, refused, nullptr), IFF_BADVALUE);
    }
    ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, IFF_HEADER_ARRAY, 64, nullptr), IFF_OK);
    EXPECT_EQ(h.record().compression, 1);  // the 64-byte header keeps RLE8
    // The header may be chosen again as long as no line is written, and the compression must
    // follow the last choice.
    ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, IFF_HEADER_ARRAY, 12, nullptr), IFF_OK);
    EXPECT_EQ(h.record().compression, 0);  // the core header cannot carry it
    EXPECT_EQ(h.record().headerKind, IFF_HEADER_ARRAY);
}

// The core header has no compression field: a later element of a core array
// that asks for RLE is written uncompressed, as the first one would be.
TEST(IconArrayLines, CoreElementsAreWrittenUncompressed) {
    const Element first = icon(IFF_TYPE_COLOURICON, 4, 4, 4);
    const Element rle{IFF_TYPE_BITMAP, 9, 5, IFF_CLASS_PALETTE, 8, false};
    const std::vector<Element> elements = {first, rle};
    const std::vector<Bytes> pictures = picturesOf(elements);
    MemoryHost host;
    IffImageDescription d = descriptionOf(first);
    {
        OpenHandle h(host, IFF_MODE_WRITE, d);
        ASSERT_EQ(IFFCONTROL(h, IFFC_BMPHEADER, IFF_HEADER_ARRAY, 12, nullptr), IFF_OK);
        putElement(h, first, pictures[0]);
        // The last argument asks for RLE8. The description must be accepted as it stands, with the
        // record showing 0 afterwards, and the plain lines then read back.
        IffImageDescription next = describeImage(9, 5, IFF_CLASS_PALETTE, 8, 1);
        ASSERT_EQ(control(h, IFFC_BMPNEXTIMAGE, 0, &next), IFF_OK);
        EXPECT_EQ(h.record().compression, 0);
        putElement(h, rle, pictures[1]);
        ASSERT_EQ(h.close(), IFF_OK);
    }
    expectReadsBack(host.bytes(), elements, pictures);
}

TEST(IconOrder, IconsTakeNoCompression) {
    MemoryHost host;
    IffImageDescription d = describeImage(4, 4, IFF_CLASS_PALETTE, 8, 1);
    OpenHandle h(host, IFF_MODE_WRITE, d);
    // This header can hold the RLE8 asked for at opening, so the compression is still set when the
    // icon type is tried, and the type is refused.
    ASSERT_EQ(control(h, IFFC_BMPHEADER, IFF_HEADER_OS2V2), IFF_OK);
    EXPECT_EQ(control(h, IFFC_BMPTYPE, IFF_TYPE_COLOURICON), IFF_BADVALUE);
    // The core header drops the compression: the icon fits.
    ASSERT_EQ(control(h, IFFC_BMPHEADER, IFF_HEADER_OS2), IFF_OK);
    EXPECT_EQ(control(h, IFFC_BMPTYPE, IFF_TYPE_COLOURICON), IFF_OK);
}

TEST(IconOrder, TheWindowsHeaderCannotReturnUnderAnIconAndArraysKeepTheirKind) {
    MemoryHost host;
    const Element e = icon(IFF_TYPE_ICON, 4, 4, 1);
    IffImageDescription d = descriptionOf(e);
    OpenHandle h(host, IFF_MODE_WRITE, d);
    ASSERT_EQ(control(h, IFFC_BMPHEADER, IFF_HEADER_ARRAY), IFF_OK);
    ASSERT_EQ(control(h, IFFC_BMPTYPE, IFF_TYPE_ICON), IFF_OK);
    // The array kind would have to give way to a header that icons cannot use, so the change is
    // refused while the type is an icon's.
    EXPECT_EQ(control(h, IFFC_BMPHEADER, IFF_HEADER_WINDOWS), IFF_BADVALUE);
    const Bytes lines(4 * 4, 1);
    ASSERT_EQ(IFFPUTLINE(h, 4, lines.data(), 0), IFF_OK);
    // A description the writer refuses: the current element goes on.
    IffImageDescription bad = describeImage(4, 4, IFF_CLASS_RGB, 5);
    EXPECT_EQ(control(h, IFFC_BMPNEXTIMAGE, 0, &bad), IFF_BADVALUE);
    EXPECT_EQ(bad.accepted, 0);
    EXPECT_EQ(control(h, IFFC_BMPNEXTIMAGE, 0, nullptr), IFF_BADVALUE);
    IffImageDescription next = describeImage(2, 2, IFF_CLASS_PALETTE, 8);
    ASSERT_EQ(control(h, IFFC_BMPNEXTIMAGE, 0, &next), IFF_OK);
    // The first element is finished under the array kind by now, so the kind of the whole file can
    // no longer change.
    EXPECT_EQ(control(h, IFFC_BMPHEADER, IFF_HEADER_OS2V2), IFF_BADVALUE);
    // The next element starts as a plain bitmap with lines as stored.
    std::int16_t type = 0;
    std::uint16_t lineBytes = 0;
    ASSERT_EQ(control(h, IFFC_LINESIZE, 0, &lineBytes), IFF_OK);
    // 2 pixels of one byte each. Neither the width of 4 nor a line format of the element before
    // has been carried over.
    EXPECT_EQ(lineBytes, 2);
    EXPECT_EQ(control(h, IFFC_BMPTYPE, 0, &type), IFF_BADVALUE);  // a writer sets from the value
    EXPECT_EQ(h.record().imageType, IFF_TYPE_BITMAP);
    EXPECT_EQ(h.record().lastError, 0);
    EXPECT_EQ(h.close(), IFF_OK);
}

// The raw write mode refuses icon types and next elements, yet still takes a plain bitmap with
// alpha.
TEST(IconOrder, Mode2WritesNoIconsOrArrays) {
    MemoryHost host;
    IffImageDescription d = describeImage(4, 4, IFF_CLASS_RGB, 8);
    OpenHandle h(host, IFF_MODE_WRITE_RAW, d);
    ASSERT_GE(h, 0);
    EXPECT_EQ(control(h, IFFC_BMPTYPE, IFF_TYPE_COLOURICON), IFF_BADVALUE);
    EXPECT_EQ(control(h, IFFC_BMPNEXTIMAGE, 0, &d), IFF_BADVALUE);
    EXPECT_EQ(control(h, IFFC_BMPALPHA, 1), IFF_OK);  // a 32-bit plain bitmap needs no seeking
}

// Every failing write or seek of an icon, of its array header, of the
// chain's patch and of a plain element's size fields is reported at close or
// at the next element, never success. A seek to the end answers with the
// file's length by definition: the fields and the element after it take
// whatever the host reported, and the file still reads back.
TEST(IconWriteFailure, AFailedWriteOrSeekOfAnyPartIsReported) {
    const std::vector<Element> elements = {icon(IFF_TYPE_COLOURICON, 4, 4, 4, 1, 2),
                                           {IFF_TYPE_BITMAP, 3, 2, IFF_CLASS_PALETTE, 8, false},
                                           icon(IFF_TYPE_POINTER, 4, 4, 1)};
    const std::vector<Bytes> pictures = picturesOf(elements);
    // The calls of each kind a whole run makes, then a run failing each in turn.
    auto run = [&](MemoryHost& host) {
        IffImageDescription d = descriptionOf(elements[0]);
        OpenHandle h(host, IFF_MODE_WRITE, d);
        EXPECT_EQ(control(h, IFFC_BMPHEADER, IFF_HEADER_ARRAY), IFF_OK);
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i > 0) {
                IffImageDescription next = descriptionOf(elements[i]);
                const std::int16_t rc = control(h, IFFC_BMPNEXTIMAGE, 0, &next);
                if (rc != IFF_OK) {
                    // Unlike a refused setting, a failed write or seek is kept on the handle, and
                    // the lines put after it must fail too. The 16 zero bytes are enough for a
                    // line of 4 RGBA pixels.
                    EXPECT_EQ(h.record().lastError, rc);
                    const Bytes line(16, 0);
                    EXPECT_NE(IFFPUTLINE(h, 1, line.data(), 0), IFF_OK);
                    h.close();
                    return rc;
                }
            }
            const Element& e = elements[i];
            EXPECT_EQ(control(h, IFFC_BMPTYPE, static_cast<std::int16_t>(e.type)), IFF_OK);
            // Set for every element, before alpha. For the icons alpha must win, since their
            // pictures hold four bytes a pixel and not one.
            EXPECT_EQ(control(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX), IFF_OK);
            EXPECT_EQ(control(h, IFFC_BMPALPHA, e.alpha ? 1 : 0), IFF_OK);
            std::int16_t hotspot[2] = {e.hotspot[0], e.hotspot[1]};
            EXPECT_EQ(control(h, IFFC_BMPHOTSPOT, 0, hotspot), IFF_OK);
            const std::int16_t rc =
                IFFPUTLINE(h, static_cast<std::uint16_t>(e.height), pictures[i].data(), 0);
            if (rc != IFF_OK) {
                h.close();
                return rc;  // a plain element's line failed where it was written
            }
        }
        return h.close();
    };
    for (const char kind : {'w', 's'}) {
        MemoryHost counting;
        EXPECT_EQ(run(counting), IFF_OK);
        const int calls = counting.callsOf(kind);
        // Guards against a loop below that tests next to nothing because the host counted no
        // calls.
        ASSERT_GT(calls, 3);
        std::vector<StreamCall> seeks;
        // The seeks of the faultless run in their order, kept for their origin: it decides what a
        // failure of the same seek must lead to in the later runs.
        std::copy_if(counting.calls.begin(), counting.calls.end(), std::back_inserter(seeks),
                     [](const StreamCall& c) { return c.kind == 's'; });
        for (int failAt = 1; failAt <= calls; ++failAt) {
            SCOPED_TRACE(testing::Message() << kind << " " << failAt);
            MemoryHost host;
            (kind == 'w' ? host.failWriteAt : host.failSeekAt) = failAt;
            // Origin 2 is a seek from the end of the file. Calls are counted from 1, hence the
            // index failAt - 1.
            if (kind == 's' && seeks[static_cast<std::size_t>(failAt - 1)].origin == 2) {
                EXPECT_EQ(run(host), IFF_OK);
                expectReadsBack(host.bytes(), elements, pictures);
            } else {
                // Every failure has to come out as its own kind of error, so a failed seek must
                // not be reported as a failed write.
                EXPECT_EQ(run(host), kind == 'w' ? IFF_WRITEFAILED : IFF_SEEKFAILED);
            }
        }
    }
}

// Each allocation of an array writer failing in turn: every call answers
// IFF_OK or IFF_NOMEMORY, and what closes as IFF_OK reads back.
class IconMemory : public ModuleTest {};

TEST_F(IconMemory, EveryFailedAllocationIsReported) {
    const std::vector<Element> elements = {icon(IFF_TYPE_COLOURICON, 6, 5, 8, 1, 1),
                                           {IFF_TYPE_BITMAP, 5, 3, IFF_CLASS_PALETTE, 4, false},
                                           icon(IFF_TYPE_POINTER, 9, 4, 1)};
    const std::vector<Bytes> pictures = picturesOf(elements);
    bool refused = false;
    bool written = false;
    // Each round moves the failure one allocation further, until a run gets through without
    // meeting it. The limit of 50 only ends the loop should that not happen; the check of
    // `written` then fails.
    for (int n = 1; !written && n < 50; ++n) {
        SCOPED_TRACE(n);
        MemoryHost host;
        IffImageDescription d = descriptionOf(elements[0]);
        bmpline::failAllocationAfter(n);
        // Opened directly, without OpenHandle, because a refused opening is one of the results
        // wanted here. The error comes back negated, so that it cannot be taken for a handle.
        const std::int16_t handle = IFFOPEN(host.name(), IFF_MODE_WRITE | HOST_STREAMS, &d);
        if (handle < 0) {
            EXPECT_EQ(handle, -IFF_NOMEMORY);
            refused = true;
            continue;
        }
        std::int16_t rc = control(handle, IFFC_BMPHEADER, IFF_HEADER_ARRAY);
        for (std::size_t i = 0; i < elements.size() && rc == IFF_OK; ++i) {
            const Element& e = elements[i];
            IffImageDescription next = descriptionOf(e);
            if (i > 0) {
                rc = control(handle, IFFC_BMPNEXTIMAGE, 0, &next);
            }
            // The settings below are expected to succeed in every round, so they must not be where
            // memory runs out. The header, the next element, the lines and the close may report
            // it.
            if (rc == IFF_OK) {
                EXPECT_EQ(control(handle, IFFC_BMPTYPE, static_cast<std::int16_t>(e.type)), IFF_OK);
                EXPECT_EQ(control(handle, IFFC_LAYOUT, IFF_LAYOUT_INDEX), IFF_OK);
                EXPECT_EQ(control(handle, IFFC_BMPALPHA, e.alpha ? 1 : 0), IFF_OK);
                std::int16_t hotspot[2] = {e.hotspot[0], e.hotspot[1]};
                EXPECT_EQ(control(handle, IFFC_BMPHOTSPOT, 0, hotspot), IFF_OK);
                rc =
                    IFFPUTLINE(handle, static_cast<std::uint16_t>(e.height), pictures[i].data(), 0);
            }
        }
        // Closed whatever happened before, so the handle does not stay open into the next round.
        // The failure is switched off only afterwards, because the close may allocate too, and
        // before the read back, which must not fail.
        const std::int16_t closed = IFFCLOSE(handle);
        bmpline::failAllocationAfter(0);
        EXPECT_TRUE(rc == IFF_OK || rc == IFF_NOMEMORY) << rc;
        EXPECT_TRUE(closed == IFF_OK || closed == IFF_NOMEMORY) << closed;
        if (rc != IFF_OK || closed != IFF_OK) {
            refused = true;
            continue;
        }
        written = true;
        expectReadsBack(host.bytes(), elements, pictures);
    }
    // Both are needed: without a refusal the injected failure reached nothing, and without a
    // written file no round got past the last allocation.
    EXPECT_TRUE(refused);
    EXPECT_TRUE(written);
}

TEST(AlphaBitmap, RgbaLinesMakeA32BitV5ImageThatReadsBackWhole) {
    const Element e{IFF_TYPE_BITMAP, 5, 3, IFF_CLASS_RGB, 8, true};
    Bytes picture;
    for (int i = 0; i < 15; ++i) {
        // Alpha runs from 1 to 253 in steps of 18, values a 1-bit mask could not hold. The
        // comparison at the end therefore shows that alpha is stored in full and not cut at 128 as
        // for icons.
        picture.insert(picture.end(),
                       {static_cast<std::uint8_t>(17 * i), static_cast<std::uint8_t>(255 - 3 * i),
                        static_cast<std::uint8_t>(i * i), static_cast<std::uint8_t>(18 * i + 1)});
    }
    const Bytes file = writeFile(IFF_HEADER_WINDOWS, {e}, {picture});
    ASSERT_FALSE(HasFailure());
    // Here the field holds the length of the whole file, 14 + 124 + 60 = 198, where an icon has
    // the length of its headers.
    EXPECT_EQ(readLe(file, 2, 4), file.size());
    EXPECT_EQ(readLe(file, 10, 4), 14u + 124u);
    EXPECT_EQ(readLe(file, 14, 4), 124u);
    EXPECT_EQ(readLe(file, 14 + 14, 2), 32u);
    EXPECT_EQ(readLe(file, 14 + 16, 4), 3u);  // bit fields
    // 5 pixels of 4 bytes in 3 lines make 60 bytes. Lines of 32-bit pixels need no padding.
    EXPECT_EQ(readLe(file, 14 + 20, 4), 5u * 4 * 3);
    // The alpha mask of the header, at offset 52 within it: alpha takes the highest byte of each
    // pixel.
    EXPECT_EQ(readLe(file, 14 + 52, 4), 0xFF000000u);
    EXPECT_EQ(file.size(), 14u + 124 + 60);
    MemoryHost host(file);
    IffImageDescription d{};
    OpenHandle h(host, IFF_MODE_READ, d);
    ASSERT_GE(h, 0);
    ASSERT_EQ(control(h, IFFC_BMPALPHA, 1), IFF_OK);
    Bytes read(picture.size());
    ASSERT_EQ(IFFGETLINE(h, 3, read.data(), 0), IFF_OK);
    EXPECT_EQ(read, picture);
}

// Real files keep the hotspot in the file header and an array element's
// display size in its array header; the reader reports the selected image's.
TEST(IconRead, HotspotsAndDisplaySizesOfTheSelectedImageAreReported) {
    // A colour pointer is a pair of bitmaps: 8 by 8 at 4 bits, with a 1-bit mask of the same width
    // and twice the height, as it holds two masks of 8 lines, one above the other.
    ArrayElement first{"CP",
                       {.headerKind = 32, .width = 8, .height = 8, .bitCount = 4},
                       {.headerKind = 32, .width = 8, .height = 16, .bitCount = 1}};
    ArrayElement second{"BM", {.headerKind = 32, .width = 4, .height = 2, .bitCount = 8}};
    Bytes file = buildArray({first, second});
    // The array header starts with a type of 2 bytes, a size of 4 and the offset of the next
    // element, also 4, so the display size stands at 10 and 12. The element's file header begins
    // at 14, with the hotspot in its bytes 6 to 9.
    patchLe(file, 10, 32, 2);  // the first element's display size
    patchLe(file, 12, 24, 2);
    patchLe(file, 14 + 6, 7, 2);  // its hotspot
    patchLe(file, 14 + 8, 5, 2);
    MemoryHost host(file);
    IffImageDescription d{};
    OpenHandle h(host, IFF_MODE_READ, d);
    ASSERT_GE(h, 0);
    std::int16_t pair[2] = {};
    ASSERT_EQ(control(h, IFFC_BMPHOTSPOT, 0, pair), IFF_OK);
    EXPECT_EQ(pair[0], 7);
    EXPECT_EQ(pair[1], 5);
    ASSERT_EQ(control(h, IFFC_BMPDISPLAYSIZE, 0, pair), IFF_OK);
    EXPECT_EQ(pair[0], 32);
    EXPECT_EQ(pair[1], 24);
    // The second element was left without a display size, so 0, 0 shows that the answer comes from
    // its own array header and not from the first one's.
    ASSERT_EQ(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, 1, nullptr), IFF_OK);
    ASSERT_EQ(control(h, IFFC_BMPDISPLAYSIZE, 0, pair), IFF_OK);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 0);
    std::int16_t type = 0;
    ASSERT_EQ(control(h, IFFC_BMPTYPE, 0, &type), IFF_OK);
    EXPECT_EQ(type, IFF_TYPE_BITMAP);
    // The selected bitmap has no hotspot to give, but a missing place for the answer is reported
    // as a bad value first. Moving on to a next element belongs to writing and is refused on a
    // reader.
    EXPECT_EQ(control(h, IFFC_BMPHOTSPOT, 0, nullptr), IFF_BADVALUE);
    EXPECT_EQ(control(h, IFFC_BMPNEXTIMAGE, 0, &d), IFF_BADVALUE);
}

}  // namespace
