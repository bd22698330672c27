#include "SlideShow.h"

#include "Errors.h"
#include "FadeTiming.h"
#include "IniFile.h"
#include "ClipFormats.h"
#include "IntConversion.h"
#include "PictureFormats.h"
#include "ReportingDirectorySource.h"
#include "Settings.h"
#include "StepRules.h"

#include <algorithm>

namespace lumivane {

namespace {

// The folders a scan reads: each one that cannot be read is told to the failure log. The
// failure log and the real folders outlive every scan of the program.
std::shared_ptr<DirectorySource> FoldersFor(FailureLog* failures)
{
    if (failures)
        return std::make_shared<ReportingDirectorySource>(*failures);
    return std::shared_ptr<DirectorySource>(&PosixDirectorySource(), [](DirectorySource*) {});
}

} // namespace

SlideShow::SlideShow(SlideShowServices services) : services_(std::move(services))
{
    // The kinds of picture are read once, at the start of the program.
    scanner_ = std::make_unique<FolderScanWorker>(services_.directories ? services_.directories : FoldersFor(services_.errors.Log()),
        PictureKindsToShow(IniFile(services_.settingsFileName), services_.errors.Log()));
    // A scan that ends after its tick stopped waiting is applied between events.
    scanner_->SetReadyHandler([this] { QMetaObject::invokeMethod(this, [this] { ApplyRescan(); }, Qt::QueuedConnection); });

    music_ = std::make_unique<MusicPlayer>(services_.media, services_.errors.Log());
    // The loop is decided in MusicEnded alone: a pass that completed is played again, and
    // Play on a medium standing at its end starts it from the beginning.
    music_->rewindAtEnd = true;
    music_->onPlayEnded = [this] { MusicEnded(); };
    music_->onOpenFailed = [this](const std::string& reason) {
        services_.errors.Tell(Failure::MusicFailed, music_->musicFile, reason);
    };
    music_->onConditionChanged = [this] { emit musicChanged(); };

    // What escapes a tick goes where the error policy sends it (the error report).
    const auto report = [this](const std::exception& e) { services_.errors.Tell(Failure::TickError, "tick", e); };
    // Each timer gets its interval, then its handler, which arms it.
    advanceTimer_ = std::make_unique<Timer>(services_.timers, report);
    advanceTimer_->SetInterval(kAdvanceIntervalMs);
    advanceTimer_->SetOnTimer([this] { Advance(); });
    rescanTimer_ = std::make_unique<Timer>(services_.timers, report);
    rescanTimer_->SetInterval(kRescanIntervalMs);
    rescanTimer_->SetOnTimer([this] { Rescan(); });
    restartCountdown_ = std::make_unique<Timer>(services_.timers, report);
    restartCountdown_->SetEnabled(false);
    restartCountdown_->SetOnTimer([this] {
        try {
            Restart();
        } catch (...) {
            services_.errors.TellUnexpected("restart countdown");
        }
    });

    if (services_.wallClock) {
        // The watch calls from the event loop, which lets no exception through: what
        // escapes goes to the error report, as from the timers.
        openingHours_ = std::make_unique<OpeningHoursWatch>(services_.timers, *services_.wallClock,
            services_.settingsFileName, services_.errors.Log(), [this, report](bool open) {
                try {
                    open ? Open() : Close();
                } catch (const std::exception& e) {
                    report(e);
                }
            });
        programme_ = openingHours_->ProgrammeInForce();
        openingHours_->OnProgrammeChange([this, report] {
            try {
                takeProgramme();
            } catch (const std::exception& e) {
                report(e);
            }
        });
        if (!openingHours_->Open())
            Close();
    }
}

SlideShow::~SlideShow()
{
    openingHours_.reset();
    // No scan result is handed over any more; a scan still stuck is left behind.
    scanner_.reset();
    advanceTimer_.reset();
    rescanTimer_.reset();
    restartCountdown_.reset();
    // Closes the music; a notice still on its way goes with the player, and a device
    // stuck in the kernel is left to its worker.
    music_.reset();
}

std::string SlideShow::readSetting(std::string_view key) const
{
    return ReadSetting(IniFile(services_.settingsFileName), key);
}

std::string SlideShow::folderInForce(const IniFile& ini) const
{
    return programme_ ? programme_->folder : ReadSetting(ini, kPictureFolderKey);
}

std::string SlideShow::musicInForce(const IniFile& ini) const
{
    return programme_ && programme_->music ? *programme_->music : ReadSetting(ini, kMusicKey);
}

std::string SlideShow::ProgrammeName() const
{
    return programme_ ? programme_->name : std::string(kNoProgrammeName);
}

std::string SlideShow::PathAt(std::int32_t index) const { return folder_ + "/" + EntryAt(playlist_, index); }

FolderWatch SlideShow::watch() const
{
    if (!restartCountdown_->Enabled())
        return FolderWatch::Idle;
    return restartCountdown_->Interval() == 0 ? FolderWatch::Stalled : FolderWatch::Counting;
}

ShowSnapshot SlideShow::Snapshot() const
{
    const auto timer = [](const Timer& t) { return TimerSnapshot{t.Enabled(), t.Counting(), t.Interval()}; };
    ShowSnapshot snapshot;
    snapshot.playlist = playlist_;
    snapshot.folder = folder_;
    snapshot.cursor = cursor_;
    snapshot.rescanList = rescanList_;
    snapshot.rescanFolder = rescanFolder_;
    snapshot.watch = watch();
    snapshot.restartDelaySeconds = restartDelaySeconds_;
    snapshot.open = open_;
    snapshot.whyDark = darkReason_;
    snapshot.paused = paused_;
    snapshot.folderFailing = FolderFailing();
    snapshot.advanceTimer = timer(*advanceTimer_);
    snapshot.rescanTimer = timer(*rescanTimer_);
    snapshot.restartCountdown = timer(*restartCountdown_);
    snapshot.musicFile = music_->musicFile;
    snapshot.programme = ProgrammeName();
    snapshot.musicDeviceOpen = music_->DeviceOpen();
    snapshot.musicOpening = music_->Opening();
    snapshot.musicLastOutcome = music_->LastOutcome();
    snapshot.clipOnShow = clipOnShow_;
    snapshot.musicPausedForClip = musicPausedForClip_;
    return snapshot;
}

std::string SlideShow::MusicText() const
{
    if (music_->musicFile.empty() || !open_)
        return "off";
    const MusicCondition condition = music_->Condition();
    switch (condition.kind) {
    case MusicCondition::Kind::Off: return "off";
    case MusicCondition::Kind::Opening: return "opening";
    case MusicCondition::Kind::Playing: return "playing";
    case MusicCondition::Kind::Failing: break;
    }
    return "failing: " + condition.reason;
}

void SlideShow::Do(const Command& command, StepShowing showing)
{
    switch (command.kind) {
    case CommandKind::Next: StepForward(showing); return;
    case CommandKind::Previous: StepBack(showing); return;
    case CommandKind::GoTo: goTo(command.number, showing); return;
    case CommandKind::Restart:
        Restart();
        StepForward();
        return;
    case CommandKind::Pause: Pause(); return;
    case CommandKind::Resume: Resume(); return;
    case CommandKind::DisplayOff: CloseFromAfar(); return;
    case CommandKind::DisplayOn: Open(); return;
    }
}

void SlideShow::goTo(std::int32_t number, StepShowing showing)
{
    // The position told counts the playlist's entries from 1 in either order: biaozhi
    // only says which way the cursor moves.
    if (number < 1 || number > PictureCount()) {
        if (FailureLog* log = services_.errors.Log())
            log->Note("go to picture " + std::to_string(number) + ": no such picture (the show has " +
                std::to_string(PictureCount()) + ")");
        return;
    }
    if (!open_)
        return;
    cursor_ = number - 1;
    stepShown(showing);
}

void SlideShow::Start()
{
    IniFile ini(services_.settingsFileName);
    gatheredSlide_.reset();
    playlist_.clear();
    started_ = true;
    firstAtOpening_ = false;
    const std::string folder = folderInForce(ini);
    const bool scanned = scanForShow(folder);
    folder_ = folder;
    RemoveBlankEntries(playlist_);
    // The start's scan is the last one that ended until a rescan ends: a restart before
    // the first rescan starts over on these pictures, not on an empty list.
    if (scanned) {
        rescanList_ = playlist_;
        rescanFolder_ = folder_;
    }
    readFade(ini);
    emit started();
    restartDelaySeconds_ = ParseInteger(ReadSetting(ini, kRestartDelayKey));
    try {
        music_->musicFile = musicInForce(ini);
        // An empty musicpath names no music: whatever played stops, and nothing is told.
        if (music_->musicFile.empty()) {
            music_->Close();
            musicAtOpening_ = false;
        } else if (open_) {
            openMusic();
        } else {
            // Closed: the music of this start begins at opening.
            music_->Close();
            musicAtOpening_ = true;
        }
    } catch (...) {
        services_.errors.TellUnexpected("music at the start of the show");
    }
    // The first tick's picture is decoded while the window comes up.
    emit likelyNextChanged();
}

void SlideShow::takeProgramme()
{
    programme_ = openingHours_->ProgrammeInForce();
    emit programmeChanged();
    // Before the start, the start reads it.
    if (!started_)
        return;
    IniFile ini(services_.settingsFileName);
    const std::string folder = folderInForce(ini);
    // The picture on show stays while the folder is scanned. A scan that does not end in
    // its bound leaves the show on the list it had: the folder watch brings the new one in.
    if (scanForShow(folder)) {
        gatheredSlide_.reset();
        folder_ = folder;
        RemoveBlankEntries(playlist_);
        rescanList_ = playlist_;
        rescanFolder_ = folder_;
        restartCountdown_->SetEnabled(false);
        cursorToFirst(ini);
        emit restarted();
        if (open_) {
            showCursor(Change::ByShow);
            // The first picture stays a whole interval.
            advanceTimer_->SetEnabled(false);
            updateAdvanceTimer();
        } else {
            firstAtOpening_ = true;
        }
        emit likelyNextChanged();
    }
    try {
        const std::string music = musicInForce(ini);
        if (music == music_->musicFile)
            return;
        music_->Close();
        music_->musicFile = music;
        musicAtOpening_ = false;
        if (music.empty())
            return;
        if (open_)
            openMusic();
        else
            musicAtOpening_ = true;
    } catch (...) {
        services_.errors.TellUnexpected("music of the programme");
    }
}

void SlideShow::cursorToFirst(const IniFile& ini)
{
    const auto count = static_cast<std::int32_t>(playlist_.size());
    cursor_ = ReadSetting(ini, kOrderKey) == kOrderBackward ? lumivane::StepBackward(kBeforeStart, count)
                                                            : lumivane::StepForward(kBeforeStart, count);
}

void SlideShow::openMusic()
{
    try {
        // The open waits a moment at most; a slow one, or one that waits for the sound
        // server, goes on behind the show and the play follows it.
        music_->Open();
        music_->Play();
    } catch (const Error& e) {
        // The open failed (MusicError), or its worker could not start (WorkerStartError).
        services_.errors.Tell(Failure::MusicFailed, music_->musicFile, e);
    }
}

void SlideShow::StepForward(StepShowing showing)
{
    // Closed, the show keeps the picture it had for the opening.
    if (!open_)
        return;
    cursor_ = lumivane::StepForward(cursor_, static_cast<std::int32_t>(playlist_.size()));
    stepShown(showing);
}

void SlideShow::StepBack(StepShowing showing)
{
    if (!open_)
        return;
    cursor_ = lumivane::StepBackward(cursor_, static_cast<std::int32_t>(playlist_.size()));
    stepShown(showing);
}

void SlideShow::stepShown(StepShowing showing)
{
    if (showing == StepShowing::Now) {
        showCursor();
        emit likelyNextChanged();
        return;
    }
    gatheredSlide_ = slideAt(cursor_);
    if (gatheredShowQueued_)
        return;
    gatheredShowQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { showGathered(); }, Qt::QueuedConnection);
}

