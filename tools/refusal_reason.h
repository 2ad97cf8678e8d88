// Why the module refuses a file: its result code says only "not a variant it reads".
#pragma once

#include <string>

namespace bmpline::tool {

// The message for a file the module refused with IFF_BADFORMAT, naming the
// reason from the file's own header bytes where they show one ("...: 64 bits
// per pixel (IFF_BADFORMAT)", a header size, a compression, a dimension).
std::string describeRefusal(const std::string& path);

}  // namespace bmpline::tool
