#pragma once
// Conversion between the settings file's byte encodings and the UTF-8 the program
// works in. GB18030 is a superset of GBK: every GBK byte sequence decodes the same,
// and every Unicode character can be encoded, so writing never loses a character.
#include <string>
#include <string_view>

namespace lumivane {

enum class TextEncoding { Gb18030, Utf8, Utf16Le, Utf16Be };

// Bytes that cannot be decoded become U+FFFD, one per byte; decoding never fails.
std::string DecodeToUtf8(std::string_view bytes, TextEncoding from);
// Invalid UTF-8 input becomes U+FFFD before encoding; encoding never fails.
std::string EncodeFromUtf8(std::string_view utf8, TextEncoding to);

// The longest prefix of at most maxBytes bytes that ends on a character boundary.
std::string_view CutToCharacterBoundary(std::string_view bytes, std::size_t maxBytes, TextEncoding encoding);

} // namespace lumivane
