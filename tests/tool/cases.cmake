# The bmpline tool's cases, one per CTest test: cmake -DCASE=name ... -P cases.cmake
# Every expectation comes from the fixture's construction or the formats, not
# from an earlier run of the tool.

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(F ${FIXTURES})
# The corpus named when the tests run wins over the one named at configure time.
if(DEFINED ENV{BMPLINE_CORPUS_DIR} AND NOT "$ENV{BMPLINE_CORPUS_DIR}" STREQUAL "")
    set(CORPUS "$ENV{BMPLINE_CORPUS_DIR}")
endif()

function(fail text)
    message(SEND_ERROR "${text}")
endfunction()

# A case that needs the tool's PNG side ends here in a build without libpng
# (Windows and the cross builds, where Debian has no libpng for the target).
macro(skip_without_png)
    if(NOT PNG)
        message(STATUS "SKIPPED: this bmpline is built without libpng")
        return()
    endif()
endmacro()

# Where a step's point is not the format, it writes a PNG (and reads
# pal200.png or diff_a.png) when the tool has its PNG side, and otherwise a BMP
# (pal200.bmp, diff_a.bmp: the same pictures).
if(PNG)
    set(PNG_OR_BMP png)
else()
    set(PNG_OR_BMP bmp)
endif()

# Sets `var` when a step on these files needs the PNG side this build lacks.
function(lacks_png_for var)
    set(lacks OFF)
    foreach(file ${ARGN})
        if(NOT PNG AND file MATCHES "\\.png$")
            set(lacks ON)
        endif()
    endforeach()
    set(${var} ${lacks} PARENT_SCOPE)
endfunction()

# Runs the tool (under EMULATOR in a cross build); sets OUT, ERR, STATUS and
# LAST (the command, for messages). Windows ends lines with CR LF.
function(run)
    # Wine now and then fails to start a program, silently and with status 1.
    # The tool never fails without a message, so such a run is tried again.
    foreach(attempt RANGE 2)
        execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN} WORKING_DIRECTORY ${WORK}
            OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
        if(NOT (WINDOWS AND EMULATOR AND status EQUAL 1 AND out STREQUAL "" AND err STREQUAL ""))
            break()
        endif()
        message(STATUS "${TOOL} ${ARGN}: ended silently with status 1 under Wine; run again")
    endforeach()
    string(REPLACE "\r\n" "\n" out "${out}")
    string(REPLACE "\r\n" "\n" err "${err}")
    set(OUT "${out}" PARENT_SCOPE)
    set(ERR "${err}" PARENT_SCOPE)
    set(STATUS "${status}" PARENT_SCOPE)
    string(REPLACE "${F}/" "" shown "bmpline ${ARGN}")
    set(LAST "${shown}" PARENT_SCOPE)
endfunction()

function(expect_status want)
    if(NOT "${STATUS}" STREQUAL "${want}")
        fail("${LAST}: exit status ${STATUS}, expected ${want}\n stdout: ${OUT}\n stderr: ${ERR}")
    endif()
endfunction()

# Pieces of the text may be given as several arguments: they are joined.
function(expect_out)
    string(JOIN "" text ${ARGV})
    string(FIND "${OUT}" "${text}" at)
    if(at EQUAL -1)
        fail("${LAST}: stdout lacks '${text}'\n stdout: ${OUT}\n stderr: ${ERR}")
    endif()
endfunction()

# A failure is one line on stderr that names the file and holds `text`.
function(expect_error file text)
    string(REGEX MATCHALL "\n" lines "${ERR}")
    list(LENGTH lines count)
    string(FIND "${ERR}" "bmpline: ${file}: " named)
    string(FIND "${ERR}" "${text}" at)
    if(NOT count EQUAL 1 OR NOT named EQUAL 0 OR at EQUAL -1)
        fail("${LAST}: stderr should be one line 'bmpline: ${file}: ...${text}...'\n stderr: ${ERR}")
    endif()
endfunction()

function(expect_usage_error text)
    expect_status(2)
    string(REGEX MATCHALL "\n" lines "${ERR}")
    list(LENGTH lines count)
    string(FIND "${ERR}" "${text}" at)
    if(NOT count EQUAL 1 OR at EQUAL -1)
        fail("${LAST}: stderr should be one line holding '${text}'\n stderr: ${ERR}")
    endif()
endfunction()

# Neither the output nor a temporary file beside it (hidden, named after it).
function(expect_no_output name)
    file(GLOB leftovers ${WORK}/.${name}* ${WORK}/${name})
    if(leftovers)
        fail("${LAST}: left behind: ${leftovers}")
    endif()
endfunction()

# The value at a path, or with TYPE / LENGTH first, the member's type or length.
function(expect_json json want)
    set(mode GET)
    if(ARGV2 STREQUAL "TYPE" OR ARGV2 STREQUAL "LENGTH")
        set(mode ${ARGV2})
        list(POP_FRONT ARGN)
    endif()
    string(JSON got ERROR_VARIABLE problem ${mode} "${json}" ${ARGN})
    if(NOT problem STREQUAL "NOTFOUND" OR NOT "${got}" STREQUAL "${want}")
        string(REPLACE ";" "." path "${ARGN}")
        fail("${LAST}: ${path} is '${got}' (${problem}), expected '${want}'\n ${json}")
    endif()
endfunction()

# PNG bit depth and colour type (IHDR bytes 24 and 25) as hex: "0803" 8-bit palette.
function(expect_png_type file want)
    file(READ ${WORK}/${file} type OFFSET 24 LIMIT 2 HEX)
    if(NOT type STREQUAL want)
        fail("${file}: PNG depth and colour type ${type}, expected ${want}")
    endif()
endfunction()

function(expect_png_size file width height)
    file(READ ${WORK}/${file} size OFFSET 16 LIMIT 8 HEX)
    string(SUBSTRING ${size} 0 8 wh)
    string(SUBSTRING ${size} 8 8 hh)
    math(EXPR w "0x${wh}")
    math(EXPR h "0x${hh}")
    if(NOT w EQUAL width OR NOT h EQUAL height)
        fail("${file}: PNG is ${w} x ${h}, expected ${width} x ${height}")
    endif()
endfunction()

function(expect_identical a b)
    run(compare ${a} ${b} ${ARGN})
    expect_status(0)
    expect_out("identical:")
endfunction()

# info --json of one BMP file; sets JSON.
function(info_json file)
    run(info --json ${file})
    expect_status(0)
    string(STRIP "${OUT}" json)
    set(JSON "${json}" PARENT_SCOPE)
endfunction()

# --- cases -------------------------------------------------------------------

function(case_help)
    run(--help)
    expect_status(0)
    foreach(word "info [--json] FILE..." "convert IN OUT" "compare A B" "thumbnail [-s SIZE] IN OUT"
                 "gallery FILE... -o OUT" "icon PNG... -o OUT")
        expect_out("${word}")
    endforeach()
    run(info --help)
    expect_status(0)
    expect_out("usage: bmpline info [--json | --json-array] FILE...")
    run(convert --help)
    expect_status(0)
    foreach(option --header --rle --image --all-images --bits --from --to --no-alpha --drop-alpha
                   --reduce)
        expect_out("${option}")
    endforeach()
    run(compare --help)
    expect_status(0)
    expect_out("usage: bmpline compare A B")
    expect_out("--no-alpha")
    run(gallery --help)
    expect_status(0)
    foreach(option "usage: bmpline gallery FILE... -o OUT" --output --no-alpha --max-pixels)
        expect_out("${option}")
    endforeach()
    run(icon --help)
    expect_status(0)
    foreach(option "usage: bmpline icon PICTURE... -o OUT" --output --type --hotspot --bits --reduce
                   --header --array --max-pixels)
        expect_out("${option}")
    endforeach()
    run(thumbnail --help)
    expect_status(0)
    foreach(option --size --max-pixels)
        expect_out("${option}")
    endforeach()

    run()
    expect_usage_error("no command given")
    run(frobnicate)
    expect_usage_error("unknown command 'frobnicate'")
    run(info)
    expect_usage_error("no FILE given")
    run(info --colour ${F}/windows8.bmp)
    expect_usage_error("unknown option '--colour'")
    run(convert ${F}/windows8.bmp)
    expect_usage_error("convert takes IN and OUT")
    run(convert ${F}/windows8.bmp out.bmp --bits 2)
    expect_usage_error("--bits takes 1, 4, 8 or 24")
    run(convert ${F}/windows8.bmp out.bmp --header os3)
    expect_usage_error("--header takes windows, os2, os2v2 or array")
    run(convert ${F}/array.bmp out.bmp --image 1 --all-images)
    expect_usage_error("exclude each other")
    run(compare ${F}/diff_a.png)
    expect_usage_error("compare takes two files")

    if(NOT EXISTS ${MANUAL})
        fail("the man page is not installed at ${MANUAL}")
    endif()
endfunction()

function(case_info_text)
    run(info ${F}/windows8.bmp ${F}/os2core4.bmp ${F}/os2v2rgb.bmp ${F}/array.bmp ${F}/array_wide.bmp
        ${F}/windows1.bmp ${F}/topdown_gray8.bmp ${F}/gray4.bmp ${F}/rle8.bmp ${F}/rle4.bmp
        ${F}/huffman.bmp ${F}/rle24.bmp ${F}/rgb16.bmp ${F}/pal2.bmp)
    expect_status(0)
    # 5 x 3 at 8 bits: 8-byte lines after 14 + 40 + 1024 header and palette bytes.
    expect_out("${F}/windows8.bmp: Windows BMP, 40-byte info header, 1102 bytes\n"
               "  image 0: BM, 5 x 3, bottom-up, 8 bits, palette colour, uncompressed, 72 x 96 dpi, "
               "256 palette entries, pixel data at 1078\n")
    expect_out("${F}/os2core4.bmp: OS/2 1.x BMP, 12-byte info header, 86 bytes\n"
               "  image 0: BM, 5 x 3, bottom-up, 4 bits, palette colour, uncompressed, no resolution fields, "
               "16 palette entries, pixel data at 74\n")
    expect_out("${F}/os2v2rgb.bmp: OS/2 2.x BMP, 64-byte info header, 126 bytes\n"
               "  image 0: BM, 5 x 3, bottom-up, 24 bits, RGB, uncompressed, 300 x 300 dpi, no palette, "
               "pixel data at 78\n")
    # Core array: headers and palettes end at 808, 928 and 1000; the pixels follow in order.
    expect_out("${F}/array.bmp: OS/2 bitmap array, 3 images (BM, CI, CP), 12-byte info headers, 1088 bytes\n"
               "  image 0: BM, 4 x 2, bottom-up, 8 bits, palette colour, uncompressed, no resolution fields, "
               "256 palette entries, pixel data at 1000\n"
               "  image 1: CI, 4 x 4, bottom-up, 4 bits, palette colour, uncompressed, no resolution fields, "
               "16 palette entries, pixel data at 1040, transparent: icon mask, "
               "hotspot 0,3 from the top left (stored 0,0)\n"
               "  image 2: CP, 2 x 2, bottom-up, 24 bits, RGB, uncompressed, no resolution fields, no palette, "
               "pixel data at 1072, transparent: pointer mask, hotspot 0,1 from the top left (stored 0,0)\n")
    expect_out("${F}/array_wide.bmp: OS/2 bitmap array, 2 images (IC, BM), 64-byte info headers")
    expect_out("  image 0: IC, 8 x 4 (stored height 8), bottom-up, 1 bit, bilevel, uncompressed, no resolution set, 2 palette entries")
    expect_out("  image 1: BM, 3 x 3, bottom-up, 8 bits, gray, uncompressed, 96 x 96 dpi, 256 palette entries")
    expect_out("  image 0: BM, 9 x 2, bottom-up, 1 bit, bilevel, uncompressed, no resolution set, "
               "2 palette entries, pixel data at 62\n")
    expect_out("  image 0: BM, 4 x 3, top-down, 8 bits, gray, uncompressed")
    expect_out("  image 0: BM, 6 x 2, bottom-up, 4 bits, gray, uncompressed")
    expect_out("  image 0: BM, 4 x 2, bottom-up, 8 bits, palette colour, RLE8")
    expect_out("  image 0: BM, 6 x 2, bottom-up, 4 bits, palette colour, RLE4")
    # The file's own depth and compression, where the module delivers another.
    expect_out("  image 0: BM, 8 x 2, bottom-up, 1 bit, bilevel, Huffman 1D,")
    expect_out("  image 0: BM, 2 x 2, bottom-up, 24 bits, RGB, RLE24,")
    expect_out("  image 0: BM, 2 x 1, bottom-up, 16 bits, RGB, uncompressed,")
    expect_out("  image 0: BM, 4 x 1, bottom-up, 2 bits, palette colour, uncompressed,")
    if(NOT ERR STREQUAL "")
        fail("info on good files wrote to stderr: ${ERR}")
    endif()
endfunction()

function(case_info_json)
    info_json(${F}/windows8.bmp)
    expect_json("${JSON}" "${F}/windows8.bmp" file)
    expect_json("${JSON}" ON ok)
    expect_json("${JSON}" "" error)
    expect_json("${JSON}" 1102 fileBytes)
    expect_json("${JSON}" windows header)
    expect_json("${JSON}" 40 infoHeaderBytes)
    expect_json("${JSON}" 1 imageCount)
    expect_json("${JSON}" NULL TYPE elements)
    expect_json("${JSON}" 1 LENGTH images)
    expect_json("${JSON}" BM images 0 type)
    expect_json("${JSON}" 5 images 0 width)
    expect_json("${JSON}" 3 images 0 height)
    expect_json("${JSON}" OFF images 0 topDown)
    expect_json("${JSON}" 8 images 0 bits)
    expect_json("${JSON}" palette images 0 class)
    expect_json("${JSON}" none images 0 compression)
    expect_json("${JSON}" 72 images 0 resolution x)
    expect_json("${JSON}" 96 images 0 resolution y)
    expect_json("${JSON}" 256 images 0 paletteEntries)
    expect_json("${JSON}" 1078 images 0 dataOffset)

    info_json(${F}/os2core4.bmp)
    expect_json("${JSON}" os2 header)
    expect_json("${JSON}" 12 infoHeaderBytes)
    expect_json("${JSON}" NULL TYPE images 0 resolution)
    expect_json("${JSON}" 16 images 0 paletteEntries)
    expect_json("${JSON}" 74 images 0 dataOffset)

    info_json(${F}/os2v2rgb.bmp)
    expect_json("${JSON}" os2v2 header)
    expect_json("${JSON}" 64 infoHeaderBytes)
    expect_json("${JSON}" rgb images 0 class)
    expect_json("${JSON}" 24 images 0 bits)
    expect_json("${JSON}" 0 images 0 paletteEntries)
    expect_json("${JSON}" 300 images 0 resolution x)

    info_json(${F}/array.bmp)
    expect_json("${JSON}" array header)
    expect_json("${JSON}" 12 infoHeaderBytes)
    expect_json("${JSON}" 3 imageCount)
    expect_json("${JSON}" 3 LENGTH elements)
    set(index 0)
    foreach(expected "BM;4;2;8;palette;1000" "CI;4;4;4;palette;1040" "CP;2;2;24;rgb;1072")
        list(GET expected 0 type)
        list(GET expected 1 width)
        list(GET expected 2 height)
        list(GET expected 3 bits)
        list(GET expected 4 class)
        list(GET expected 5 offset)
        expect_json("${JSON}" ${type} elements ${index})
        expect_json("${JSON}" ${index} images ${index} index)
        expect_json("${JSON}" ${type} images ${index} type)
        expect_json("${JSON}" ${width} images ${index} width)
        expect_json("${JSON}" ${height} images ${index} height)
        expect_json("${JSON}" ${bits} images ${index} bits)
        expect_json("${JSON}" ${class} images ${index} class)
        expect_json("${JSON}" ${offset} images ${index} dataOffset)
        math(EXPR index "${index} + 1")
    endforeach()

    info_json(${F}/array_wide.bmp)
    expect_json("${JSON}" 64 infoHeaderBytes)
    expect_json("${JSON}" IC elements 0)
    expect_json("${JSON}" bilevel images 0 class)
    expect_json("${JSON}" gray images 1 class)

    foreach(file_and_compression "rle8.bmp;rle8" "rle4.bmp;rle4")
        list(GET file_and_compression 0 file)
        list(GET file_and_compression 1 compression)
        info_json(${F}/${file})
        expect_json("${JSON}" ${compression} images 0 compression)
    endforeach()
    info_json(${F}/topdown_gray8.bmp)
    expect_json("${JSON}" ON images 0 topDown)
    expect_json("${JSON}" 3 images 0 height)

    # One object per file and line, failures included.
    run(info --json ${F}/windows8.bmp ${F}/not_a_bmp.bmp missing.bmp)
    expect_status(1)
    string(REGEX REPLACE "\n$" "" lines "${OUT}")
    string(REPLACE "\n" ";" lines "${lines}")
    list(LENGTH lines count)
    if(NOT count EQUAL 3)
        fail("info --json of 3 files printed ${count} lines:\n${OUT}")
    else()
        list(GET lines 1 bad)
        expect_json("${bad}" OFF ok)
        expect_json("${bad}" "not a BMP variant this module reads (IFF_BADFORMAT)" error)
        expect_json("${bad}" IFF_BADFORMAT resultCode)
        expect_json("${bad}" NULL TYPE header)
        expect_json("${bad}" 0 LENGTH images)
        list(GET lines 2 missing)
        expect_json("${missing}" OFF ok)
        expect_json("${missing}" NULL TYPE fileBytes)
        expect_json("${missing}" NULL TYPE resultCode)
    endif()
