// irisel-gaze: the gaze of a recording computed afterwards, without a window.
// Takes the eye movie and the front movie of one recording (with their ".yxf"
// side files beside them), finds the calibration dwells in the front movie or
// takes a stored calibration, fits and measures it, maps every eye frame to a
// gaze point and writes a CSV, a summary of the accuracy, and on request the
// fixations, the front movie with the gaze drawn on it and a heat map.
// Results files appear whole or not at all.
#include "common/interruption.h"
#include "common/progressbar.h"
#include "common/samefile.h"
#include "gaze/calibrationlibrary.h"
#include "gaze/gazesession.h"
#include "gaze/queuedtypes.h"
#include "gaze/recordinggaze.h"
#include "media/pendingfile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <clocale>
#include <cmath>
#include <iostream>
#include <memory>

namespace {

// Prints the message on standard error after the program's prefix and returns 2, the exit code for
// bad arguments, unreadable input or no calibration, so each check in main can end with "return
// fail(...)".
int fail(const QString &message)
{
    std::cerr << "irisel-gaze: " << message.toStdString() << std::endl;
    return 2;
}

// Same prefix and stream as fail but with no exit code, so progress, warnings and summary lines
// all go to standard error beside the progress bar.
void say(const QString &message)
{
    std::cerr << "irisel-gaze: " << message.toStdString() << std::endl;
}

// The model by number (0 to 8) or by name.
int parseModel(const QString &text)
{
    // A whole number is taken as the model's number and accepted only when CalibrationModel knows
    // that type, so a number it does not know gives -1 here instead of being tried against the
    // names below.
    bool ok = false;
    const int number = text.toInt(&ok);
    if (ok)
        return CalibrationModel::isKnownType(number) ? number : -1;
    static const QList<QPair<QString, int>> names{
        {QStringLiteral("linear"), CalibrationModel::LINEAR},
        {QStringLiteral("bi-linear"), CalibrationModel::BI_LINEAR},
        {QStringLiteral("quadratic"), CalibrationModel::QUADRATIC},
        {QStringLiteral("bi-quadratic"), CalibrationModel::BI_QUADRATIC},
        {QStringLiteral("first"), CalibrationModel::SURFACE_FIRST},
        {QStringLiteral("second"), CalibrationModel::SURFACE_SECOND},
        {QStringLiteral("second-cross"), CalibrationModel::SURFACE_SECOND_CROSS},
        {QStringLiteral("third"), CalibrationModel::SURFACE_THIRD},
        {QStringLiteral("automatic"), CalibrationModel::AUTOMATIC},
        {QStringLiteral("auto"), CalibrationModel::AUTOMATIC},
    };
    // Names are compared without regard to case and the first match wins, so "Bi-Linear" gives
    // BI_LINEAR and both "auto" and "automatic" give AUTOMATIC; anything else gives -1, which main
    // reports as an unknown model.
    for (const auto &name : names)
        if (name.first.compare(text, Qt::CaseInsensitive) == 0)
            return name.second;
    return -1;
}

bool parseSeconds(const QString &text, double *value)
{
    bool ok = false;
    // Spaces round the number are trimmed; NaN, infinities, negatives and values above 1e7 are
    // refused, while zero passes. Percentages and degrees go through here too, so callers add
    // their own limits, and on failure *value keeps what it held.
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0 || v > 1e7)
        return false;
    *value = v;
    return true;
}

// "START,END" (or "START:END") in seconds.
bool parseRange(const QString &text, QPair<double, double> *range)
{
    // Either separator works, so "10:20" and "10,20" both give (10, 20); "10,20,30" makes three
    // parts and is refused, an empty side fails parseSeconds, and b <= a refuses an empty range
    // such as "5,5".
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[,:]")));
    double a = 0, b = 0;
    if (parts.size() != 2 || !parseSeconds(parts[0], &a) || !parseSeconds(parts[1], &b) || b <= a)
        return false;
    *range = qMakePair(a, b);
    return true;
}

