// irisel-synth: films a synthetic rig with known truth. Writes an eye movie
// and a front movie with their ".yxf" side files into a folder; the same seed
// gives the same files.
#include "rigrecording.h"

#include "common/interruption.h"
#include "media/pendingfile.h"
#include "common/progressbar.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <QFileInfo>

#include <algorithm>
#include <iostream>

namespace {

// Accepts only "WxH" with one to five digits on each side, for example "640x480". *size is written
// only on success, so the caller's value is untouched on failure.
bool parseSize(const QString &text, cv::Size *size)
{
    const auto match = QRegularExpression(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$")).match(text);
    if (!match.hasMatch())
        return false;
    // Five digits at most keep toInt well inside int range. For example, "99999x480" parses here
    // and is then refused by the bounds below.
    const int w = match.captured(1).toInt(), h = match.captured(2).toInt();
    // Movies take even sizes; below 64 pixels nothing recognisable is drawn.
    if (w < 64 || h < 64 || w > 7680 || h > 4320 || w % 2 || h % 2)
        return false;
    *size = cv::Size(w, h);
    return true;
}

// Reads a number strictly above 0 and at most max. *value is written only on success.
bool parsePositive(const QString &text, double max, double *value)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    // Written as !(v > 0) rather than v <= 0, so a NaN would also fail, because any comparison
    // with NaN is false. "0" and "-1" fail; with max 240, "240" passes and "240.5" fails.
    if (!ok || !(v > 0) || v > max)
        return false;
    *value = v;
    return true;
}

// Prints the message after the program's name and returns 2, the exit code for bad arguments and
// files in the way, so each refusal in main is a single return.
int fail(const QString &message)
{
    std::cerr << "irisel-synth: " << message.toStdString() << std::endl;
    return 2;
}

} // namespace

