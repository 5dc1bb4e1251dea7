// irisel-analyse: runs the pupil detector over a recording without a window:
// an eye movie, a folder of images (sorted by name) or a text file listing
// image paths. Writes one CSV row per picture and, on request, a ".yxf" side
// file with the eye-frame results of every frame. Results files appear whole
// or not at all: they are written under a temporary name and put in place
// only when the run succeeded.
#include "csvcolumns.h"
#include "media/frameinput.h"
#include "media/frameprefetcher.h"
#include "truthcheck.h"

#include "media/filekind.h"
#include "common/interruption.h"
#include "media/pendingfile.h"
#include "common/progressbar.h"
#include "common/samefile.h"
#include "media/sidefile.h"
#include "vision/pupillocator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

// Prints the message with the program's prefix and returns 2. That is the exit code for bad
// arguments and unreadable input, and also for a run in which no picture could be decoded.
int fail(const QString &message)
{
    std::cerr << "irisel-analyse: " << message.toStdString() << std::endl;
    return 2;
}

// Accepts "x,y,w,h" with spaces around each number. x and y may be negative, w and h may not, and
// each value has at most six digits, so toInt cannot overflow. For example, " -10, 20 ,64,48"
// gives Rect(-10, 20, 64, 48). A zero width or height is rejected here, while a zone lying outside
// the picture is only reported later, against the first decoded picture.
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
    // Openness is truncated, not rounded: 0.578 becomes 57.
    return {{Yx::POSITION_X, eye.centreX},
            {Yx::POSITION_Y, eye.centreY},
            {Yx::RADIUS, eye.radius},
            {Yx::BLINK, eye.closed ? 1 : 0},
            {Yx::EYE_MEASURE, int(eye.openness * 100)},
            {Yx::MARKER, 2}};
}

// Results files given as input: a sentence saying what to give instead, or
// an empty text for anything that may be footage.
QString notFootage(const QString &path)
{
    // Folders always pass. The suffix is lowercased, so .YXF and .CSV are caught as well. For a
    // side file, the first of avi, mp4, mkv and mjpeg that exists beside it with the same base
    // name is offered as the movie to give instead. Any other suffix passes, so that FrameInput
    // can decide.
    const QFileInfo info(path);
    if (info.isDir())
        return QString();
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("yxf")) {
        QString movie;
        for (const char *movieSuffix : {"avi", "mp4", "mkv", "mjpeg"}) {
            const QString candidate = info.dir().filePath(info.completeBaseName() + '.' + movieSuffix);
            if (QFileInfo::exists(candidate)) {
                movie = QStringLiteral(" (here: %1)").arg(QDir::toNativeSeparators(candidate));
                break;
            }
        }
        return QStringLiteral("%1 is a side file (the times and results of a movie's frames), not footage: give the "
                              "movie beside it%2, whose frames take its times.")
            .arg(path, movie);
    }
    if (suffix == QLatin1String("csv"))
        return QStringLiteral("%1 is a CSV of results, not footage: give an eye movie, a folder of images or a list "
                              "of image paths.")
            .arg(path);
    return QString();
}

