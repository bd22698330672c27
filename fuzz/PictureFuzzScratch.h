#pragma once
// The scratch file the picture fuzzers hand each input through, since the loader reads
// files: one folder of its own, on a memory file system where there is one, removed at
// exit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace lumivane_fuzz {

inline std::string& ScratchFolder()
{
    static std::string folder;
    return folder;
}

inline std::string& ScratchFile()
{
    static std::string file;
    return file;
}

// Makes the folder; the file is named input.<extension> (the loader chooses its decoder
// by the name). Call once, from LLVMFuzzerInitialize.
inline void MakeScratch(const std::string& extension)
{
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/lumivane-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    ScratchFolder() = pattern;
    ScratchFile() = pattern + "/input." + extension;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(ScratchFolder(), ignored);
    });
}

// Writes the input to the scratch file and gives its path.
inline const std::string& WriteScratch(const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(ScratchFile().c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    return ScratchFile();
}

} // namespace lumivane_fuzz
