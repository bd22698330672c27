#include "SlideFader.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWindow>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>

namespace lumivane {

namespace {

// Positions in device pixels from the window's top left; a rectangle is left, top, width,
// height. Fragment centres lie at half pixels, never on a rectangle's edge, and a picture's
// pixel maps to the centre of its own texel.
const char* const kVertexShader = R"(
attribute vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }
)";

const char* const kFragmentShader = R"(
#ifdef GL_ES
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
#endif
uniform sampler2D fromPicture;
uniform sampler2D toPicture;
uniform vec4 fromBounds;
uniform vec4 toBounds;
uniform float hasFrom;
uniform float hasTo;
uniform float viewHeight;
uniform vec3 backdrop;
uniform float progress;

// The pictures' pixels are in memory as B, G, R, unused: uploaded as RGBA, they read back
// as .bgr.
vec3 pixelOf(sampler2D picture, vec4 bounds, float has, vec2 p)
{
    if (has < 0.5 || p.x < bounds.x || p.y < bounds.y || p.x > bounds.x + bounds.z || p.y > bounds.y + bounds.w)
        return backdrop;
    return texture2D(picture, (p - bounds.xy) / bounds.zw).bgr;
}

void main()
{
    vec2 p = vec2(gl_FragCoord.x, viewHeight - gl_FragCoord.y);
    vec3 from = pixelOf(fromPicture, fromBounds, hasFrom, p);
    vec3 to = pixelOf(toPicture, toBounds, hasTo, p);
    gl_FragColor = vec4(mix(from, to, progress), 1.0);
}
)";

double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double MsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

// The window the fade is drawn in. It holds the two pictures until its next frame uploads
// them, and their textures until the fade ends.
class FadeWindow : public QOpenGLWindow, protected QOpenGLFunctions {
public:
    explicit FadeWindow(SlideFader& fader) : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate), fader_(fader)
    {
        // Clicks go through to the window under it (its context menu).
        setFlag(Qt::WindowTransparentForInput);
        connect(this, &QOpenGLWindow::frameSwapped, this, [this] { fader_.frameSwapped(); });
    }
    ~FadeWindow() override
    {
        if (!context())
            return;
        makeCurrent();
        dropTextures();
        program_.reset();
        if (buffer_ != 0)
            glDeleteBuffers(1, &buffer_);
        doneCurrent();
    }

    struct Side {
        QImage image;
        QRect bounds;  // device pixels, in this window
        GLuint texture = 0;
        bool has = false;
    };

    void SetPictures(QImage from, QRect fromBounds, QImage to, QRect toBounds)
    {
        from_ = Side{std::move(from), fromBounds, from_.texture, false};
        to_ = Side{std::move(to), toBounds, to_.texture, false};
        upload_ = true;
        progress_ = 0;
    }
    void SetProgress(float progress) { progress_ = progress; }
    // The textures go (the fade ended); the window is hidden, its context stays.
    void Release()
    {
        from_.image = QImage();
        to_.image = QImage();
        upload_ = false;
        if (!context())
            return;
        makeCurrent();
        dropTextures();
        doneCurrent();
    }

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        program_ = std::make_unique<QOpenGLShaderProgram>();
        const bool built = program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader)
            && program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
        program_->bindAttributeLocation("corner", 0);
        if (!built || !program_->link()) {
            const std::string log = program_->log().simplified().toStdString();
            program_.reset();
            fader_.failed("the fade's shader did not build" + (log.empty() ? std::string() : ": " + log));
            return;
        }
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
        static const GLfloat corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenBuffers(1, &buffer_);
        glBindBuffer(GL_ARRAY_BUFFER, buffer_);
        glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    }

    void paintGL() override
    {
        const qreal ratio = devicePixelRatio();
        const int w = qRound(width() * ratio);
        const int h = qRound(height() * ratio);
        glViewport(0, 0, w, h);
        if (!program_) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        if (upload_) {
            upload_ = false;
            // A picture the GPU cannot hold as a texture would show as black: fades stop,
            // and what lies under this window shows.
            if (!upload(from_) || !upload(to_)) {
                from_.image = QImage();
                to_.image = QImage();
                fader_.failed(uploadFailure_);
                return;
            }
        }
        program_->bind();
        const auto setSide = [this](Side& side, const char* picture, const char* bounds, const char* has, int unit) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, side.texture);
            program_->setUniformValue(picture, unit);
            program_->setUniformValue(bounds, QVector4D(side.bounds.x(), side.bounds.y(), side.bounds.width(), side.bounds.height()));
            program_->setUniformValue(has, side.has ? 1.0f : 0.0f);
        };
        setSide(from_, "fromPicture", "fromBounds", "hasFrom", 0);
        setSide(to_, "toPicture", "toBounds", "hasTo", 1);
        program_->setUniformValue("viewHeight", static_cast<GLfloat>(h));
        const QColor& b = fader_.backdrop_;
        program_->setUniformValue("backdrop", QVector3D(b.red() / 255.0f, b.green() / 255.0f, b.blue() / 255.0f));
        program_->setUniformValue("progress", progress_);
        glBindBuffer(GL_ARRAY_BUFFER, buffer_);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray(0);
        program_->release();
    }