// Checks every option and every file in the way before anything is written. It then films with a
// progress bar and a stop check, and reports the paths written. Exit codes are 0, 1, 2 or the
// interruption code.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("irisel-synth"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Films a synthetic head-mounted rig with known truth. The wearer looks at a red target that dwells at nine "
        "calibration positions and then moves; the pupil follows it and the eye blinks every few seconds.\n"
        "Writes into the folder: eye.avi (infrared eye camera) with eye.yxf (per frame the pupil x, y, radius, "
        "closed, openness x 100, marker 2) and front.avi (colour scene) with front.yxf (the target centre x, y). "
        "Both movies share one clock; the same options give the same files. With --eye-pictures the eye frames are "
        "also written as numbered PNG pictures into eye-pictures/ (eye000000.png, ...), a folder of images for "
        "irisel-analyse.\n"
        "--rig physical films an eyeball turning about its centre seen by a perspective eye camera below it, and "
        "targets on a screen 65 cm away seen by a front camera beside the eye (80 degrees wide); --rig simple (the "
        "default) moves the pupil by a smooth function of the target in the front picture.\n"
        "Files are written under temporary names and put in place only when all of them are complete: an "
        "interrupted (Ctrl-C) or failed run leaves the files of an earlier run as they were.\n"
        "Exit codes: 0 done, 1 the files could not be written, 2 bad arguments or files in the way, 130 "
        "interrupted."));
    parser.addHelpOption();
    const QCommandLineOption output(QStringList{"o", "output"}, "Folder to write into (default Samples/synthetic).",
                                    "folder", "Samples/synthetic");
    const QCommandLineOption seconds(QStringList{"t", "seconds"},
                                     "Length in seconds (default 20; the nine calibration dwells take 9 x dwell).", "s",
                                     "20");
    const QCommandLineOption eyeFps("eye-fps", "Eye movie rate in frames per second (default 30).", "fps", "30");
    const QCommandLineOption frontFps("front-fps", "Front movie rate in frames per second (default 30).", "fps", "30");
    const QCommandLineOption eyeSize("eye-size", "Eye movie size (default 640x480).", "WxH", "640x480");
    const QCommandLineOption frontSize("front-size", "Front movie size (default 1280x720).", "WxH", "1280x720");
    const QCommandLineOption seed("seed", "Seed: the person, the room, the blinks and the noise (default 1).", "n",
                                  "1");
    const QCommandLineOption dwell("dwell", "Seconds at each calibration position (default 1.5).", "s", "1.5");
    const QCommandLineOption eyeOnly("eye-only", "Write the eye movie only.");
    const QCommandLineOption eyePictures("eye-pictures", "Also write every eye frame as a PNG picture into "
                                                         "the folder eye-pictures/ of the output folder.");
    const QCommandLineOption rig("rig", "The rig filmed: simple (default) or physical.", "kind", "simple");
    const QCommandLineOption overwrite("overwrite", "Replace the files of an earlier run in the folder (without it, "
                                                    "existing files are left alone and nothing is written).");
    parser.addOptions(
        {output, seconds, eyeFps, frontFps, eyeSize, frontSize, seed, dwell, eyeOnly, eyePictures, rig, overwrite});
    // parse() does not exit on its own the way process() does. A parse error therefore goes
    // through fail with exit 2, and help is handled by hand; showHelp(0) ends the program with 0.
    if (!parser.parse(app.arguments()))
        return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    // The program takes no positional arguments; the first stray one is named in the refusal.
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));

    RigRecording::Options options;
    options.folder = parser.value(output);
    // An explicit --output "" is refused here; the default folder applies only when the option is
    // absent.
    if (options.folder.isEmpty())
        return fail(QStringLiteral("The output folder is empty."));
    // Limits are a length up to 3600 s, rates up to 240 fps and a dwell up to 60 s, each strictly
    // above 0.
    if (!parsePositive(parser.value(seconds), 3600, &options.seconds))
        return fail(QStringLiteral("Bad length in seconds: %1").arg(parser.value(seconds)));
    if (!parsePositive(parser.value(eyeFps), 240, &options.eyeFps))
        return fail(QStringLiteral("Bad eye rate: %1").arg(parser.value(eyeFps)));
    if (!parsePositive(parser.value(frontFps), 240, &options.frontFps))
        return fail(QStringLiteral("Bad front rate: %1").arg(parser.value(frontFps)));
    if (!parseSize(parser.value(eyeSize), &options.eyeSize))
        return fail(QStringLiteral("Bad eye size (even WxH, 64x64 or more): %1").arg(parser.value(eyeSize)));
    if (!parseSize(parser.value(frontSize), &options.frontSize))
        return fail(QStringLiteral("Bad front size (even WxH, 64x64 or more): %1").arg(parser.value(frontSize)));
    bool ok = false;
    // toUInt refuses a sign and values beyond the unsigned range, so "-1" ends with exit 2.
    options.seed = parser.value(seed).toUInt(&ok);
    if (!ok)
        return fail(QStringLiteral("Bad seed: %1").arg(parser.value(seed)));
    if (!parsePositive(parser.value(dwell), 60, &options.dwell))
        return fail(QStringLiteral("Bad dwell in seconds: %1").arg(parser.value(dwell)));
    const QString kind = parser.value(rig);
    // Only the exact words "simple" and "physical" are accepted. "simple" leaves options.rig as
    // the Options struct sets it.
    if (kind == QLatin1String("physical"))
        options.rig = SyntheticRig::PHYSICAL;
    else if (kind != QLatin1String("simple"))
        return fail(QStringLiteral("Bad rig (simple or physical): %1").arg(kind));
    // The front flag also decides which file names RigRecording::fileNames gives for the check
    // below.
    options.front = !parser.isSet(eyeOnly);
    options.pictures = parser.isSet(eyePictures);

    const QDir folder(options.folder);
    // A path that exists but is not a folder is refused. A folder that does not exist yet passes
    // this check.
    if (QFileInfo::exists(options.folder) && !QFileInfo(options.folder).isDir())
        return fail(QStringLiteral("%1 is a file, not a folder.").arg(QDir::toNativeSeparators(options.folder)));
    QStringList targets;
    for (const QString &name : RigRecording::fileNames(options.front))
        targets << folder.filePath(name);
    // A non-empty answer is a ready-made refusal message, printed as it is with exit 2. The
    // --overwrite flag is passed along to decide whether existing targets count.
    const QString inTheWay =
        PendingFile::existingTarget(targets, parser.isSet(overwrite), QStringLiteral("another folder"));
    if (!inTheWay.isEmpty())
        return fail(inTheWay);
    const QString pictures = folder.filePath(RigRecording::picturesFolderName());
    // Checked only when --eye-pictures is given. A file of that name is always refused; an
    // existing folder is refused only without --overwrite.
    if (options.pictures && QFileInfo::exists(pictures)) {
        if (!QFileInfo(pictures).isDir())
            return fail(QStringLiteral("%1 is a file; the eye pictures need a folder of that name.")
                            .arg(QDir::toNativeSeparators(pictures)));
        if (!parser.isSet(overwrite))
            return fail(QStringLiteral("%1 already exists; give another folder or --overwrite to replace it.")
                            .arg(QDir::toNativeSeparators(pictures)));
    }

    // Installed before filming so that Interruption::requested, passed to write as its stop check,
    // can see Ctrl-C.
    Interruption::install();
    std::cout << "Filming " << options.seconds << " s of the " << SyntheticRig::kindName(options.rig) << " synthetic rig (seed " << options.seed << ") into "
              << QDir::toNativeSeparators(QDir(options.folder).absolutePath()).toStdString() << std::endl;
    RigRecording recording(options);
    // Progress goes to stderr so standard output carries only the report lines.
    ProgressBar progress(stderr);
    QString error;
    const RigRecording::Result result = recording.write(
        &error, [&](int done, int total) { progress.update(done, total); }, Interruption::requested);
    // The progress line is cleared before any outcome message, so the message does not share its
    // line.
    progress.clear();
    if (result == RigRecording::INTERRUPTED) {
        // Looks at the final names after the stop. Any that exist are reported as the earlier
        // run's, left as they were; if none exist, the message says nothing was written.
        const bool earlier =
            std::any_of(targets.begin(), targets.end(), [](const QString &t) { return QFileInfo::exists(t); });
        std::cerr << "irisel-synth: interrupted; "
                  << (earlier ? "the files of the earlier run are left as they were." : "nothing was written.")
                  << std::endl;
        // The interruption's own exit code is returned (130 by the program's description), not 1
        // or 2.
        return Interruption::exitCode();
    }
    if (result == RigRecording::FAILED) {
        std::cerr << "irisel-synth: " << error.toStdString() << " Files of an earlier run are left as they were."
                  << std::endl;
        return 1;
    }
    // Prints the movie's path, frame count, size and rate, then its side file path. It uses "\n"
    // rather than endl, so the whole report is flushed once at the end.
    const auto report = [](const char *what, const RigRecording::Output &out, const cv::Size &size, double fps) {
        std::cout << what << " movie: " << QDir::toNativeSeparators(out.moviePath).toStdString() << " (" << out.frames
                  << " frames, " << size.width << "x" << size.height << ", " << fps << " fps)\n"
                  << what << " truth: " << QDir::toNativeSeparators(out.sideFilePath).toStdString() << "\n";
    };
    // Size and rate come from the options as given; the frame counts and paths come from what the
    // recording wrote.
    report("Eye", recording.eye(), options.eyeSize, options.eyeFps);
    if (options.front)
        report("Front", recording.front(), options.frontSize, options.frontFps);
    // The picture count shown is the eye frame count, one PNG per eye frame.
    if (options.pictures)
        std::cout << "Eye pictures: " << QDir::toNativeSeparators(QDir(pictures).absolutePath()).toStdString() << "/ ("
                  << recording.eye().frames << " PNG pictures)\n";
    std::cout << std::flush;
    return 0;
}
