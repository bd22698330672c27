#pragma once
// The program's settings: the keys of one section of opt.ini.
#include "IniFile.h"

#include <string>
#include <string_view>

namespace lumivane {

inline constexpr std::string_view kSettingsSection = "canshu";

// The keys, by what they hold.
inline constexpr std::string_view kOrderKey = "biaozhi";             // the play order
inline constexpr std::string_view kRestartDelayKey = "daojs";        // seconds from a folder change to the restart
inline constexpr std::string_view kMusicKey = "musicpath";           // the music file
inline constexpr std::string_view kIntervalKey = "qiehuan";          // seconds between slides
inline constexpr std::string_view kPictureFolderKey = "picpath";     // the picture folder

// The values of biaozhi that step the show forward and backward; any other value
// keeps the slide where it is.
inline constexpr std::string_view kOrderForward = "正序";
inline constexpr std::string_view kOrderBackward = "逆序";

// The value of key in the settings section; a missing key reads as its own name.
inline std::string ReadSetting(const IniFile& ini, std::string_view key)
{
    return ini.ReadString(kSettingsSection, key, key);
}

// The display's own section, optional: [xianshi] cec=0 keeps the program off HDMI-CEC
// (for a TV that misbehaves on it). Any other value, or none, uses CEC where the system
// has a CEC device.
inline constexpr std::string_view kDisplaySection = "xianshi";
inline constexpr std::string_view kCecKey = "cec";

inline bool CecWanted(const IniFile& ini)
{
    return ini.ReadString(kDisplaySection, kCecKey, "") != "0";
}

// What the folder shows, optional: [neirong] leixing=jpg,png,webp,heic,avif, the file
// name extensions of the pictures a scan lists (ParsePictureExtensions). Missing or
// empty: jpg alone.
inline constexpr std::string_view kContentSection = "neirong";
inline constexpr std::string_view kPictureKindsKey = "leixing";

inline std::string ReadPictureKindsSetting(const IniFile& ini)
{
    return ini.ReadString(kContentSection, kPictureKindsKey, "");
}

// [neirong] shengyin=1: a clip plays its own sound, and the music pauses meanwhile. Any
// other value, or none: clips play silent and the music goes on.
inline constexpr std::string_view kClipSoundKey = "shengyin";

inline bool ClipSoundWanted(const IniFile& ini)
{
    return ini.ReadString(kContentSection, kClipSoundKey, "") == "1";
}

} // namespace lumivane

namespace lumivane {

// The look of the change from one picture to the next, optional: [xiaoguo] guodu=<seconds>,
// the crossfade's length (ParseFadeSeconds: 0 to 5, decimals allowed). Missing, empty or
// 0: the pictures cut.
inline constexpr std::string_view kEffectsSection = "xiaoguo";
inline constexpr std::string_view kFadeKey = "guodu";

inline std::string ReadFadeSetting(const IniFile& ini)
{
    return ini.ReadString(kEffectsSection, kFadeKey, "");
}

} // namespace lumivane