endfunction()

function(case_failures)
    # Every command: one line naming the file, a non-zero status, no output left.
    foreach(file_and_text
            "missing.bmp;cannot open: No such file or directory"
            "${F}/not_a_bmp.bmp;not a BMP variant this module reads (IFF_BADFORMAT)"
            "${F}/truncated_header.bmp;the file ends early or cannot be read (truncated?) (IFF_READFAILED)"
            "${F}/truncated_pixels.bmp;reading line 3 of 3: the file ends early"
            "${F}/truncated_rle8.bmp;reading line 2 of 2: the file ends early"
            "${F}/truncated_rle8_last.bmp;reading line 2 of 2: the file ends early"
            "${F}/truncated.ptr;the file ends early")
        list(GET file_and_text 0 file)
        list(GET file_and_text 1 text)
        run(info ${file})
        expect_status(1)
        expect_error(${file} "${text}")
        if(PNG)  # without it, the PNG side fails first
            run(convert ${file} out.png)
            expect_status(1)
            expect_error(${file} "${text}")
            expect_no_output(out.png)
        endif()
        run(convert ${file} out.bmp --header os2)
        expect_status(1)
        expect_error(${file} "${text}")
        expect_no_output(out.bmp)
        run(compare ${file} ${file})
        expect_status(2)
        expect_error(${file} "${text}")
    endforeach()
    # A refusal names the field behind it.
    foreach(file_and_reason
            "core_tall.bmp;height 32769"
            "rgb24_bad_masks.bmp;24-bit bit-field masks other than the three bytes in some order")
        list(GET file_and_reason 0 file)
        list(GET file_and_reason 1 reason)
        run(info ${F}/${file})
        expect_status(1)
        expect_error(${F}/${file} "not a BMP variant this module reads: ${reason} (IFF_BADFORMAT)")
    endforeach()
    # info reads a pointer as RGBA, passing its lines over: they are checked all the same.
    run(info --json ${F}/truncated.ptr)
    expect_status(1)
    expect_json("${OUT}" OFF ok)
    expect_json("${OUT}" "reading line 2 of 2: the file ends early or cannot be read (truncated?) (IFF_READFAILED)" error)
    # Good files around a bad one are still reported.
    run(info ${F}/windows8.bmp missing.bmp ${F}/os2core4.bmp)
    expect_status(1)
    expect_out("windows8.bmp: Windows BMP")
    expect_out("os2core4.bmp: OS/2 1.x BMP")
    expect_error(missing.bmp "cannot open")

    if(NOT PNG)
        return()  # the rest reads PNG files
    endif()
    run(convert missing.png out.bmp)
    expect_status(1)
    expect_error(missing.png "cannot open: No such file or directory")
    run(convert ${F}/diff_a.png out.bmp --from bmp)
    expect_status(1)
    expect_error(${F}/diff_a.png "is a PNG, not a BMP")
    expect_no_output(out.bmp)
    run(convert ${F}/windows8.bmp out.bmp --from png)
    expect_status(1)
    expect_error(${F}/windows8.bmp "not a PNG (no PNG signature)")
    expect_no_output(out.bmp)
endfunction()

function(case_round_trips)
    # BMP -> PNG -> BMP for every depth and class; the PNG keeps the kind of
    # pixels (palette 3, gray 0, RGB 2) and the depth. BMP -> BMP the same way.
    foreach(fixture_and_png
            "windows1;0103" "os2core4;0403" "gray4;0400" "windows8;0803" "topdown_gray8;0800"
            "os2v2rgb;0802" "rle8;0803" "rle4;0403")
        list(GET fixture_and_png 0 name)
        list(GET fixture_and_png 1 png_type)
        set(sources ${F}/${name}.bmp)
        if(PNG)
            run(convert ${F}/${name}.bmp ${name}.png)
            expect_status(0)
            expect_png_type(${name}.png ${png_type})
            expect_identical(${F}/${name}.bmp ${name}.png)
            list(APPEND sources ${name}.png)
        endif()
        info_json(${F}/${name}.bmp)
        string(JSON bits GET "${JSON}" images 0 bits)
        string(JSON class GET "${JSON}" images 0 class)
        set(variants windows os2 os2v2 array)
        if(bits EQUAL 4 OR bits EQUAL 8)
            list(APPEND variants windows+rle os2v2+rle array+rle)
        endif()
        foreach(source ${sources})
            get_filename_component(from ${source} NAME)
            foreach(variant ${variants})
                string(REPLACE "+rle" "" header ${variant})
                set(rle "")
                set(compression none)
                if(variant MATCHES "rle")
                    set(rle --rle)
                    set(compression rle${bits})
                endif()
                run(convert ${source} ${from}.${variant}.bmp --header ${header} ${rle})
                expect_status(0)
                expect_identical(${F}/${name}.bmp ${from}.${variant}.bmp)
                info_json(${from}.${variant}.bmp)
                expect_json("${JSON}" ${header} header)
                expect_json("${JSON}" ${bits} images 0 bits)
                expect_json("${JSON}" ${class} images 0 class)
                expect_json("${JSON}" ${compression} images 0 compression)
            endforeach()
        endforeach()
    endforeach()
    # The resolution survives the PNG's pHYs chunk, and BMP to BMP.
    foreach(from windows8.bmp windows8.png)
        lacks_png_for(lacks ${from})
        if(NOT lacks)
            info_json(${from}.windows.bmp)
            expect_json("${JSON}" 72 images 0 resolution x)
            expect_json("${JSON}" 96 images 0 resolution y)
        endif()
    endforeach()

    # BMP to BMP re-encodes into any variant, from a bitmap array too.
    run(convert ${F}/array.bmp ci.os2v2.bmp --image 1 --header os2v2 --rle)
    expect_status(0)
    info_json(ci.os2v2.bmp)
    expect_json("${JSON}" os2v2 header)
    expect_json("${JSON}" rle4 images 0 compression)
    expect_identical(ci.os2v2.bmp ${F}/array.bmp --image 1 --no-alpha)
    if(PNG)
        run(convert ci.os2v2.bmp ci.png)
        expect_status(0)
        run(convert ${F}/array.bmp ci-direct.png --image 1)
        expect_status(0)
        expect_identical(ci.png ci-direct.png)
    endif()
endfunction()

function(case_png_to_bmp)
    skip_without_png()
    # Each PNG becomes the BMP that keeps it; {png, options, bits, class, compression}.
    foreach(row
            "pal2;;1;bilevel;none"
            "pal3;;4;palette;none"
            "pal3;--rle;4;palette;rle4"
            "pal200;;8;palette;none"
            "pal200;--rle;8;palette;rle8"
            "pal2;--bits 8;8;palette;none"
            "pal3;--bits 24;24;rgb;none"
            "gray1;;1;bilevel;none"
            "gray2;;4;gray;none"
            "gray4;;4;gray;none"
            "gray4;--rle;4;gray;rle4"
            "gray8;;8;gray;none"
            "gray8;--rle;8;gray;rle8"
            "gray16_exact;;8;gray;none"
            "gray_levels;--bits 4;4;palette;none"
            "rgb24colours;;24;rgb;none"
            "rgb24colours;--bits 8;8;palette;none"
            "rgb24colours;--bits 8 --rle --header array;8;palette;rle8"
            "rgb_interlaced;;24;rgb;none"
            "rgba_opaque;;24;rgb;none")
        set(fields "${row}")
        list(GET fields 0 name)
        list(GET fields 1 options)
        list(GET fields 2 bits)
        list(GET fields 3 class)
        list(GET fields 4 compression)
        separate_arguments(options)
        string(MAKE_C_IDENTIFIER "${name}${options}" out)
        run(convert ${F}/${name}.png ${out}.bmp ${options})
        expect_status(0)
        expect_identical(${F}/${name}.png ${out}.bmp)
        info_json(${out}.bmp)
        expect_json("${JSON}" ${bits} images 0 bits)
        expect_json("${JSON}" ${class} images 0 class)
        expect_json("${JSON}" ${compression} images 0 compression)
    endforeach()
    # Interlacing does not change the pixels.
    expect_identical(${F}/rgb_interlaced.png ${F}/rgb24colours.png)
    # A pHYs of more dots per inch than the module keeps (32767) is left out.
    run(convert ${F}/gray_40000dpi.png gray_40000dpi.bmp)
    expect_status(0)
    expect_identical(${F}/gray_40000dpi.png gray_40000dpi.bmp)
    info_json(gray_40000dpi.bmp)
    expect_json("${JSON}" 0 images 0 resolution x)
    expect_json("${JSON}" 0 images 0 resolution y)
endfunction()

function(case_refusals)
    # Lossy conversions are refused with the reason and the option that allows them.
    foreach(row
            "gray16.png|out.bmp||has 16-bit samples; a BMP keeps 8 bits per channel, --reduce"
            "rgb16.png|out.bmp||has 16-bit samples"
            "rgb300colours.png|out.bmp|--bits 8|has 300 colours, more than a 8-bit palette holds (256); --reduce"
            "rgb24colours.png|out.bmp|--bits 4|has 24 colours, more than a 4-bit palette holds (16)"
            "pal200.png|out.bmp|--bits 4|has 200 colours, more than a 4-bit palette holds (16)"
            "gray8.png|out.bmp|--bits 4|has 256 gray levels, more than a 4-bit palette holds (16); --reduce"
            "rgb24colours.png|out.bmp|--rle|--rle needs a 4- or 8-bit image (RLE4, RLE8); this one is written with 24 bits"
            "pal2.png|out.bmp|--rle|this one is written with 1 bit per pixel"
            "too_wide.png|out.bmp||is larger than a BMP holds"
            "array.bmp|out.png|--image 3|has 3 images; there is no image 3"
            "windows8.bmp|out.png|--image 1|has 1 image; there is no image 1"
            "pal2.png|out.bmp|--image 1|a PNG holds one image"
            "windows8.bmp|out.bmp|--bits 1|has 15 colours, more than a 1-bit palette holds (2); --reduce"
            "os2v2rgb.bmp|out.bmp|--rle|--rle needs a 4- or 8-bit image (RLE4, RLE8); this one is written with 24 bits"
            "windows1.bmp|out.bmp|--rle|this one is written with 1 bit per pixel"
            "array.bmp|out.bmp|--image 3|has 3 images; there is no image 3"
            "windows8.bmp|out.bmp|--image 1|has 1 image; there is no image 1")
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 in)
        list(GET fields 1 out)
        list(GET fields 2 options)
        list(GET fields 3 text)
        lacks_png_for(lacks ${in} ${out})
        if(lacks)
            continue()
        endif()
        separate_arguments(options)
        run(convert ${F}/${in} ${out} ${options})
        expect_status(1)
        expect_error(${F}/${in} "${text}")
        expect_no_output(${out})
    endforeach()
    foreach(row
            "pal2.png|out.png||both files are PNG"
            "windows8.bmp|out.tiff||cannot tell the format of 'out.tiff' from its name; use --to"
            "windows8.bmp|out.png|--rle|--header and --rle are for BMP output"
            "windows8.bmp|out.bmp|--rle --header os2|the OS/2 1.x header (--header os2) has no compression field")
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 in)
        list(GET fields 1 out)
        list(GET fields 2 options)
        list(GET fields 3 text)
        separate_arguments(options)
        run(convert ${F}/${in} ${out} ${options})
        expect_usage_error("${text}")
        expect_no_output(${out})
    endforeach()
    # --to names the format where the name does not.
    run(convert ${F}/windows8.bmp picture.data --to ${PNG_OR_BMP})
    expect_status(0)
    if(PNG)
        expect_png_type(picture.data 0803)
    else()
        expect_identical(${F}/windows8.bmp picture.data)
    endif()
    # --reduce allows fewer colours, and compare shows the loss.
    foreach(in_and_bits "rgb300colours.png;8" "rgb24colours.png;4" "pal200.png;1" "windows8.bmp;1")
        list(GET in_and_bits 0 in)
        list(GET in_and_bits 1 bits)
        lacks_png_for(lacks ${in})
        if(lacks)
            continue()
        endif()
        run(convert ${F}/${in} reduced.bmp --bits ${bits} --reduce)
        expect_status(0)
        info_json(reduced.bmp)
        expect_json("${JSON}" ${bits} images 0 bits)
        run(compare ${F}/${in} reduced.bmp)
        expect_status(1)
    endforeach()
    if(NOT PNG)
        return()  # the rest reads PNG files
    endif()

    # The explicit options allow the loss, and compare shows it. Dropping the
    # alpha leaves the colours: only the transparent pixel differs, by 255.
    run(convert ${F}/rgba.png dropped.bmp --drop-alpha)
    expect_status(0)
    run(compare ${F}/rgba.png dropped.bmp)
    expect_status(1)
    expect_out("different: 1 of 6 pixels differ, largest channel difference 255 (of 255)")
    # Rounding to the 4-bit ramp (steps of 17) is off by at most 8.
    run(convert ${F}/gray8.png gray4.bmp --bits 4 --reduce)
    expect_status(0)
    info_json(gray4.bmp)
    expect_json("${JSON}" gray images 0 class)
    expect_json("${JSON}" 4 images 0 bits)
    run(compare ${F}/gray8.png gray4.bmp)
    expect_status(1)
    expect_out("different: 240 of 256 pixels differ, largest channel difference 8 (of 255)")
    # 16-bit values rounded to 8 bits are within half an 8-bit step (128.5 on the 16-bit scale).
    run(convert ${F}/gray16.png gray16.bmp --reduce)
    expect_status(0)
    run(compare ${F}/gray16.png gray16.bmp)
    expect_status(1)
    string(REGEX MATCH "largest channel difference ([0-9]+) \\(of 65535\\)" found "${OUT}")
    if(NOT found OR CMAKE_MATCH_1 GREATER 128)
        fail("16-bit rounding: ${OUT}")
    endif()