bool parseZone(const QString &text, QRect *zone)
{
    // Anchored, spaces allowed round each number, only digits, so a sign or a fifth value makes no
    // match; each number has at most five digits, so at most 99999.
    const auto match =
        QRegularExpression(QStringLiteral("^\\s*(\\d{1,5})\\s*,\\s*(\\d{1,5})\\s*,\\s*(\\d{1,5})\\s*,\\s*(\\d{1,5})\\s*$"))
            .match(text);
    if (!match.hasMatch())
        return false;
    const int x = match.captured(1).toInt(), y = match.captured(2).toInt();
    const int w = match.captured(3).toInt(), h = match.captured(4).toInt();
    if (w <= 0 || h <= 0)
        return false;
    *zone = QRect(QPoint(x, y), QPoint(x + w - 1, y + h - 1));
    return true;
}

// The two values of "--time-range START END" joined as one for the parser.
QStringList joinTimeRange(QStringList arguments)
{
    // Starts at 1 to skip the program's name; i + 2 < size makes sure both values exist. Values
    // starting with "--" are left alone, so "--time-range 5 --overwrite" reaches the parser
    // unchanged and fails there.
    for (int i = 1; i + 2 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--time-range")
            && !arguments[i + 1].startsWith(QLatin1String("--"))
            && !arguments[i + 2].startsWith(QLatin1String("--"))) {
            // "--time-range 12.5 40" becomes "--time-range=12.5,40", which parseRange later splits
            // on the comma.
            arguments[i] = QStringLiteral("--time-range=%1,%2").arg(arguments[i + 1], arguments[i + 2]);
            // Removing at i + 1 twice drops both values, since the first removal shifts the second
            // value into that place; the loop then goes on with whatever argument followed the
            // pair.
            arguments.removeAt(i + 1);
            arguments.removeAt(i + 1);
        }
    }
    return arguments;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("irisel-gaze"));
    // Set after the application object, which on Unix takes the locale from the environment, so
    // that C library number formatting and parsing use a decimal point whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    registerQueuedTypes();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Computes the gaze of a recording afterwards: EYE_MOVIE and FRONT_MOVIE are the eye and front movies of "
            "one recording, each with its .yxf side file of time stamps beside it, as Irisel's recorder writes them.\n"
            "The calibration targets are looked for in every front frame; a target that stays put for --dwell "
            "seconds is a calibration point, and points with less than --sequence-gap seconds between them make "
            "one calibration. Each calibration is fitted (the automatic two-dimensional model unless --model says "
            "otherwise) and measured on validation targets: the points from --validation-from on, or after the "
            "first --calibration-points of a sequence, or else the next calibration's points; the last calibration "
            "without any is measured by leave-one-point-out over its own points, and the summary says so.\n"
            "Pairing: each eye frame is paired with the front frame nearest in time, when that is no more than one "
            "front frame period away (the median interval of the front time stamps); eye frames in a gap of the "
            "front movie or after its end are paired with none.\n"
            "Times are seconds from the recording's first eye frame.\n\n"
            "The CSV has one row per eye frame, with these columns:\n") +
        RecordingGaze::csvColumnHelp() +
        QStringLiteral(
            "\nBeside the CSV, GAZE.accuracy.json summarises each calibration: its model, the accuracy median and "
            "largest (front pixels and % of the front width, degrees with --field-of-view), the precision, the "
            "validation targets used, and the drift from the first calibration.\n"
            "--fixations writes one row per fixation (dispersion threshold): start_us, end_us, duration_ms (first "
            "to last sample), gaze_x, gaze_y (mean, front pixels), dispersion_px ((max x - min x) + (max y - min y)), "
            "dispersion_pct (of the front width), samples.\n"
            "Results files are written whole or not at all: an existing one is replaced only with --overwrite and "
            "only when the run succeeds; Ctrl-C leaves it as it was.\n"
            "Exit codes: 0 done, 1 the results could not be written, 2 bad arguments, unreadable input or no "
            "calibration, 130 interrupted."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("EYE_MOVIE"), QStringLiteral("The eye movie."));
    parser.addPositionalArgument(QStringLiteral("FRONT_MOVIE"), QStringLiteral("The front movie."));
    const QCommandLineOption output(QStringList{"o", "output"}, "Write the gaze CSV to this file.", "GAZE.csv");
    const QCommandLineOption overwrite("overwrite", "Replace results files that exist.");
    const QCommandLineOption model("model",
                                   "The model fitted: linear, bi-linear, quadratic, bi-quadratic, first, second, "
                                   "second-cross, third (the two-dimensional forms) or automatic (default), or its "
                                   "number 0 to 8.",
                                   "model", "automatic");
    const QCommandLineOption calibration("calibration",
                                         "Use this stored calibration (its id in the store of the working folder's "
                                         "Data/, or a key file) instead of the dwells; the dwells found then measure it.",
                                         "id or file");
    const QCommandLineOption dwell("dwell", "Least time (seconds) a target stays put to be a calibration point.",
                                   "seconds", "0.8");
    const QCommandLineOption dwellRadius("dwell-radius",
                                         "How far (% of the front width) a target may move and still stay put.", "pct",
                                         "1.0");
    const QCommandLineOption settle("settle", "Seconds from a point's start before the eye is sampled.", "seconds",
                                    "0.4");
    const QCommandLineOption sequenceGap("sequence-gap",
                                         "A pause this long (seconds) between points starts another calibration.",
                                         "seconds", "3");
    const QCommandLineOption calibrationPoints("calibration-points",
                                               "The points of a sequence after the first N validate it (a guided "
                                               "calibration followed by its validation).",
                                               "N");
    const QCommandLineOption validationFrom("validation-from", "Points from this time on validate.", "seconds");
    const QCommandLineOption calibrationFrom("calibration-from",
                                             "With --calibration-to: one calibration of the points starting in this "
                                             "range.",
                                             "seconds");
    const QCommandLineOption calibrationTo("calibration-to", "See --calibration-from.", "seconds");
    const QCommandLineOption calibrationRange("calibration-range",
                                              "A calibration of the points starting in START,END (give it once per "
                                              "calibration to compare several).",
                                              "START,END");
    const QCommandLineOption useCalibration("use-calibration", "The calibration that maps the gaze (default 1).", "N",
                                            "1");
    const QCommandLineOption timeRange("time-range", "Map only the eye frames from START to END (seconds).",
                                       "START END");
    const QCommandLineOption fieldOfView("field-of-view",
                                         "The front camera's horizontal field of view (degrees): figures in degrees "
                                         "too.",
                                         "degrees");
    const QCommandLineOption zone("zone", "Search the pupil only in this zone of the eye pictures.", "x,y,w,h");
    const QCommandLineOption fixations("fixations", "Also write the fixations to this CSV.", "file");
    const QCommandLineOption dispersion("fixation-dispersion",
                                        "Largest dispersion of a fixation, % of the front width (default 1.5).", "pct");
    const QCommandLineOption dispersionDeg("fixation-dispersion-deg",
                                           "Largest dispersion of a fixation in degrees (needs --field-of-view).",
                                           "degrees");
    const QCommandLineOption minDuration("fixation-min-duration", "Shortest fixation, milliseconds.", "ms", "100");
    const QCommandLineOption overlay("overlay", "Also write the front movie with the gaze drawn on it.", "movie.avi");
    const QCommandLineOption heatmap("heatmap", "Also write a heat map of the gaze over the first front frame.",
                                     "file.png");
    parser.addOptions({output, overwrite, model, calibration, dwell, dwellRadius, settle, sequenceGap,
                       calibrationPoints, validationFrom, calibrationFrom, calibrationTo, calibrationRange,
                       useCalibration, timeRange, fieldOfView, zone, fixations, dispersion, dispersionDeg, minDuration,
                       overlay, heatmap});
    // The parser sees the rewritten arguments, because a value option takes one value per
    // occurrence and "--time-range" needs two; a parse error returns 2 with the parser's own text.
    if (!parser.parse(joinTimeRange(app.arguments())))
        return fail(parser.errorText());
    // showHelp prints the help and ends the process with the given code, so nothing below runs
    // after it.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    const QStringList movies = parser.positionalArguments();
    if (movies.size() != 2)
        return fail(QStringLiteral("Give the eye movie and the front movie (see --help)."));
    // There is no default CSV: the run needs a named file for its main result.
    if (!parser.isSet(output))
        return fail(QStringLiteral("Give the CSV to write with --output (see --help)."));
    // Both inputs must be regular files; a folder or a missing path stops here before any option
    // is checked further.
    for (const QString &movie : movies)
        if (!QFileInfo(movie).isFile())
            return fail(QStringLiteral("%1 is not a movie file.").arg(movie));

    RecordingGaze::Options options;
    options.eyeMovie = movies[0];
    options.frontMovie = movies[1];
    // --model has the default "automatic", so a value is always there to parse.
    options.modelType = parseModel(parser.value(model));
    if (options.modelType < 0)
        return fail(QStringLiteral("Unknown model \"%1\" (see --help).").arg(parser.value(model)));
    // An option neither given nor defaulted leaves its field as it was; otherwise the given or
    // default text is parsed. --dwell, --dwell-radius, --settle and --sequence-gap all have
    // defaults, so all four are always parsed and written into options.
    const auto seconds = [&](const QCommandLineOption &option, double *value) {
        if (!parser.isSet(option) && option.defaultValues().isEmpty())
            return true;
        return parseSeconds(parser.value(option), value);
    };
    // parseSeconds lets zero through, so a dwell of 0 is refused here.
    if (!seconds(dwell, &options.dwellSeconds) || options.dwellSeconds <= 0)
        return fail(QStringLiteral("Bad --dwell: give seconds above 0."));
    // A percentage parsed as seconds, then held to the range above 0 and at most 50.
    if (!seconds(dwellRadius, &options.dwellRadiusPct) || options.dwellRadiusPct <= 0 || options.dwellRadiusPct > 50)
        return fail(QStringLiteral("Bad --dwell-radius: give a percentage above 0 and at most 50."));
    if (!seconds(settle, &options.settleSeconds) || !seconds(sequenceGap, &options.sequenceGapSeconds))
        return fail(QStringLiteral("Bad --settle or --sequence-gap: give seconds."));
    // With the defaults 0.4 < 0.8 this passes; a settle equal to the dwell, such as 0.8 and 0.8,
    // is refused.
    if (options.settleSeconds >= options.dwellSeconds)
        return fail(QStringLiteral("--settle must be shorter than --dwell."));
    if (parser.isSet(calibrationPoints)) {
        bool ok = false;
        // toInt refuses "3.5", and fewer than 3 points is refused.
        options.calibrationPoints = parser.value(calibrationPoints).toInt(&ok);
        if (!ok || options.calibrationPoints < 3)
            return fail(QStringLiteral("Bad --calibration-points: give at least 3."));
    }
    // Zero passes, so every point from the start of the recording may validate.
    if (parser.isSet(validationFrom) && !parseSeconds(parser.value(validationFrom), &options.validationFrom))
        return fail(QStringLiteral("Bad --validation-from: give seconds."));
    // Either both or neither; one alone is an error rather than an open-ended range.
    if (parser.isSet(calibrationFrom) != parser.isSet(calibrationTo))
        return fail(QStringLiteral("Give --calibration-from and --calibration-to together."));
    if (parser.isSet(calibrationFrom)) {
        QPair<double, double> range;
        // The two times are joined with a comma and parsed as one range, so the same rules hold:
        // both valid seconds, the first earlier.
        if (!parseRange(parser.value(calibrationFrom) + ',' + parser.value(calibrationTo), &range))
            return fail(QStringLiteral("Bad --calibration-from/--calibration-to: give two times, the first earlier."));
        // This range goes into the list ahead of any --calibration-range, which are appended below
        // in the order given.
        options.calibrationRanges.append(range);
    }
    for (const QString &text : parser.values(calibrationRange)) {
        QPair<double, double> range;
        if (!parseRange(text, &range))
            return fail(QStringLiteral("Bad --calibration-range \"%1\": give START,END in seconds.").arg(text));
        options.calibrationRanges.append(range);
    }
    {
        bool ok = false;
        // --use-calibration defaults to "1", so it is always parsed; 0 or below is refused, while
        // a number above the calibrations found is not checked here.
        options.useCalibration = parser.value(useCalibration).toInt(&ok);
        if (!ok || options.useCalibration < 1)
            return fail(QStringLiteral("Bad --use-calibration: give a calibration's number, from 1."));
    }
    // After joinTimeRange the value reads like "12.5,40"; a colon also works, as in
    // "--time-range=12.5:40".
    if (parser.isSet(timeRange)) {
        QPair<double, double> range;
        if (!parseRange(parser.value(timeRange), &range))
            return fail(QStringLiteral("Bad --time-range: give START END in seconds, the first earlier."));
        options.timeFrom = range.first;
        options.timeTo = range.second;
    }
    // Degrees go through parseSeconds and then must lie strictly between 0 and 180, so 0 and 180
    // are both refused.
    if (parser.isSet(fieldOfView)
        && (!parseSeconds(parser.value(fieldOfView), &options.fieldOfViewDeg) || options.fieldOfViewDeg <= 0
            || options.fieldOfViewDeg >= 180))
        return fail(QStringLiteral("Bad --field-of-view: give degrees between 0 and 180."));
    if (parser.isSet(zone) && !parseZone(parser.value(zone), &options.eyeZone))
        return fail(QStringLiteral("Bad --zone: give x,y,w,h with a width and height above 0."));

    Fixations::Parameters fixation;
    {
        bool ok = false;
        // --fixation-min-duration defaults to "100", so it is always parsed; milliseconds become
        // microseconds, 100 ms giving 100000 µs, and the 1e6 ms bound keeps that product far from
        // overflowing qint64.
        const double ms = parser.value(minDuration).toDouble(&ok);
        if (!ok || ms <= 0 || ms > 1e6)
            return fail(QStringLiteral("Bad --fixation-min-duration: give milliseconds above 0."));
        fixation.minDurationUs = qint64(ms * 1000);
    }
    // The percentage keeps 1.5 unless given; -1 in degrees stands for no angular limit and is
    // passed on as it is.
    double dispersionPct = 1.5, dispersionDegrees = -1;
    if (parser.isSet(dispersion) && (!parseSeconds(parser.value(dispersion), &dispersionPct) || dispersionPct <= 0))
        return fail(QStringLiteral("Bad --fixation-dispersion: give a percentage above 0."));
    if (parser.isSet(dispersionDeg)) {
        // The field of view was parsed above, so this check sees the value given with
        // --field-of-view.
        if (options.fieldOfViewDeg <= 0)
            return fail(QStringLiteral("--fixation-dispersion-deg needs --field-of-view."));
        if (!parseSeconds(parser.value(dispersionDeg), &dispersionDegrees) || dispersionDegrees <= 0)
            return fail(QStringLiteral("Bad --fixation-dispersion-deg: give degrees above 0."));
    }

    // The results files, checked before any work.
    const QString csvPath = parser.value(output);
    // These names only serve the checks below; the outputs actually written are filled in again
    // after the run, when the front size is known.
    RecordingGaze::Outputs named;
    named.csv = csvPath;
    named.fixations = parser.value(fixations);
    named.overlay = parser.value(overlay);
    named.heatmap = parser.value(heatmap);
    const QStringList targets = RecordingGaze::targets(named);
    // Each result file is compared with each movie and with the ".yxf" side file beside it, built
    // from completeBaseName, so "rec.eye.avi" gives "rec.eye.yxf"; both sameFile and absolute
    // paths are tried, and any hit stops with code 2 before anything is read.
    for (int i = 0; i < targets.size(); ++i) {
        for (const QString &movie : movies) {
            const QFileInfo info(movie);
            for (const QString &read : {movie, info.dir().filePath(info.completeBaseName() + QStringLiteral(".yxf"))})
                if (sameFile(targets[i], read)
                    || QFileInfo(targets[i]).absoluteFilePath() == QFileInfo(read).absoluteFilePath())
                    return fail(QStringLiteral("%1 is an input; choose another file to write.").arg(targets[i]));
        }
        // Results are compared pairwise by absolute path, so "out.csv" and "./out.csv" given for
        // two results clash.
        for (int j = 0; j < i; ++j)
            if (QFileInfo(targets[i]).absoluteFilePath() == QFileInfo(targets[j]).absoluteFilePath())
                return fail(QStringLiteral("%1 is given for two results; give each its own file.").arg(targets[i]));
    }
    // Folders are made now so a path that cannot be created fails before the long computation;
    // mkpath also succeeds when the folder already exists.
    for (const QString &target : targets)
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return fail(QStringLiteral("Could not create the folder %1.").arg(QFileInfo(target).absolutePath()));
    // A non-empty text means a result file is in the way given the --overwrite choice, and it is
    // reported as the error.
    const QString inTheWay = PendingFile::existingTarget(targets, parser.isSet(overwrite), QStringLiteral("another file"));
    if (!inTheWay.isEmpty())
        return fail(inTheWay);

    // A stored calibration: taken through the gaze session, as the window takes it.
    CalibrationLibrary library;
    // The session works on the library; the store is opened only when --calibration is given.
    GazeSession session(&library);
    if (parser.isSet(calibration)) {
        const QString given = parser.value(calibration);
        // An existing file is imported as a key file; anything else is looked up as an id in the
        // store.
        const bool file = QFileInfo(given).isFile();
        bool used = false;
        if (!library.open())
            return fail(QStringLiteral("The calibration store could not be opened: %1").arg(library.error()));
        used = file ? session.importKeyFile(given) : session.useStoredCalibration(given);
        if (!used)
            return fail(file ? QStringLiteral("%1 names no usable stored calibration.").arg(given)
                             : QStringLiteral("No usable calibration \"%1\" in the store of %2.")
                                   .arg(given, QDir::current().absoluteFilePath(QStringLiteral("Data"))));
        // The mapping is taken out of the session's model into the options, so the run uses it in
        // place of fitting one from the dwells.
        options.useStored = true;
        options.stored = session.model()->mapping();
        options.storedName = given;
    }

    // Installed before the run so Ctrl-C is noticed; the progress callback turns a request into
    // the stop flag that run and writeResults receive.
    Interruption::install();
    ProgressBar bar(stderr);
    std::atomic<bool> stop{false};
    // The stage is ignored; the same callback serves the run and the writing, so the bar and the
    // stop flag work in both.
    const auto progress = [&](RecordingGaze::Stage, int done, int total) {
        if (Interruption::requested())
            stop = true;
        bar.update(done, total);
    };
    say(QStringLiteral("reading %1 and %2").arg(QDir::toNativeSeparators(movies[0]), QDir::toNativeSeparators(movies[1])));
    RecordingGaze gaze(options);
    const bool ran = gaze.run(progress, &stop);
    // The bar is cleared before any message so that text and bar do not mix.
    bar.clear();
    // The interruption is checked before the run's result, so an interrupted run leaves with the
    // interruption's exit code whether or not run returned true.
    if (Interruption::requested()) {
        say(QStringLiteral("interrupted; nothing written, earlier results left as they were."));
        return Interruption::exitCode();
    }
    // Warnings are printed even when the run failed, ahead of its error.
    for (const QString &warning : gaze.warnings())
        say(QStringLiteral("warning: ") + warning);
    if (!ran)
        return fail(gaze.error() + QStringLiteral(" Nothing written."));
    for (const QString &line : gaze.summaryLines())
        say(line);

    RecordingGaze::Outputs outputs;
    outputs.csv = csvPath;
    outputs.fixations = parser.value(fixations);
    outputs.overlay = parser.value(overlay);
    outputs.heatmap = parser.value(heatmap);
    outputs.fixation = fixation;
    // The dispersion becomes front pixels only now, since the front size is known after the run:
    // 1.5 % of a 1280 wide front gives 19.2 px.
    outputs.fixation.dispersionPx = dispersionPct / 100.0 * gaze.frontSize().width();
    outputs.fixationDispersionDeg = dispersionDegrees;
    QString error;
    const bool written = gaze.writeResults(outputs, &error, progress, &stop);
    bar.clear();
    if (Interruption::requested()) {
        say(QStringLiteral("interrupted; nothing written, earlier results left as they were."));
        return Interruption::exitCode();
    }
    // Code 1 is kept for results that could not be written, apart from the 2 of fail.
    if (!written) {
        say(error + QStringLiteral(" Nothing written."));
        return 1;
    }
    // Only rows marked inRange are counted, and withGaze counts those among them that have a gaze
    // point.
    int rows = 0, withGaze = 0;
    for (const RecordingGaze::Row &row : gaze.rows())
        if (row.inRange) {
            ++rows;
            withGaze += row.hasGaze ? 1 : 0;
        }
    say(QStringLiteral("%1 eye frames written to %2 (%3 with gaze); summary in %4")
            .arg(rows)
            .arg(QDir::toNativeSeparators(csvPath))
            .arg(withGaze)
            .arg(QDir::toNativeSeparators(RecordingGaze::summaryPathFor(csvPath))));
    // Reached only when the run and the writing both succeeded and no interruption was asked for.
    return 0;
}