// What became of each results file of a run that did not succeed.
QString leftAsItWas(const std::vector<std::unique_ptr<PendingFile>> &files)
{
    // Sorts the targets by whether a file exists there now. Called after the temporary files were
    // discarded, so an existing target is the earlier file. A typical result is "out.csv left as
    // it was; side.yxf not written."
    QStringList kept, absent;
    for (const auto &file : files)
        (QFileInfo::exists(file->target()) ? kept : absent) << QDir::toNativeSeparators(file->target());
    QStringList parts;
    if (!kept.isEmpty())
        parts << QStringLiteral("%1 left as %2")
                     .arg(kept.join(QStringLiteral(" and ")),
                          kept.size() > 1 ? QStringLiteral("they were") : QStringLiteral("it was"));
    if (!absent.isEmpty())
        parts << QStringLiteral("%1 not written").arg(absent.join(QStringLiteral(" and ")));
    return parts.join(QStringLiteral("; ")) + QLatin1Char('.');
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("irisel-analyse"));
    // Qt adopts the user's locale; the CSV keeps '.' as its decimal point.
    std::setlocale(LC_NUMERIC, "C");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Finds the pupil in every picture of an eye recording with Irisel's detector and writes one "
                       "CSV row per picture, with these columns:\n") +
        csvColumnHelp() + QString::fromLatin1(kClosedRowsNote) +
        QStringLiteral("\nPictures that cannot be decoded are skipped with a warning and counted; they get no row. "
                       "Results files are written whole or not at all: an existing one is replaced only with "
                       "--overwrite and only when the run succeeds; Ctrl-C leaves it as it was.\n"
                       "Exit codes: 0 done, 1 the results could not be written, 2 bad arguments or unreadable "
                       "input, 130 interrupted."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("input"),
                                 QStringLiteral("An eye movie, a folder of images (sorted by name) or a text file "
                                                "(.txt, .lst) listing image paths, one a line."));
    const QCommandLineOption zone("zone",
                                  "Search only this zone of each picture (frame pixels; default: the "
                                  "automatic eye region). A zone wholly outside the picture is reported and the "
                                  "automatic region used.",
                                  "x,y,w,h");
    const QCommandLineOption output(QStringList{"o", "output"},
                                    "Write the CSV to this file (default: standard output).", "file");
    const QCommandLineOption sideFile("side-file",
                                      "Also write a .yxf side file with the eye-frame results (x, y, "
                                      "radius, blink, openness x 100, marker 2) of every frame.",
                                      "file");
    const QCommandLineOption overwrite("overwrite", "Replace results files that exist (without it the program "
                                                    "stops before any work and says which file exists).");
    const QCommandLineOption fps("fps", "Rate for computed timestamps (default: the movie's rate, else 30).", "fps");
    const QCommandLineOption truth("truth",
                                   "Compare with the truth of an irisel-synth eye .yxf and print the "
                                   "accuracy on standard error.",
                                   "file");
    const QCommandLineOption maxSide("max-side",
                                     QStringLiteral("Largest picture side decoded, pixels (default %1): a larger "
                                                    "picture is skipped with a warning before it is decoded.")
                                         .arg(FrameInput::defaultMaxSide),
                                     "pixels");
    const QCommandLineOption fullResolution(
        "full-resolution", "Search pictures wider than 800 px as they are (default: on a copy reduced to about "
                           "640x480, the pupil's outline then fitted again at full resolution).");
    parser.addOptions({zone, output, sideFile, overwrite, fps, truth, maxSide, fullResolution});
    // An unknown option or a missing option value ends the run with code 2.
    if (!parser.parse(app.arguments()))
        return fail(parser.errorText());
    // showHelp prints the help, including the column list, and exits the process with code 0.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.positionalArguments().size() != 1)
        return fail(parser.positionalArguments().isEmpty() ? QStringLiteral("No input given (see --help).")
                                                           : QStringLiteral("Give one input only (see --help)."));
    const QString inputPath = parser.positionalArguments().first();

    // Stays an empty rectangle when --zone is not given; this empty rectangle is what the search
    // receives.
    cv::Rect searchZone;
    if (parser.isSet(zone) && !parseZone(parser.value(zone), &searchZone))
        return fail(QStringLiteral("Bad zone \"%1\": expected x,y,w,h with a width and height above 0.")
                        .arg(parser.value(zone)));
    // Stays 0 when --fps is absent, and 0 is what FrameInput::open receives.
    double rate = 0;
    if (parser.isSet(fps)) {
        bool ok = false;
        rate = parser.value(fps).toDouble(&ok);
        if (!ok || !FrameInput::usableRate(rate))
            return fail(QStringLiteral("Bad rate: %1 (give frames per second from %2 to %3).")
                            .arg(parser.value(fps))
                            .arg(FrameInput::minRate)
                            .arg(FrameInput::maxRate));
    }
    int largest = FrameInput::defaultMaxSide;
    if (parser.isSet(maxSide)) {
        bool ok = false;
        largest = parser.value(maxSide).toInt(&ok);
        if (!ok || largest <= 0)
            return fail(QStringLiteral("Bad --max-side: %1 (give a number of pixels above 0).").arg(parser.value(maxSide)));
    }
    // Checked before the truth file is loaded or the input opened, so that giving a results file
    // as input gets a sentence naming what to give instead.
    const QString why = notFootage(inputPath);
    if (!why.isEmpty())
        return fail(why);
    TruthCheck check;
    QString error;
    if (parser.isSet(truth)) {
        // A pipe in the truth's place would be waited on without end.
        const QString kind = Yx::notRegularFile(parser.value(truth));
        if (!kind.isEmpty())
            return fail(QStringLiteral("The truth file %1 is %2, not a side file.").arg(parser.value(truth), kind));
        if (!check.load(parser.value(truth), &error))
            return fail(error);
    }

    // The maximum side must be set before open, which applies it to the pictures it then reads.
    FrameInput input;
    input.setMaxSide(largest);
    if (!input.open(inputPath, rate, &error))
        return fail(error);
    // Nothing is left out without a sentence: entries of a folder that are
    // no pictures, a side file that is not read.
    {
        // At most 20 left-out entries are printed one by one; with 25, for example, 20 lines are
        // followed by "and 5 more entries".
        const QStringList leftOut = input.leftOut();
        const int shown = 20;
        for (int i = 0; i < leftOut.size() && i < shown; ++i)
            std::cerr << "irisel-analyse: " << leftOut[i].toStdString() << std::endl;
        if (leftOut.size() > shown)
            std::cerr << "irisel-analyse: and " << leftOut.size() - shown << " more entries of the folder left out."
                      << std::endl;
        if (!input.sideFileProblem().isEmpty())
            std::cerr << "irisel-analyse: warning: " << input.sideFileProblem().toStdString()
                      << " The frames get computed times." << std::endl;
    }

    // Never write over what is being read: a recording's side file, the truth, the input itself.
    QStringList readFiles = input.inputFiles();
    // The input path is compared as given, besides the files FrameInput reports reading, so the
    // input itself is covered even when it is a folder or a list.
    readFiles << inputPath;
    if (parser.isSet(truth))
        readFiles << parser.value(truth);
    QStringList targets;
    // Only the CSV and the side file are written, and each one that was given is checked against
    // every file read.
    for (const QCommandLineOption &written : {output, sideFile}) {
        if (!parser.isSet(written))
            continue;
        // By device and inode: a hard link to an input is the input under another name.
        for (const QString &read : readFiles) {
            if (sameFile(parser.value(written), read))
                return fail(QStringLiteral("%1 is an input; choose another file to write.").arg(parser.value(written)));
        }
        targets << parser.value(written);
    }
    // Comparing absolute paths as well catches two spellings of one path when that file does not
    // exist yet and so has no device and inode to compare.
    if (parser.isSet(output) && parser.isSet(sideFile)
        && (sameFile(parser.value(output), parser.value(sideFile))
            || QFileInfo(parser.value(output)).absoluteFilePath() == QFileInfo(parser.value(sideFile)).absoluteFilePath()))
        return fail(QStringLiteral("The CSV and the side file must be two files."));
    // Runs before any temporary file is created or any frame is read, so a refusal stops the run
    // before any work.
    const QString inTheWay =
        PendingFile::existingTarget(targets, parser.isSet(overwrite), QStringLiteral("another file"));
    if (!inTheWay.isEmpty())
        return fail(inTheWay);

    // The results go to temporary files beside their targets until the run succeeded.
    std::vector<std::unique_ptr<PendingFile>> pending;
    // Standard output is written directly, and only a named CSV gets a PendingFile. pending
    // therefore holds the CSV first and the side file second, an order the message below relies
    // on.
    std::FILE *csv = stdout;
    if (parser.isSet(output)) {
        pending.push_back(std::make_unique<PendingFile>(parser.value(output)));
        if (!pending.back()->create(&error))
            return fail(error);
        // The CSV is written to the temporary file beside the target, and encodeName gives the
        // path in the local file-name encoding.
        csv = std::fopen(QFile::encodeName(pending.back()->temporaryPath()).constData(), "w");
        if (!csv)
            return fail(QStringLiteral("Cannot write the CSV file %1.").arg(parser.value(output)));
    }
    Yx::SideFileWriter side;
    if (parser.isSet(sideFile)) {
        pending.push_back(std::make_unique<PendingFile>(parser.value(sideFile)));
        // error stays empty when only side.open failed, which is why a generic message is used in
        // that case. The CSV stream is closed before returning.
        if (!pending.back()->create(&error) || !side.open(pending.back()->temporaryPath())) {
            if (csv != stdout)
                std::fclose(csv);
            return fail(error.isEmpty() ? QStringLiteral("Cannot write the side file %1.").arg(parser.value(sideFile))
                                        : error);
        }
    }

    // Installed once all argument and file checks are done. From here on, a Ctrl-C is polled once
    // per frame at the top of the loop.
    Interruption::install();
    const int total = input.total(); // the input belongs to the prefetching thread from here on
    {
        // Where the results go: the CSV (a file or standard output), then the side file.
        QStringList into;
        if (!parser.isSet(output))
            into << QStringLiteral("standard output");
        for (const auto &file : pending)
            into << QDir::toNativeSeparators(file->target());
        std::cerr << "irisel-analyse: analysing " << QDir::toNativeSeparators(inputPath).toStdString();
        // A total of 0 or less prints no count.
        if (total > 0)
            std::cerr << " (" << total << (input.kind() == FrameInput::MOVIE ? " frames)" : " pictures)");
        std::cerr << " into " << into.join(QStringLiteral(" and ")).toStdString() << std::endl;
    }

    // The header is written before any frame, even if the run later finds nothing to decode.
    std::fputs(csvHeader().c_str(), csv);
    ProgressBar progress(stderr);
    PupilLocator locator;
    locator.setReduceLarge(!parser.isSet(fullResolution));
    int analysed = 0, skipped = 0;
    QVector<int> damaged; // frames of the movie damaged in its container
    int csvError = 0;     // the first failed write of the CSV
    double searchSeconds = 0;
    // Already true when --zone is absent. Otherwise the zone is tested once, against the size of
    // the first picture that decodes, and later pictures are not tested.
    bool zoneChecked = !parser.isSet(zone);
    const auto start = std::chrono::steady_clock::now();
    FramePrefetcher frames(input);
    frames.start();
    CsvRow row;
    for (;;) {
        if (Interruption::requested())
            break;
        const FramePrefetcher::Item item = frames.next();
        if (item.result == FrameInput::END)
            break;
        // An undecodable picture is counted as skipped, with its index kept when the container
        // marked it damaged. It gets no CSV row, but its side-file line is still written. Clearing
        // the progress bar first keeps the warning on a line of its own.
        if (item.result == FrameInput::UNDECODABLE) {
            ++skipped;
            if (item.damaged)
                damaged << item.index;
            progress.clear();
            std::cerr << "irisel-analyse: warning: " << item.name.toStdString() << " "
                      << (item.why.isEmpty() ? std::string("could not be decoded") : item.why.toStdString())
                      << "; skipped." << std::endl;
            // Keep line i of the side file for frame i: a line without results.
            if (side.isOpen())
                side.writeLine(item.timestamp, {}, 6);
            progress.update(analysed + skipped, total);
            continue;
        }
        if (!zoneChecked) {
            zoneChecked = true;
            if (PupilLocator::clipZone(searchZone, item.picture.size()).empty()) {
                progress.clear();
                std::cerr << "irisel-analyse: warning: the zone " << parser.value(zone).toStdString()
                          << " lies wholly outside the " << item.picture.cols << "x" << item.picture.rows
                          << " picture; the automatic eye region is used instead." << std::endl;
            }
        }
        // Only the search is timed, not decoding or writing. detect is in microseconds, and
        // searchSeconds adds these up for the mean per frame.
        const auto before = std::chrono::steady_clock::now();
        row.eye = locator.search(item.picture, searchZone, item.timestamp);
        const auto after = std::chrono::steady_clock::now();
        const double detect = std::chrono::duration<double, std::micro>(after - before).count();
        searchSeconds += detect * 1e-6;
        row.frame = item.index;
        row.timestampUs = static_cast<long long>(item.timestamp.value());
        // The region's top-left corner is stored because the ellipse columns add it to turn region
        // pixels into frame pixels.
        row.origin = locator.region().tl();
        // Rounds to the nearest microsecond, so 12.5 becomes 13.
        row.detectUs = static_cast<long long>(detect + 0.5);
        row.source = item.source;
        std::fputs(csvLine(row).c_str(), csv);
        // Keeps only the first failed write. EIO stands in when errno is 0, because csvError == 0
        // means no failure yet.
        if (csvError == 0 && std::ferror(csv))
            csvError = errno != 0 ? errno : EIO;
        if (side.isOpen())
            side.writeLine(item.timestamp, eyePairs(row.eye), 6);
        // Called on every analysed frame whether or not --truth was given, while its summary is
        // printed only with --truth.
        check.add(item.index, row.eye);
        ++analysed;
        progress.update(analysed + skipped, total);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.clear();

    // errno is cleared so that a value left afterwards comes from this flush and not from an
    // earlier call. An error recorded during writing still takes precedence.
    errno = 0;
    bool written = std::fflush(csv) == 0 && !std::ferror(csv);
    int writeError = csvError != 0 ? csvError : errno;
    if (csv != stdout) {
        errno = 0;
        // A failed close replaces the error only when the flush succeeded, so the earliest cause
        // is the one reported.
        const bool closed = std::fclose(csv) == 0;
        if (written && !closed)
            writeError = errno;
        written = closed && written;
    }
    if (!written)
        std::cerr << "irisel-analyse: writing the CSV to "
                  << (parser.isSet(output) ? QDir::toNativeSeparators(parser.value(output)).toStdString()
                                           : std::string("standard output"))
                  << " failed" << (writeError != 0 ? std::string(" (") + std::strerror(writeError) + ")" : std::string())
                  << "." << std::endl;
    // A side file counts as failed if closing it fails or if any earlier write failed.
    if (side.isOpen() && (!side.close() || side.failed())) {
        std::cerr << "irisel-analyse: writing the side file failed." << std::endl;
        written = false;
    }

    // On Ctrl-C, every temporary file is discarded, so existing targets keep their old contents.
    // The message names what happened to each. With standard output and a side file, for example,
    // it reads "...; the CSV on standard output is incomplete; side.yxf not written."
    if (Interruption::requested()) {
        for (const auto &file : pending)
            file->discard();
        std::cerr << "irisel-analyse: interrupted after " << analysed + skipped << " frames; "
                  << (parser.isSet(output) ? "" : "the CSV on standard output is incomplete")
                  << (!parser.isSet(output) && !pending.empty() ? "; " : "")
                  << (pending.empty() ? std::string(".") : leftAsItWas(pending).toStdString()) << std::endl;
        return Interruption::exitCode();
    }

    // read counts every frame handed out, decoded or not, and for a movie it is compared with the
    // container's announced total.
    const int read = analysed + skipped;
    char summary[300];
    // The second snprintf continues at used and is given only the space that remains in the
    // 300-byte buffer.
    const int used = std::snprintf(summary, sizeof summary, "%d frames analysed, %d skipped", analysed, skipped);
    if (input.kind() == FrameInput::MOVIE)
        std::snprintf(summary + used, sizeof summary - size_t(used), " (%d read of %d announced by the container)",
                      read, total);
    else
        std::snprintf(summary + used, sizeof summary - size_t(used), " (%d pictures %s)", total,
                      input.kind() == FrameInput::FOLDER ? "in the folder" : "listed");
    std::cerr << "irisel-analyse: " << summary;
    // The frame rate uses the whole run time, including decoding and writing, while the search
    // figure is the mean search time alone. Both print 0 instead of dividing by zero.
    std::snprintf(summary, sizeof summary, ", %.1f frames/s (search %.2f ms per frame)",
                  seconds > 0 ? analysed / seconds : 0.0, analysed > 0 ? 1000 * searchSeconds / analysed : 0.0);
    std::cerr << summary << std::endl;
    if (!damaged.isEmpty()) {
        QStringList numbers;
        // Up to 20 damaged frame numbers are listed, followed by "..." when there are more.
        for (int i = 0; i < damaged.size() && i < 20; ++i)
            numbers << QString::number(damaged[i]);
        if (damaged.size() > 20)
            numbers << QStringLiteral("...");
        std::cerr << "irisel-analyse: warning: " << damaged.size() << (damaged.size() == 1 ? " frame" : " frames")
                  << " of " << QDir::toNativeSeparators(inputPath).toStdString()
                  << (damaged.size() == 1 ? " is" : " are") << " damaged (" << (damaged.size() == 1 ? "frame " : "frames ")
                  << numbers.join(QStringLiteral(", ")).toStdString()
                  << ") and skipped; every other frame keeps its number, time stamp and side-file line." << std::endl;
    }
    if (input.truncated())
        std::cerr << "irisel-analyse: warning: " << QDir::toNativeSeparators(inputPath).toStdString()
                  << " is truncated: its container announces " << total << " frames but it ends after " << read << "."
                  << std::endl;
    if (parser.isSet(truth))
        std::cerr << "irisel-analyse: accuracy: " << check.summary().toStdString() << std::endl;

    // Even with the header already written, a run that decoded nothing discards its results and
    // exits with 2 through fail.
    if (analysed == 0) {
        for (const auto &file : pending)
            file->discard();
        return fail(QStringLiteral("No picture of %1 could be decoded; %2").arg(inputPath, leftAsItWas(pending)));
    }
    // A failed CSV or side-file write discards both temporary files and exits with 1.
    if (!written) {
        for (const auto &file : pending)
            file->discard();
        if (!pending.empty())
            std::cerr << "irisel-analyse: " << leftAsItWas(pending).toStdString() << std::endl;
        return 1;
    }
    // The files are committed in pending order, the CSV before the side file, and the first failed
    // commit ends the run with 1.
    for (const auto &file : pending) {
        if (!file->commit(&error)) {
            std::cerr << "irisel-analyse: " << error.toStdString() << std::endl;
            return 1;
        }
    }
    return 0;
}