endfunction()

function(case_compare)
    run(compare ${F}/diff_a.${PNG_OR_BMP} ${F}/diff_b.${PNG_OR_BMP})
    expect_status(1)
    expect_out("different: 3 of 16 pixels differ, largest channel difference 40 (of 255)")
    expect_identical(${F}/diff_a.${PNG_OR_BMP} ${F}/diff_a.${PNG_OR_BMP})
    if(PNG)
        run(compare ${F}/diff_a.png ${F}/pal2.png)
        expect_status(1)
        expect_out("is 4 x 4, ${F}/pal2.png is 5 x 3")
        # The BMP twins of PNG fixtures hold the same pictures.
        foreach(name diff_a diff_b pal200)
            expect_identical(${F}/${name}.png ${F}/${name}.bmp)
        endforeach()
    endif()
    # Pixels, not storage: a palette BMP equals an RGB PNG of its colours, and
    # a 24-bit BMP of them.
    run(convert ${F}/windows8.bmp rgb.${PNG_OR_BMP} --bits 24)
    expect_status(0)
    if(PNG)
        expect_png_type(rgb.png 0802)
    else()
        info_json(rgb.bmp)
        expect_json("${JSON}" rgb images 0 class)
        expect_json("${JSON}" 24 images 0 bits)
    endif()
    expect_identical(${F}/windows8.bmp rgb.${PNG_OR_BMP})
    # 24-bit bit fields in another byte order hold the same picture.
    info_json(${F}/rgb24_bitfields.bmp)
    expect_json("${JSON}" bitfields images 0 compression)
    expect_json("${JSON}" 24 images 0 bits)
    expect_identical(${F}/rgb24_bitfields.bmp ${F}/diff_a.bmp)
    # The bottom-up and top-down storage of one picture compare equal.
    run(convert ${F}/topdown_gray8.bmp bottom-up.bmp)
    expect_status(0)
    info_json(bottom-up.bmp)
    expect_json("${JSON}" OFF images 0 topDown)
    expect_identical(${F}/topdown_gray8.bmp bottom-up.bmp)
    # Two different BMPs differ.
    run(compare ${F}/rle8.bmp ${F}/rle4.bmp)
    expect_status(1)
    expect_out("different: ${F}/rle8.bmp is 4 x 2, ${F}/rle4.bmp is 6 x 2")
    run(compare ${F}/diff_a.${PNG_OR_BMP} missing.${PNG_OR_BMP})
    expect_status(2)
    expect_error(missing.${PNG_OR_BMP} "cannot open")
endfunction()

function(case_all_images)
    # As stored; transparency has a case of its own. To BMP the same images.
    if(PNG)
        run(convert ${F}/array.bmp icons.png --all-images --no-alpha)
        expect_status(0)
    endif()
    run(convert ${F}/array.bmp icons.bmp --all-images)
    expect_status(0)
    # {index, width, height, PNG type, bits}
    foreach(row "0;4;2;0803;8" "1;4;4;0403;4" "2;2;2;0802;24")
        list(GET row 0 k)
        list(GET row 1 width)
        list(GET row 2 height)
        list(GET row 3 type)
        list(GET row 4 bits)
        run(convert ${F}/array.bmp single.${k}.bmp --image ${k})
        expect_status(0)
        if(PNG)
            expect_png_size(icons.${k}.png ${width} ${height})
            expect_png_type(icons.${k}.png ${type})
            expect_identical(icons.${k}.png single.${k}.bmp)
        endif()
        expect_identical(${F}/array.bmp icons.${k}.bmp --image ${k} --no-alpha)
        info_json(icons.${k}.bmp)
        expect_json("${JSON}" ${width} images 0 width)
        expect_json("${JSON}" ${height} images 0 height)
        expect_json("${JSON}" ${bits} images 0 bits)
        file(SHA256 ${WORK}/icons.${k}.bmp all)
        file(SHA256 ${WORK}/single.${k}.bmp single)
        if(NOT all STREQUAL single)
            fail("--all-images wrote another image ${k} than --image ${k}")
        endif()
    endforeach()
    foreach(format png bmp)
        expect_no_output(icons.${format})
        expect_no_output(icons.3.${format})
    endforeach()
    # A plain file has one image; an array can be split into arrays.
    run(convert ${F}/windows8.bmp plain --all-images --to ${PNG_OR_BMP})
    expect_status(0)
    if(PNG)
        expect_png_size(plain.0 5 3)
    else()
        expect_identical(${F}/windows8.bmp plain.0)
    endif()
    run(convert ${F}/array_wide.bmp parts.bmp --all-images --header array)
    expect_status(0)
    foreach(k 0 1)
        info_json(parts.${k}.bmp)
        expect_json("${JSON}" array header)
        expect_json("${JSON}" 1 imageCount)
    endforeach()
    # An image that cannot be converted stops all of them: none is written.
    run(convert ${F}/array.bmp strict.bmp --all-images --bits 1)
    expect_status(1)
    expect_error(${F}/array.bmp "colours, more than a 1-bit palette holds")
    expect_no_output(strict.0.bmp)
    expect_no_output(strict.1.bmp)
    expect_no_output(strict.2.bmp)
endfunction()

