#include "TextCodec.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace lumivane {

namespace {

const char* iconvName(TextEncoding e)
{
    switch (e) {
    case TextEncoding::Gb18030: return "GB18030";
    case TextEncoding::Utf8: return "UTF-8";
    case TextEncoding::Utf16Le: return "UTF-16LE";
    case TextEncoding::Utf16Be: return "UTF-16BE";
    }
    return "UTF-8";
}

// Converts with iconv; on an invalid or incomplete sequence the replacement is written
// in the target encoding and the input advances by `skip` bytes.
std::string convert(std::string_view in, const char* to, const char* from, std::string_view replacement, std::size_t skip)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    std::string out;
    out.reserve(in.size() * 2 + 8);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char buffer[4096];
    while (srcLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: replace and step over the bad input.
            out.append(replacement);
            const std::size_t n = std::min(skip, srcLeft);
            src += n;
            srcLeft -= n;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

bool isUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

} // namespace

std::string DecodeToUtf8(std::string_view bytes, TextEncoding from)
{
    const std::size_t unit = (from == TextEncoding::Utf16Le || from == TextEncoding::Utf16Be) ? 2 : 1;
    return convert(bytes, "UTF-8", iconvName(from), "\xEF\xBF\xBD", unit);
}

std::string EncodeFromUtf8(std::string_view utf8, TextEncoding to)
{
    if (to == TextEncoding::Utf8)
        return convert(utf8, "UTF-8", "UTF-8", "\xEF\xBF\xBD", 1);
    const std::string clean = convert(utf8, "UTF-8", "UTF-8", "\xEF\xBF\xBD", 1);
    // Every Unicode character has a GB18030 and a UTF-16 form, so this cannot fail.
    return convert(clean, iconvName(to), "UTF-8", "?", 1);
}

std::string_view CutToCharacterBoundary(std::string_view bytes, std::size_t maxBytes, TextEncoding encoding)
{
    if (bytes.size() <= maxBytes)
        return bytes;
    std::size_t end = maxBytes;
    switch (encoding) {
    case TextEncoding::Utf8:
        while (end > 0 && isUtf8Continuation(static_cast<unsigned char>(bytes[end])))
            --end;
        break;
    case TextEncoding::Gb18030: {
        // Walk from the start: one byte below 0x81, four when the second byte is a digit,
        // else two. Stop at the last character that ends within maxBytes.
        std::size_t i = 0;
        while (i < maxBytes) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            std::size_t len = 1;
            if (c >= 0x81 && c <= 0xFE && i + 1 < bytes.size()) {
                const auto c2 = static_cast<unsigned char>(bytes[i + 1]);
                len = (c2 >= 0x30 && c2 <= 0x39) ? 4 : 2;
            }
            if (i + len > maxBytes)
                break;
            i += len;
        }
        end = i;
        break;
    }
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
        end -= end % 2;
        break;
    }
    return bytes.substr(0, end);
}

} // namespace lumivane
