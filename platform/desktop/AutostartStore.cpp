/*
 * Writes desktop autostart entries, one file per name. WriteString builds the Exec value, checks
 * the name, makes the folder and then hands the whole text to ReplaceFileAtomically; the first
 * step that fails skips the rest and ends in one AutostartError. The store keeps no state but its
 * folder path.
 */
#include "AutostartStore.h"

#include "AtomicFile.h"
#include "Errors.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {

namespace {

// Strict decoder: the lead byte gives the number of continuation bytes and the smallest code point
// that length may carry.
bool isValidUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        unsigned int min = 0;
        unsigned int code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, min = 0x80, code = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, min = 0x800, code = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, min = 0x10000, code = c & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end is refused: with two bytes left and more = 2, i + more
        // equals the size.
        if (i + more >= text.size())
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (cc & 0x3Fu);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range: C0 AF decodes to
        // 0x2F, below the two-byte minimum of 0x80.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// The escapes of a string value of the file format, undone by readers before anything
// else: backslash, tab and carriage return; a leading space would be taken for
// padding around "=".
std::string stringValue(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == ' ' && i == 0)
            out += "\\s";
        else
            out += c;
    }
    return out;
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Makes folder and its missing parents; existing folders are left as they are.
bool makeFolders(const std::filesystem::path& folder)
{
    // stat follows links, so a link to a folder passes; an existing path of another kind fails
    // here.
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::filesystem::path parent = folder.parent_path();
    // Climbs to the nearest existing ancestor first. The root is its own parent, so the comparison
    // ends the recursion there.
    if (!parent.empty() && parent != folder && !makeFolders(parent))
        return false;
    // EEXIST counts as success because another process may make the folder between the stat and
    // this call.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

std::filesystem::path AutostartStore::DefaultFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::filesystem::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    std::string homeFolder = home ? home : "";
    // An empty HOME is treated like an unset one.
    if (homeFolder.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            homeFolder = pw->pw_dir;
    }
    return std::filesystem::path(homeFolder) / ".config" / "autostart";
}

AutostartStore::AutostartStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path AutostartStore::EntryPath(const std::string& name) const
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string file;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The name "../a%" gives "%2E.%2Fa%25.desktop". Escaping "%" itself keeps a name that
        // holds "%2F" apart from one that holds a slash.
        if (c == '/' || c == '%' || c < 0x20 || c == 0x7F || (c == '.' && i == 0)) {
            file += '%';
            file += kHex[c >> 4];
            file += kHex[c & 0xF];
        } else {
            file += static_cast<char>(c);
        }
    }
    return folder_ / (file + ".desktop");
}

std::optional<std::string> AutostartStore::ExecValue(const std::string& programPath)
{
    if (programPath.empty() || hasLineBreak(programPath) || !isValidUtf8(programPath))
        return std::nullopt;
    std::string quoted = "\"";
    for (const char c : programPath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // A single "%" starts a field code in an Exec value, so "50%" is written as "50%%".
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The second escape layer goes over the finished quoting, so a "$" in the path, quoted as
    // "\$", reaches the file as "\\$".
    return stringValue(quoted);
}

void AutostartStore::WriteString(const std::string& name, const std::string& programPath) const
{
    const std::optional<std::string> exec = ExecValue(programPath);
    // The order matters: no folder is made for a path or name that was refused.
    bool ok = exec && isValidUtf8(name) && makeFolders(folder_);
    if (ok) {
        const std::string entry = "[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Version=1.0\n"
                                  "Name=" + stringValue(name) + "\n"
                                  "Exec=" + *exec + "\n"
                                  "Terminal=false\n";
        // A hidden name without the .desktop ending: no session takes it for an entry.
        ok = ReplaceFileAtomically(EntryPath(name).string(), entry, ".lumivane-autostart-", 0644)
            == ReplaceResult::Replaced;
    }
    if (!ok)
        throw AutostartError("Failed to set data for '" + name + "'");
}

} // namespace lumivane
