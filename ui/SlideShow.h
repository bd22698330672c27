#pragma once
// The show's state, apart from the widgets that draw it: the playlist, the folder its
// names are in, the cursor on it, and the rules that move the cursor. It asks the slide
// view to show the picture under the cursor and to decode ahead the ones likely next;
// the main window decides when (ticks, keys, restarts) and fits the view afterwards.
#include "FailureLog.h"
#include "PictureView.h"
#include "TextList.h"

#include <QSize>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumivane {

class SlideShow {
public:
    // The cursor before the first picture: the next step starts the show over.
    static constexpr std::int32_t kBeforeStart = -1;

    // failures may be null: failed pictures are then told nowhere.
    SlideShow(PictureView& view, FailureLog* failures) : view_(view), failures_(failures) {}

    // The names shown, in order; a name is joined to the folder when it is shown.
    TextList& Playlist() { return playlist_; }
    const TextList& Playlist() const { return playlist_; }
    const std::string& Folder() const { return folder_; }
    void SetFolder(std::string folder) { folder_ = std::move(folder); }

    // The entry on show (or last tried); may lie outside a playlist that shrank.
    std::int32_t Cursor() const { return cursor_; }
    void SetCursor(std::int32_t cursor) { cursor_ = cursor; }

    // Takes a new playlist and rewinds: the next step shows its first (or last) picture.
    void Restart(const TextList& playlist);

    // A step key: moves the cursor one entry and shows the picture there.
    void StepForward();
    void StepBackward();
    // The advance tick: moves the cursor by the two reads of the play order (TickStep)
    // and shows the picture there.
    void Tick(std::string_view firstOrder, std::string_view secondOrder);

    // Loads the picture under the cursor into the view. A picture that fails leaves the
    // view as it was and is told to the failure log, and so is one that shows but not
    // quite as its file asks (a colour profile it could not use); a cursor outside the
    // playlist names no picture, so the view keeps its picture and nothing is told.
    void ShowCursor();
    // Asks the view to decode ahead the pictures the next tick (in order) and a key
    // against the order would show, fitted into area.
    void PrepareLikelyNext(std::string_view order, QSize area);

    // The full path of the entry at index: folder, "/", name (empty name outside the list).
    // A folder that already ends in "/" gives a doubled separator, which the file system
    // reads as one.
    std::string PathAt(std::int32_t index) const;

private:
    PictureView& view_;
    FailureLog* failures_;
    TextList playlist_;
    std::string folder_;
    std::int32_t cursor_ = kBeforeStart;
};

} // namespace lumivane
