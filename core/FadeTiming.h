#pragma once
// The crossfade's rules apart from its drawing: the reading of its length from the
// settings, and the judging of how well its frames kept to the display.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace lumivane {

// The longest fade guodu may ask for, in seconds.
inline constexpr double kLongestFadeSeconds = 5.0;

// The length of a fade as guodu writes it: seconds from 0 to kLongestFadeSeconds, digits
// with at most one decimal point ("1", "0.5", "2.", ".25"), blanks around it allowed.
// Empty (or only blanks) is 0. Anything else (a sign, a comma, an exponent, more than 5
// seconds) cannot be read: none.
std::optional<double> ParseFadeSeconds(std::string_view text);

// A frame is late when it came more than this many frame periods after the one before.
inline constexpr double kLateFramePeriods = 1.5;

// Whether a fade drew late: more than a quarter of its frame intervals (the times from
// each frame on screen to the next, in ms) longer than kLateFramePeriods frame periods.
// A fade of fewer than two frames has no interval and is not late.
bool FadeWasLate(const std::vector<double>& frameIntervalsMs, double framePeriodMs);

// What the show makes of the fades one after another: the first late fade is told, and
// after kLateFadesToCut late fades in a row the pictures cut until the next start, which
// is told too. Each is told once while the program runs. The window judges every fade
// that drew two frames or more, also one stopped before its end.
class FadePacing {
public:
    static constexpr int kLateFadesToCut = 3;

    enum class Verdict {
        OnTime,
        Late,          // late, already told or not yet to be told
        FirstLate,     // the first late fade since the program began: tell it
        StartCutting,  // the row is full for the first time: tell it, and cut from now on
        CutAgain,      // the row is full again after a start: cut, told already
    };

    // A fade ran to its end; late: FadeWasLate.
    Verdict FadeEnded(bool late);
    // Whether the pictures cut instead of fading until the next start.
    bool Cutting() const { return cutting_; }
    // The show started: fades again, with a row counted afresh.
    void ShowStarted();

private:
    int lateInRow_ = 0;
    bool cutting_ = false;
    bool lateTold_ = false;
    bool cutTold_ = false;
};

// The nearest-rank percentile (0 < p <= 100) of values, 0 for none.
double Percentile(std::vector<double> values, double p);

} // namespace lumivane
