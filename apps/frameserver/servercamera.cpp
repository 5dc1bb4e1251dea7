#include "frameserver/servercamera.h"

#include "network/cmdmessage.h"

#include <QFileInfo>

#include <opencv2/imgproc.hpp>

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// The movie thread rests when no frame was asked for this long.
const qint64 kRestAfterMs = 2000;

} // namespace

ServerCamera::ServerCamera(const Settings &settings)
    : m_name(settings.name), m_colour(settings.colour), m_quality(settings.quality)
{
    m_compressor = tjInitCompress();
    if (!m_compressor) {
        m_error = QStringLiteral("TurboJPEG could not be initialised");
        return;
    }
    if (settings.movie.isEmpty()) {
        m_width = settings.width;
        m_height = settings.height;
        m_fps = settings.fps > 0 ? settings.fps : 30;
        if (m_width <= 0 || m_height <= 0) {
            m_error = QStringLiteral("Bad picture size");
            return;
        }
        // Two seconds of motion, encoded once: serving a frame costs no encoding.
        const int count = std::min(2 * m_fps, 120);
        m_loop.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            m_loop.push_back(std::make_shared<const Protocole::Bytes>(
                encode(patternPicture(i, count, m_width, m_height, m_colour))));
    } else {
        m_moviePath = settings.movie;
        if (!QFileInfo(settings.movie).isFile()) {
            m_error = QStringLiteral("No movie file ") + settings.movie;
            return;
        }
        if (!m_movie.open(settings.movie.toStdString()) || !readMovieFrame(0)) {
            m_error = QStringLiteral("Cannot read the movie ") + settings.movie;
            return;
        }
        const double rate = m_movie.get(cv::CAP_PROP_FPS);
        m_fps = rate > 0.5 && rate < 1000 ? int(std::lround(rate)) : (settings.fps > 0 ? settings.fps : 30);
        m_width = m_moviePicture.cols;
        m_height = m_moviePicture.rows;
        m_current = std::make_shared<const Protocole::Bytes>(encode(m_moviePicture));
    }
    m_open = true;
    m_clock.start();
    if (!m_moviePath.isEmpty())
        m_preparer = std::thread(&ServerCamera::prepareFrames, this);
}

ServerCamera::~ServerCamera()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_preparer.joinable())
        m_preparer.join();
    if (m_compressor)
        tjDestroy(m_compressor);
}

std::string ServerCamera::infoText() const
{
    Protocole::CmdMessage info;
    info.add("WIDTH", std::to_string(m_width));
    info.add("HEIGHT", std::to_string(m_height));
    info.add("CHANNEL", std::to_string(channels()));
    info.add("FPS", std::to_string(m_fps));
    info.add("HUE", "0");
    info.add("SATURATION", "64");
    info.add("BRIGHTNESS", "0");
    info.add("CONTRAST", "32");
    info.add("EXPOSURE", "-6.5");
    info.add("AUTO_EXPOSURE", "1");
    info.add("NAME", m_name.toStdString());
    return info.toText();
}

cv::Mat ServerCamera::patternPicture(int n, int count, int width, int height, bool colour)
{
    cv::Mat picture(height, width, CV_8UC3);
    // A soft diagonal gradient, colour bars along the top, and a dark "pupil"
    // with a bright glint running round a circle once per loop.
    for (int y = 0; y < height; ++y) {
        auto *row = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            const int g = 60 + (120 * x / std::max(1, width) + 60 * y / std::max(1, height));
            row[x] = cv::Vec3b(uchar(g), uchar(g), uchar(g));
        }
    }
    const cv::Scalar bars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                               {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    const int barWidth = std::max(1, width / 8), barHeight = std::max(1, height / 12);
    for (int i = 0; i < 8; ++i)
        cv::rectangle(picture, cv::Rect(i * barWidth, 0, barWidth, barHeight), bars[i], cv::FILLED);
    const double angle = 2 * M_PI * n / std::max(1, count);
    const int radius = std::max(2, std::min(width, height) / 10);
    const cv::Point centre(int(width / 2 + std::cos(angle) * width / 4),
                           int(height / 2 + std::sin(angle) * height / 4));
    cv::circle(picture, centre, radius, cv::Scalar(20, 20, 20), cv::FILLED, cv::LINE_AA);
    cv::circle(picture, centre + cv::Point(radius / 3, -radius / 3), std::max(1, radius / 6), cv::Scalar(250, 250, 250),
               cv::FILLED, cv::LINE_AA);
    // A progress strip along the bottom shows the picture number.
    cv::rectangle(
        picture,
        cv::Rect(0, height - barHeight / 2 - 1, std::max(1, width * (n + 1) / std::max(1, count)), barHeight / 2 + 1),
        cv::Scalar(0, 0, 255), cv::FILLED);
    if (!colour) {
        cv::Mat grey;
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        return grey;
    }
    return picture;
}

