#include "SlideShow.h"

#include "Errors.h"
#include "StepRules.h"

namespace lumivane {

void SlideShow::Restart(const TextList& playlist)
{
    playlist_ = playlist;
    cursor_ = kBeforeStart;
}

void SlideShow::StepForward()
{
    cursor_ = lumivane::StepForward(cursor_, static_cast<std::int32_t>(playlist_.size()));
    ShowCursor();
}

void SlideShow::StepBackward()
{
    cursor_ = lumivane::StepBackward(cursor_, static_cast<std::int32_t>(playlist_.size()));
    ShowCursor();
}

void SlideShow::Tick(std::string_view firstOrder, std::string_view secondOrder)
{
    cursor_ = TickStep(firstOrder, secondOrder, cursor_, static_cast<std::int32_t>(playlist_.size()));
    ShowCursor();
}

std::string SlideShow::PathAt(std::int32_t index) const { return folder_ + "/" + EntryAt(playlist_, index); }

void SlideShow::ShowCursor()
{
    const std::string path = PathAt(cursor_);
    try {
        view_.LoadFromFile(path);
        if (failures_ && view_.LastLoadNote().empty())
            failures_->PictureLoaded(path);
        else if (failures_)
            failures_->PictureLoadedWithNote(path, view_.LastLoadNote(), view_.LastLoadStamp());
    } catch (const PictureError& e) {
        if (failures_ && !EntryAt(playlist_, cursor_).empty())
            failures_->PictureFailed(path, e.what(), view_.LastLoadStamp());
    } catch (const std::exception& e) {
        // Anything else (memory for the pixels) fails this picture alone: the show goes on.
        if (failures_)
            failures_->PictureFailed(path, e.what(), std::nullopt);
    }
}

void SlideShow::PrepareLikelyNext(std::string_view order, QSize area)
{
    const LikelyNext next = LikelyNextCursors(order, cursor_, static_cast<std::int32_t>(playlist_.size()));
    view_.PrepareFilesFitted({PathAt(next.byTick), PathAt(next.byKeyAgainstOrder)}, area.width(), area.height());
}

} // namespace lumivane
