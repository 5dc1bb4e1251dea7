/*
 * Wraps a libavcodec decoder for movie frames whose codec is named by a four-character code,
 * turning each compressed frame into a BGR cv::Mat. The call order is open, then send for each
 * frame with its number, then receive until it returns false; drain at the end of the stream and
 * receive again for the pictures still held, and reset empties the decoder. Each picture comes
 * back with the number it was sent as, since the codec may hold pictures back. Private owns the
 * libav objects, and every method first checks isOpen, so a closed decoder returns false or 0.
 * decodes and isKey use no open decoder.
 */
#include "media/videodecoder.h"
#include "media/logging.h"
#include "media/videoencoder.h"

#include <QDebug>

#include <opencv2/core/mat.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace Yx {

namespace {

// Compares four characters, upper-casing only the ASCII lower-case letters of code, so "xvid"
// matches "XVID"; name has to be given in upper case.
bool is(const char *code, const char *name)
{
    for (int i = 0; i < 4; ++i) {
        const char a = code[i] >= 'a' && code[i] <= 'z' ? char(code[i] - 32) : code[i];
        if (a != name[i])
            return false;
    }
    return true;
}

AVCodecID codecOf(const char fourcc[4])
{
    if (is(fourcc, "MP42"))
        return AV_CODEC_ID_MSMPEG4V2;
    if (is(fourcc, "MP43") || is(fourcc, "DIV3"))
        return AV_CODEC_ID_MSMPEG4V3;
    if (is(fourcc, "DIVX") || is(fourcc, "XVID") || is(fourcc, "FMP4") || is(fourcc, "DX50") || is(fourcc, "MP4V"))
        return AV_CODEC_ID_MPEG4;
    if (is(fourcc, "H264") || is(fourcc, "X264") || is(fourcc, "AVC1"))
        return AV_CODEC_ID_H264;
    return AV_CODEC_ID_NONE;
}

} // namespace

struct VideoDecoder::Private
{
    AVCodecContext *context = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *scaler = nullptr;

    ~Private()
    {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

VideoDecoder::VideoDecoder() = default;
VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::decodes(const char fourcc[4])
{
    return codecOf(fourcc) != AV_CODEC_ID_NONE;
}

bool VideoDecoder::isKey(const char fourcc[4], const unsigned char *data, size_t size)
{
    switch (codecOf(fourcc)) {
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
        // The picture header opens with its type, two bits: 0 intra.
        return size > 0 && (data[0] >> 6) == 0;
    case AV_CODEC_ID_MPEG4:
        // The first picture (VOP, start code 0xb6): coding type, two bits, 0 intra.
        for (size_t i = 0; i + 4 < size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xb6)
                return (data[i + 4] >> 6) == 0;
        return false;
    case AV_CODEC_ID_H264:
        // An instantaneous refresh picture (unit type 5) or the parameter
        // sets that precede one.
        for (size_t i = 0; i + 3 < size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
                const int type = data[i + 3] & 0x1f;
                if (type == 5 || type == 7)
                    return true;
                // A plain slice before any refresh picture or parameter set means the frame is not
                // a key.
                if (type == 1)
                    return false;
            }
        return false;
    default: return false;
    }
}

bool VideoDecoder::isOpen() const
{
    return d && d->context;
}

bool VideoDecoder::open(const char fourcc[4], int width, int height, int maxSide)
{
    routeCodecMessages();
    // The old decoder is dropped first, so a failed open leaves this one closed rather than still
    // on the old stream. On the early returns below, p frees whatever was allocated.
    d.reset();
    const AVCodec *codec = avcodec_find_decoder(codecOf(fourcc));
    if (!codec)
        return false;
    auto p = std::make_unique<Private>();
    p->context = avcodec_alloc_context3(codec);
    p->frame = av_frame_alloc();
    p->packet = av_packet_alloc();
    if (!p->context || !p->frame || !p->packet)
        return false;
    p->context->width = width;
    p->context->height = height;
    // The tag packs the code little-endian, with the first character in the lowest byte.
    p->context->codec_tag = unsigned(quint8(fourcc[0])) | unsigned(quint8(fourcc[1])) << 8
                            | unsigned(quint8(fourcc[2])) << 16 | unsigned(quint8(fourcc[3])) << 24;
    p->context->thread_count = 1; // pictures come out as soon as they can
    // A hostile stream may announce any size: nothing larger is allocated.
    p->context->max_pixels = qint64(maxSide) * maxSide;
    if (avcodec_open2(p->context, codec, nullptr) < 0) {
        qCDebug(lcMedia).noquote() << "Video decoder couldn't be opened:" << codec->name;
        return false;
    }
    d = std::move(p);
    return true;
}

bool VideoDecoder::send(int number, const unsigned char *data, size_t size)
{
    // av_new_packet takes an int and adds padding, hence the bound.
    if (!isOpen() || size == 0 || size > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
        return false;
    // The decoder reads a little past the end of the data: padded, zeroed.
    if (av_new_packet(d->packet, int(size)) < 0)
        return false;
    std::memcpy(d->packet->data, data, size);
    // The number rides in pts and dts so that receive can return it with the picture made from it.
    d->packet->pts = number;
    d->packet->dts = number;
    const int sent = avcodec_send_packet(d->context, d->packet);
    av_packet_unref(d->packet);
    // Also false when the decoder needs its pictures received first.
    return sent >= 0;
}

void VideoDecoder::drain()
{
    // After this the decoder takes no more packets until reset.
    if (isOpen())
        avcodec_send_packet(d->context, nullptr);
}

bool VideoDecoder::receive(cv::Mat &bgr, int &number)
{
    if (!isOpen())
        return false;
    // False when no picture is ready yet or, after drain, when none is left.
    if (avcodec_receive_frame(d->context, d->frame) < 0)
        return false;
    AVFrame *f = d->frame;
    number = int(f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts);
    const bool damaged = (f->decode_error_flags != 0) || (f->flags & AV_FRAME_FLAG_CORRUPT);
    if (f->width <= 0 || f->height <= 0 || damaged) {
        bgr.release();
        av_frame_unref(f);
        // The number is still set, so the caller learns that this frame gave no picture.
        return true; // a picture came out, but none worth showing
    }
    // Converts the pixel format only, at the same size, and the cached context is reused while
    // size and format stay the same.
    d->scaler = sws_getCachedContext(d->scaler, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                     AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!d->scaler) {
        bgr.release();
        av_frame_unref(f);
        return true;
    }
    // Reallocates only when the size or type changes.
    bgr.create(f->height, f->width, CV_8UC3);
    uint8_t *target[1] = {bgr.data};
    const int stride[1] = {int(bgr.step[0])};
    sws_scale(d->scaler, f->data, f->linesize, 0, f->height, target, stride);
    av_frame_unref(f);
    return true;
}

int VideoDecoder::delay() const
{
    // The number of pictures the codec holds back before giving one out.
    return isOpen() ? d->context->has_b_frames : 0;
}

void VideoDecoder::reset()
{
    // Drops buffered pictures and leaves the drained state, so send works again.
    if (isOpen())
        avcodec_flush_buffers(d->context);
}

} // namespace Yx
