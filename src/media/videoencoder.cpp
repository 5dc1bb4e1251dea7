#include "media/videoencoder.h"
#include "media/logging.h"

#include <QDebug>

#include <opencv2/core/mat.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace Yx {

namespace {

constexpr int fourccOf(const char *code)
{
    return int(unsigned(quint8(code[0])) | unsigned(quint8(code[1])) << 8 | unsigned(quint8(code[2])) << 16
               | unsigned(quint8(code[3])) << 24);
}

// The recorder's codecs, by the code written in the movie's headers.
AVCodecID codecOf(int fourcc)
{
    if (fourcc == fourccOf("MP42"))
        return AV_CODEC_ID_MSMPEG4V2;
    if (fourcc == fourccOf("DIVX"))
        return AV_CODEC_ID_MPEG4;
    if (fourcc == fourccOf("H264"))
        return AV_CODEC_ID_H264;
    return AV_CODEC_ID_NONE;
}

// Fixed quantiser of the MPEG-4 codecs: 2 (best) to 31. 3 keeps the
// pictures close to the source at a tenth of their MJPG size.
const int kQuantiser = 3;

} // namespace

// The codec library's own messages go to the debug log, not to the terminal.
void routeCodecMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback([](void *object, int level, const char *format, va_list arguments) {
            if (level > AV_LOG_WARNING)
                return;
            char line[512];
            int prefix = 1;
            av_log_format_line2(object, level, format, arguments, line, int(sizeof line), &prefix);
            qCDebug(lcMedia).noquote() << "Codec library:" << QString::fromUtf8(line).trimmed();
        });
    });
}

struct VideoEncoder::Private
{
    AVCodecContext *context = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *scaler = nullptr;
    qint64 pts = 0;
    bool warned = false;

    ~Private()
    {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

VideoEncoder::VideoEncoder() = default;
VideoEncoder::~VideoEncoder() = default;

bool VideoEncoder::encodes(int fourcc)
{
    return codecOf(fourcc) != AV_CODEC_ID_NONE;
}

bool VideoEncoder::isOpen() const
{
    return d && d->context;
}

int VideoEncoder::width() const
{
    return isOpen() ? d->context->width : 0;
}

int VideoEncoder::height() const
{
    return isOpen() ? d->context->height : 0;
}

bool VideoEncoder::open(int fourcc, int width, int height, double fps)
{
    routeCodecMessages();
    d.reset();
    const AVCodecID id = codecOf(fourcc);
    if (id == AV_CODEC_ID_NONE || width <= 0 || height <= 0) {
        qCDebug(lcMedia) << "Video encoder: no such codec or size.";
        return false;
    }
    // H.264 through x264 where the library has it, else whatever H.264 encoder it offers.
    const AVCodec *codec = id == AV_CODEC_ID_H264 ? avcodec_find_encoder_by_name("libx264") : nullptr;
    if (!codec)
        codec = avcodec_find_encoder(id);
    if (!codec) {
        qCDebug(lcMedia).noquote() << "Video encoder: the codec library has no encoder for" << avcodec_get_name(id);
        return false;
    }
    auto p = std::make_unique<Private>();
    p->context = avcodec_alloc_context3(codec);
    p->frame = av_frame_alloc();
    p->packet = av_packet_alloc();
    if (!p->context || !p->frame || !p->packet)
        return false;
    AVCodecContext *c = p->context;
    c->width = (width + 1) & ~1;
    c->height = (height + 1) & ~1;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // The MPEG-4 codecs count time in at most 16 bits; the movie's headers carry the exact rate.
    const int rate = std::max(1, std::min(65535, int(std::lround(fps > 0 ? fps : 30.0))));
    c->time_base = AVRational{1, rate};
    c->framerate = AVRational{rate, 1};
    c->gop_size = rate; // a key picture every second: a seek decodes at most a second
    c->max_b_frames = 0;
    c->codec_tag = unsigned(fourcc);
    if (id == AV_CODEC_ID_H264) {
        // One picture in, one out: no look-ahead, slices instead of frame threads.
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        c->thread_type = FF_THREAD_SLICE;
    } else {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * kQuantiser;
        c->thread_count = 1;
        // Key pictures at the fixed interval only, not at every change of
        // scene: a seek then decodes at most a second of pictures.
        av_opt_set_int(c->priv_data, "sc_threshold", 1000000000, 0);
    }
    const int opened = avcodec_open2(c, codec, nullptr);
    if (opened < 0) {
        char why[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(opened, why, sizeof why);
        qCDebug(lcMedia).noquote() << "Video encoder couldn't be opened:" << codec->name << why;
        return false;
    }
    p->frame->format = c->pix_fmt;
    p->frame->width = c->width;
    p->frame->height = c->height;
    if (av_frame_get_buffer(p->frame, 0) < 0)
        return false;
    p->scaler = sws_getContext(c->width, c->height, AV_PIX_FMT_BGR24, c->width, c->height, c->pix_fmt, SWS_BILINEAR,
                               nullptr, nullptr, nullptr);
    if (!p->scaler)
        return false;
    d = std::move(p);
    return true;
}

bool VideoEncoder::encode(const cv::Mat &bgr, std::vector<unsigned char> &packet, bool &key)
{
    packet.clear();
    key = false;
    if (!isOpen() || bgr.empty() || bgr.type() != CV_8UC3)
        return false;
    AVCodecContext *c = d->context;
    cv::Mat picture = bgr;
    if (picture.cols != c->width || picture.rows != c->height) {
        // An odd side grows by its last row or column.
        if (picture.cols > c->width || picture.rows > c->height)
            return false;
        cv::Mat grown(c->height, c->width, CV_8UC3);
        picture.copyTo(grown(cv::Rect(0, 0, picture.cols, picture.rows)));
        if (picture.cols < c->width)
            grown.col(picture.cols - 1).rowRange(0, picture.rows).copyTo(grown.col(c->width - 1).rowRange(0, picture.rows));
        if (picture.rows < c->height)
            grown.row(picture.rows - 1).copyTo(grown.row(c->height - 1));
        picture = grown;
    }
    if (av_frame_make_writable(d->frame) < 0)
        return false;
    const uint8_t *source[1] = {picture.data};
    const int stride[1] = {int(picture.step[0])};
    sws_scale(d->scaler, source, stride, 0, c->height, d->frame->data, d->frame->linesize);
    d->frame->pts = d->pts++;
    d->frame->quality = c->global_quality;
    if (avcodec_send_frame(c, d->frame) < 0)
        return false;
    for (;;) {
        const int got = avcodec_receive_packet(c, d->packet);
        if (got < 0)
            break;
        packet.insert(packet.end(), d->packet->data, d->packet->data + d->packet->size);
        key = key || (d->packet->flags & AV_PKT_FLAG_KEY);
        av_packet_unref(d->packet);
    }
    if (packet.empty() && !d->warned) {
        // The settings above give one picture out for each in; an encoder that
        // holds pictures back would put the movie out of step with its lines.
        qCDebug(lcMedia) << "Video encoder held a picture back.";
        d->warned = true;
    }
    return !packet.empty();
}

} // namespace Yx