void SlideShow::showGathered()
{
    gatheredShowQueued_ = false;
    if (!gatheredSlide_)
        return;
    const Slide slide = *gatheredSlide_;
    gatheredSlide_.reset();
    emitSlide(slide);
    emit likelyNextChanged();
}

void SlideShow::Advance()
{
    IniFile ini(services_.settingsFileName);
    const std::int32_t seconds = ParseInteger(ReadSetting(ini, kIntervalKey));
    advanceTimer_->SetInterval(SecondsToIntervalMs(seconds));
    // The order is read twice: each read sees the file as it is at that moment, so a save
    // in between takes effect at the second read.
    const std::string firstOrder = ReadSetting(ini, kOrderKey);
    const std::string order = ReadSetting(ini, kOrderKey);
    cursor_ = TickStep(firstOrder, order, cursor_, static_cast<std::int32_t>(playlist_.size()));
    nextTickOrder_ = order;
    showCursor(Change::ByShow);
    emit likelyNextChanged();
}

void SlideShow::showCursor(Change change)
{
    // This picture comes after the gathered steps' and takes its place.
    gatheredSlide_.reset();
    Slide slide = slideAt(cursor_);
    slide.fadeSeconds = change == Change::ByShow ? fadeSeconds_ : 0.0;
    emitSlide(slide);
}

