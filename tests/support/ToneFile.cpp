/*
 * Builds shell command lines for sox, and for GStreamer when the target is an .m4a, and runs each
 * with one std::system call. File names pass through Quoted before they enter a command. A tone is
 * first made as two wavs named after the target, which are joined into the result and then
 * removed, whether or not the commands worked.
 */
#include "ToneFile.h"

#include <cstdlib>
#include <string>

namespace lumivane::test {

namespace {

// A single quote can't stand inside a single-quoted shell word, so each one closes the word, adds
// an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::filesystem::path& file)
{
    std::string out = "'";
    for (char c : file.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

bool MakeToneMp3(const std::filesystem::path& file, int startMs, int restMs)
{
    const auto part = [&](const char* suffix) { return std::filesystem::path(file.string() + suffix); };
    // Dividing by 1000.0 keeps the fraction: 1500 ms becomes 1.500000.
    const auto seconds = [](int ms) { return std::to_string(ms / 1000.0); };
    const std::string synth = "sox -q -n -r 44100 -c 2 -b 16 ";
    // sox writes no AAC: an .m4a is the tone as a wav, encoded by GStreamer.
    const bool m4a = file.extension() == ".m4a";
    const std::filesystem::path joined = m4a ? part(".wav") : file;
    // Joined with &&, so the first command that fails stops the rest and its failure is what
    // status reports.
    std::string command = synth + Quoted(part(".1.wav")) + " synth " + seconds(startMs) + " sine "
        + std::to_string(kToneStartHz) + " vol 0.5 && " + synth + Quoted(part(".2.wav")) + " synth "
        + seconds(restMs) + " sine " + std::to_string(kToneRestHz) + " vol 0.5 && sox -q "
        + Quoted(part(".1.wav")) + " " + Quoted(part(".2.wav")) + " " + Quoted(joined);
    if (m4a)
        command += " && gst-launch-1.0 -q filesrc location=" + Quoted(joined)
            + " ! wavparse ! audioconvert ! avenc_aac ! mp4mux ! filesink location=" + Quoted(file);
    const int status = std::system(command.c_str());
    std::error_code ignored;
    std::filesystem::remove(part(".1.wav"), ignored);
    std::filesystem::remove(part(".2.wav"), ignored);
    if (m4a)
        std::filesystem::remove(joined, ignored);
    return status == 0 && std::filesystem::file_size(file, ignored) > 0;
}

bool MakeEmptyMedium(const std::filesystem::path& file)
{
    const std::string command = "sox -q -n -r 44100 -c 2 -b 16 " + Quoted(file) + " trim 0 0";
    std::error_code ignored;
    return std::system(command.c_str()) == 0 && std::filesystem::file_size(file, ignored) > 0;
}

} // namespace lumivane::test
