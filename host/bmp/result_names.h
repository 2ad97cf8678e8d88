// The module's result codes in words, for messages.
#pragma once

#include <cstdint>
#include <string>

#include "iff.h"

namespace bmpline::host {

// Turns a numeric result code into message text: one switch gives the constant's spelling, the
// other a plain cause, and describeResult joins the two. Both switches end in a default, so a code
// outside their lists still yields text and describeResult has no null pointer to join. The lists
// are kept in step by hand: a code added to resultName alone would read "unexpected result"
// followed by its name. The pointers returned are to string literals, which live as long as the
// program and must not be freed.
inline const char* resultName(int code) {
    switch (code) {
        case IFF_OK:
            return "IFF_OK";
        case IFF_NOHANDLE:
            return "IFF_NOHANDLE";
        case IFF_INVALID:
            return "IFF_INVALID";
        case IFF_UNSUPPORTED:
            return "IFF_UNSUPPORTED";
        case IFF_BADVALUE:
            return "IFF_BADVALUE";
        case IFF_NOMEMORY:
            return "IFF_NOMEMORY";
        case IFF_BADFORMAT:
            return "IFF_BADFORMAT";
        case IFF_OPENFAILED:
            return "IFF_OPENFAILED";
        case IFF_CLOSEFAILED:
            return "IFF_CLOSEFAILED";
        case IFF_READFAILED:
            return "IFF_READFAILED";
        case IFF_WRITEFAILED:
            return "IFF_WRITEFAILED";
        case IFF_SEEKFAILED:
            return "IFF_SEEKFAILED";
        default:
            return "unknown result code";
    }
}

// A question mark in the text marks a likely cause, which the code alone does not establish.
inline const char* resultMeaning(int code) {
    switch (code) {
        case IFF_OK:
            return "success";
        case IFF_NOHANDLE:
            return "the module has no free handle";
        case IFF_INVALID:
            return "the module cannot write an image of this kind";
        case IFF_UNSUPPORTED:
            return "the module does not support this request";
        case IFF_BADVALUE:
            return "the module refused a setting";
        case IFF_NOMEMORY:
            return "out of memory";
        case IFF_BADFORMAT:
            return "not a BMP variant this module reads";
        case IFF_OPENFAILED:
            return "cannot open the file";
        case IFF_CLOSEFAILED:
            return "cannot close the file";
        case IFF_READFAILED:
            return "the file ends early or cannot be read (truncated?)";
        case IFF_WRITEFAILED:
            return "cannot write the file (disk full?)";
        case IFF_SEEKFAILED:
            return "cannot reach a position in the file (damaged offsets?)";
        default:
            return "unexpected result";
    }
}

// "not a BMP variant this module reads (IFF_BADFORMAT)"
inline std::string describeResult(int code) {
    // The first operand has to be a std::string, since two char pointers cannot be added. An
    // unlisted code gives "unexpected result (unknown result code)", without its number.
    return std::string(resultMeaning(code)) + " (" + resultName(code) + ")";
}

}  // namespace bmpline::host
