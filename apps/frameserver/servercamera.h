#pragma once

#include "network/message.h"

#include <QElapsedTimer>
#include <QString>

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One camera of the frame server: a movie looped at its own rate or a moving
// test pattern, grey or colour, handed out as JPEG pictures of the frame due now.
// The pattern is encoded once up front. A movie's frames are decoded and
// encoded ahead on a thread of the camera's own, each put out when it is due,
// so that an answer never waits for a decoder or an encoder; that thread
// rests while nobody asks for frames.
class ServerCamera
{
public:
    struct Settings
    {
        QString movie;      // empty: the built-in test pattern
        bool colour = true; // false: grey pictures (1 channel)
        int width = 640;    // pattern size; a movie keeps its own
        int height = 480;
        int fps = 30; // pattern rate; a movie keeps its own when it has one
        QString name;
        int quality = 90; // JPEG quality
    };

    explicit ServerCamera(const Settings &settings);
    ~ServerCamera();
    ServerCamera(const ServerCamera &) = delete;
    ServerCamera &operator=(const ServerCamera &) = delete;

    // False when the movie could not be opened (see error()).
    bool isOpen() const { return m_open; }
    QString error() const { return m_error; }

    int width() const { return m_width; }
    int height() const { return m_height; }
    int channels() const { return m_colour ? 3 : 1; }
    int fps() const { return m_fps; }
    QString name() const { return m_name; }

    // The INFO answer: every key of the stream description.
    std::string infoText() const;
    // The JPEG of the frame due now (any thread).
    std::shared_ptr<const Protocole::Bytes> currentJpeg();

    // The test pattern's picture number n (BGR, or grey when not colour).
    static cv::Mat patternPicture(int n, int count, int width, int height, bool colour);

private:
    Protocole::Bytes encode(const cv::Mat &picture);
    bool readMovieFrame(qint64 index);
    // The movie thread: prepares the next frame, waits until it is due, puts it out.
    void prepareFrames();
    // The frame due now of a loop that started at `loopStartMs` on m_clock.
    qint64 dueIndex(qint64 loopStartMs) const;

    QString m_name;
    bool m_colour = true;
    bool m_open = false;
    QString m_error;
    int m_width = 0, m_height = 0, m_fps = 30, m_quality = 90;
    void *m_compressor = nullptr; // TurboJPEG handle
    QElapsedTimer m_clock;        // started once, read from any thread

    // Pattern: one loop of pictures encoded up front.
    std::vector<std::shared_ptr<const Protocole::Bytes>> m_loop;

    // Movie: read and encoded by the movie thread only (after the constructor).
    QString m_moviePath;
    cv::VideoCapture m_movie;
    qint64 m_movieIndex = -1;
    cv::Mat m_moviePicture;
    std::thread m_preparer;
    // The frame put out last and the time of the last request, for the server's thread.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::shared_ptr<const Protocole::Bytes> m_current;
    std::atomic<qint64> m_lastRequestMs{0}; // on m_clock
};
