#pragma once
// The settings file: [section] headers and key=value lines. A reader holds nothing but the
// path: every read and write goes to the file's content at that moment.
//
// Lines end in CR LF, LF or a CR alone. Text in and out is UTF-8. The file's bytes are
// GB18030 (a superset of GBK) unless it starts with a byte-order mark: UTF-16 (LE or BE)
// files are read and written as UTF-16, UTF-8 files with a BOM as UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

class IniFile {
public:
    explicit IniFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }

    // The value of key in section; section and key names match regardless of ASCII
    // letter case, the first occurrence of each counting. Blanks around the value are
    // dropped, then one pair of enclosing '' or "" quotes. At most 2047 bytes (in the
    // file's encoding) are kept. A missing or unreadable file, section or key gives
    // defaultValue; a key followed by nothing gives "". Never throws.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

    // The keys of section in the order they are written, each once (the first occurrence,
    // as ReadString takes it), in UTF-8. A missing or unreadable file or section gives
    // none. Never throws.
    std::vector<std::string> ReadKeys(std::string_view section) const;

    // Stores key=value in section: an existing key's line is replaced in place, a new key
    // goes right after the last key of its section, a new section is appended at the end
    // of the file. Every other byte of the file stays as it was. The file is replaced
    // atomically (temporary file in the same folder, flushed, renamed over it), so a
    // failed write leaves it exactly as it was. A replaced value on a last line without a
    // line end gets CR LF after it. Throws SettingsWriteError ("Unable to write to
    // <path>") when the file or its folder cannot be written, when the file has no write
    // permission bit (whoever runs the program, root included), when a file is there but
    // cannot be read whole, when the file name is empty, and for a value holding CR or LF,
    // which would add lines to the file.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

private:
    std::string fileName_;
};

} // namespace lumivane