private:
    // Uploads a side's picture at its own size, and lets go of the image: from here on the
    // texture is all the fade holds of it. False when the GPU cannot take it.
    bool upload(Side& side)
    {
        side.has = false;
        if (side.image.isNull() || side.bounds.isEmpty())
            return true;
        QImage image = std::move(side.image);
        side.image = QImage();
        if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
            image = image.convertToFormat(QImage::Format_RGB32);
        if (image.size() != side.bounds.size())
            return true;
        if (image.width() > maxTextureSize_ || image.height() > maxTextureSize_) {
            uploadFailure_ = "a picture of " + std::to_string(image.width()) + "x" + std::to_string(image.height()) +
                " is larger than the GPU's textures (" + std::to_string(maxTextureSize_) + ")";
            return false;
        }
        while (glGetError() != GL_NO_ERROR) {
        }
        if (side.texture == 0)
            glGenTextures(1, &side.texture);
        glBindTexture(GL_TEXTURE_2D, side.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // 32-bit rows carry no padding, which ES 2.0 (without a row length) needs.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width(), image.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
            image.constBits());
        if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
            uploadFailure_ = "the GPU did not take a picture of " + std::to_string(image.width()) + "x" +
                std::to_string(image.height()) + " (OpenGL error " + std::to_string(error) + ")";
            return false;
        }
        side.has = true;
        return true;
    }
    void dropTextures()
    {
        for (Side* side : {&from_, &to_}) {
            if (side->texture != 0)
                glDeleteTextures(1, &side->texture);
            side->texture = 0;
            side->has = false;
        }
    }

    SlideFader& fader_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    GLuint buffer_ = 0;
    Side from_;
    Side to_;
    bool upload_ = false;
    float progress_ = 0;
    GLint maxTextureSize_ = 0;
    std::string uploadFailure_;
};

SlideFader::SlideFader(QWidget& parent, QColor backdrop) : parent_(parent), backdrop_(backdrop) {}

SlideFader::~SlideFader()
{
    running_ = false;
    delete container_;
}

bool SlideFader::Available()
{
    if (!probed_) {
        probed_ = true;
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
            unavailable_ = "no OpenGL on the " + platform.toStdString() + " platform";
        } else {
            QOpenGLContext probe;
            if (!probe.create())
                unavailable_ = "no OpenGL context can be made";
        }
    }
    return unavailable_.empty();
}

void SlideFader::failed(const std::string& why)
{
    unavailable_ = why;
    if (running_)
        finish(false);
}

