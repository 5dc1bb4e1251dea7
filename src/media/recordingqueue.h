#pragma once

#include "media/frame.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <pthread.h>
#include <thread>
#include <vector>

namespace Yx {

class AviWriter;
class SideFileWriter;
class VideoEncoder;

// The second half of a recording: what each recording tick hands on (the
// latest picture and its line) is prepared, encoded and written here, on
// threads of its own, in the order of the ticks, so that the tick never waits
// for an encoder. Every movie is written as AVI 2.0 by our own writer, each
// picture on disk as soon as it is compressed: an MJPG movie is compressed by
// several TurboJPEG encoders at once, the other codecs by libavcodec
// (VideoEncoder), one picture after the other in tick order.
//
// For every tick the line goes to the side file first, then the picture to
// the movie: a recording cut short holds a line for every picture, and at
// most one line more than its pictures.
//
// The backlog of pictures waiting for an encoder is bounded: a tick that
// finds it full repeats the previous picture and its line instead of adding
// a new one (counted, and reported on the debug log), so a recording that
// cannot keep up keeps its rate and its pairing of lines and pictures.
class RecordingQueue
{
public:
    struct Tick
    {
        cv::Mat image;       // the latest picture, shared with the source: never written to
        bool repeat = false; // the same picture as the previous tick (image is then ignored)
        std::vector<frame_data> datas;
        time_stamp timestamp;
        QByteArray line;     // side-file line or CSV row, without its line end
        qint64 tickTime = 0; // monotonic microseconds
    };

    // Turns a source picture into the 8-bit BGR picture of the movie's size
    // (overlay drawn on a copy when asked). Called on the queue's threads.
    using Prepare = std::function<cv::Mat(const cv::Mat &image, const std::vector<frame_data> &datas,
                                          time_stamp timestamp)>;

    explicit RecordingQueue(Prepare prepare);
    ~RecordingQueue();
    RecordingQueue(const RecordingQueue &) = delete;
    RecordingQueue &operator=(const RecordingQueue &) = delete;

    // Opens the movie for `fourcc`: MJPG, or a codec VideoEncoder compresses;
    // false when it cannot.
    bool openMovie(const QString &path, int fourcc, double fps, int width, int height);
    // Opens the side file and writes `header` as its first line when not empty.
    bool openSideFile(const QString &path, const QByteArray &header);
    bool movieOpen() const { return m_movieOpen; }

    // Hands on one tick. Never waits. Called from one thread only.
    void push(Tick tick);
    // Writes everything handed on, then closes the movie and the side file;
    // later ticks are ignored.
    void finish();

    // Ticks handed on and not yet written.
    int depth() const { return int(m_pushed.load() - m_written.load()); }
    int maxDepth() const { return m_maxDepth.load(); }
    qint64 written() const { return m_written.load(); }
    // Ticks that repeated the previous picture because the backlog was full.
    qint64 repeatedForBacklog() const { return m_repeatedForBacklog.load(); }
    // Pictures waiting for an encoder at most (the bound).
    int backlogBound() const { return m_bound; }

private:
    struct Job
    {
        qint64 sequence = 0;
        Tick tick;
    };
    struct Result
    {
        qint64 sequence = 0;
        bool repeat = false;
        bool failed = false;
        std::vector<unsigned char> jpeg; // MJPG
        cv::Mat picture;                 // other codecs, compressed in order when written
        QByteArray line;
        qint64 tickTime = 0;
        qint64 encodeUs = 0;
    };

    // A mutex that lends its waiter's priority to its holder, with the
    // condition the encoders wait on: the tick may run at timing priority and
    // must not wait behind a preempted encoder (the standard condition
    // variables would add a mutex of their own without that lending).
    class Mutex
    {
    public:
        Mutex();
        ~Mutex();
        Mutex(const Mutex &) = delete;
        Mutex &operator=(const Mutex &) = delete;
        void lock();
        void unlock();
        bool try_lock();
        // With the mutex held: releases it until woken, then takes it again.
        void wait();
        void wakeOne();
        void wakeAll();

    private:
        pthread_mutex_t m_mutex;
        pthread_cond_t m_condition;
    };

    void startThreads();
    void run();
    Result prepare(Job &job, class JpegEncoder *encoder);
    void write(Result &result);

    Prepare m_prepare;
    std::unique_ptr<AviWriter> m_avi;
    std::unique_ptr<VideoEncoder> m_encoder;
    std::unique_ptr<SideFileWriter> m_side;
    bool m_movieOpen = false;
    bool m_finished = false;
    int m_bound = 8;
    int m_threadCount = 1;

    Mutex m_mutex; // guards everything below up to m_threads; encoders wait on it for jobs
    std::deque<Job> m_jobs;
    std::map<qint64, Result> m_done; // encoded, waiting for their turn
    qint64 m_nextToWrite = 0;
    bool m_sinkBusy = false;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;

    // Tick thread only.
    qint64 m_nextSequence = 0;
    QByteArray m_lastLine;
    bool m_hasPicture = false;
    bool m_behind = false;

    // Writing thread only (one at a time, under m_sinkBusy).
    std::vector<unsigned char> m_lastJpeg; // the last compressed picture written
    cv::Mat m_lastPicture;

    std::atomic<qint64> m_pushed{0};
    std::atomic<qint64> m_written{0};
    std::atomic<int> m_pendingPictures{0};
    std::atomic<int> m_maxDepth{0};
    std::atomic<qint64> m_repeatedForBacklog{0};
};

} // namespace Yx
