#pragma once
// Standard Base64 (RFC 4648 alphabet, padded): written without line breaks, read strictly
// with CR and LF skipped.
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix {

std::string base64Encode(std::string_view bytes);

// Which byte "illegal base64 data at input byte N" names for a malformed ending. Group: the
// first byte of a cut-short group and the "=" that data follows, as Go's encoding/base64 (and
// so the data stores' drivers) word it. Next: the end of the text and the byte after the "=",
// as the cloud commands have always worded it.
enum class Base64Blame { Group, Next };

// Padding required; anything outside the alphabet, data after the padding or a cut-short
// group fails with "illegal base64 data at input byte N" (N counted from 0 in `text`).
Result<std::string> base64Decode(std::string_view text, Base64Blame blame = Base64Blame::Group);

}  // namespace ombrix
