// What a BMP file's own header bytes say that the module's description does
// not carry: each image's type, bits per pixel and compression as stored, where
// its pixels start, an icon's mask. format/ parses them, from as much of the
// file as its headers take; `info` shows them and refusals are named from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/header.h"

namespace bmpline::host {

struct StoredHeaders {
    FileForm form;
    Verdict verdict;                  // the module's check of the form and the first image
    std::vector<StoredImage> images;  // in chain order; at least one
};

// Reads as far as the file goes: what is missing is 0, "??" or no offset.
StoredHeaders readStoredHeaders(const std::string& path);

// "BM", "CI", ...; "??" when the file ends first.
std::string typeText(const StoredImage& image);
bool isIcon(const StoredImage& image);
// Where the pixels start as stored, when the file holds the field.
std::optional<std::uint32_t> dataOffset(const StoredImage& image);

// "none", "rle8", "rle4", "rle24", "huffman1d", "bitfields", "alphabitfields",
// "jpeg", "png", or "compression N" for what the format does not define; and
// the same in words.
std::string compressionKey(const StoredImage& image);
std::string compressionWords(const StoredImage& image);

}  // namespace bmpline::host
