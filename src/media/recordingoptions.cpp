/*
 * Supplies the recording panel's codec and rate choices, turns the platform's own codec choice
 * into MJPG, and finds a base path for a new recording that no existing movie takes.
 */
#include "media/recordingoptions.h"

#include <QFileInfo>

#include <opencv2/videoio.hpp>

namespace Yx {

QVector<CodecChoice> codecChoices()
{
    return {
        {QStringLiteral("MP4-2"), cv::VideoWriter::fourcc('M', 'P', '4', '2')},
        {QStringLiteral("H264"), cv::VideoWriter::fourcc('H', '2', '6', '4')},
        {QStringLiteral("Divx"), cv::VideoWriter::fourcc('D', 'I', 'V', 'X')},
        {QStringLiteral("Mjpg"), cv::VideoWriter::fourcc('M', 'J', 'P', 'G')},
        {QStringLiteral("Nativ"), -1},
    };
}

QVector<RateChoice> rateChoices()
{
    return {
        {QStringLiteral("1 fps"), 1},   {QStringLiteral("15 fps"), 15},   {QStringLiteral("30 fps"), 30},
        {QStringLiteral("60 fps"), 60}, {QStringLiteral("120 fps"), 120},
    };
}

int rateChoiceDefault()
{
    // Index into rateChoices(), not a rate: entry 2 is "30 fps".
    return 2;
}

int platformFourcc(int fourcc)
{
    // The movie library's "pick a codec" code opens nothing on Linux.
    return fourcc == -1 ? cv::VideoWriter::fourcc('M', 'J', 'P', 'G') : fourcc;
}

QString recordingBasePath(const QString &folder, const QString &sourceName)
{
    QString name = sourceName;
    // Characters not allowed in file names become underscores; for example "cam:1/a" becomes
    // "cam_1_a".
    for (const QChar c : {'<', '>', '"', '\\', '/', '|', '?', '*', ':'})
        name.replace(c, QLatin1Char('_'));
    const QString base = folder + QLatin1Char('/') + name;
    QString path = base;
    // Only the ".avi" is tested. With "f/cam.avi" and "f/cam(2).avi" present, the loop stops at n
    // = 3 and returns "f/cam(3)".
    for (int n = 2; QFileInfo::exists(path + QStringLiteral(".avi")); ++n)
        path = base + QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
    return path;
}

} // namespace Yx
