// The settings file on arbitrary bytes: reading never fails, a written key reads back,
// and every other line of the file survives the write.
#include "Errors.h"
#include "IniFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string path()
{
    static const std::string p = [] {
        // tmpfs where there is one: the save's fsync costs nothing there.
        char dir[] = "/dev/shm/lumivane-fuzz-XXXXXX";
        if (::access("/dev/shm", W_OK) != 0)
            std::snprintf(dir, sizeof dir, "/tmp/lumivane-fuzz-XXXXXX");
        if (!::mkdtemp(dir))
            std::abort();
        return std::string(dir) + "/opt.ini";
    }();
    return p;
}

std::vector<std::string> lines(const std::string& text)
{
    // A line ends in CR LF, in LF or in CR alone, as the settings file reads it.
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, end - pos));
        pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return out;
}

std::string slurp(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool isUtf16(const std::string& bytes)
{
    return bytes.size() >= 2
        && ((static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
            || (static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the key and the value to write; the rest is the file.
    const unsigned pick = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        std::ofstream out(path(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    lumivane::IniFile ini(path());
    static const char* const kKeys[] = {"biaozhi", "daojs", "musicpath", "qiehuan", "picpath"};
    for (const char* key : kKeys) {
        const std::string value = ini.ReadString("canshu", key, key);
        if (value.size() > 2047 * 2)  // at most 2047 bytes in the file's own encoding
            std::abort();
    }
    const char* key = kKeys[pick % 5];
    const std::string value = "v" + std::to_string(pick) + "x";
    ini.WriteString("canshu", key, value);
    if (ini.ReadString("canshu", key, key) != value)
        std::abort();

    // Every line of the old file survives, in order, but the one line the write replaced.
    if (!isUtf16(bytes)) {
        const std::string after = slurp(path());
        const auto before = lines(bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes);
        const auto now = lines(after.starts_with("\xEF\xBB\xBF") ? after.substr(3) : after);
        // The first difference is the one replaced or inserted line; all after it match.
        std::size_t i = 0;
        while (i < before.size() && i < now.size() && before[i] == now[i])
            ++i;
        const auto sameFrom = [&](std::size_t b, std::size_t n) {
            return before.size() - b == now.size() - n && std::equal(before.begin() + b, before.end(), now.begin() + n);
        };
        const bool ok = i == before.size() ? now.size() <= before.size() + 2
                                          : (i + 1 <= now.size() && (sameFrom(i + 1, i + 1) || sameFrom(i, i + 1)));
        if (!ok)
            std::abort();
    }
    return 0;
}
