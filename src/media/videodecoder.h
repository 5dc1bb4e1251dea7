#pragma once

#include <memory>

namespace cv {
class Mat;
}

namespace Yx {

// Decodes the compressed pictures of an AVI stream whose codec is not MJPG
// ("MP42", "DIVX" and its kin, "H264"), with libavcodec, one picture after
// another. Each picture carries its number in, and each decoded picture comes
// out with the number of the picture it was decoded from, so a decoder that
// reorders pictures still gives each its own number.
class VideoDecoder
{
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    // Whether a stream of codec `fourcc` (its four bytes from the headers) is decoded here.
    static bool decodes(const char fourcc[4]);
    // Whether compressed picture `data` can be decoded on its own (a key picture),
    // read from its first bytes, for a stream whose index does not say.
    static bool isKey(const char fourcc[4], const unsigned char *data, size_t size);

    // Opens a decoder for `fourcc`; the size is the stream's (some codecs do
    // not carry it). Pictures of more than `maxSide` pixels on a side are refused.
    bool open(const char fourcc[4], int width, int height, int maxSide);
    bool isOpen() const;

    // Hands on picture `number`; false when the decoder refused it (damaged data).
    bool send(int number, const unsigned char *data, size_t size);
    // Ends the stream: the pictures the decoder still holds come out.
    void drain();
    // Takes the next decoded picture as BGR with its number; false when none is ready.
    bool receive(cv::Mat &bgr, int &number);
    // Pictures the decoder holds back before giving one out (0: each comes out as it goes in).
    int delay() const;
    // Forgets every picture handed on (before starting again at a key picture).
    void reset();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Yx
