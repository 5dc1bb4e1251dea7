#pragma once

#include <memory>
#include <vector>

namespace cv {
class Mat;
}

namespace Yx {

// Compresses 8-bit BGR pictures with libavcodec for the recorder's codecs
// other than MJPG ("MP4-2", "H264", "Divx"), one compressed picture out for
// every picture in: no B-frames, no look-ahead, no frame threads, so each
// picture can reach the movie as soon as it is recorded. The headers a
// decoder needs are repeated in every key picture (none are kept aside),
// so a movie can be decoded from any key picture, also one cut short.
class VideoEncoder
{
public:
    VideoEncoder();
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder &) = delete;
    VideoEncoder &operator=(const VideoEncoder &) = delete;

    // Whether `fourcc` (little-endian four ASCII bytes) names a codec this class encodes.
    static bool encodes(int fourcc);

    // Opens the encoder for `fourcc` at `width` x `height` (odd sides are
    // rounded up: the codecs work on 2 x 2 blocks) and `fps`. False, with a
    // debug line, when the codec is unknown or the library has no encoder for it.
    bool open(int fourcc, int width, int height, double fps);
    bool isOpen() const;
    // Size of the encoded pictures.
    int width() const;
    int height() const;

    // Compresses `bgr` (of the size given to open) into `packet`; `key` tells
    // whether it can be decoded on its own. False when it could not be compressed.
    bool encode(const cv::Mat &bgr, std::vector<unsigned char> &packet, bool &key);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Sends the codec library's warnings and errors to the debug log (once per
// process; the library's messages are process-wide).
void routeCodecMessages();

} // namespace Yx
