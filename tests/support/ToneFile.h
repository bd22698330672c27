#pragma once
// Short tones made during a test with sox (mp3 and others), for the music player's tests.
#include <filesystem>

namespace lumivane::test {

// Frequencies of the two parts of a tone, so a recording shows where each pass begins.
constexpr int kToneStartHz = 440;
constexpr int kToneRestHz = 880;

// Writes a stereo 44.1 kHz mp3 to file: startMs of kToneStartHz, then restMs of
// kToneRestHz. True when the file was made. A name ending other than in .mp3 gets that
// kind of file (.ogg, .flac, .wav: whatever sox writes; .m4a: AAC in MP4, encoded with
// GStreamer's avenc_aac).
bool MakeToneMp3(const std::filesystem::path& file, int startMs, int restMs);

// Writes a file of the kind its name ends in (.wav, .ogg, .flac, .mp3) with the headers
// of stereo 44.1 kHz sound and not one sample. True when the file was made.
bool MakeEmptyMedium(const std::filesystem::path& file);

} // namespace lumivane::test