bool SlideFader::Start(QImage from, QRect fromBounds, QImage to, QRect toBounds, double seconds,
    std::chrono::steady_clock::time_point requested)
{
    Stop();
    if (!Available() || seconds <= 0)
        return false;
    if (!container_) {
        window_ = new FadeWindow(*this);
        container_ = QWidget::createWindowContainer(window_, &parent_);
        container_->setObjectName(QStringLiteral("fadeView"));
        container_->setFocusPolicy(Qt::NoFocus);
        container_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    const QRect area = fromBounds.isEmpty() || from.isNull() ? toBounds : fromBounds.united(toBounds);
    const qreal ratio = parent_.devicePixelRatioF();
    const auto inWindow = [&](const QRect& r) {
        return QRect(qRound((r.x() - area.x()) * ratio), qRound((r.y() - area.y()) * ratio), qRound(r.width() * ratio),
            qRound(r.height() * ratio));
    };
    window_->SetPictures(std::move(from), inWindow(fromBounds), std::move(to), inWindow(toBounds));
    running_ = true;
    seconds_ = seconds;
    requested_ = requested;
    framesSwapped_ = 0;
    lastFrameDrawn_ = false;
    cpuAtStart_ = ProcessCpuMs();
    result_ = Result{};
    const QScreen* screen = parent_.screen();
    const qreal rate = screen ? screen->refreshRate() : 0;
    result_.framePeriodMs = 1000.0 / (rate > 1 ? rate : 60.0);
    container_->setGeometry(area);
    container_->raise();
    container_->show();
    window_->update();
    return true;
}

void SlideFader::frameSwapped()
{
    if (!running_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (framesSwapped_ == 0) {
        firstFrame_ = now;
        result_.firstFrameMs = MsBetween(requested_, now);
    } else {
        result_.frameIntervalsMs.push_back(MsBetween(lastFrame_, now));
    }
    lastFrame_ = now;
    ++framesSwapped_;
    if (lastFrameDrawn_) {
        finish(true);
        return;
    }
    // The next frame shows the blend as it stands when that frame is drawn, near enough:
    // the time since the first frame was on screen, plus the frame it takes.
    const double elapsed = MsBetween(firstFrame_, now) + result_.framePeriodMs;
    const double progress = std::min(1.0, elapsed / (seconds_ * 1000.0));
    if (progress >= 1.0)
        lastFrameDrawn_ = true;
    window_->SetProgress(static_cast<float>(progress));
    // A swap that does not wait for the display (a virtual X server, a driver without
    // vsync) would draw as fast as it can, for nothing: once a frame comes well within a
    // period of the one before, the frames are drawn on a grid of frame periods from the
    // first instead. The blend is still taken from the clock, so nothing drifts.
    if (framesSwapped_ > 1 && result_.frameIntervalsMs.back() < 0.75 * result_.framePeriodMs)
        unpacedSwap_ = true;
    if (!unpacedSwap_) {
        window_->update();
        return;
    }
    const double sinceFirst = MsBetween(firstFrame_, now);
    const double nextOnGrid = std::ceil(sinceFirst / result_.framePeriodMs) * result_.framePeriodMs;
    const int wait = static_cast<int>(nextOnGrid - sinceFirst);
    if (wait <= 0) {
        window_->update();
        return;
    }
    FadeWindow* window = window_;
    QTimer::singleShot(wait, Qt::PreciseTimer, window, [window] { window->update(); });
}

void SlideFader::Stop()
{
    if (running_)
        finish(false);
}

void SlideFader::finish(bool completed)
{
    running_ = false;
    const QRect area = container_->geometry();
    container_->hide();
    window_->hide();
    // What lay under the fade is drawn again: the driver's last frames reach the X server
    // on a connection of their own, and may land after the window went, over the parent.
    parent_.update(area);
    window_->Release();
    result_.completed = completed;
    result_.cpuMs = ProcessCpuMs() - cpuAtStart_;
    if (onEnded)
        onEnded(result_);
}

} // namespace lumivane
