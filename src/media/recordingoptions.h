#pragma once

#include <QString>
#include <QVector>

// Choices of the recording panel and the rule that names a new recording.
namespace Yx {

struct CodecChoice
{
    QString text; // shown in the panel
    int fourcc;   // given to the movie writer; -1 lets the platform choose
};

struct RateChoice
{
    QString text;
    int fps;
};

// "MP4-2", "H264", "Divx", "Mjpg", "Nativ", in this order.
QVector<CodecChoice> codecChoices();
// "1 fps" .. "120 fps"; rateChoiceDefault() is the index preselected ("30 fps").
QVector<RateChoice> rateChoices();
int rateChoiceDefault();

// The codec actually given to the movie library for `fourcc`: -1 becomes
// MJPG here, which every build of the library can write to ".avi".
int platformFourcc(int fourcc);

// Path without extension for a new recording of `sourceName` in `folder`:
// the characters < > " \ / | ? * : become "_", and when "<path>.avi" exists
// the suffix "(2)", "(3)", ... is added so that nothing is overwritten.
QString recordingBasePath(const QString &folder, const QString &sourceName);

} // namespace Yx