Protocole::Bytes ServerCamera::encode(const cv::Mat &picture)
{
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    const bool grey = picture.channels() == 1;
    cv::Mat packed = picture.isContinuous() ? picture : picture.clone();
    Protocole::Bytes out;
    if (tjCompress2(m_compressor, packed.data, packed.cols, 0, packed.rows, grey ? TJPF_GRAY : TJPF_BGR, &jpeg, &size,
                    grey ? TJSAMP_GRAY : TJSAMP_420, m_quality, TJFLAG_FASTDCT) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    return out;
}

bool ServerCamera::readMovieFrame(qint64 index)
{
    if (index < m_movieIndex || m_movieIndex < 0) {
        m_movie.set(cv::CAP_PROP_POS_FRAMES, 0);
        m_movieIndex = -1;
    }
    if (index - m_movieIndex > 2 * qint64(m_fps)) {
        // Far ahead (nobody asked for a while): seek instead of reading through.
        m_movie.set(cv::CAP_PROP_POS_FRAMES, double(index));
        m_movieIndex = index - 1;
    }
    cv::Mat picture;
    while (m_movieIndex < index) {
        if (!m_movie.read(picture) || picture.empty())
            return false;
        ++m_movieIndex;
    }
    if (!picture.empty()) {
        if (!m_colour && picture.channels() == 3)
            cv::cvtColor(picture, m_moviePicture, cv::COLOR_BGR2GRAY);
        else if (m_colour && picture.channels() == 1)
            cv::cvtColor(picture, m_moviePicture, cv::COLOR_GRAY2BGR);
        else
            m_moviePicture = picture.clone();
    }
    return true;
}

qint64 ServerCamera::dueIndex(qint64 loopStartMs) const
{
    return (m_clock.elapsed() - loopStartMs) * m_fps / 1000;
}

std::shared_ptr<const Protocole::Bytes> ServerCamera::currentJpeg()
{
    if (!m_loop.empty())
        return m_loop[size_t(dueIndex(0) % qint64(m_loop.size()))];
    std::shared_ptr<const Protocole::Bytes> jpeg;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        jpeg = m_current;
    }
    // Wakes the movie thread when it may rest: the next answers get fresh
    // frames. (It checks the time of the last request under the lock.)
    const qint64 now = m_clock.elapsed();
    if (now - m_lastRequestMs.exchange(now) > kRestAfterMs / 2) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
        }
        m_wake.notify_all();
    }
    return jpeg;
}

void ServerCamera::prepareFrames()
{
    qint64 shown = 0;       // the frame in m_current
    qint64 loopStartMs = 0; // when frame 0 of this pass through the movie was due
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Rest while nobody asks: a server left running costs nothing.
        m_wake.wait(lock, [this] { return m_quit || m_clock.elapsed() - m_lastRequestMs.load() < kRestAfterMs; });
        if (m_quit)
            return;
        lock.unlock();
        // The next frame, or the one due now when this thread fell behind.
        qint64 index = std::max(shown + 1, dueIndex(loopStartMs));
        if (!readMovieFrame(index)) {
            // Past the end of the movie: start it again, on the clock too,
            // its first frame due when the missing one would have been.
            loopStartMs += index * 1000 / m_fps;
            index = 0;
            readMovieFrame(0);
        }
        auto jpeg = std::make_shared<const Protocole::Bytes>(encode(m_moviePicture));
        const qint64 dueMs = loopStartMs + (index * 1000 + m_fps - 1) / m_fps;
        lock.lock();
        m_wake.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(0, dueMs - m_clock.elapsed())),
                        [this] { return m_quit; });
        if (m_quit)
            return;
        m_current = std::move(jpeg);
        shown = index;
    }
}