void SlideShow::readFade(const IniFile& ini)
{
    const std::string text = ReadFadeSetting(ini);
    const std::optional<double> seconds = ParseFadeSeconds(text);
    fadeSeconds_ = seconds.value_or(0.0);
    FailureLog* log = services_.errors.Log();
    if (!log)
        return;
    const std::string name = SettingName(kEffectsSection, kFadeKey);
    if (seconds)
        log->Forget(FailureKind::Setting, name);
    else
        services_.errors.Tell(Failure::SettingMalformed,
            FailureReport{name, "not seconds from 0 to 5: the pictures cut", std::nullopt, text});
}

Slide SlideShow::slideAt(std::int32_t index) const
{
    Slide slide{PathAt(index), index, !EntryAt(playlist_, index).empty()};
    slide.clip = slide.inPlaylist && IsClipName(EntryAt(playlist_, index));
    if (slide.clip)
        slide.clipSound = ClipSoundWanted(IniFile(services_.settingsFileName));
    return slide;
}

void SlideShow::emitSlide(const Slide& slide)
{
    if (slide.clip) {
        // The clip before, if any, is left for this one: its music pause carries over
        // only when this one has its own sound too.
        if (musicPausedForClip_ && !slide.clipSound) {
            musicPausedForClip_ = false;
            music_->Resume();
        }
        clipOnShow_ = true;
        advanceTimer_->SetEnabled(false);
        if (slide.clipSound && !musicPausedForClip_) {
            musicPausedForClip_ = true;
            music_->Pause();
        }
    } else {
        leaveClip();
    }
    emit slideChanged(slide);
}

