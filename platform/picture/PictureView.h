#pragma once
// A picture widget that draws its picture stretched to exactly its own bounds. With
// no picture it draws nothing, so whatever lies under it stays visible.
//
// The picture is held at its fit into the screen, the largest it can be shown at (see
// PicturePrefetcher), and resampled once for the widget's current size; that resampled
// image is kept (it is the held picture itself at full-screen size), so a repaint at the
// same size is a plain copy.
//
// Every file is read on the picture worker (PicturePrefetcher), never on the GUI thread:
// a load waits for it at most the worker's load bound and otherwise fails like any other
// load. The pictures likely to be loaded next (at most two) can be decoded ahead on that
// worker; a load of such a file then takes the prepared picture when the file is still
// the one decoded, and decodes it otherwise. Either way it ends with the same picture.
#include "PictureLoader.h"
#include "PicturePrefetcher.h"

#include <QImage>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumivane {

class PictureView : public QWidget {
public:
    explicit PictureView(QWidget* parent = nullptr);
    ~PictureView() override;

    // Size of the held picture in pixels, upright; both 0 while it holds none.
    int PictureWidth() const { return pictureWidth_; }
    int PictureHeight() const { return pictureHeight_; }
    bool HasPicture() const { return pictureWidth_ > 0 || pictureHeight_ > 0; }

    // Loads the picture file at path (PictureLoader) in place of the held one. Throws
    // PictureError, also when the worker does not answer in time (PicturePrefetcher),
    // and then the held picture stays exactly as it was.
    void LoadFromFile(const std::string& path);
    // After a change of screen: when the held picture was loaded from its file for a screen
    // of another size, reads that file again for the screen as it is now (on the worker,
    // within its load bound), so that the picture is drawn from its fit into the new screen
    // rather than resampled from the fit into the old one (enlarged, when the screen grew).
    // The new picture is taken only while the file is still the one loaded (the same
    // stamp); otherwise, and when the read fails or the worker does not answer in time, the
    // held picture stays. Never throws; true when the picture was read anew.
    bool ReadAgainForScreen();
    // ReadAgainForScreen from the event loop, after what is already posted at low priority
    // (the repaint of a picture just fitted among it): while the share the file lies on
    // hangs, the read waits its bound on the GUI thread, and the picture is on screen,
    // fitted and resampled from what the view holds, before that wait. Asked again before
    // it ran, it runs once.
    void ReadAgainForScreenLater();
    // For tests: pictures read anew that way so far.
    int FilesReadAgain() const { return filesReadAgain_; }
    // Starts decoding the picture files at paths ahead of a LoadFromFile of them, most
    // likely first, in place of the earlier requests (PicturePrefetcher::Request):
    // pictures already prepared for them stay. Each is prepared for the size it will be
    // drawn at once the layout step has fitted this view to it within a client area of
    // areaWidth x areaHeight, starting from the view's bounds as they are now (the fit and
    // the device pixel ratio are taken now and applied on the decoding thread). A picture
    // the fit gives up on is not resampled. Nothing while decoding ahead is off.
    void PrepareFilesFitted(const std::vector<std::string>& paths, int areaWidth, int areaHeight);
    // For tests: decodes one file ahead for a display size of their choosing
    // (displaySize: see PicturePrefetcher), in place of the earlier requests.
    void PrepareFile(const std::string& path, PicturePrefetcher::DisplaySizeFn displaySize);
    // For tests and benchmarks: decoding ahead is on from the start, with
    // PicturePrefetcher's settle time. Starts a new worker; the old one goes with what it held.
    void SetDecodeAhead(bool on, std::chrono::milliseconds settleTime = PicturePrefetcher::kSettleTime);
    // For tests and benchmarks: hands a request still waiting for the event loop to the
    // worker, and returns once no picture is being decoded ahead.
    void WaitForPrepared();
    // For tests and benchmarks: loads so far that decoded their file for the load, and
    // loads that took a prepared picture.
    int FilesDecodedHere() const { return filesDecodedHere_; }
    int PreparedPicturesUsed() const { return preparedPicturesUsed_; }
    // For tests: pictures prepared ahead now, and the most there ever were at once.
    std::size_t PreparedPictures() const { return worker_->PreparedCount(); }
    std::size_t MostPreparedPictures() const { return worker_->MostPrepared(); }
    // The file of the last LoadFromFile as the worker saw it, whether it loaded or not;
    // none when it could not be looked at or the worker did not answer.
    const std::optional<FileStamp>& LastLoadStamp() const { return lastLoadStamp_; }
    // What the last LoadFromFile that loaded says of its picture (LoadedPicture::note):
    // empty normally, and after a load that failed.
    const std::string& LastLoadNote() const { return lastLoadNote_; }
    // For tests: replaces the held picture with an image shown at its own size.
    void SetPicture(QImage image);

    // The pixels held for the picture (upright, possibly smaller than the picture).
    const QImage& Pixels() const { return image_; }
    // The picture resampled for the current size, made now if not yet there; what a
    // repaint copies to the screen.
    const QImage& DisplayImage();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void hold(PreparedPicture prepared);
    // Keeps files as the next request, to go to the worker from the event loop.
    void requestLater(std::vector<PicturePrefetcher::Ahead> files);
    void sendRequest();

    // The largest area a picture can be shown in: the screen, in device pixels.
    QSize screenArea() const;

    std::unique_ptr<PicturePrefetcher> worker_;
    bool decodeAhead_ = true;
    std::optional<std::vector<PicturePrefetcher::Ahead>> request_;  // not yet sent
    bool requestPosted_ = false;
    bool readAgainPosted_ = false;
    std::optional<FileStamp> lastLoadStamp_;
    std::string lastLoadNote_;
    // The file the held picture was loaded from, as it was then, and the screen area it was
    // read for; none when the picture came from SetPicture.
    struct HeldFile {
        std::string path;
        FileStamp stamp;
        QSize area;
    };
    std::optional<HeldFile> heldFile_;
    QImage image_;
    QImage preparedDisplay_;  // image_ already resampled ahead, until the display image is made
    QImage display_;
    int filesDecodedHere_ = 0;
    int preparedPicturesUsed_ = 0;
    int filesReadAgain_ = 0;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
};

} // namespace lumivane
