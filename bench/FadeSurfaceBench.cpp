// Which OpenGL surface the crossfade is drawn on, measured: a full-screen raster top-level
// window (as the main window is) with, over it, nothing, a QOpenGLWindow in a window
// container (a native child window), or a QOpenGLWidget (which Qt composes with the whole
// top-level window through OpenGL). Each draws a fixed number of frames, each asked for at
// the frame swap, clearing the whole surface, with one texture of the screen's size
// uploaded at the start (what a fade holds of a picture); it prints the median frame
// interval, the process's CPU time per frame and its peak resident memory.
//
// Usage: fade_surface_bench none|window|widget [frames]   (under an X server or Wayland)
#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QOpenGLWindow>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

double CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

long PeakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// A picture of the screen's size, drawn once: what the slide view shows.
class Backdrop : public QWidget {
public:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(200, 40, 30));
    }
};

struct Frames {
    QElapsedTimer clock;
    std::vector<double> intervals;
    double last = -1;
    double cpuAtStart = 0;
    int wanted = 0;

    // True when the frames are done.
    bool swapped()
    {
        const double now = clock.nsecsElapsed() / 1e6;
        if (last < 0)
            cpuAtStart = CpuMs();
        else
            intervals.push_back(now - last);
        last = now;
        return static_cast<int>(intervals.size()) >= wanted;
    }
    void report(const char* mode)
    {
        std::vector<double> sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        std::printf("%s frames=%zu median_ms=%.2f cpu_ms_per_frame=%.2f peak_kb=%ld\n", mode, intervals.size(), median,
            (CpuMs() - cpuAtStart) / std::max<std::size_t>(1, intervals.size()), PeakKb());
        std::fflush(stdout);
    }
};

// A texture of the screen's size uploaded once, and the whole surface cleared each frame.
template <typename Base>
class Drawer : public Base, protected QOpenGLFunctions {
public:
    template <typename... A>
    explicit Drawer(A... a) : Base(a...)
    {
    }
    QSize pixels;

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        QImage image(pixels, QImage::Format_RGB32);
        image.fill(QColor(30, 40, 200));
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width(), image.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, image.constBits());
    }
    void paintGL() override
    {
        ++painted_;
        glClearColor((painted_ % 256) / 255.0f, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

private:
    GLuint texture_ = 0;
    int painted_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "window";
    Frames frames;
    frames.wanted = argc > 2 ? std::atoi(argv[2]) : 120;
    Backdrop top;
    const QSize size = top.screen()->size();
    const QSize pixels = size * top.screen()->devicePixelRatio();
    top.setGeometry(QRect(QPoint(0, 0), size));
    top.showFullScreen();
    frames.clock.start();
    if (mode == "window") {
        auto* window = new Drawer<QOpenGLWindow>(QOpenGLWindow::NoPartialUpdate);
        window->pixels = pixels;
        QWidget* container = QWidget::createWindowContainer(window, &top);
        container->setGeometry(top.rect());
        container->show();
        QObject::connect(window, &QOpenGLWindow::frameSwapped, [&] {
            if (frames.swapped()) {
                frames.report("window");
                app.quit();
            } else {
                window->update();
            }
        });
    } else if (mode == "widget") {
        auto* widget = new Drawer<QOpenGLWidget>(&top);
        widget->pixels = pixels;
        widget->setGeometry(top.rect());
        widget->show();
        QObject::connect(widget, &QOpenGLWidget::frameSwapped, [&] {
            if (frames.swapped()) {
                frames.report("widget");
                app.quit();
            } else {
                widget->update();
            }
        });
    } else {
        QTimer::singleShot(2000, [&] {
            std::printf("none peak_kb=%ld\n", PeakKb());
            app.quit();
        });
    }
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return app.exec();
}