void SlideShow::leaveClip()
{
    if (musicPausedForClip_) {
        musicPausedForClip_ = false;
        music_->Resume();
    }
    if (!clipOnShow_)
        return;
    clipOnShow_ = false;
    // The slide that follows counts a whole interval.
    updateAdvanceTimer();
}

void SlideShow::ClipEnded()
{
    if (!clipOnShow_)
        return;
    leaveClip();
    if (!open_ || paused_)
        return;
    // The end is the tick. What escapes it goes where a tick's does.
    try {
        Advance();
    } catch (const std::exception& e) {
        services_.errors.Tell(Failure::TickError, "tick", e);
    }
}

void SlideShow::ClipFailed() { leaveClip(); }

std::vector<std::string> SlideShow::LikelyNextPaths() const
{
    // Before the first tick the order is read ahead of it; the tick reads it again.
    const std::string order = nextTickOrder_ ? *nextTickOrder_ : readSetting(kOrderKey);
    const LikelyNext next = LikelyNextCursors(order, cursor_, static_cast<std::int32_t>(playlist_.size()));
    return {PathAt(next.byTick), PathAt(next.byKeyAgainstOrder)};
}

std::optional<Slide> SlideShow::LikelyNextClip() const
{
    const std::string order = nextTickOrder_ ? *nextTickOrder_ : readSetting(kOrderKey);
    const LikelyNext next = LikelyNextCursors(order, cursor_, static_cast<std::int32_t>(playlist_.size()));
    Slide slide = slideAt(next.byTick);
    if (!slide.clip)
        return std::nullopt;
    return slide;
}

void SlideShow::Restart()
{
    // Steps not shown yet are undone by the restart: their picture would name an entry
    // of the list left behind.
    gatheredSlide_.reset();
    playlist_ = rescanList_;
    // The list names pictures of the folder it was scanned from, which picpath may have
    // changed to since the show started.
    folder_ = rescanFolder_;
    cursor_ = kBeforeStart;
    firstAtOpening_ = false;
    restartCountdown_->SetEnabled(false);
    emit restarted();
    // The show starts again at the next tick: its first picture, and the one a key
    // against the order shows, are decoded meanwhile.
    emit likelyNextChanged();
}

void SlideShow::Rescan()
{
    try {
        // opt.ini lies beside the program and is read here; the folder is scanned on the
        // worker. A scan still in flight from an earlier tick is not joined by another.
        // The rescan list is replaced only by a whole new list, so a countdown tick that
        // comes before the result copies the list of the last scan that ended.
        if (!startScan(folderInForce(IniFile(services_.settingsFileName)))) {
            // The scan of an earlier tick has not ended in a whole rescan interval.
            setFolderState(true, folderUnread_);
            return;
        }
        if (scanner_->WaitUntilIdle(kRescanWaitBound))
            ApplyRescan();
    } catch (...) {
        services_.errors.TellUnexpected("rescan tick");
    }
}

bool SlideShow::startScan(const std::string& path)
{
    if (!scanner_->Start(path))
        return false;
    // At most one scan is in flight, so the next result is of this folder.
    scanningFolder_ = path;
    return true;
}