# Runs the shell script `script` in WORK, where "$0" "$@" is the tool with
# the arguments after it; sets what run sets.
function(run_script script)
    execute_process(COMMAND sh -c "${script}" ${EMULATOR} ${TOOL} ${ARGN}
        WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    set(OUT "${out}" PARENT_SCOPE)
    set(ERR "${err}" PARENT_SCOPE)
    set(STATUS "${status}" PARENT_SCOPE)
    string(REPLACE "${F}/" "" shown "bmpline ${ARGN} in: ${script}")
    set(LAST "${shown}" PARENT_SCOPE)
endfunction()

# Runs the tool after the shell commands `setup` (limits, traps); sets what run sets.
macro(run_after setup)
    run_script("${setup}; exec \"$0\" \"$@\"" ${ARGN})
endmacro()

# Runs the tool under a 512-byte file-size limit with SIGXFSZ ignored, so a
# write past it fails with EFBIG part-way through the output.
macro(run_limited)
    run_after("trap '' XFSZ; ulimit -f 1" ${ARGN})
endmacro()

function(case_write_failure)
    if(WINDOWS)
        message(STATUS "SKIPPED: needs a file-size limit (ulimit -f), which Windows has not")
        return()
    endif()
    # 1078 bytes of headers and palette, then 200 bytes of pixels. Whether
    # the module reports the failed write at a line or when it flushes at
    # close, nothing may stay behind.
    run_limited(convert ${F}/pal200.${PNG_OR_BMP} big.bmp)
    expect_status(1)
    expect_error(big.bmp "")
    if(NOT ERR MATCHES "\\((IFF_WRITEFAILED|IFF_CLOSEFAILED)\\)")
        fail("${LAST}: expected a write or close failure: ${ERR}")
    endif()
    expect_no_output(big.bmp)
    if(PNG)
        run(convert ${F}/pal200.png pal200.bmp)
        expect_status(0)
        run_limited(convert pal200.bmp big.png)  # a PNG of about 1 KB: a 600-byte palette
        expect_status(1)
        expect_error(big.png "cannot write")
        expect_no_output(big.png)
    endif()

    run(convert ${F}/windows8.bmp no-such-directory/out.${PNG_OR_BMP})
    expect_status(1)
    expect_error(no-such-directory/out.${PNG_OR_BMP} "cannot create: No such file or directory")

    # A failed conversion, refused or cut short, leaves an existing output as it was.
    file(COPY ${F}/windows8.bmp DESTINATION ${WORK})
    file(SHA256 ${WORK}/windows8.bmp before)
    foreach(bad rgb16.png truncated_pixels.bmp)
        lacks_png_for(lacks ${bad})
        if(lacks)
            continue()
        endif()
        run(convert ${F}/${bad} windows8.bmp)
        expect_status(1)
        file(SHA256 ${WORK}/windows8.bmp after)
        if(NOT before STREQUAL after)
            fail("${LAST}: a failed conversion changed the existing output")
        endif()
    endforeach()
    file(GLOB hidden ${WORK}/.*)
    if(hidden)
        fail("temporary files left: ${hidden}")
    endif()
endfunction()

# A corpus set's MANIFEST.tsv: sets ROWS, one item a row, and for every column
# AT_<column>, its index among a row's tab-separated fields.
function(read_manifest set)
    # Notes may hold ";", CMake's list separator.
    file(READ ${CORPUS}/${set}/MANIFEST.tsv text)
    string(REPLACE ";" "," text "${text}")
    string(STRIP "${text}" text)
    string(REPLACE "\n" ";" rows "${text}")
    list(POP_FRONT rows header)
    string(REPLACE "\t" ";" columns "${header}")
    set(at 0)
    foreach(column ${columns})
        set(AT_${column} ${at} PARENT_SCOPE)
        math(EXPR at "${at} + 1")
    endforeach()
    set(ROWS "${rows}" PARENT_SCOPE)
endfunction()

# Sets a variable named after each column given to the row's field.
macro(manifest_fields row)
    string(REPLACE "\t" ";" fields "${row}")
    foreach(column ${ARGN})
        if(NOT DEFINED AT_${column})
            fail("the manifest has no column ${column}")
        endif()
        list(GET fields ${AT_${column}} ${column})
    endforeach()
endmacro()

# The reference picture (ppm or pam) of image k of a corpus file of type `type`.
function(reference_of set file type k extension var)
    if(type STREQUAL "BA")  # arrays' references are numbered
        set(${var} ${CORPUS}/${set}/ref/${file}.${k}.${extension} PARENT_SCOPE)
    else()
        set(${var} ${CORPUS}/${set}/ref/${file}.${extension} PARENT_SCOPE)
    endif()
endfunction()

function(case_corpus)
    if(NOT EXISTS ${CORPUS}/bmpsuite/MANIFEST.tsv)
        message(STATUS "SKIPPED: no corpus at ${CORPUS}")
        return()
    endif()
    set(reason_bmpsuite/b/badbitcount.bmp ": 30000 bits per pixel")
    set(reason_bmpsuite/b/badheadersize.bmp ": a 66-byte info header")
    set(reason_bmpsuite/b/badwidth.bmp ": width -127")
    set(reason_bmpsuite/b/reallybig.bmp ": width 3000000")
    set(reason_bmpsuite/b/rletopdown.bmp ": RLE8 compression (1) on a top-down image")
    set(reason_bmpsuite/q/rgb24jpeg.bmp ": JPEG compression (4)")
    set(reason_bmpsuite/q/rgb24png.bmp ": PNG compression (5)")
    set(reason_bmpsuite/q/rgba64.bmp ": 64 bits per pixel")
    foreach(set bmpsuite os2)
        read_manifest(${set})
        foreach(row ${ROWS})
            manifest_fields("${row}" file type expect_all elements inner)
            set(expect ${expect_all})
            set(path ${CORPUS}/${set}/${file})
            run(info --json ${path})
            if(expect STREQUAL "refuse")
                expect_status(1)
                # The refusal names what the header holds that no variant read has.
                set(reason "")
                if(DEFINED reason_${set}/${file})
                    set(reason "${reason_${set}/${file}}")
                endif()
                expect_error(${path} "not a BMP variant this module reads${reason} (IFF_BADFORMAT)")
            elseif(expect STREQUAL "nocrash")
                if(NOT STATUS MATCHES "^[01]$")
                    fail("${LAST}: status ${STATUS}")
                endif()
            else()
                expect_status(0)
                string(STRIP "${OUT}" json)
                expect_json("${json}" ${elements} imageCount)
                if(NOT inner STREQUAL "-")
                    string(JSON count LENGTH "${json}" elements)
                    set(types "")
                    math(EXPR last "${count} - 1")
                    foreach(k RANGE ${last})
                        string(JSON element GET "${json}" elements ${k})
                        list(APPEND types ${element})
                    endforeach()
                    string(REPLACE ";" "," types "${types}")
                    if(NOT types STREQUAL inner)
                        fail("${file}: elements ${types}, manifest says ${inner}")
                    endif()
                endif()
                # Every image as stored against its reference picture, through a
                # PNG (a BMP where the tool has no PNG side).
                run(convert ${path} image.${PNG_OR_BMP} --all-images --no-alpha)
                expect_status(0)
                math(EXPR last "${elements} - 1")
                foreach(k RANGE ${last})
                    reference_of(${set} ${file} ${type} ${k} ppm reference)
                    expect_identical(image.${k}.${PNG_OR_BMP} ${reference})
                endforeach()
                if(NOT type STREQUAL "BA")
                    expect_identical(${path} ${reference} --no-alpha)
                endif()
            endif()
        endforeach()
    endforeach()
endfunction()

function(case_sample)
    run(info ${SOURCE}/samples/sample.bmp)
    expect_status(0)
    expect_out("sample.bmp: Windows BMP, 40-byte info header")
    expect_out("image 0: BM, 64 x 48, bottom-up, 8 bits, palette colour, RLE8")
endfunction()

# Runs the tool under a 400 MB address-space limit (not in sanitizer builds,
# whose shadow memory needs more, nor under Wine, which reserves more at
# start), so a run that allocates what a header claims instead of what the
# data hold fails with "out of memory".
macro(run_bounded)
    if(SANITIZED OR WINDOWS)
        run(${ARGN})
    else()
        run_after("ulimit -v 400000" ${ARGN})
    endif()
endmacro()

function(case_wide_lines)
    # 12000 pixels of 24 bits: a 36000-byte line, past a signed 16-bit size.
    run(info ${F}/wide24.bmp)
    expect_status(0)
    expect_out("image 0: BM, 12000 x 2, bottom-up, 24 bits, RGB")
    set(sources ${F}/wide24.bmp)
    if(PNG)
        run(convert ${F}/wide24.bmp wide.png)
        expect_status(0)
        expect_png_size(wide.png 12000 2)
        expect_identical(${F}/wide24.bmp wide.png)
        list(APPEND sources wide.png)
    endif()
    foreach(source ${sources})
        get_filename_component(from ${source} NAME)
        run(convert ${source} ${from}.os2v2.bmp --header os2v2)
        expect_status(0)
        expect_identical(${F}/wide24.bmp ${from}.os2v2.bmp)
    endforeach()
    # The widest 24-bit line holds 21844 pixels (65532 bytes); one more is
    # refused. From RGB PNGs, and from 1-bit BMPs widened to 24 bits.
    foreach(in rgb12000.png rgb21844.png mono21844.bmp rgb21845.png mono21845.bmp)
        lacks_png_for(lacks ${in})
        if(lacks)
            continue()
        endif()
        set(options "")
        if(in MATCHES "^mono")
            set(options --bits 24)
        endif()
        string(REGEX MATCH "[0-9]+" width ${in})
        run(convert ${F}/${in} out${width}.bmp ${options})
        if(width GREATER 21844)
            expect_status(1)
            expect_error(${F}/${in}
                "is ${width} pixels wide; a 24-bit BMP holds lines of at most 21844 pixels")
            expect_no_output(out${width}.bmp)
        else()
            expect_status(0)
            expect_identical(${F}/${in} out${width}.bmp)
            info_json(out${width}.bmp)
            expect_json("${JSON}" 24 images 0 bits)
            expect_json("${JSON}" ${width} images 0 width)
        endif()
    endforeach()
endfunction()

function(case_hostile)
    # Headers that claim a gigapixel or more are refused before anything is
    # allocated, with the limit named; every command says so.
    set(limit "32767 x 32767 is 1073676289 pixels, more than the limit of 178956970 (--max-pixels raises it)")
    foreach(file gigapixel_rle8.bmp huge16.png)
        lacks_png_for(lacks ${file})
        if(lacks)
            continue()
        endif()
        run_bounded(convert ${F}/${file} out.bmp --to bmp)
        expect_status(1)
        expect_error(${F}/${file} "${limit}")
        expect_no_output(out.bmp)
        run_bounded(compare ${F}/${file} ${F}/${file})
        expect_status(2)
        expect_error(${F}/${file} "${limit}")
    endforeach()
    run_bounded(info ${F}/gigapixel_rle8.bmp)
    expect_status(1)
    expect_out("image 0: BM, 32767 x 32767, bottom-up, 8 bits, gray, RLE8")
    expect_error(${F}/gigapixel_rle8.bmp "${limit}")
    # Three of them in a 3 KB bitmap array.
    run_bounded(info ${F}/gigapixel_array.bmp)
    expect_status(1)
    expect_error(${F}/gigapixel_array.bmp "image 0: ${limit}")
    run_bounded(convert ${F}/gigapixel_array.bmp parts.${PNG_OR_BMP} --all-images)
    expect_status(1)
    expect_error(${F}/gigapixel_array.bmp "${limit}")
    expect_no_output(parts.0.${PNG_OR_BMP})
    # A limit below the picture refuses it; one at the picture lets it through.
    run(convert ${F}/windows8.bmp small.${PNG_OR_BMP} --max-pixels 14)
    expect_status(1)
    expect_error(${F}/windows8.bmp "5 x 3 is 15 pixels, more than the limit of 14")
    run(convert ${F}/windows8.bmp small.${PNG_OR_BMP} --max-pixels 15)
    expect_status(0)
    run(info --max-pixels 14 ${F}/windows8.bmp)
    expect_status(1)
    run(convert ${F}/windows8.bmp small.${PNG_OR_BMP} --max-pixels many)
    expect_usage_error("--max-pixels takes a number")
    if(NOT PNG)
        return()  # the rest reads PNG files
    endif()
    # Let past the limit, the 68-byte PNG fails at its first missing row,
    # within the memory limit (convert refuses its width from the header).
    run_bounded(compare ${F}/huge16.png ${F}/huge16.png --max-pixels 2000000000)
    expect_status(2)
    expect_error(${F}/huge16.png "PNG ends early")
    # Empty and cut PNGs say what they are, not libpng's "Read Error".
    run(convert ${F}/empty.png out.bmp)
    expect_status(1)
    expect_error(${F}/empty.png "not a PNG (no PNG signature)")
    run(convert ${F}/cut.png out.bmp)
    expect_status(1)
    expect_error(${F}/cut.png "PNG ends early")
    expect_no_output(out.bmp)
endfunction()

function(file_mode path)
    execute_process(COMMAND stat -c %a ${path} OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(MODE "${mode}" PARENT_SCOPE)
endfunction()

function(expect_no_temporaries)
    file(GLOB hidden ${WORK}/.*)
    if(hidden)
        fail("${LAST}: temporary files left: ${hidden}")
    endif()
endfunction()

# Runs a command that replaces its last argument, a file of mode 600, with the
# pixels of windows8.bmp.
function(expect_mode_kept)
    list(GET ARGN -1 private)
    file(WRITE ${WORK}/${private} "old")
    file(CHMOD ${WORK}/${private} PERMISSIONS OWNER_READ OWNER_WRITE)
    run(${ARGN})
    expect_status(0)
    expect_identical(${F}/windows8.bmp ${private})
    file_mode(${WORK}/${private})
    if(NOT MODE STREQUAL "600")
        fail("${LAST}: a replaced file of mode 600 came back ${MODE}")
    endif()
endfunction()

# Runs a command that writes /dev/null, which must stay the device.
function(expect_device_kept)
    run(${ARGN})
    expect_status(0)
    execute_process(COMMAND sh -c "test -c /dev/null" RESULT_VARIABLE not_device)
    if(NOT not_device EQUAL 0)
        fail("${LAST}: /dev/null is no longer a character device")
    endif()
endfunction()

function(case_outputs)
    if(WINDOWS)
        message(STATUS "SKIPPED: POSIX files: modes, symlinks, devices and fifos")
        return()
    endif()
    # An existing file keeps its mode.
    expect_mode_kept(convert ${F}/windows8.bmp private.${PNG_OR_BMP})
    # A symlink is followed: its target is replaced, the link stays.
    file(WRITE ${WORK}/target.bmp "old")
    file(CREATE_LINK target.bmp ${WORK}/link.bmp SYMBOLIC)
    run(convert ${F}/pal200.${PNG_OR_BMP} link.bmp)
    expect_status(0)
    if(NOT IS_SYMLINK ${WORK}/link.bmp)
        fail("the output symlink was replaced by a file")
    endif()
    expect_identical(${F}/pal200.${PNG_OR_BMP} target.bmp)
    # A device is written in place, never replaced.
    expect_device_kept(convert ${F}/pal200.${PNG_OR_BMP} /dev/null --to bmp)
    # So is a fifo: a reader on the other end gets the whole file.
    execute_process(COMMAND mkfifo ${WORK}/pipe)
    execute_process(COMMAND sh -c "cat pipe > from-pipe.bmp & \"$@\" pipe --to bmp; s=$?; wait; exit $s"
                            sh ${EMULATOR} ${TOOL} convert ${F}/windows8.bmp
        WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/pipe OR IS_DIRECTORY ${WORK}/pipe)
        fail("writing into a fifo: status ${status}, ${err}")
    endif()
    execute_process(COMMAND sh -c "test -p pipe" WORKING_DIRECTORY ${WORK} RESULT_VARIABLE not_fifo)
    if(NOT not_fifo EQUAL 0)
        fail("the fifo was replaced")
    endif()
    expect_identical(${F}/windows8.bmp from-pipe.bmp)
    # A directory or a socket-like name is refused before anything is written.
    file(MAKE_DIRECTORY ${WORK}/taken.${PNG_OR_BMP})
    run(convert ${F}/windows8.bmp taken.${PNG_OR_BMP})
    expect_status(1)
    expect_error(taken.${PNG_OR_BMP} "is a directory, not a file")
    # --all-images writes every image or none: image 1's name is taken.
    file(MAKE_DIRECTORY ${WORK}/icons.1.${PNG_OR_BMP})
    run(convert ${F}/array.bmp icons.${PNG_OR_BMP} --all-images)
    expect_status(1)
    expect_error(icons.1.${PNG_OR_BMP} "is a directory")
    expect_no_output(icons.0.${PNG_OR_BMP})
    expect_no_output(icons.2.${PNG_OR_BMP})
    expect_no_temporaries()
endfunction()

function(case_pipelines)
    # convert - - reads standard input and writes standard output, as
    # `bmptopnm | pnmtopng` and `convert bmp:- png:-` do.
    execute_process(COMMAND ${EMULATOR} ${TOOL} convert - - --from bmp --to ${PNG_OR_BMP}
        INPUT_FILE ${F}/windows8.bmp OUTPUT_FILE ${WORK}/piped.${PNG_OR_BMP} RESULT_VARIABLE status
        ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        fail("convert - - --from bmp --to ${PNG_OR_BMP}: ${status} ${err}")
    endif()
    if(PNG)
        expect_png_type(piped.png 0803)
    endif()
    expect_identical(${F}/windows8.bmp piped.${PNG_OR_BMP})
    # The format of standard input is recognised without --from; BMP output
    # through a pipe (which cannot seek) is whole.
    execute_process(COMMAND ${EMULATOR} ${TOOL} convert - - --to bmp INPUT_FILE ${F}/pal200.${PNG_OR_BMP}
        COMMAND ${EMULATOR} ${TOOL} compare - ${F}/pal200.${PNG_OR_BMP}
        WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE out RESULTS_VARIABLE statuses ERROR_VARIABLE err)
    if(NOT statuses STREQUAL "0;0" OR NOT out MATCHES "^identical:")
        fail("convert - - --to bmp | compare - : ${statuses} ${out} ${err}")
    endif()
    execute_process(COMMAND ${EMULATOR} ${TOOL} info - INPUT_FILE ${F}/windows8.bmp
        OUTPUT_VARIABLE out RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT out MATCHES "^-: Windows BMP, 40-byte info header, read from standard input\n")
        fail("info -: ${status} ${out}")
    endif()
    run(convert ${F}/windows8.bmp -)
    expect_usage_error("cannot tell the format of '-' from its name; use --to")
    run(convert ${F}/array.bmp - --to png --all-images)
    expect_usage_error("OUT cannot be -")
    # info on what is not a regular file says so instead of a size.
    run(info ${F})
    expect_status(1)
    expect_error(${F} "is a directory, not a file")
    run(info --json ${F})
    string(STRIP "${OUT}" json)
    expect_json("${json}" NULL TYPE fileBytes)
    # --json stays one object a line; --json-array makes one array of them.
    run(info --json-array ${F}/windows8.bmp ${F}/os2core4.bmp missing.bmp)
    expect_status(1)
    expect_json("${OUT}" 3 LENGTH)
    expect_json("${OUT}" windows 0 header)
    expect_json("${OUT}" os2 1 header)
    expect_json("${OUT}" OFF 2 ok)
    run(--version)
    expect_status(0)
    expect_out("bmpline ${VERSION}\n")
    # compare --image picks the image of a bitmap array.
    run(compare ${F}/two_images.bmp ${F}/two_images.bmp --image 1)
    expect_status(0)
    run(convert ${F}/two_images.bmp second.${PNG_OR_BMP} --image 1)
    expect_status(0)
    run(compare ${F}/two_images.bmp second.${PNG_OR_BMP})
    expect_status(1)
    run(compare ${F}/two_images.bmp second.${PNG_OR_BMP} --image 1)
    expect_status(0)
    expect_out("identical: 3 x 2 pixels")
    run(compare ${F}/two_images.bmp second.${PNG_OR_BMP} --image 2)
    expect_status(2)
    expect_error(${F}/two_images.bmp "has 2 images; there is no image 2")
endfunction()

function(case_batches)
    # Many files in one run: one line per failure, status 1, the others
    # written, BMP to PNG and PNG to BMP (all to BMP without the PNG side).
    set(batch ${F}/windows8.bmp ${F}/missing.bmp ${F}/rle8.bmp ${F}/pal200.${PNG_OR_BMP}
        ${F}/not_a_bmp.bmp)
    set(to "")
    if(NOT PNG)
        set(to --to bmp)
    endif()
    run(convert ${batch} --out-dir one --jobs 1 ${to})
    expect_status(1)
    string(REGEX MATCHALL "\n" lines "${ERR}")
    list(LENGTH lines count)
    string(FIND "${ERR}" "missing.bmp: cannot open" missing_at)
    string(FIND "${ERR}" "not_a_bmp.bmp: not a BMP variant" bad_at)
    if(NOT count EQUAL 2 OR missing_at EQUAL -1 OR bad_at LESS missing_at)
        fail("${LAST}: two failure lines, in the order of the files, and nothing else:\n${ERR}")
    endif()
    expect_identical(${F}/windows8.bmp one/windows8.${PNG_OR_BMP})
    expect_identical(${F}/rle8.bmp one/rle8.${PNG_OR_BMP})
    expect_identical(${F}/pal200.${PNG_OR_BMP} one/pal200.bmp)
    # Several jobs write the same bytes, and report the same lines.
    run(convert ${batch} --out-dir many --jobs 4 ${to})
    set(parallel_err "${ERR}")
    expect_status(1)
    string(REPLACE "many" "one" parallel_err "${parallel_err}")
    run(convert ${batch} --out-dir one --jobs 1 -q ${to})
    if(NOT parallel_err STREQUAL ERR)
        fail("--jobs 4 reported\n${parallel_err}\n--jobs 1 reported\n${ERR}")
    endif()
    foreach(name windows8.${PNG_OR_BMP} rle8.${PNG_OR_BMP} pal200.bmp)
        file(SHA256 ${WORK}/one/${name} a)
        file(SHA256 ${WORK}/many/${name} b)
        if(NOT a STREQUAL b)
            fail("--jobs 4 wrote another ${name} than --jobs 1")
        endif()
    endforeach()
    if(PNG)
        # A bigger picture, compressed in many strips on several threads, is
        # the same file whatever the number of threads.
        run(convert ${F}/wide24.bmp strips1.png --jobs 1)
        run(convert ${F}/rgb21844.png big.bmp)
        foreach(jobs 1 3 8)
            run(convert big.bmp big${jobs}.png --jobs ${jobs})
            expect_status(0)
        endforeach()
        file(SHA256 ${WORK}/big1.png a)
        foreach(jobs 3 8)
            file(SHA256 ${WORK}/big${jobs}.png b)
            if(NOT a STREQUAL b)
                fail("--jobs ${jobs} wrote another PNG than --jobs 1")
            endif()
        endforeach()
        expect_identical(big.bmp big8.png)
    endif()
    # --to chooses the format; two inputs of one name would collide.
    run(convert ${F}/windows8.bmp ${F}/os2core4.bmp --out-dir bmps --to bmp --header os2v2)
    expect_status(0)
    info_json(bmps/os2core4.bmp)
    expect_json("${JSON}" os2v2 header)
    file(MAKE_DIRECTORY ${WORK}/again)
    file(COPY ${F}/windows8.bmp DESTINATION ${WORK}/again)
    run(convert ${F}/windows8.bmp again/windows8.bmp --out-dir clash)
    expect_usage_error("would both be written to clash/windows8.png")
    run(convert ${F}/windows8.bmp --out-dir x --jobs 0)
    expect_usage_error("--jobs takes a number from 1 up")
endfunction()

function(case_partial)
    # 5 x 3 with its last stored line (the top row) cut off.
    set(missing "1 of 3 lines missing, written as index 0 (first: reading line 3 of 3: the file ends early")
    if(PNG)
        run(convert ${F}/truncated_pixels.bmp partial.png --partial)
        expect_status(1)
        expect_error(${F}/truncated_pixels.bmp "${missing}")
        expect_png_size(partial.png 5 3)
    endif()
    run(convert ${F}/truncated_pixels.bmp partial.bmp --partial --header os2)
    expect_status(1)
    expect_error(${F}/truncated_pixels.bmp "${missing}")
    if(PNG)
        expect_identical(partial.png partial.bmp)
    endif()
    # The lines that were there are the original's; the missing one is index 0.
    run(compare ${F}/windows8.bmp partial.${PNG_OR_BMP})
    expect_status(1)
    expect_out("different: 5 of 15 pixels differ")
    run(convert ${F}/truncated_rle8.bmp partial-rle.${PNG_OR_BMP} --partial)
    expect_status(1)
    expect_error(${F}/truncated_rle8.bmp "1 of 2 lines missing")
    # A line the data cut keeps the pixels they hold: 1 2 of its 1 2 3 4.
    run(convert ${F}/truncated_rle8_last.bmp partial-cut.${PNG_OR_BMP} --partial)
    expect_status(1)
    expect_error(${F}/truncated_rle8_last.bmp "1 of 2 lines missing")
    run(compare ${F}/rle8.bmp partial-cut.${PNG_OR_BMP})
    expect_status(1)
    expect_out("different: 2 of 8 pixels differ")
    # Without --partial the refusal stays, and nothing is written.
    run(convert ${F}/truncated_pixels.bmp refused.${PNG_OR_BMP})
    expect_status(1)
    expect_no_output(refused.${PNG_OR_BMP})
endfunction()

function(case_thumbnail)
    skip_without_png()
    # The largest image of an array (the 4 x 4 colour icon), as RGBA, the
    # module's delivery of an icon (its mask is all opaque); at the size of
    # the square it keeps its pixels.
    run(thumbnail -s 4 ${F}/array.bmp icons.png)
    expect_status(0)
    expect_png_type(icons.png 0806)
    run(compare --image 1 ${F}/array.bmp icons.png)
    expect_status(0)
    run(thumbnail -s 2 ${F}/array.bmp small.png)
    expect_status(0)
    expect_png_size(small.png 2 2)
    # Smaller pictures are enlarged to the square (128 by default), their
    # proportions kept: 5 x 3 gives 128 x 77.
    run(thumbnail ${F}/array.bmp enlarged.png)
    expect_status(0)
    expect_png_size(enlarged.png 128 128)
    run(thumbnail ${F}/windows8.bmp wide.png)
    expect_status(0)
    expect_png_size(wide.png 128 77)
    # Standard input and output, as the other commands take them.
    execute_process(COMMAND ${EMULATOR} ${TOOL} thumbnail -s 5 - - INPUT_FILE ${F}/windows8.bmp
        COMMAND ${EMULATOR} ${TOOL} compare - ${F}/windows8.bmp
        OUTPUT_VARIABLE out RESULTS_VARIABLE statuses ERROR_VARIABLE err)
    if(NOT statuses STREQUAL "0;0" OR NOT out MATCHES "^identical: 5 x 3")
        fail("thumbnail - - | compare - : ${statuses} ${out} ${err}")
    endif()
    # The pixel limit, from the header, before anything is allocated.
    run(thumbnail --max-pixels 14 ${F}/windows8.bmp limited.png)
    expect_status(1)
    expect_error(${F}/windows8.bmp "5 x 3 is 15 pixels, more than the limit of 14")
    expect_no_output(limited.png)
    # The enlarged picture is held whole, so the limit bounds it too.
    run(thumbnail --max-pixels 100 -s 12 ${F}/windows8.bmp enlarged_limited.png)
    expect_status(0)
    expect_png_size(enlarged_limited.png 12 7)
    run(thumbnail --max-pixels 100 -s 13 ${F}/windows8.bmp enlarged_refused.png)
    expect_status(1)
    expect_error(${F}/windows8.bmp "a thumbnail of 13 x 8 is 104 pixels, more than the limit of 100")
    expect_no_output(enlarged_refused.png)
    run_bounded(thumbnail ${F}/gigapixel_array.bmp huge.png)
    expect_status(1)
    expect_error(${F}/gigapixel_array.bmp "32767 x 32767 is 1073676289 pixels, more than the limit")
    expect_no_output(huge.png)
    # Outputs as convert writes them: a replaced file keeps its mode, a device
    # is written in place, a failure leaves nothing.
    expect_mode_kept(thumbnail -s 5 ${F}/windows8.bmp private.png)
    expect_device_kept(thumbnail ${F}/windows8.bmp /dev/null)
    run(thumbnail ${F}/truncated_pixels.bmp cut.png)
    expect_status(1)
    expect_error(${F}/truncated_pixels.bmp "reading line 3 of 3")
    expect_no_output(cut.png)
    expect_no_temporaries()
    run(thumbnail -s 40000 ${F}/windows8.bmp big.png)
    expect_usage_error("-s takes a number from 1 to 32767, not '40000'")
    run(thumbnail ${F}/windows8.bmp out.png --size)
    expect_usage_error("--size needs a value")
    run(thumbnail ${F}/windows8.bmp)
    expect_usage_error("thumbnail takes IN and OUT")
    # "--" ends the options, in every command.
    run(thumbnail -s 3 -- ${F}/windows8.bmp dashed.png)
    expect_status(0)
    expect_png_size(dashed.png 3 2)
endfunction()

# A and B (PNG, PAM or PPM) hold the same red, green, blue and alpha in every
# pixel, as libpng and a reader by hand decode them: none of the tool's code.
# A BMP as `a` is read through the module, its image ARGN (default 0).
function(expect_same_pixels a b)
    execute_process(COMMAND ${EMULATOR} ${PNG_CHECK} same ${a} ${b} ${ARGN} WORKING_DIRECTORY ${WORK}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("${a} against ${b}: ${out}${err}")
    endif()
endfunction()

function(remove_pngs)
    file(GLOB pngs ${WORK}/*.png)
    if(pngs)
        file(REMOVE ${pngs})
    endif()
endfunction()

function(case_transparency)
    # info names the kind of transparency, and why the module cannot deliver it.
    run(info ${F}/icons.ico ${F}/single.ptr ${F}/alpha32.bmp ${F}/badmask.ico)
    expect_status(0)
    expect_out("256 palette entries, pixel data at 1046\n")
    expect_out("16 palette entries, pixel data at 1070, transparent: icon mask, hotspot 0,1 from the "
               "top left (stored 0,0)\n")
    expect_out("2 palette entries, pixel data at 1078, transparent: icon mask, hotspot 0,1 ")
    expect_out("no palette, pixel data at 1110, transparent: pointer mask, hotspot 0,1 ")
    # The pointer's hotspot is stored at x 3 of its bottom line.
    expect_out("2 palette entries, pixel data at 86, transparent: pointer mask, "
               "hotspot 3,1 from the top left (stored 3,0)\n")
    expect_out("alpha bit fields, no resolution set, no palette, pixel data at 70, "
               "transparent: alpha bit fields\n")
    expect_out("pixel data at 252, transparent: icon mask (not delivered: its mask, 4 x 3 at 1 bit, "
               "does not fit the 4 x 2 icon (1 bit, 4 x 4) (IFF_BADFORMAT)), hotspot ")
    info_json(${F}/icons.ico)
    foreach(k_kind_rgba "0;;OFF" "1;icon-mask;ON" "2;icon-mask;ON" "3;pointer-mask;ON")
        list(GET k_kind_rgba 0 k)
        list(GET k_kind_rgba 1 kind)
        list(GET k_kind_rgba 2 rgba)
        if(kind STREQUAL "")
            expect_json("${JSON}" NULL TYPE images ${k} transparency)
        else()
            expect_json("${JSON}" ${kind} images ${k} transparency)
        endif()
        expect_json("${JSON}" ${rgba} images ${k} rgba)
    endforeach()
    info_json(${F}/badmask.ico)
    expect_json("${JSON}" OFF images 0 rgba)
    if(NOT PNG)
        return()  # the rest writes and reads PNG files
    endif()
    # Icons and pointers of every kind through their masks, and alpha bit
    # fields, against the pixels the fixtures were drawn with. A plain bitmap
    # among them stays a palette PNG.
    run(convert ${F}/icons.ico icons.png --all-images)
    expect_status(0)
    foreach(k 0 1 2 3)
        expect_same_pixels(icons.${k}.png ${F}/icons.ico.${k}.pam)
    endforeach()
    expect_png_type(icons.0.png 0803)
    expect_png_type(icons.2.png 0806)
    foreach(file single.ptr alpha32.bmp)
        run(convert ${F}/${file} ${file}.png)
        expect_status(0)
        expect_same_pixels(${file}.png ${F}/${file}.0.pam)
    endforeach()
    # --no-alpha: as stored, the colour bitmap, a mono icon's two masks.
    run(convert ${F}/icons.ico stored.png --all-images --no-alpha)
    expect_status(0)
    expect_png_type(stored.1.png 0403)
    expect_png_size(stored.2.png 4 4)
    expect_png_type(stored.2.png 0103)
    run(convert ${F}/alpha32.bmp stored32.png --no-alpha)
    expect_status(0)
    expect_png_type(stored32.png 0802)
    # A mask that does not fit its icon: a warning, and that image as stored.
    run(convert ${F}/badmask.ico badmask.png --all-images)
    expect_status(0)
    expect_error(${F}/badmask.ico "image 0: its transparency cannot be delivered: its mask, "
        "4 x 3 at 1 bit, does not fit the 4 x 2 icon (1 bit, 4 x 4) (IFF_BADFORMAT); written opaque, as stored")
    expect_png_type(badmask.0.png 0403)
    expect_same_pixels(badmask.1.png ${F}/badmask.ico.1.pam)

    # compare: fully transparent pixels are equal whatever their colour, but
    # an alpha of 1 is not 0; an icon equals its transparent PNG, not as stored.
    expect_identical(${F}/trns_red.png ${F}/trns_blue.png)
    run(compare ${F}/trns_red.png ${F}/trns_faint.png)
    expect_status(1)
    expect_out("different: 1 of 3 pixels differ, largest channel difference 1 (of 255)")
    expect_identical(icons.1.png ${F}/icons.ico --image 1)
    run(compare icons.1.png ${F}/icons.ico --image 1 --no-alpha)
    expect_status(1)

    # The icon's PNG back to an icon, and to a 32-bit BMP with alpha.
    foreach(back back.ico back.bmp)
        run(convert icons.1.png ${back})
        expect_status(0)
        expect_identical(${back} ${F}/icons.ico --image 1)
    endforeach()

    # Every image of the corpus that has an RGBA reference; as stored, its
    # colour reference.
    if(NOT EXISTS ${CORPUS}/os2/MANIFEST.tsv)
        message(STATUS "no corpus at ${CORPUS}: only the fixtures were checked")
        return()
    endif()
    foreach(set bmpsuite os2)
        read_manifest(${set})
        foreach(row ${ROWS})
            manifest_fields("${row}" file type elements inner alpha)
            if(NOT alpha STREQUAL "yes")
                continue()
            endif()
            set(path ${CORPUS}/${set}/${file})
            remove_pngs()
            run(convert ${path} rgba.png --all-images)
            expect_status(0)
            run(convert ${path} stored.png --all-images --no-alpha)
            expect_status(0)
            string(REPLACE "," ";" element_types "${inner}")
            math(EXPR last "${elements} - 1")
            foreach(k RANGE ${last})
                set(element ${type})
                if(type STREQUAL "BA")
                    list(GET element_types ${k} element)
                endif()
                if(NOT element STREQUAL "BM")  # plain bitmaps of an array have no RGBA reference
                    reference_of(${set} ${file} ${type} ${k} pam reference)
                    expect_same_pixels(rgba.${k}.png ${reference})
                endif()
                reference_of(${set} ${file} ${type} ${k} ppm reference)
                expect_same_pixels(stored.${k}.png ${reference})
            endforeach()
        endforeach()
    endforeach()
endfunction()

# The page needs no other file: nothing links, loads or imports anything but
# data URIs.
function(expect_self_contained page)
    file(READ ${WORK}/${page} html)
    string(REPLACE ";" "," html "${html}")  # CMake's list separator
    string(REGEX MATCHALL "(src|href|srcset|action|poster|data)=\"[^\"]*" links "${html}")
    foreach(link ${links})
        if(NOT link MATCHES "^[a-z]+=\"data:image/png,base64,")
            fail("${page} refers to another file: ${link}")
        endif()
    endforeach()
    if(html MATCHES "url\\(|@import|<link|<script|<iframe|<object|<embed")
        fail("${page} loads something: ${CMAKE_MATCH_0}")
    endif()
endfunction()

# png_check gallery: every image of FILE... is on PAGE once, an embedded PNG
# of the module's pixels, and no other image is.
function(expect_gallery page)
    execute_process(COMMAND ${EMULATOR} ${PNG_CHECK} gallery ${page} ${ARGN}
        WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("${page}: ${out}${err}")
    endif()
    expect_self_contained(${page})
endfunction()

function(case_gallery)
    skip_without_png()
    # A name that HTML must escape; a directory walked for bitmaps by their
    # names, in name order; an icon whose mask the module refuses, shown as
    # stored with a warning.
    file(COPY_FILE ${F}/windows8.bmp "${WORK}/R&D's <1>.bmp")
    run(gallery ${F}/icons.ico ${F}/badmask.ico ${F}/walk "R&D's <1>.bmp" -o page.html)
    expect_status(0)
    expect_error(${F}/badmask.ico "image 0: its transparency cannot be delivered")
    expect_gallery(page.html ${F}/icons.ico ${F}/badmask.ico ${F}/walk/b.bmp ${F}/walk/sub/a.ICO
        "R&D's <1>.bmp")
    file(READ ${WORK}/page.html html)
    string(FIND "${html}" "walk/b.bmp" first)
    string(FIND "${html}" "walk/sub/a.ICO" second)
    string(FIND "${html}" "notes.txt" text_file)
    if(first EQUAL -1 OR second LESS first OR NOT text_file EQUAL -1)
        fail("page.html: the directory not walked in name order for bitmaps only")
    endif()
    foreach(caption "image 1, CI, 4 &times; 2, shown &times;8, hotspot 0,1<br>transparent: icon mask"
                    "image 3, CP, 2 &times; 2, shown &times;8, hotspot 0,1<br>transparent: pointer mask"
                    "image 0, BM, 3 &times; 2, shown &times;8<br>opaque"
                    "image 0, CI, 4 &times; 2, shown &times;8, hotspot 0,1<br>opaque: its mask does not fit it"
                    "R&amp;D&#39;s &lt;1&gt;.bmp<br>image 0, BM, 5 &times; 3")
        string(FIND "${html}" "${caption}" at)
        if(at EQUAL -1)
            fail("page.html lacks the caption '${caption}'")
        endif()
    endforeach()
    # The pointer's hotspot, 0,1 from the top left, framed at 8 times its size.
    string(FIND "${html}" "<span class=\"hotspot\" style=\"left: 0px; top: 8px; width: 8px; height: 8px\">" at)
    if(at EQUAL -1)
        fail("page.html does not frame the pointer's hotspot")
    endif()
    # --no-alpha: every image as stored.
    run(gallery ${F}/icons.ico --no-alpha -o stored.html)
    expect_status(0)
    file(READ ${WORK}/stored.html html)
    if(html MATCHES "transparent:")
        fail("stored.html shows transparency with --no-alpha")
    endif()
    # A file that cannot be read is on the page with its error, the others
    # still shown; without -o nothing is written.
    run(gallery ${F}/icons.ico missing.bmp -o partial.html)
    expect_status(1)
    expect_error(missing.bmp "cannot open")
    expect_gallery(partial.html ${F}/icons.ico)
    file(READ ${WORK}/partial.html html)
    string(FIND "${html}" "<p class=\"problem\">bmpline: missing.bmp: cannot open" at)
    if(at EQUAL -1)
        fail("partial.html does not show the failure")
    endif()
    run(gallery ${F}/icons.ico)
    expect_usage_error("gallery needs -o OUT, the page to write")

    # The OS/2 icons of the corpus: every image of every file in its manifest.
    if(NOT EXISTS ${CORPUS}/os2/MANIFEST.tsv)
        message(STATUS "no corpus at ${CORPUS}: only the fixtures were checked")
        return()
    endif()
    run(gallery ${CORPUS}/os2 -o os2.html)
    expect_status(0)
    read_manifest(os2)
    set(files "")
    foreach(row ${ROWS})
        manifest_fields("${row}" file)
        list(APPEND files ${CORPUS}/os2/${file})
    endforeach()
    expect_gallery(os2.html ${files})
endfunction()

# --- making icons ------------------------------------------------------------

# Image k's stored hotspot and the one from the top-left corner, in the JSON
# of info: "x,y".
function(expect_hotspots json k stored shown)
    foreach(member storedHotspot hotspot)
        string(JSON x GET "${json}" images ${k} ${member} x)
        string(JSON y GET "${json}" images ${k} ${member} y)
        set(want ${stored})
        if(member STREQUAL "hotspot")
            set(want ${shown})
        endif()
        if(NOT "${x},${y}" STREQUAL want)
            fail("${LAST}: image ${k} ${member} is ${x},${y}, expected ${want}")
        endif()
    endforeach()
endfunction()

function(case_icons)
    skip_without_png()
    # One icon at four sizes: an array of colour icons in their order, each
    # what the mask rule makes of its PNG (alpha 200 opaque, 60 transparent),
    # at the fewest bits that hold its ten colours, its hotspot in the middle.
    run(icon ${F}/icon16.png ${F}/icon20.png ${F}/icon32.png ${F}/icon40.png -o set.ico)
    expect_status(0)
    info_json(set.ico)
    expect_json("${JSON}" array header)
    expect_json("${JSON}" 12 infoHeaderBytes)
    expect_json("${JSON}" 4 imageCount)
    set(k 0)
    foreach(side 16 20 32 40)
        expect_json("${JSON}" CI images ${k} type)
        expect_json("${JSON}" ${side} images ${k} width)
        expect_json("${JSON}" ${side} images ${k} height)
        expect_json("${JSON}" 4 images ${k} bits)
        expect_json("${JSON}" icon-mask images ${k} transparency)
        math(EXPR half "${side} / 2")
        math(EXPR below "${side} - 1 - ${half}")
        expect_hotspots("${JSON}" ${k} "${half},${half}" "${half},${below}")
        expect_same_pixels(set.ico ${F}/icon${side}.png.pam ${k})
        math(EXPR k "${k} + 1")
    endforeach()

    # One picture, one pointer file (12-byte header), its hotspot given from
    # the top-left corner and stored from the bottom line; a .ptr name makes
    # a colour pointer, its hotspot by default the top-left pixel.
    run(icon ${F}/icon32.png --type cp --hotspot 3,5 -o one.ptr)
    expect_status(0)
    info_json(one.ptr)
    expect_json("${JSON}" os2 header)
    expect_json("${JSON}" CP images 0 type)
    expect_hotspots("${JSON}" 0 "3,26" "3,5")
    expect_same_pixels(one.ptr ${F}/icon32.png.pam)
    run(info one.ptr)
    expect_out("transparent: pointer mask, hotspot 3,5 from the top left (stored 3,26)\n")
    run(icon ${F}/icon32.png -o default.ptr)
    expect_status(0)
    info_json(default.ptr)
    expect_json("${JSON}" CP images 0 type)
    expect_hotspots("${JSON}" 0 "0,31" "0,0")
    # The file's form: one icon or an array, 12- or 64-byte headers.
    foreach(form "os2v2;--header os2v2;64" "array;--array;12" "array;--array --header os2v2;64")
        list(GET form 0 key)
        list(GET form 1 options)
        list(GET form 2 bytes)
        separate_arguments(options)
        run(icon ${F}/icon16.png ${F}/icon32.png ${options} -o form.ico)
        expect_status(0)
        info_json(form.ico)
        expect_json("${JSON}" array header)
        expect_json("${JSON}" ${bytes} infoHeaderBytes)
        expect_same_pixels(form.ico ${F}/icon32.png.pam 1)
        run(icon ${F}/icon16.png ${options} -o form.ico)
        expect_status(0)
        info_json(form.ico)
        expect_json("${JSON}" ${key} header)
        expect_json("${JSON}" ${bytes} infoHeaderBytes)
        expect_json("${JSON}" 1 imageCount)
        expect_same_pixels(form.ico ${F}/icon16.png.pam)
    endforeach()

    # Mono forms, a type for each picture: black and white by luma, the
    # file's two masks (1 bit). A hotspot given once is scaled from the first
    # picture to the others.
    run(icon ${F}/icon16.png ${F}/icon32.png --type ic --type pt --hotspot 8,4 -o mono.ico)
    expect_status(0)
    info_json(mono.ico)
    expect_json("${JSON}" IC images 0 type)
    expect_json("${JSON}" PT images 1 type)
    expect_hotspots("${JSON}" 0 "8,11" "8,4")
    expect_hotspots("${JSON}" 1 "16,23" "16,8")
    foreach(k_side "0;16" "1;32")
        list(GET k_side 0 k)
        list(GET k_side 1 side)
        expect_json("${JSON}" 1 images ${k} bits)
        expect_same_pixels(mono.ico ${F}/icon${side}.png.mono.pam ${k})
    endforeach()

    # --bits for each picture; 300 colours take 24 bits, or 8 by approximation.
    run(icon ${F}/icon16.png ${F}/icon16.png --bits 8 --bits 24 -o deep.ico)
    expect_status(0)
    info_json(deep.ico)
    expect_json("${JSON}" 8 images 0 bits)
    expect_json("${JSON}" 24 images 1 bits)
    expect_same_pixels(deep.ico ${F}/icon16.png.pam 0)
    expect_same_pixels(deep.ico ${F}/icon16.png.pam 1)
    run(icon ${F}/rgba300colours.png -o many.ico)
    expect_status(0)
    info_json(many.ico)
    expect_json("${JSON}" 24 images 0 bits)
    expect_identical(many.ico ${F}/rgba300colours.png)
    run(icon ${F}/rgba300colours.png --bits 8 --reduce -o reduced.ico)
    expect_status(0)
    info_json(reduced.ico)
    expect_json("${JSON}" 8 images 0 bits)
    run(compare reduced.ico ${F}/rgba300colours.png)
    expect_status(1)
    # The largest 24-bit icon; one pixel more is refused below.
    run(icon ${F}/rgba147.png -o largest.ico)
    expect_status(0)
    info_json(largest.ico)
    expect_json("${JSON}" 24 images 0 bits)
    expect_identical(largest.ico ${F}/rgba147.png)

    # Refused, with nothing written.
    foreach(row
            "${F}/rgba300colours.png --bits 8|more than a 8-bit palette holds (256); --reduce approximates them"
            "${F}/rgba148.png|is 148 x 148: as an icon, its colour bitmap at 24 bits and a line to build it in would take 65860 bytes, more than the 65535"
            "${F}/icon16.png --hotspot 16,0|the hotspot 16,0 is outside the 16 x 16 picture"
            "${F}/windows8.bmp|is not a PNG, PAM or PPM picture")
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 arguments)
        list(GET fields 1 text)
        separate_arguments(arguments)
        list(GET arguments 0 in)
        run(icon ${arguments} -o refused.ico)
        expect_status(1)
        expect_error(${in} "${text}")
        expect_no_output(refused.ico)
    endforeach()
    foreach(row
            "${F}/icon16.png ${F}/icon32.png --type ci --type cp --type ic|--type is given 3 times for 2 pictures: give it once for all, or once for each"
            "${F}/icon16.png --header array|--header takes os2 or os2v2, not 'array'"
            "${F}/icon16.png --type xx|--type takes ci, cp, ic or pt, not 'xx'"
            "${F}/icon16.png --hotspot 3|--hotspot takes X,Y"
            "${F}/icon16.png --bits 2|--bits takes 1, 4, 8 or 24")
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 arguments)
        list(GET fields 1 text)
        separate_arguments(arguments)
        run(icon ${arguments} -o refused.ico)
        expect_usage_error("${text}")
        expect_no_output(refused.ico)
    endforeach()
    run(icon ${F}/icon16.png)
    expect_usage_error("icon needs -o OUT, the file to write")
    file(COPY_FILE ${F}/icon16.png ${WORK}/same.png)
    file(SHA256 ${WORK}/same.png before)
    run(icon same.png -o same.png)
    expect_usage_error("the output same.png is the input same.png")
    file(SHA256 ${WORK}/same.png after)
    if(NOT before STREQUAL after)
        fail("${LAST}: the input was changed")
    endif()
endfunction()

function(case_convert_icons)
    skip_without_png()
    # A PNG with transparency becomes a 32-bit Windows BMP with an alpha
    # channel, the alpha whole; --drop-alpha still writes it opaque.
    foreach(png rgba.png pal_trns.png trns_red.png)
        run(convert ${F}/${png} ${png}.bmp)
        expect_status(0)
        info_json(${png}.bmp)
        expect_json("${JSON}" windows header)
        expect_json("${JSON}" 32 images 0 bits)
        expect_json("${JSON}" alpha-bitfields images 0 transparency)
        expect_same_pixels(${png}.bmp ${F}/${png})
    endforeach()
    run(convert ${F}/rgba.png dropped.bmp --drop-alpha)
    expect_status(0)
    info_json(dropped.bmp)
    expect_json("${JSON}" 24 images 0 bits)
    expect_json("${JSON}" NULL TYPE images 0 transparency)

    # .ico and .ptr names are OS/2 colour icons and pointers, never a plain
    # bitmap; --drop-alpha makes the icon opaque, its colours kept.
    foreach(name out.ico out.ptr opaque.ico)
        set(options "")
        if(name STREQUAL "opaque.ico")
            set(options --drop-alpha)
        endif()
        run(convert ${F}/rgba.png ${name} ${options})
        expect_status(0)
        info_json(${name})
        expect_json("${JSON}" os2 header)
    endforeach()
    info_json(out.ico)
    expect_json("${JSON}" CI images 0 type)
    info_json(out.ptr)
    expect_json("${JSON}" CP images 0 type)
    expect_hotspots("${JSON}" 0 "0,1" "0,0")
    expect_identical(out.ico ${F}/rgba.png)
    expect_identical(out.ptr ${F}/rgba.png)
    run(compare opaque.ico ${F}/rgba.png)
    expect_status(1)
    expect_out("different: 1 of 6 pixels differ, largest channel difference 255 (of 255)")
    run(compare opaque.ico dropped.bmp)
    expect_status(0)
    run(convert ${F}/rgba.png one.ico --header array)
    expect_status(0)
    info_json(one.ico)
    expect_json("${JSON}" array header)
    expect_json("${JSON}" CI elements 0)
    # A BMP's image becomes an icon with its transparency.
    run(convert ${F}/icons.ico pointer.ptr --image 3)
    expect_status(0)
    expect_identical(pointer.ptr ${F}/icons.ico --image 3)
    run(convert ${F}/windows8.bmp windows8.ico)
    expect_status(0)
    info_json(windows8.ico)
    expect_json("${JSON}" CI images 0 type)
    expect_identical(windows8.ico ${F}/windows8.bmp)

    # What cannot keep the transparency is refused, with what can.
    foreach(row
            "trns_red.png|t.ico||has partly transparent pixels (alpha 1 to 254), which an icon's mask cannot keep; --reduce"
            "rgba.png|out8.bmp|--bits 8|has transparent pixels, which --bits 8 cannot keep; without --bits a 32-bit BMP keeps them, --drop-alpha discards them"
            "rgba.png|os2.bmp|--header os2|has transparent pixels, which an OS/2 BMP cannot keep; a Windows BMP (--header windows) keeps them"
            "rgba.png|rle.bmp|--rle|--rle needs a 4- or 8-bit image (RLE4, RLE8); this one is written with 32 bits per pixel")
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 in)
        list(GET fields 1 out)
        list(GET fields 2 options)
        list(GET fields 3 text)
        separate_arguments(options)
        run(convert ${F}/${in} ${out} ${options})
        expect_status(1)
        expect_error(${F}/${in} "${text}")
        expect_no_output(${out})
    endforeach()
    run(convert ${F}/trns_red.png t.ico --reduce)
    expect_status(0)
    run(compare t.ico ${F}/trns_red.png)
    expect_status(1)
    expect_out("different: 1 of 3 pixels differ, largest channel difference 127 (of 255)")
    foreach(row "--header windows|is an OS/2 icon or pointer, whose headers are OS/2's"
                "--rle|--rle: icons and pointers take no compression")
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 options)
        list(GET fields 1 text)
        separate_arguments(options)
        run(convert ${F}/windows8.bmp w.ico ${options})
        expect_usage_error("${text}")
        expect_no_output(w.ico)
    endforeach()
endfunction()

# Chromium shows the 32-bit BMP with alpha that convert writes as the PNG
# held it: a transparent, an opaque and a half transparent pixel, scaled up
# over a magenta page.
function(case_chromium)
    skip_without_png()
    find_program(chromium NAMES chromium chromium-browser google-chrome)
    if(NOT chromium)
        if(DEFINED ENV{CI})
            fail("no Chromium (Debian: chromium); CI must install it")
        else()
            message(STATUS "SKIPPED: no Chromium (Debian: chromium)")
        endif()
        return()
    endif()
    # Chromium refuses to start as root without --no-sandbox; nobody else needs it.
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(sandbox "")
    if(uid STREQUAL "0")
        set(sandbox --no-sandbox)
    endif()
    run(convert ${F}/trns_red.png three.bmp)
    expect_status(0)
    file(WRITE ${WORK}/page.html "<!DOCTYPE html><html><body style=\"margin: 0; background: #f0f\">"
        "<img src=\"three.bmp\" width=\"300\" height=\"100\" "
        "style=\"display: block; image-rendering: pixelated\"></body></html>\n")
    execute_process(COMMAND ${chromium} --headless ${sandbox} --disable-gpu --hide-scrollbars
            --no-first-run --disable-background-networking --disable-component-update
            --disable-sync
            --force-color-profile=srgb --window-size=300,100 --screenshot=${WORK}/shot.png
            file://${WORK}/page.html
        WORKING_DIRECTORY ${WORK} OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status TIMEOUT 120)
    if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/shot.png)
        fail("chromium took no screenshot (status ${status})")
        return()
    endif()
    # Transparent red shows the page; gray 90 opaque; green 200 at alpha 128
    # over magenta is 127, 100, 127.
    foreach(x_want "50;255,0,255" "150;90,90,90" "250;127,100,127")
        list(GET x_want 0 x)
        list(GET x_want 1 want)
        execute_process(COMMAND ${PNG_CHECK} pixel ${WORK}/shot.png ${x} 50
            OUTPUT_VARIABLE got OUTPUT_STRIP_TRAILING_WHITESPACE)
        string(REPLACE "," ";" got_list "${got}")
        string(REPLACE "," ";" want_list "${want}")
        foreach(c 0 1 2)
            list(GET got_list ${c} g)
            list(GET want_list ${c} w)
            math(EXPR off "${g} - ${w}")
            if(off GREATER 3 OR off LESS -3)
                fail("three.bmp in Chromium: pixel ${x},50 is ${got}, expected ${want}")
                break()
            endif()
        endforeach()
    endforeach()
endfunction()

# Icons made of the corpus's RGBA references, one file per corpus file with
# the types and hotspots of its icons, read back equal to the references,
# masks included.
function(case_icon_corpus)
    skip_without_png()
    if(NOT EXISTS ${CORPUS}/os2/MANIFEST.tsv)
        message(STATUS "SKIPPED: no corpus at ${CORPUS}")
        return()
    endif()
    read_manifest(os2)
    set(made 0)
    foreach(row ${ROWS})
        manifest_fields("${row}" file type elements inner alpha)
        if(NOT alpha STREQUAL "yes")
            continue()
        endif()
        info_json(${CORPUS}/os2/${file})
        set(original "${JSON}")
        string(REPLACE "," ";" element_types "${inner}")
        math(EXPR last "${elements} - 1")
        set(arguments "")
        set(references "")
        set(kept "")
        foreach(k RANGE ${last})
            set(element ${type})
            if(type STREQUAL "BA")
                list(GET element_types ${k} element)
            endif()
            if(element STREQUAL "BM")
                continue()
            endif()
            reference_of(os2 ${file} ${type} ${k} pam reference)
            string(TOLOWER ${element} option)
            string(JSON x GET "${original}" images ${k} hotspot x)
            string(JSON y GET "${original}" images ${k} hotspot y)
            list(APPEND arguments ${reference} --type ${option} --hotspot ${x},${y})
            list(APPEND references ${reference})
            list(APPEND kept ${k})
        endforeach()
        run(icon ${arguments} -o made.ico)
        expect_status(0)
        info_json(made.ico)
        set(i 0)
        foreach(k ${kept})
            list(GET references ${i} reference)
            expect_same_pixels(made.ico ${reference} ${i})
            string(JSON want GET "${original}" images ${k} storedHotspot)
            string(JSON got GET "${JSON}" images ${i} storedHotspot)
            string(JSON same EQUAL "${want}" "${got}")
            if(NOT same)
                fail("${file} image ${k}: stored hotspot ${got}, the original's ${want}")
            endif()
            math(EXPR i "${i} + 1")
            math(EXPR made "${made} + 1")
        endforeach()
    endforeach()
    message(STATUS "${made} icons made of the corpus's references")
endfunction()

# --- standard streams and signals --------------------------------------------

# Runs the tool after `setup` with standard input from the shell command `feed`.
macro(run_fed setup feed)
    run_script("${setup}; ${feed} | \"$0\" \"$@\"" ${ARGN})
endmacro()

function(expect_empty_directory directory)
    file(GLOB left ${WORK}/${directory}/* ${WORK}/${directory}/.*)
    if(left)
        fail("${LAST}: left in ${directory}: ${left}")
    endif()
endfunction()

function(case_unwritten_output)
    if(WINDOWS OR NOT EXISTS /dev/full)
        message(STATUS "SKIPPED: needs /dev/full")
        return()
    endif()
    # Output that cannot be written fails the run, with one line saying so,
    # whether the write failed at a flush between files or at the end.
    foreach(command "info;${F}/windows8.bmp" "info;--json;${F}/windows8.bmp;${F}/rle8.bmp"
                    "info;--json-array;${F}/windows8.bmp" "compare;${F}/windows8.bmp;${F}/rle8.bmp"
                    "--help" "info;--help" "--version")
        run_after("exec >/dev/full" ${command})
        if(command MATCHES "^compare")
            expect_status(2)
        else()
            expect_status(1)
        endif()
        expect_error("standard output" "cannot write: No space left on device")
    endforeach()
endfunction()

function(case_json_bytes)
    find_program(PYTHON3 python3)
    if(WINDOWS OR NOT PYTHON3)
        message(STATUS "SKIPPED: needs POSIX file names of any bytes, and python3")
        return()
    endif()
    # A name with bytes that are not UTF-8 (0xFF, a surrogate, past U+10FFFF)
    # beside a 4-byte character, and element types that are not ASCII: every
    # line stays JSON that a strict UTF-8 reader takes.
    set(ENV{BMP} ${F}/windows8.bmp)
    run_script([=[n=$(printf 'bad\377\355\240\200\360\237\230\200\364\220\200\200.bmp')
cp "$BMP" "$n"; exec "$0" "$@" "$n" >info.json]=] info --json ${F}/odd_types.bmp)
    expect_status(0)
    file(WRITE ${WORK}/check.py [=[
import json, sys
lines = open(sys.argv[1], "rb").read().decode("utf-8").splitlines()
got = [json.loads(line) for line in lines]
want = [("odd_types.bmp", ["BM", "\u00e9", "\u00e9\u0080", "\u00c0\u00af"]),
        ("bad\u00ff\u00ed\u00a0\u0080\U0001f600\u00f4\u0090\u0080\u0080.bmp", None)]
for o, (name, elements) in zip(got, want):
    if not o["file"].endswith(name) or o["elements"] != elements or not o["ok"]:
        sys.exit("expected %s with elements %s, got %r" % (name, elements, o))
if len(got) != 2 or got[0]["images"][2]["type"] != "\u00e9\u0080":
    sys.exit("expected two objects, the last type decoded: %r" % got)
]=])
    execute_process(COMMAND ${PYTHON3} check.py info.json WORKING_DIRECTORY ${WORK}
        RESULT_VARIABLE status ERROR_VARIABLE problem)
    if(NOT status EQUAL 0)
        fail("${LAST}: info.json is not the JSON expected: ${problem}")
    endif()
endfunction()

function(case_header_first)
    if(WINDOWS)
        message(STATUS "SKIPPED: needs sh, ulimit and /dev/zero")
        return()
    endif()
    # One pixel too wide for a 24-bit line: refused from the header, before
    # the 1.4 GB the header claims are read (the file holds one row).
    if(PNG)
        run_bounded(convert ${F}/wide_rgba16.png out.bmp)
        expect_status(1)
        expect_error(${F}/wide_rgba16.png
            "is 21845 pixels wide; a 24-bit BMP holds lines of at most 21844 pixels")
        expect_no_output(out.bmp)
    endif()
    # So is a 1-bit BMP as wide made 24-bit, which holds 2 of its 8000 lines.
    foreach(to bmp ${PNG_OR_BMP})
        run(convert ${F}/mono21845_cut.bmp out.${to} --bits 24)
        expect_status(1)
        expect_error(${F}/mono21845_cut.bmp
            "is 21845 pixels wide; a 24-bit BMP holds lines of at most 21844 pixels")
    endforeach()
    # A stream that goes on past its BMP is spooled as far as its header
    # reaches, and read as the file: endless zeros after each fixture, the
    # spool limited to 1 MB. The size field is not taken: OS/2 writes the
    # header size there.
    file(MAKE_DIRECTORY ${WORK}/spool)
    set(limit "export TMPDIR=spool; trap '' XFSZ; ulimit -f 2048")
    foreach(file windows1.bmp windows8.bmp rle8.bmp rle4.bmp rle24.bmp huffman.bmp os2core4.bmp
                 os2v2rgb.bmp os2v2_sizefield.bmp rgb16.bmp alpha32.bmp topdown_gray8.bmp wide24.bmp)
        info_json(${F}/${file})
        string(JSON want GET "${JSON}" images)
        run_fed("${limit}" "cat ${F}/${file} /dev/zero" info --json -)
        expect_status(0)
        string(JSON got ERROR_VARIABLE problem GET "${OUT}" images)
        if(NOT got STREQUAL want)
            fail("${LAST}: images ${got} ${problem}, expected ${want}")
        endif()
    endforeach()
    run_fed("${limit}" "cat ${F}/windows8.bmp /dev/zero" convert - piped.${PNG_OR_BMP} --from bmp)
    expect_status(0)
    expect_identical(${F}/windows8.bmp piped.${PNG_OR_BMP})
    # Past the pixel limit, nothing after the headers is spooled.
    run_fed("${limit}" "cat ${F}/gigapixel_rle8.bmp /dev/zero" info -)
    expect_status(1)
    expect_out("image 0: BM, 32767 x 32767, bottom-up, 8 bits, gray, RLE8")
    expect_error("standard input" "is 1073676289 pixels, more than the limit of 178956970")
    expect_empty_directory(spool)
endfunction()

function(case_ending_signals)
    if(WINDOWS)
        message(STATUS "SKIPPED: needs POSIX signals and ulimit")
        return()
    endif()
    file(MAKE_DIRECTORY ${WORK}/spool)
    # SIGXFSZ, from a write past `ulimit -f` (512 bytes), ends the run and
    # removes the output's temporary beside it, or the spool of standard input.
    run_after("ulimit -f 1" convert ${F}/pal200.bmp big.bmp)
    if("${STATUS}" STREQUAL "0")
        fail("${LAST}: succeeded past the file-size limit")
    endif()
    expect_no_output(big.bmp)
    run_fed("export TMPDIR=spool; ulimit -f 1" "cat ${F}/pal200.bmp" convert - big.bmp --from bmp)
    if("${STATUS}" STREQUAL "0")
        fail("${LAST}: succeeded past the file-size limit")
    endif()
    expect_empty_directory(spool)
    expect_no_output(big.bmp)
    # SIGQUIT while standard input is spooled: the tool waits on a fifo that
    # has had 100 bytes, until the spool is there. It runs in the foreground,
    # since sh starts background commands with SIGQUIT ignored.
    set(ENV{BMP} ${F}/windows8.bmp)
    run_script([=[
export TMPDIR=spool
mkfifo feed
(
    exec 3>feed
    head -c 100 "$BMP" >&3
    i=0
    while [ -z "$(ls -A spool)" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
    sleep 0.2
    kill -QUIT $$
) &
exec "$0" "$@" <feed]=] info -)
    if("${STATUS}" STREQUAL "0")
        fail("${LAST}: SIGQUIT did not end it")
    endif()
    expect_empty_directory(spool)
endfunction()

# --- bounds per file, and outputs that are inputs ------------------------------

function(case_file_bounds)
    # The pixel limit holds for the sum over a file's images: 64 elements that
    # all point at one 2-byte RLE8 bitmap of 32767 x 5461, each within the
    # limit, are refused at the second.
    set(sum "its images together hold at least 357881174 pixels, more than the limit of 178956970 for one file (--max-pixels raises it)")
    run_bounded(info ${F}/shared_rle_array.bmp)
    expect_status(1)
    expect_out("image 0: BM, 32767 x 5461, bottom-up, 8 bits, gray, RLE8")
    expect_error(${F}/shared_rle_array.bmp "image 1: ${sum}")
    # Two images of 3 x 2: 12 pixels together are let through at a limit of
    # 12 and refused at 11 by every command that reads them all.
    set(over "its images together hold at least 12 pixels, more than the limit of 11 for one file")
    run(info --max-pixels 12 ${F}/two_images.bmp)
    expect_status(0)
    run(info --max-pixels 11 ${F}/two_images.bmp)
    expect_status(1)
    expect_error(${F}/two_images.bmp "image 1: ${over}")
    run(convert ${F}/two_images.bmp parts.${PNG_OR_BMP} --all-images --max-pixels 12)
    expect_status(0)
    file(REMOVE ${WORK}/parts.0.${PNG_OR_BMP} ${WORK}/parts.1.${PNG_OR_BMP})
    run(convert ${F}/two_images.bmp parts.${PNG_OR_BMP} --all-images --max-pixels 11)
    expect_status(1)
    expect_error(${F}/two_images.bmp "${over}")
    expect_no_output(parts.0.${PNG_OR_BMP})
    run(convert ${F}/two_images.bmp parts.bmp --all-images --max-pixels 11)
    expect_status(1)
    expect_error(${F}/two_images.bmp "${over}")
    expect_no_output(parts.0.bmp)
    # One image of the file is within the limit.
    run(convert ${F}/two_images.bmp second.${PNG_OR_BMP} --image 1 --max-pixels 6)
    expect_status(0)
    if(NOT PNG)
        return()  # the gallery's images are PNGs
    endif()
    run(gallery ${F}/two_images.bmp -o page.html --max-pixels 12)
    expect_status(0)
    run(gallery ${F}/two_images.bmp -o page.html --max-pixels 11)
    expect_status(1)
    expect_error(${F}/two_images.bmp "image 1: ${over}")
    # The page shows the first image and the refusal of the second.
    file(READ ${WORK}/page.html html)
    string(FIND "${html}" "data-index=\"0\"" first)
    string(FIND "${html}" "data-index=\"1\"" second)
    string(FIND "${html}" "image 1: ${over}" told)
    if(first EQUAL -1 OR NOT second EQUAL -1 OR told EQUAL -1)
        fail("page.html should show image 0 and the refusal of image 1")
    endif()
endfunction()

function(case_inputs_as_outputs)
    # An output that is an input of the same run is refused before anything is
    # written, as wrong use, naming both; the inputs stay as they were.
    set(inputs a.bmp)
    file(COPY_FILE ${F}/windows8.bmp ${WORK}/a.bmp)
    if(PNG)
        file(COPY_FILE ${F}/pal200.png ${WORK}/a.png)
        list(APPEND inputs a.png)
    endif()
    foreach(input ${inputs})
        file(SHA256 ${WORK}/${input} before_${input})
    endforeach()
    set(refusal ": writing it would destroy what is read")
    if(PNG)
        # Each would be written over the other, in an order --jobs decides.
        foreach(jobs 1 2)
            run(convert a.bmp a.png --out-dir . --jobs ${jobs})
            expect_usage_error("the output ./a.png is the input a.png${refusal}")
        endforeach()
        run(thumbnail a.bmp a.bmp)
        expect_usage_error("the output a.bmp is the input a.bmp${refusal}")
        run(gallery . -o a.bmp)
        expect_usage_error("the output a.bmp is the input ./a.bmp${refusal}")
    endif()
    run(convert a.bmp --out-dir . --to bmp --header os2)
    expect_usage_error("the output ./a.bmp is the input a.bmp${refusal}")
    file(MAKE_DIRECTORY ${WORK}/sub)
    run(convert a.bmp sub/../a.bmp --rle)
    expect_usage_error("the output sub/../a.bmp is the input a.bmp${refusal}")
    # An input named as an image of --all-images would be.
    file(COPY_FILE ${F}/two_images.bmp ${WORK}/parts.1.bmp)
    run(convert parts.1.bmp parts.bmp --all-images)
    expect_usage_error("the output parts.1.bmp is the input parts.1.bmp${refusal}")
    # By name where neither exists yet: the first would write the second
    # before it is read.
    if(PNG)
        run(convert b.png b.bmp --out-dir .)
        expect_usage_error("the output ./b.bmp is the input b.bmp${refusal}")
    endif()
    if(NOT WINDOWS)
        # By identity: another name of the same file.
        file(CREATE_LINK ${WORK}/a.bmp ${WORK}/hard.bmp)
        file(CREATE_LINK a.bmp ${WORK}/soft.bmp SYMBOLIC)
        run(convert a.bmp hard.bmp --header os2)
        expect_usage_error("the output hard.bmp is the input a.bmp${refusal}")
        run(convert soft.bmp a.bmp --header os2)
        expect_usage_error("the output a.bmp is the input soft.bmp${refusal}")
    endif()
    foreach(input ${inputs})
        file(SHA256 ${WORK}/${input} after)
        if(NOT before_${input} STREQUAL after)
            fail("${input} was changed by a refused run")
        endif()
    endforeach()
    file(GLOB written ${WORK}/.* ${WORK}/b.*)
    if(written)
        fail("refused runs left: ${written}")
    endif()
    # Another output beside them is written as before.
    run(convert a.bmp c.bmp --header os2)
    expect_status(0)
    expect_identical(a.bmp c.bmp)
endfunction()

# Runs the tool and expects wrong use, said in one line holding `text`.
function(expect_wrong_use text)
    run(${ARGN})
    expect_usage_error("${text}")
endfunction()

function(case_option_forms)
    # A value after '=', or glued to a short option, is the value of the
    # argument after it: every form gives the same result.
    set(k 0)
    foreach(form "--header;os2" "--header=os2")
        math(EXPR k "${k} + 1")
        run(convert ${F}/windows8.bmp header${k}.bmp ${form})
        expect_status(0)
        info_json(header${k}.bmp)
        expect_json("${JSON}" os2 header)
    endforeach()
    # windows8.bmp holds 15 pixels.
    foreach(form "--max-pixels;14" "--max-pixels=14")
        run(info ${form} ${F}/windows8.bmp)
        expect_status(1)
        expect_error(${F}/windows8.bmp "more than the limit of 14")
    endforeach()
    run(info --max-pixels=15 ${F}/windows8.bmp)
    expect_status(0)
    foreach(form "--image;1" "--image=1")
        run(compare ${F}/two_images.bmp ${F}/two_images.bmp ${form})
        expect_status(0)
        run(convert ${F}/two_images.bmp second.bmp ${form})
        expect_status(0)
        expect_identical(second.bmp ${F}/two_images.bmp --image=1)
        run(compare second.bmp ${F}/two_images.bmp --image=0)
        expect_status(1)
    endforeach()
    if(PNG)
        # 5 x 3 into a square of 3: 3 x 2.
        foreach(form "-s;3" "-s3" "--size;3" "--size=3")
            string(REPLACE ";" "_" name "thumb${form}.png")
            run(thumbnail ${form} ${F}/windows8.bmp ${name})
            expect_status(0)
            expect_png_size(${name} 3 2)
        endforeach()
        foreach(form "-o;page1.html" "-opage2.html" "--output=page3.html")
            run(gallery ${F}/windows8.bmp ${form})
            expect_status(0)
        endforeach()
        foreach(k 1 2 3)
            if(NOT EXISTS ${WORK}/page${k}.html)
                fail("gallery did not write page${k}.html")
            endif()
        endforeach()
    endif()

    # help COMMAND, COMMAND -h and COMMAND --help show the command's help.
    foreach(form "help;info" "info;-h" "info;--help" "info;${F}/windows8.bmp;-h")
        run(${form})
        expect_status(0)
        expect_out("usage: bmpline info [--json | --json-array] FILE...")
    endforeach()
    foreach(command convert compare thumbnail gallery)
        run(help ${command})
        expect_status(0)
        expect_out("usage: bmpline ${command} ")
        run(${command} -h)
        expect_status(0)
        expect_out("usage: bmpline ${command} ")
    endforeach()
    run(help)
    expect_status(0)
    expect_out("usage: bmpline COMMAND")
    # After --, -h is a file.
    run(info -- -h)
    expect_status(1)
    expect_error(-h "cannot open")

    expect_wrong_use("unknown command 'frobnicate'" help frobnicate)
    expect_wrong_use("help takes one COMMAND" help info convert)
    expect_wrong_use("--json takes no value, not '--json=1'" info --json=1 ${F}/windows8.bmp)
    expect_wrong_use("-q takes no value, not '-qq'" convert ${F}/windows8.bmp --out-dir d -qq)
    expect_wrong_use("unknown option '--colour'" info --colour=red ${F}/windows8.bmp)
    expect_wrong_use("unknown option '-x'" info -x3 ${F}/windows8.bmp)
    expect_wrong_use("--header takes windows, os2, os2v2 or array, not ''"
                     convert ${F}/windows8.bmp out.bmp --header=)
    expect_wrong_use("-s takes a number from 1 to 32767, not '0'"
                     thumbnail -s0 ${F}/windows8.bmp out.png)
    expect_wrong_use("--out-dir needs a directory" convert ${F}/windows8.bmp --out-dir=)
    expect_wrong_use("-s needs a value" thumbnail ${F}/windows8.bmp out.png -s)
endfunction()

function(case_directory_batches)
    # convert DIR --out-dir OUT walks DIR as gallery does: files named .bmp
    # .dib .ico .ptr in any case, subdirectories too, in name order, each to
    # its place below OUT.
    set(sep "/")
    if(WINDOWS)
        set(sep "\\")  # as the walk joins names there
    endif()
    file(MAKE_DIRECTORY ${WORK}/tree/sub/deeper ${WORK}/empty)
    file(COPY_FILE ${F}/windows8.bmp ${WORK}/tree/b.bmp)
    file(COPY_FILE ${F}/os2core4.bmp ${WORK}/tree/C.BMP)
    file(COPY_FILE ${F}/not_a_bmp.bmp ${WORK}/tree/a_bad.bmp)
    file(COPY_FILE ${F}/array.bmp ${WORK}/tree/sub/d.ico)
    file(COPY_FILE ${F}/truncated_header.bmp ${WORK}/tree/sub/z_bad.ptr)
    file(COPY_FILE ${F}/rle8.bmp ${WORK}/tree/sub/deeper/e.dib)
    file(COPY_FILE ${F}/windows8.bmp ${WORK}/tree/skipped.bmp.txt)
    file(COPY_FILE ${F}/windows8.bmp ${WORK}/tree/sub/skipped.png)
    set(to "")
    if(NOT PNG)
        set(to --to bmp)
    endif()
    run(convert tree --out-dir out --jobs 3 ${to})
    expect_status(1)
    string(FIND "${ERR}" "bmpline: tree${sep}a_bad.bmp: not a BMP variant" first)
    string(FIND "${ERR}" "bmpline: tree${sep}sub${sep}z_bad.ptr: " second)
    string(REGEX MATCHALL "\n" lines "${ERR}")
    list(LENGTH lines count)
    if(NOT count EQUAL 2 OR NOT first EQUAL 0 OR second LESS first)
        fail("${LAST}: the two failures, in name order, and nothing else:\n${ERR}")
    endif()
    foreach(pair "b;windows8.bmp" "C;os2core4.bmp" "sub/d;array.bmp" "sub/deeper/e;rle8.bmp")
        list(GET pair 0 name)
        list(GET pair 1 source)
        expect_identical(out/${name}.${PNG_OR_BMP} ${F}/${source})
    endforeach()
    file(GLOB_RECURSE written RELATIVE ${WORK}/out ${WORK}/out/*)
    list(SORT written)
    string(REPLACE "X" "${PNG_OR_BMP}" want "C.X;b.X;sub/d.X;sub/deeper/e.X")
    if(NOT written STREQUAL want)
        fail("${LAST}: wrote '${written}', expected '${want}'")
    endif()
    if(PNG)
        # gallery shows the same files in the same order.
        run(gallery tree -o page.html)
        expect_status(1)
        file(READ ${WORK}/page.html page)
        string(REGEX MATCHALL "<h2>[^<]*</h2>" headings "${page}")
        set(want "<h2>tree/C.BMP</h2>" "<h2>tree/a_bad.bmp</h2>" "<h2>tree/b.bmp</h2>"
                 "<h2>tree/sub/d.ico</h2>" "<h2>tree/sub/deeper/e.dib</h2>"
                 "<h2>tree/sub/z_bad.ptr</h2>")
        if(NOT headings STREQUAL want)
            fail("gallery walked '${headings}', expected '${want}'")
        endif()
    endif()
    run(convert empty --out-dir none ${to})
    expect_status(1)
    expect_error(empty "holds no file named .bmp, .dib, .ico or .ptr")
    expect_wrong_use("tree is a directory; convert DIR --out-dir OUT converts the files in it"
                     convert tree out.${PNG_OR_BMP})
endfunction()

function(case_kept_extensions)
    # a.bmp and a.dib both name a.png: the batch is refused whole, unless
    # --keep-extension names them a.bmp.png and a.dib.png.
    file(COPY_FILE ${F}/windows8.bmp ${WORK}/a.bmp)
    file(COPY_FILE ${F}/rle8.bmp ${WORK}/a.dib)
    set(to "")
    if(NOT PNG)
        set(to --to bmp)
    endif()
    run(convert a.bmp a.dib --out-dir plain ${to})
    expect_usage_error("a.bmp and a.dib would both be written to plain/a.${PNG_OR_BMP}; "
                       "--keep-extension names them apart")
    if(EXISTS ${WORK}/plain)
        fail("a refused batch made its directory")
    endif()
    run(convert a.bmp a.dib --out-dir kept --keep-extension ${to})
    expect_status(0)
    expect_identical(kept/a.bmp.${PNG_OR_BMP} a.bmp)
    expect_identical(kept/a.dib.${PNG_OR_BMP} a.dib)
    if(PNG)
        # A PNG and a BMP of one name each keep theirs: a.png.bmp, a.bmp.png.
        file(COPY_FILE ${F}/pal200.png ${WORK}/a.png)
        run(convert a.png a.bmp --out-dir mixed --keep-extension)
        expect_status(0)
        expect_identical(mixed/a.png.bmp a.png)
        expect_identical(mixed/a.bmp.png a.bmp)
    endif()
    # The same name from two directories collides whatever is kept.
    file(MAKE_DIRECTORY ${WORK}/other)
    file(COPY_FILE ${F}/os2core4.bmp ${WORK}/other/a.bmp)
    run(convert a.bmp other/a.bmp --out-dir twice --keep-extension ${to})
    expect_usage_error("a.bmp and other/a.bmp would both be written to twice/a.bmp.${PNG_OR_BMP}")
    if(ERR MATCHES "names them apart")
        fail("${LAST}: --keep-extension cannot set these apart, yet it is offered: ${ERR}")
    endif()
    expect_wrong_use("--keep-extension names the files --out-dir writes"
                     convert a.bmp out.bmp --keep-extension)
endfunction()

function(case_told_by_bytes)
    # Windows icons and cursors are refused by their bytes, whatever their
    # name, by every command.
    set(icon "is a Windows icon, not a BMP: bmpline reads OS/2 icons and pointers, not Windows ones")
    set(cursor "is a Windows cursor, not a BMP")
    foreach(file_and_text "windows.ico;${icon}" "windows_cursor.ptr;${cursor}")
        list(GET file_and_text 0 file)
        list(GET file_and_text 1 text)
        foreach(command "info;@" "convert;@;out.bmp" "compare;@;@" "thumbnail;@;out.png"
                        "gallery;@;-o;out.html")
            string(REPLACE "@" "${F}/${file}" args "${command}")
            run(${args})
            if(command MATCHES "^compare")
                expect_status(2)
            else()
                expect_status(1)
            endif()
            expect_error(${F}/${file} "${text}")
        endforeach()
        expect_no_output(out.bmp)
        expect_no_output(out.png)  # gallery's page lists the file with its error
        execute_process(COMMAND ${EMULATOR} ${TOOL} info - INPUT_FILE ${F}/${file}
            ERROR_VARIABLE err RESULT_VARIABLE status)
        string(FIND "${err}" "bmpline: standard input: ${text}" at)
        if(NOT status EQUAL 1 OR NOT at EQUAL 0)
            fail("info - < ${file}: ${status} ${err}")
        endif()
    endforeach()
    # PNG bytes under a BMP name: where a BMP is wanted, refused as a PNG.
    foreach(command "info;${F}/png_signature.bmp" "thumbnail;${F}/png_signature.bmp;thumb.png"
                    "gallery;${F}/png_signature.bmp;-o;page.html")
        run(${command})
        expect_status(1)
        expect_error(${F}/png_signature.bmp "is a PNG, not a BMP")
    endforeach()
    expect_no_output(thumb.png)
    # BMP bytes under a PNG name are read as the BMP they are.
    file(COPY_FILE ${F}/windows8.bmp ${WORK}/looks.png)
    if(PNG)
        run(convert looks.png looks_out.png)
    else()
        run(convert looks.png looks_out.bmp --header os2)
    endif()
    expect_status(0)
    expect_identical(looks_out.${PNG_OR_BMP} ${F}/windows8.bmp)
    if(PNG)
        # A PNG under a BMP name becomes a BMP, alone or in a batch.
        file(COPY_FILE ${F}/pal200.png ${WORK}/pal200.bmp)
        run(convert pal200.bmp pal_out.bmp)
        expect_status(0)
        expect_identical(pal_out.bmp ${F}/pal200.png)
        run(convert pal200.bmp --out-dir batch)
        expect_status(0)
        expect_identical(batch/pal200.bmp ${F}/pal200.png)
        run(info pal200.bmp)
        expect_status(1)
        expect_error(pal200.bmp "is a PNG, not a BMP")
    endif()
    # An OS/2 pointer of 128 KiB through a pipe is read whole, as any BMP is.
    execute_process(COMMAND ${EMULATOR} ${TOOL} info - INPUT_FILE ${F}/large.ptr
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT out MATCHES "image 0: PT, 1024 x ")
        fail("info - < large.ptr: ${status} ${out} ${err}")
    endif()
endfunction()

function(case_picture_heights)
    # Icons and pointers at the height of their picture, as the module
    # delivers them; the stored height beside it where it is twice that (a
    # mono icon's or pointer's two masks). In JSON "height" stays the stored
    # one. {file, image, text, JSON height, JSON pictureHeight}
    foreach(row
            "icons.ico;2;IC, 4 x 2 (stored height 4), bottom-up;4;2"
            "single.ptr;0;PT, 4 x 2 (stored height 4), bottom-up;4;2"
            "array_wide.bmp;0;IC, 8 x 4 (stored height 8), bottom-up;8;4"
            "icons.ico;1;CI, 4 x 2, bottom-up;2;2"
            "icons.ico;3;CP, 2 x 2, bottom-up;2;2"
            "badmask.ico;0;CI, 4 x 2, bottom-up;2;2"
            "windows8.bmp;0;BM, 5 x 3, bottom-up;3;3")
        list(GET row 0 file)
        list(GET row 1 k)
        list(GET row 2 text)
        list(GET row 3 height)
        list(GET row 4 picture)
        run(info ${F}/${file})
        expect_out("  image ${k}: ${text},")
        run(info --json ${F}/${file})
        string(STRIP "${OUT}" json)
        expect_json("${json}" ${height} images ${k} height)
        expect_json("${json}" ${picture} images ${k} pictureHeight)
    endforeach()
endfunction()

cmake_language(CALL case_${CASE})
