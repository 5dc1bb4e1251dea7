// irisel-analyse: runs the pupil detector over a recording without a window:
// an eye movie, a folder of images (sorted by name) or a text file listing
// image paths. Writes one CSV row per picture and, on request, a ".yxf" side
// file with the eye-frame results of every frame.
#include "frameinput.h"
#include "frameprefetcher.h"
#include "progressbar.h"
#include "truthcheck.h"

#include "media/sidefile.h"
#include "vision/pupillocator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <iostream>

namespace {

const char kCsvHeader[] = "frame,timestamp_us,pupil_x,pupil_y,radius,closed,openness,ellipse_cx,ellipse_cy,"
                          "ellipse_w,ellipse_h,ellipse_angle,glint_x,glint_y,detect_us\n";

int fail(const QString &message)
{
    std::cerr << "irisel-analyse: " << message.toStdString() << std::endl;
    return 2;
}

bool parseZone(const QString &text, cv::Rect *zone)
{
    const auto match =
        QRegularExpression(
            QStringLiteral("^\\s*(-?\\d{1,6})\\s*,\\s*(-?\\d{1,6})\\s*,\\s*(\\d{1,6})\\s*,\\s*(\\d{1,6})\\s*$"))
            .match(text);
    if (!match.hasMatch())
        return false;
    *zone = cv::Rect(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                     match.captured(4).toInt());
    return zone->width > 0 && zone->height > 0;
}

// The eye-frame pairs as the application publishes them: x, y, radius,
// blink, openness x 100, marker 2.
std::vector<Yx::frame_data> eyePairs(const Visage_::Eye &eye)
{
    return {{Yx::POSITION_X, eye.centreX},
            {Yx::POSITION_Y, eye.centreY},
            {Yx::RADIUS, eye.radius},
            {Yx::BLINK, eye.closed ? 1 : 0},
            {Yx::EYE_MEASURE, int(eye.openness * 100)},
            {Yx::MARKER, 2}};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("irisel-analyse"));
    // Qt adopts the user's locale; the CSV keeps '.' as its decimal point.
    std::setlocale(LC_NUMERIC, "C");

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Finds the pupil in every picture of an eye recording with Irisel's detector and writes one CSV row per "
        "picture:\n  frame,timestamp_us,pupil_x,pupil_y,radius,closed,openness,ellipse_cx,ellipse_cy,ellipse_w,"
        "ellipse_h,ellipse_angle,glint_x,glint_y,detect_us\n"
        "Positions are frame pixels; detect_us is the time of that picture's search. A movie's timestamps come "
        "from its .yxf side file when it has one, otherwise from the frame index and the rate. Pictures that "
        "cannot be decoded are skipped with a warning and counted."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("input"),
                                 QStringLiteral("An eye movie, a folder of images (sorted by name) or a text file "
                                                "(.txt, .lst) listing image paths, one a line."));
    const QCommandLineOption zone("zone",
                                  "Search only this zone of each picture (frame pixels; default: the "
                                  "automatic eye region).",
                                  "x,y,w,h");
    const QCommandLineOption output(QStringList{"o", "output"},
                                    "Write the CSV to this file (default: standard output).", "file");
    const QCommandLineOption sideFile("side-file",
                                      "Also write a .yxf side file with the eye-frame results (x, y, "
                                      "radius, blink, openness x 100, marker 2) of every frame.",
                                      "file");
    const QCommandLineOption fps("fps", "Rate for computed timestamps (default: the movie's rate, else 30).", "fps");
    const QCommandLineOption truth("truth",
                                   "Compare with the truth of an irisel-synth eye .yxf and print the "
                                   "accuracy on standard error.",
                                   "file");
    parser.addOptions({zone, output, sideFile, fps, truth});
    if (!parser.parse(app.arguments()))
        return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.positionalArguments().size() != 1)
        return fail(parser.positionalArguments().isEmpty() ? QStringLiteral("No input given (see --help).")
                                                           : QStringLiteral("Give one input only (see --help)."));

    cv::Rect searchZone;
    if (parser.isSet(zone) && !parseZone(parser.value(zone), &searchZone))
        return fail(QStringLiteral("Bad zone \"%1\": expected x,y,w,h with a width and height above 0.")
                        .arg(parser.value(zone)));
    double rate = 0;
    if (parser.isSet(fps)) {
        bool ok = false;
        rate = parser.value(fps).toDouble(&ok);
        if (!ok || !(rate > 0) || rate > 100000)
            return fail(QStringLiteral("Bad rate: %1").arg(parser.value(fps)));
    }
    TruthCheck check;
    QString error;
    if (parser.isSet(truth) && !check.load(parser.value(truth), &error))
        return fail(error);

    FrameInput input;
    if (!input.open(parser.positionalArguments().first(), rate, &error))
        return fail(error);

    // Never write over what is being read: a recording's side file, the truth, the input itself.
    QStringList readFiles = input.inputFiles();
    readFiles << parser.positionalArguments().first();
    if (parser.isSet(truth))
        readFiles << parser.value(truth);
    for (const QCommandLineOption &written : {output, sideFile}) {
        if (!parser.isSet(written))
            continue;
        const QString target = QFileInfo(parser.value(written)).canonicalFilePath();
        for (const QString &read : readFiles) {
            if (!target.isEmpty() && target == QFileInfo(read).canonicalFilePath())
                return fail(QStringLiteral("%1 is an input; choose another file to write.").arg(parser.value(written)));
        }
    }
    if (parser.isSet(output) && parser.isSet(sideFile) &&
        QFileInfo(parser.value(output)).absoluteFilePath() == QFileInfo(parser.value(sideFile)).absoluteFilePath())
        return fail(QStringLiteral("The CSV and the side file must be two files."));

    std::FILE *csv = stdout;
    if (parser.isSet(output)) {
        csv = std::fopen(QFile::encodeName(parser.value(output)).constData(), "w");
        if (!csv)
            return fail(QStringLiteral("Cannot write the CSV file %1.").arg(parser.value(output)));
    }
    Yx::SideFileWriter side;
    if (parser.isSet(sideFile) && !side.open(parser.value(sideFile))) {
        if (csv != stdout)
            std::fclose(csv);
        return fail(QStringLiteral("Cannot write the side file %1.").arg(parser.value(sideFile)));
    }

    std::fputs(kCsvHeader, csv);
    ProgressBar progress(stderr);
    PupilLocator locator;
    int analysed = 0, skipped = 0;
    double searchSeconds = 0;
    const auto start = std::chrono::steady_clock::now();
    const int total = input.total(); // the input belongs to the prefetching thread from here on
    FramePrefetcher frames(input);
    frames.start();
    for (;;) {
        const FramePrefetcher::Item item = frames.next();
        if (item.result == FrameInput::END)
            break;
        if (item.result == FrameInput::UNDECODABLE) {
            ++skipped;
            progress.clear();
            std::cerr << "irisel-analyse: warning: " << item.name.toStdString() << " could not be decoded; skipped."
                      << std::endl;
            // Keep line i of the side file for frame i: a line without results.
            if (side.isOpen())
                side.writeLine(item.timestamp, {}, 6);
            progress.update(analysed + skipped, total);
            continue;
        }
        const auto before = std::chrono::steady_clock::now();
        const Visage_::Eye eye = locator.search(item.picture, searchZone, item.timestamp);
        const auto after = std::chrono::steady_clock::now();
        const double detect = std::chrono::duration<double, std::micro>(after - before).count();
        searchSeconds += detect * 1e-6;
        const cv::Point origin = locator.region().tl();
        std::fprintf(csv, "%d,%lld,%d,%d,%d,%d,%.2f,%.3f,%.3f,%.3f,%.3f,%.3f,%d,%d,%lld\n", item.index,
                     static_cast<long long>(item.timestamp.value()), eye.centreX, eye.centreY, eye.radius,
                     eye.closed ? 1 : 0, eye.openness, eye.ellipse.center.x + origin.x, eye.ellipse.center.y + origin.y,
                     eye.ellipse.size.width, eye.ellipse.size.height, eye.ellipse.angle, eye.glintX, eye.glintY,
                     static_cast<long long>(detect + 0.5));
        if (side.isOpen())
            side.writeLine(item.timestamp, eyePairs(eye), 6);
        check.add(item.index, eye);
        ++analysed;
        progress.update(analysed + skipped, total);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.clear();

    bool written = std::fflush(csv) == 0 && !std::ferror(csv);
    if (csv != stdout)
        written = std::fclose(csv) == 0 && written;
    if (!written)
        std::cerr << "irisel-analyse: writing the CSV failed." << std::endl;
    if (side.isOpen() && (!side.close() || side.failed())) {
        std::cerr << "irisel-analyse: writing the side file failed." << std::endl;
        written = false;
    }

    char summary[200];
    std::snprintf(summary, sizeof summary, "%d frames analysed, %d skipped, %.1f frames/s (search %.2f ms per frame)",
                  analysed, skipped, seconds > 0 ? analysed / seconds : 0.0,
                  analysed > 0 ? 1000 * searchSeconds / analysed : 0.0);
    std::cerr << "irisel-analyse: " << summary << std::endl;
    if (parser.isSet(truth))
        std::cerr << "irisel-analyse: accuracy: " << check.summary().toStdString() << std::endl;
    if (analysed == 0)
        return fail(QStringLiteral("No picture of %1 could be decoded.").arg(parser.positionalArguments().first()));
    return written ? 0 : 1;
}