void SlideShow::ApplyRescan()
{
    try {
        bool read = true;
        if (!scanner_->TakeResult(rescanList_, &read))
            return;
        setFolderState(false, !read);
        rescanFolder_ = scanningFolder_;
        // Equal text forms are equal entries in the same order, byte for byte; comparing
        // the entries says the same without building both texts, and also tells a name
        // holding a line break from the names it would split into.
        if (playlist_ != rescanList_)
            armCountdown();
    } catch (...) {
        services_.errors.TellUnexpected("rescan result");
    }
}

void SlideShow::armCountdown()
{
    restartCountdown_->SetInterval(SecondsToIntervalMs(restartDelaySeconds_));
    restartCountdown_->SetEnabled(true);
}

bool SlideShow::scanForShow(const std::string& path)
{
    // One worker for both scans: a rescan still in flight is waited for within the same
    // bound, and its result left for its own notice. A scan of the show that ends too
    // late is applied like a rescan, so the folder watch brings the playlist in.
    const auto deadline = std::chrono::steady_clock::now() + kShowScanWaitBound;
    const auto left = [&deadline] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
            std::chrono::milliseconds(0));
    };
    if (!scanner_->WaitUntilIdle(left()))
        return false;
    // A rescan result not yet applied is dropped: the next tick scans again.
    TextList stale;
    scanner_->TakeResult(stale);
    if (!startScan(path) || !scanner_->WaitUntilIdle(left()))
        return false;
    bool read = true;
    if (!scanner_->TakeResult(playlist_, &read))
        return false;
    setFolderState(false, !read);
    return true;
}

void SlideShow::setFolderState(bool hangs, bool unread)
{
    const bool failing = FolderFailing();
    folderHangs_ = hangs;
    folderUnread_ = unread;
    if (FolderFailing() != failing)
        emit folderFailingChanged(FolderFailing());
}

void SlideShow::MusicEnded()
{
    try {
        // After a successful end the medium stands at its end, so Play starts it over.
        if (music_->LastOutcome() == PlayOutcome::Completed)
            music_->Play();
        else if (music_->LastOutcome() == PlayOutcome::Failed)
            services_.errors.Tell(Failure::MusicFailed, music_->musicFile,
                "stopped: " + (music_->ErrorMessage().empty() ? std::string("playback failed") : music_->ErrorMessage()));
    } catch (const MusicError&) {
        // "No MCI device open": a pass ended after a newer open had failed. The music
        // stays off, and that open's failure has been told.
    } catch (...) {
        services_.errors.TellUnexpected("music notice");
    }
}

void SlideShow::LoseMusicNotices() { music_->RecreateNoticeHandle(); }

void SlideShow::updateAdvanceTimer()
{
    // Enabling a stopped timer counts a whole interval: the picture on show stays for it.
    advanceTimer_->SetEnabled(open_ && !paused_ && !clipOnShow_);
}

void SlideShow::Close() { closeFor(DarkReason::Hours); }

void SlideShow::CloseFromAfar()
{
    if (open_)
        closeFor(DarkReason::FromAfar);
}

void SlideShow::closeFor(DarkReason reason)
{
    if (!open_) {
        // Closed from afar, then the hours' boundary: dark by the hours from now on.
        if (darkReason_ != reason) {
            darkReason_ = reason;
            emit darkReasonChanged(reason);
        }
        return;
    }
    open_ = false;
    darkReason_ = reason;
    // A clip on show stops with the show (the window stops its play).
    leaveClip();
    updateAdvanceTimer();
    // An open still under way (a slow share, a sound server away) counts as open.
    musicAtOpening_ = music_->DeviceOpen() || music_->Opening();
    // The play in progress ends with an aborted notice, which starts nothing.
    music_->Close();
    emit openChanged(false);
}

void SlideShow::Open()
{
    if (open_)
        return;
    open_ = true;
    darkReason_ = DarkReason::None;
    // A programme that came into force in the dark shows its first picture, loaded before
    // the window shows it.
    if (firstAtOpening_) {
        firstAtOpening_ = false;
        showCursor(Change::ByShow);
        emit likelyNextChanged();
    }
    emit openChanged(true);
    if (musicAtOpening_) {
        musicAtOpening_ = false;
        openMusic();
    }
    updateAdvanceTimer();
}

void SlideShow::Pause()
{
    if (paused_)
        return;
    paused_ = true;
    updateAdvanceTimer();
    emit pausedChanged(true);
}

void SlideShow::Resume()
{
    if (!paused_)
        return;
    paused_ = false;
    updateAdvanceTimer();
    emit pausedChanged(false);
}

} // namespace lumivane
