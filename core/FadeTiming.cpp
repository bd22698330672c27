/*
 * Reads a fade's length from its setting text and judges fades by the times between their frames.
 * FadeWasLate rates one fade; FadePacing takes such verdicts in sequence and decides when pictures
 * cut instead.
 */
#include "FadeTiming.h"

#include "TextTrim.h"

#include <algorithm>
#include <cmath>

namespace lumivane {

std::optional<double> ParseFadeSeconds(std::string_view text)
{
    text = TrimBlanks(text);
    if (text.empty())
        return 0.0;
    double whole = 0;
    double fraction = 0;
    double scale = 1;
    bool point = false;
    bool digits = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        digits = true;
        if (point) {
            // For "2.25" whole is 2, then the digits add 0.2 and 0.05.
            scale /= 10;
            fraction += (c - '0') * scale;
        } else {
            whole = whole * 10 + (c - '0');
            // Far past the longest fade already: no need to go on adding.
            if (whole > kLongestFadeSeconds)
                return std::nullopt;
        }
    }
    const double seconds = whole + fraction;
    // "5.5" gets past the check in the loop, as its whole part is not above 5, and is refused
    // here; so is a lone ".".
    if (!digits || seconds > kLongestFadeSeconds)
        return std::nullopt;
    return seconds;
}

bool FadeWasLate(const std::vector<double>& frameIntervalsMs, double framePeriodMs)
{
    const auto late = std::count_if(frameIntervalsMs.begin(), frameIntervalsMs.end(),
        [&](double ms) { return ms > kLateFramePeriods * framePeriodMs; });
    // With 8 intervals, 2 late ones pass (8 > 8 is false) and 3 do not; with no intervals, 0 > 0
    // is false.
    return static_cast<std::size_t>(late) * 4 > frameIntervalsMs.size();
}

FadePacing::Verdict FadePacing::FadeEnded(bool late)
{
    if (!late) {
        lateInRow_ = 0;
        return Verdict::OnTime;
    }
    ++lateInRow_;
    if (lateInRow_ >= kLateFadesToCut && !cutting_) {
        cutting_ = true;
        lateTold_ = true;
        if (cutTold_)
            return Verdict::CutAgain;
        cutTold_ = true;
        return Verdict::StartCutting;
    }
    if (!lateTold_) {
        lateTold_ = true;
        return Verdict::FirstLate;
    }
    return Verdict::Late;
}

void FadePacing::ShowStarted()
{
    // The told flags stay set, so a row that fills after this gives CutAgain, not StartCutting.
    lateInRow_ = 0;
    cutting_ = false;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The 95th percentile of 10 values has rank 10 (9.5 rounded up), the last one.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

} // namespace lumivane
