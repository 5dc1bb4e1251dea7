// Protects the offline programs end to end: irisel-synth writes repeatable
// footage with its truth, and irisel-analyse run on it finds the pupil within
// 2 px on open eyes and reads blinks as closed; bad arguments and unreadable
// input end with exit code 2 and a message; undecodable pictures are skipped;
// results files are never lost (a failed or interrupted run leaves them as
// they were, replacing needs --overwrite); the run command analyses the
// footage it has just filmed.
#include "../media/avidamage.h"
#include "media/sidefile.h"
#include "synthetic/syntheticeye.h"
#include "vision/pupilconfidence.h"

#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <csignal>

namespace {

// Outcome of one finished child program; exitCode stays -1 when the program crashed, was killed by
// a signal or ran past the time limit, so a test comparing it with 0 or 2 fails in each of those
// cases.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the program, waits for it to end, and collects its exit code and both output streams. An
// empty working folder leaves QProcess in the current folder, and the default environment is the
// test's own.
Run runProgram(const QString &program, const QStringList &arguments, const QString &workingFolder = QString(),
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run run;
    // 120000 ms is two minutes. On timeout the child is killed and reaped so it cannot outlive the
    // test, and err says "did not finish" so a failing check prints a reason.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.err = "did not finish";
        return run;
    }
    // A crash or kill (CrashExit) maps to -1 instead of whatever exitCode() holds after an
    // abnormal end.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// SYNTH_PROGRAM and ANALYSE_PROGRAM are build-time macros holding the programs' paths;
// initTestCase checks that both are executable.
Run synth(const QStringList &arguments)
{
    return runProgram(QStringLiteral(SYNTH_PROGRAM), arguments);
}

Run analyse(const QStringList &arguments)
{
    return runProgram(QStringLiteral(ANALYSE_PROGRAM), arguments);
}

// A missing or unreadable file yields empty bytes. Two missing files therefore compare equal,
// which is why synthIsRepeatable checks that each file is non-empty before comparing.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the layout first for the line count, then fetches each entry by index, so entry i is
// side-file line i. A file that cannot be opened gives an empty vector, and size checks then fail.
std::vector<Yx::SideFileEntry> readSideFile(const QString &path)
{
    std::vector<Yx::SideFileEntry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const Yx::SideFileLayout layout = Yx::readSideFileLayout(file);
    for (int i = 0; i < layout.lineCount; ++i)
        entries.push_back(Yx::readSideFileEntry(file, layout, i));
    return entries;
}

// CSV rows split in fields, header first.
QList<QStringList> readCsv(const QByteArray &text)
{
    QList<QStringList> rows;
    // Empty lines are dropped, so the trailing newline adds no row. Fields are split on every
    // comma with no quote handling, so a quoted field holding a comma splits into extra fields;
    // imageList checks that case on the raw output instead.
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty())
            rows << QString::fromUtf8(line).split(QLatin1Char(','));
    }
    return rows;
}

// Column indices used below: 0 frame, 1 timestamp_us, 2 and 3 pupil x and y, 5 closed, 6 openness,
// 7 and 8 ellipse centre, 14 detect_us, 15 source, 16 confidence, 17 valid. kColumns is the count
// of these 18 names.
const char kHeader[] = "frame,timestamp_us,pupil_x,pupil_y,radius,closed,openness,ellipse_cx,ellipse_cy,"
                       "ellipse_w,ellipse_h,ellipse_angle,glint_x,glint_y,detect_us,source,confidence,valid";
const int kColumns = 18;

// QVERIFY and QCOMPARE inside this void helper return only from the helper. A failed write is
// recorded, but the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Files a run left behind beside its results under a temporary name.
QStringList leftovers(const QString &folder)
{
    // Matches any entry whose name contains ".part-", including folders and hidden names. An empty
    // list means no temporary result was left behind.
    return QDir(folder).entryList({"*.part-*"}, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// QtTest runs the private slots in declaration order, feeding each test the rows of its _data
// slot. m_dir, the pictures made in initTestCase and the lazily filmed rig footage are shared by
// all tests for the whole run.
class TestOfflineTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void synthIsRepeatable();
    void synthInterrupted();
    void analyseMatchesSynthTruth();
    void badArguments_data();
    void badArguments();
    void imageFolderSkipsUndecodable();
    void imageList();
    void brokenSideFileKeepsTheClock();
    void inputsNeverWrittenOver_data();
    void inputsNeverWrittenOver();
    void zones_data();
    void zones();
    void resultsNeverLost_data();
    void resultsNeverLost();
    void truncatedMovie();
    void damagedMovieKeepsFrameNumbers_data();
    void damagedMovieKeepsFrameNumbers();
    void resultsReplaceOnlyRegularFiles_data();
    void resultsReplaceOnlyRegularFiles();
    void pipesAreNotRead();
    void namesInAnyEncoding();
    void picturesAboveTheBound();
    void fullStandardOutput();

private:
    // Twelve seconds of rig footage, made once.
    QString rigFolder();

    // Holds every file the tests make and removes them when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_images; // three eye pictures and a broken one
    // Stays empty until rigFolder has filmed successfully.
    QString m_rig;
};

// Films once and caches the folder. If the synth fails, m_rig stays empty and a later call tries
// again, so callers must QVERIFY a non-empty result. Twelve seconds at 30 frames/s give the 360
// frames that analyseMatchesSynthTruth and resultsNeverLost count on.
QString TestOfflineTools::rigFolder()
{
    if (m_rig.isEmpty()) {
        // Twelve seconds hold eight calibration dwells and three blinks.
        const QString folder = m_dir.filePath(QStringLiteral("rig"));
        // The fixed seed makes the footage, and so the counts and accuracies below, the same on
        // every run.
        const Run made = synth({"--output", folder, "--seconds", "12", "--front-size", "320x180", "--seed", "1"});
        if (made.exitCode == 0)
            m_rig = folder;
    }
    return m_rig;
}

// Fails the whole test case early when the temporary folder or either program is unusable, then
// builds the picture folder shared by later tests.
void TestOfflineTools::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QFileInfo(QStringLiteral(SYNTH_PROGRAM)).isExecutable());
    QVERIFY(QFileInfo(QStringLiteral(ANALYSE_PROGRAM)).isExecutable());

    m_images = m_dir.filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(m_images));
    // Named so that a numeric sort differs from a plain one: eye2 comes before eye10.
    const QStringList names{"eye1.png", "eye2.png", "eye10.png"};
    for (int i = 0; i < names.size(); ++i) {
        SyntheticEyeParams p;
        // Pupils at x 300, 310 and 320, all at y 240, one seed each. Later tests expect eye1 near
        // 300, eye2 near 310 and eye10 near 320.
        p.pupil = {300.0 + 10 * i, 240};
        p.seed = std::uint32_t(i + 1);
        // encodeName turns the path into local file-name bytes for OpenCV's std::string interface.
        QVERIFY(cv::imwrite(QFile::encodeName(m_images + "/" + names[i]).toStdString(), SyntheticEye::render(p)));
    }
    // eye3.png sorts between eye2 and eye10 under a numeric sort. Its contents start like a PNG
    // file but cannot be decoded, so it gets frame number 2 and is skipped.
    QFile broken(m_images + QStringLiteral("/eye3.png"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("\x89PNG\r\n\x1a\n this is not a picture");
    broken.close();
    // A non-picture file in the folder; badArguments also passes it as a truth file that holds no
    // eye frame.
    QFile notes(m_images + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not an image, not a frame\n");
}

// The same seed and arguments in two folders must give byte-identical movies and side files.
// Filming into an existing folder without --overwrite must fail with exit code 2 and keep the
// earlier files.
void TestOfflineTools::synthIsRepeatable()
{
    const QString a = m_dir.filePath(QStringLiteral("a")), b = m_dir.filePath(QStringLiteral("b"));
    const QStringList common{"--seconds", "1", "--front-size", "320x180", "--seed", "7"};
    const Run first = synth(QStringList{"--output", a} + common);
    QCOMPARE(first.exitCode, 0);
    // Standard output names every file written, with the path as given under --output.
    QVERIFY(first.out.contains(QFile::encodeName(a + "/eye.avi")));
    QVERIFY(first.out.contains(QFile::encodeName(a + "/front.yxf")));
    QCOMPARE(synth(QStringList{"--output", b} + common).exitCode, 0);
    // An earlier run is never replaced by accident.
    const QByteArray before = fileBytes(a + "/eye.yxf");
    // A different seed aimed at folder a without --overwrite; the comparison after it proves
    // eye.yxf was not touched.
    const Run again = synth(QStringList{"--output", a, "--seed", "9", "--seconds", "1"});
    QCOMPARE(again.exitCode, 2);
    QVERIFY2(again.err.contains("already exists"), again.err.constData());
    QCOMPARE(fileBytes(a + "/eye.yxf"), before);
    // b is refilmed with --overwrite and the same arguments, so the byte comparison below also
    // shows that replacing reproduces the footage.
    QCOMPARE(synth(QStringList{"--output", b, "--overwrite"} + common).exitCode, 0);
    for (const char *name : {"eye.avi", "eye.yxf", "front.avi", "front.yxf"}) {
        const QByteArray bytes = fileBytes(a + "/" + name);
        QVERIFY2(!bytes.isEmpty(), name);
        QVERIFY2(bytes == fileBytes(b + "/" + name), name);
    }
    // One clock: frame i of both movies at the same time, 1/30 s apart.
    const auto eye = readSideFile(a + "/eye.yxf"), front = readSideFile(a + "/front.yxf");
    // One second at 30 frames/s gives 30 lines in each side file.
    QCOMPARE(int(eye.size()), 30);
    QCOMPARE(int(front.size()), 30);
    for (int i = 0; i < 30; ++i) {
        QCOMPARE(eye[std::size_t(i)].timestamp, front[std::size_t(i)].timestamp);
        // Eye lines carry six pairs and front lines two, at the same timestamp on every line.
        QCOMPARE(eye[std::size_t(i)].pairs.size(), std::size_t(6));
        QCOMPARE(front[std::size_t(i)].pairs.size(), std::size_t(2));
    }
    // 1e6 / 30 = 33333.33 µs, stored as 33333 between consecutive frames.
    QCOMPARE(eye[10].timestamp.value() - eye[9].timestamp.value(), qint64(33333));
    QCOMPARE(Yx::frameDataValue(eye[0].pairs, Yx::MARKER), 2);
    // Another seed: another person.
    const QString c = m_dir.filePath(QStringLiteral("c"));
    // --eye-only writes no front movie, and seed 8 must change the eye movie against seed 7.
    QCOMPARE(synth({"--output", c, "--seconds", "1", "--eye-only", "--seed", "8"}).exitCode, 0);
    QVERIFY(!QFileInfo::exists(c + "/front.avi"));
    QVERIFY(fileBytes(c + "/eye.avi") != fileBytes(a + "/eye.avi"));
}

// 600 s keeps the synth filming long enough for the signal to land mid-run; --overwrite puts the
// earlier files at risk, and the checks below prove they survive.
void TestOfflineTools::synthInterrupted()
{
    // Ctrl-C while filming over an earlier run: the earlier files stay, nothing half-written appears.
    const QString folder = m_dir.filePath(QStringLiteral("interrupted"));
    QCOMPARE(synth({"--output", folder, "--seconds", "1", "--eye-only"}).exitCode, 0);
    const QByteArray movie = fileBytes(folder + "/eye.avi"), truth = fileBytes(folder + "/eye.yxf");
    QProcess process;
    process.start(QStringLiteral(SYNTH_PROGRAM),
                  {"--output", folder, "--seconds", "600", "--seed", "2", "--eye-pictures", "--overwrite"});
    // The first output shows filming has begun before the signal is sent.
    QVERIFY(process.waitForReadyRead(30000)); // "Filming ..."
    QCOMPARE(process.state(), QProcess::Running);
    QVERIFY(::kill(pid_t(process.processId()), SIGINT) == 0);
    QVERIFY(process.waitForFinished(60000));
    // NormalExit means the synth caught SIGINT and exited on its own rather than being killed by
    // it. Its exit code follows the shell convention of 128 plus the signal number.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + SIGINT);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains("interrupted; the files of the earlier run are left as they were."), err.constData());
    QCOMPARE(fileBytes(folder + "/eye.avi"), movie);
    QCOMPARE(fileBytes(folder + "/eye.yxf"), truth);
    // --eye-pictures was asked for, but an interrupted run must not leave its folder behind.
    QVERIFY(!QFileInfo::exists(folder + "/eye-pictures"));
    QVERIFY2(leftovers(folder).isEmpty(), qPrintable(leftovers(folder).join(' ')));
}

// Analyses the rig's eye movie against the synth's truth file. Open frames must be found within 2
// px, blinks read as closed, and every row well formed.
void TestOfflineTools::analyseMatchesSynthTruth()
{
    const QString folder = rigFolder();
    QVERIFY(!folder.isEmpty());
    const QString csvPath = folder + "/eye.csv", sidePath = folder + "/analysed.yxf";
    const Run run =
        analyse({folder + "/eye.avi", "--output", csvPath, "--side-file", sidePath, "--truth", folder + "/eye.yxf"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // With --output the CSV goes to the file, so standard output must stay empty.
    QVERIFY(run.out.isEmpty()); // the CSV went to the file
    // 12 s × 30 frames/s = 360 frames, all read and none skipped.
    QVERIFY2(run.err.contains("360 frames analysed, 0 skipped (360 read of 360 announced"), run.err.constData());
    QVERIFY(run.err.contains("frames/s"));
    QVERIFY(run.err.contains("accuracy: centre within 2 px"));
    // The accuracy also says what it leaves out and how far the radius is off.
    QVERIFY2(QRegularExpression(QStringLiteral("radius off by \\d+\\.\\d\\d px on average \\(at most \\d+ px\\)"))
                 .match(QString::fromUtf8(run.err))
                 .hasMatch(),
             run.err.constData());
    QVERIFY(QRegularExpression(QStringLiteral("; [1-9]\\d* half-open frames left out"))
                .match(QString::fromUtf8(run.err))
                .hasMatch());
    QVERIFY(!run.err.contains("truncated"));
    // Standard error here is a pipe, not a terminal, so no carriage-return progress bar may appear
    // in it.
    QVERIFY(!run.err.contains('\r')); // no progress bar when standard error is not a terminal

    const auto truth = readSideFile(folder + "/eye.yxf");
    const QList<QStringList> rows = readCsv(fileBytes(csvPath));
    QCOMPARE(int(truth.size()), 360);
    // 361 rows is the header plus one row per frame.
    QCOMPARE(rows.size(), 361);
    QCOMPARE(rows.first().join(QLatin1Char(',')), QString::fromLatin1(kHeader));

    int open = 0, onTarget = 0, closed = 0, readClosed = 0, trusted = 0;
    for (int i = 0; i < 360; ++i) {
        // Rows are offset by one because row 0 is the header.
        const QStringList &row = rows[i + 1];
        QCOMPARE(row.size(), kColumns);
        QCOMPARE(row[0].toInt(), i);
        QCOMPARE(row[15], QStringLiteral("eye.avi"));
        const Yx::SideFileEntry &t = truth[std::size_t(i)];
        QCOMPARE(row[1].toLongLong(), t.timestamp.value()); // the movie's side file stamps the frames
        const bool readAsClosed = row[5] == QLatin1String("1");
        // Blink frames count toward the closed tally and frames with EYE_MEASURE 100 toward the
        // open tally. Frames with neither are in no tally but still get the format checks below.
        if (Yx::frameDataValue(t.pairs, Yx::BLINK) == 1) {
            ++closed;
            readClosed += readAsClosed ? 1 : 0;
        } else if (Yx::frameDataValue(t.pairs, Yx::EYE_MEASURE) == 100) {
            ++open;
            // The Euclidean distance in pixels. An offset of (1, 1) gives 1.41 and counts as on
            // target; (2, 1) gives 2.24 and does not.
            const double error = std::hypot(row[2].toInt() - Yx::frameDataValue(t.pairs, Yx::POSITION_X),
                                            row[3].toInt() - Yx::frameDataValue(t.pairs, Yx::POSITION_Y));
            onTarget += !readAsClosed && error <= 2.0 ? 1 : 0;
            // The ellipse centre is in frame pixels, next to the rounded centre.
            QVERIFY(std::abs(row[7].toDouble() - row[2].toInt()) <= 0.5 + 1e-6);
            QVERIFY(std::abs(row[8].toDouble() - row[3].toInt()) <= 0.5 + 1e-6);
            QCOMPARE(row[6], QStringLiteral("1.00"));
            trusted += row[17] == QLatin1String("1") ? 1 : 0;
        }
        // Confidence 0..1 with three decimals; valid 0 or 1, never below the floor.
        bool number = false;
        const double confidence = row[16].toDouble(&number);
        // Five characters means one digit, a point and three decimals, for example "0.873".
        QVERIFY2(number && confidence >= 0 && confidence <= 1 && row[16].size() == 5, qPrintable(row[16]));
        QVERIFY(row[17] == QLatin1String("0") || row[17] == QLatin1String("1"));
        if (row[17] == QLatin1String("1"))
            QVERIFY(confidence >= PupilConfidence::floor - 0.0005);
        if (Yx::frameDataValue(t.pairs, Yx::BLINK) == 1)
            QCOMPARE(row[17], QStringLiteral("0"));
    }
    qInfo("valid on %d of %d open frames", trusted, open);
    // At least 99 of each 100 open frames must be marked valid.
    QVERIFY(trusted >= 0.99 * open);
    qInfo("centre within 2 px on %d of %d open frames; %d of %d closed frames read closed", onTarget, open, readClosed,
          closed);
    // Enough frames of each kind for the 95 % ratios below to mean something.
    QVERIFY(open > 300 && closed >= 15);
    QVERIFY(onTarget >= 0.95 * open);
    QVERIFY(readClosed >= 0.95 * closed);

    // The side file holds the same results as eye-frame pairs, line i for frame i.
    const auto analysed = readSideFile(sidePath);
    QCOMPARE(int(analysed.size()), 360);
    // Spot-checks the first, a middle and the last line, comparing pairs 0, 3 and 5 with the CSV's
    // x, closed flag and the marker value 2.
    for (int i : {0, 100, 359}) {
        const auto &pairs = analysed[std::size_t(i)].pairs;
        QCOMPARE(analysed[std::size_t(i)].timestamp, truth[std::size_t(i)].timestamp);
        QCOMPARE(pairs.size(), std::size_t(6));
        QCOMPARE(pairs[0], Yx::frame_data(Yx::POSITION_X, rows[i + 1][2].toInt()));
        QCOMPARE(pairs[3], Yx::frame_data(Yx::BLINK, rows[i + 1][5].toInt()));
        QCOMPARE(pairs[5], Yx::frame_data(Yx::MARKER, 2));
    }
}

// Each row names the program, its arguments and a substring its standard error must hold; every
// row must end with exit code 2.
void TestOfflineTools::badArguments_data()
{
    QTest::addColumn<bool>("forSynth");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const QString missing = m_dir.filePath(QStringLiteral("missing.avi"));
    QTest::newRow("no input") << false << QStringList() << "No input given";
    QTest::newRow("two inputs") << false << QStringList{m_images, m_images} << "one input only";
    QTest::newRow("unknown option") << false << QStringList{m_images, "--colour"} << "Unknown option";
    QTest::newRow("missing input") << false << QStringList{missing} << "does not exist";
    QTest::newRow("zone with three numbers") << false << QStringList{m_images, "--zone", "1,2,3"} << "Bad zone";
    QTest::newRow("zone without width") << false << QStringList{m_images, "--zone", "0,0,0,40"} << "Bad zone";
    QTest::newRow("zone in words") << false << QStringList{m_images, "--zone", "left"} << "Bad zone";
    QTest::newRow("rate") << false << QStringList{m_images, "--fps", "-3"} << "Bad rate";
    // Index x 10^6 / rate would leave 64 bits: timestamps of -9223372036854775808.
    QTest::newRow("rate whose timestamps overflow") << false << QStringList{m_images, "--fps", "1e-300"}
                                                    << "Bad rate: 1e-300 (give frames per second from 0.001 to 100000)";
    QTest::newRow("infinite rate") << false << QStringList{m_images, "--fps", "inf"} << "Bad rate";
    // 4096 bytes of 'x' under a movie suffix, so it reaches the movie reader and is rejected
    // there.
    const QString fake = m_dir.filePath(QStringLiteral("fake.avi"));
    QFile fakeMovie(fake);
    fakeMovie.open(QIODevice::WriteOnly);
    fakeMovie.write(QByteArray(4096, 'x'));
    fakeMovie.close();
    // An empty folder, and a list that holds only a comment and a blank line.
    const QString empty = m_dir.filePath(QStringLiteral("empty"));
    QDir().mkpath(empty);
    const QString emptyList = m_dir.filePath(QStringLiteral("empty.txt"));
    QFile list(emptyList);
    list.open(QIODevice::WriteOnly);
    list.write("# nothing\n\n");
    list.close();
    QTest::newRow("not a movie") << false << QStringList{fake} << "not a movie that can be read";
    QTest::newRow("folder without images") << false << QStringList{empty} << "No images in the folder";
    QTest::newRow("empty list") << false << QStringList{emptyList} << "names no image";
    QTest::newRow("truth that is no side file")
        << false << QStringList{m_images, "--truth", m_images + "/notes.txt"} << "holds no eye frame";
    QTest::newRow("missing truth") << false << QStringList{m_images, "--truth", missing} << "cannot be read";
    QTest::newRow("output in a missing folder")
        << false << QStringList{m_images, "--output", m_dir.filePath("no/such/folder/out.csv")} << "Cannot write";
    const QString sideAsInput = m_dir.filePath(QStringLiteral("input.yxf"));
    // One line in side-file layout, used as the input to analyse.
    writeFile(sideAsInput, "1700000000000000 +0000005 +0000300\r\n");
    const QString csvAsInput = m_dir.filePath(QStringLiteral("input.csv"));
    // A file holding only the results header, used as an input.
    writeFile(csvAsInput, kHeader + QByteArray("\n"));
    QTest::newRow("side file as input") << false << QStringList{sideAsInput} << "is a side file";
    QTest::newRow("CSV as input") << false << QStringList{csvAsInput} << "is a CSV of results, not footage";
    QTest::newRow("synth size") << true << QStringList{"--eye-size", "640x"} << "Bad eye size";
    QTest::newRow("synth odd size") << true << QStringList{"--front-size", "641x480"} << "Bad front size";
    QTest::newRow("synth length") << true << QStringList{"--seconds", "0"} << "Bad length";
    QTest::newRow("synth seed") << true << QStringList{"--seed", "-1"} << "Bad seed";
    QTest::newRow("synth argument") << true << QStringList{"extra"} << "Unexpected argument";
}

// Runs one bad invocation and checks that it fails before producing anything.
void TestOfflineTools::badArguments()
{
    QFETCH(bool, forSynth);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The synth would write into the working folder if it ran: keep it in ours.
    if (forSynth)
        arguments << "--output" << m_dir.filePath(QStringLiteral("never"));
    const Run run = forSynth ? synth(arguments) : analyse(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // No CSV header on standard output means no results were started.
    QVERIFY(!run.out.contains("frame,timestamp_us"));
    // Checked on every row; only synth rows could create this folder.
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("never"))));
}

void TestOfflineTools::imageFolderSkipsUndecodable()
{
    const QString sidePath = m_dir.filePath(QStringLiteral("images.yxf"));
    const Run run = analyse({m_images, "--side-file", sidePath});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.err.contains("eye3.png could not be decoded; skipped"), run.err.constData());
    QVERIFY2(run.err.contains("3 frames analysed, 1 skipped"), run.err.constData());
    // What is not a picture is left out with a sentence, not silently.
    QVERIFY2(run.err.contains("notes.txt in the folder has no picture suffix; left out."), run.err.constData());

    // Sorted by name with numbers read as numbers: eye1, eye2, eye3 (broken), eye10.
    const QList<QStringList> rows = readCsv(run.out);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0].join(QLatin1Char(',')), QString::fromLatin1(kHeader));
    QCOMPARE(rows[1][0], QStringLiteral("0"));
    QCOMPARE(rows[2][0], QStringLiteral("1"));
    QCOMPARE(rows[3][0], QStringLiteral("3"));
    // 3 × 1e6 / 30 = 100000 µs, so the frame number, not the row, sets the time.
    QCOMPARE(rows[3][1], QStringLiteral("100000")); // frame 3 at 30 frames/s
    // The source column names the picture of every row; the skipped one has none.
    QCOMPARE(rows[1][15], QStringLiteral("eye1.png"));
    QCOMPARE(rows[2][15], QStringLiteral("eye2.png"));
    QCOMPARE(rows[3][15], QStringLiteral("eye10.png"));
    // notes.txt is not counted among the four pictures; eye3.png is.
    QVERIFY2(run.err.contains("(4 pictures in the folder)"), run.err.constData());
    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(rows[i].size(), kColumns);
        QCOMPARE(rows[i][5], QStringLiteral("0"));
        // Rows 1 to 3 are eye1, eye2 and eye10, so the expected x values are 300, 310 and 320.
        QVERIFY(std::abs(rows[i][2].toInt() - (i == 3 ? 320 : 290 + 10 * i)) <= 2);
    }

    // The broken picture keeps its line, without results.
    const auto side = readSideFile(sidePath);
    QCOMPARE(int(side.size()), 4);
    QCOMPARE(side[2].pairs.size(), std::size_t(6));
    QCOMPARE(side[2].pairs[0], Yx::frame_data(0, 0));
    QCOMPARE(Yx::frameDataValue(side[3].pairs, Yx::POSITION_X), rows[3][2].toInt());

    // Nothing decodable at all is an unreadable input.
    const QString brokenOnly = m_dir.filePath(QStringLiteral("broken"));
    QVERIFY(QDir().mkpath(brokenOnly));
    QVERIFY(QFile::copy(m_images + "/eye3.png", brokenOnly + "/a.png"));
    const Run none = analyse({brokenOnly});
    QCOMPARE(none.exitCode, 2);
    QVERIFY(none.err.contains("could be decoded"));
}

void TestOfflineTools::imageList()
{
    // Relative paths from the list's folder, comments and blank lines ignored, in the list's order.
    const QString listPath = m_dir.filePath(QStringLiteral("frames.txt"));
    QFile list(listPath);
    QVERIFY(list.open(QIODevice::WriteOnly));
    // A name with a comma and a quote is quoted in the CSV.
    const QString odd = m_dir.filePath(QStringLiteral("eye \"2\", copy.png"));
    QVERIFY(QFile::copy(m_images + "/eye2.png", odd));
    list.write("# three frames\nimages/eye10.png\n\n" + QFile::encodeName(m_images) +
               "/eye1.png\neye \"2\", copy.png\n");
    list.close();
    // List lines are resolved from the list's folder, m_dir, so "images/eye10.png" finds the
    // shared picture. --fps 10 puts frame 1 at 1e6 / 10 = 100000 µs.
    const Run run = analyse({listPath, "--fps", "10"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QList<QStringList> rows = readCsv(run.out);
    QCOMPARE(rows.size(), 4);
    // Row 1 is eye10 (pupil 320), row 2 is eye1 (300). Row 3, the odd-named copy of eye2, is
    // checked only on the raw text, because readCsv would split its quoted name.
    QVERIFY(std::abs(rows[1][2].toInt() - 320) <= 2);
    QVERIFY(std::abs(rows[2][2].toInt() - 300) <= 2);
    QCOMPARE(rows[2][1], QStringLiteral("100000")); // frame 1 at 10 frames/s
    // The source is the list's line for the picture.
    QCOMPARE(rows[1][15], QStringLiteral("images/eye10.png"));
    QCOMPARE(rows[2][15], m_images + QStringLiteral("/eye1.png"));
    // Quoted (a comma and quotes in it), before the confidence and valid columns.
    QVERIFY2(QRegularExpression(QStringLiteral(",\"eye \"\"2\"\", copy.png\",[01]\\.\\d{3},[01]\n$"))
                 .match(QString::fromUtf8(run.out))
                 .hasMatch(),
             run.out.constData());
}

void TestOfflineTools::brokenSideFileKeepsTheClock()
{
    // A movie whose side file has a broken timestamp in line 2 and ends after
    // line 4: every frame is analysed, and frames without a usable line go on
    // from the last recorded time at the movie's rate.
    const QString folder = m_dir.filePath(QStringLiteral("broken-side"));
    QCOMPARE(synth({"--output", folder, "--seconds", "0.5", "--eye-only"}).exitCode, 0);
    const auto truth = readSideFile(folder + "/eye.yxf");
    QCOMPARE(int(truth.size()), 15);
    QFile side(folder + "/eye.yxf");
    QVERIFY(side.open(QIODevice::ReadWrite));
    QByteArray bytes = side.readAll();
    // Side-file lines share one length, so the first line's length locates line n at n ×
    // lineLength.
    const int lineLength = bytes.indexOf('\n') + 1;
    // The first 16 bytes of line index 2 become junk that cannot be a timestamp.
    bytes.replace(2 * lineLength, 16, QByteArray("17000x0000garbag"));
    bytes.truncate(5 * lineLength);
    bytes += "tail\r\n";
    // Empties the file and rewrites it from the start, so no bytes of the old tail remain.
    QVERIFY(side.resize(0));
    QVERIFY(side.seek(0));
    side.write(bytes);
    side.close();

    // The recording's own side file is never written over.
    for (const char *option : {"--side-file", "--output"}) {
        const Run refused = analyse({folder + "/eye.avi", option, folder + "/eye.yxf"});
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains("is an input"), refused.err.constData());
        QCOMPARE(fileBytes(folder + "/eye.yxf"), bytes);
    }

    const Run run = analyse({folder + "/eye.avi"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.err.contains("15 frames analysed, 0 skipped"));
    const QList<QStringList> rows = readCsv(run.out);
    QCOMPARE(rows.size(), 16);
    const qint64 first = truth[0].timestamp.value();
    for (int i = 0; i < 15; ++i) {
        const qint64 expected = i == 2   ? truth[1].timestamp.value() + 33333
                                : i <= 4 ? truth[std::size_t(i)].timestamp.value()
                                         : truth[4].timestamp.value() + qint64(std::llround((i - 4) * 1e6 / 30));
        QCOMPARE(rows[i + 1][1].toLongLong(), expected);
        // Every time must also lie within 1 µs of first + i × 1e6 / 30, for example first + 66667
        // for frame 2.
        QVERIFY(qAbs(rows[i + 1][1].toLongLong() - first - qint64(std::llround(i * 1e6 / 30))) <= 1); // one clock
    }
}

void TestOfflineTools::inputsNeverWrittenOver_data()
{
    QTest::addColumn<QString>("option");  // what is written
    QTest::addColumn<QString>("linkTo");  // the file it is a link to
    QTest::addColumn<bool>("symbolic");
    QTest::addColumn<QString>("message");
    QTest::newRow("CSV hard-linked to the movie") << "--output" << "eye.avi" << false << "is an input";
    QTest::newRow("side file hard-linked to the movie's side file")
        << "--side-file" << "eye.yxf" << false << "is an input";
    QTest::newRow("CSV symbolic link to the side file") << "--output" << "eye.yxf" << true << "is an input";
    // Here the side file and the CSV are the same file under two names; both are outputs, so the
    // message differs.
    QTest::newRow("side file hard-linked to the CSV") << "--side-file" << "results.csv" << false << "must be two files";
}

// Gives an output file a name unlike any input but makes it the same file through a hard or
// symbolic link. The run must refuse with code 2 and leave every file and the folder as they were.
void TestOfflineTools::inputsNeverWrittenOver()
{
    QFETCH(QString, option);
    QFETCH(QString, linkTo);
    QFETCH(bool, symbolic);
    QFETCH(QString, message);

    // Names that differ from the inputs' in every way but the file they lead to.
    QTemporaryDir dir;
    QCOMPARE(synth({"--output", dir.path(), "--seconds", "0.3", "--eye-only"}).exitCode, 0);
    const QString movie = dir.filePath(QStringLiteral("eye.avi"));
    writeFile(dir.filePath(QStringLiteral("results.csv")), "earlier results\n");
    const QString target = dir.filePath(linkTo);
    // The link is named by output type, other-name.csv or other-name.yxf, so its name shares
    // nothing with the input it leads to.
    const QString link = dir.filePath(QStringLiteral("other-name.") + (option == "--output" ? "csv" : "yxf"));
    QCOMPARE(symbolic ? ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData())
                      : ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
             0);
    const QByteArray movieBytes = fileBytes(movie), sideBytes = fileBytes(dir.filePath("eye.yxf")),
                     targetBytes = fileBytes(target);

    // --overwrite is given, so only recognising that the files are one and the same can stop the
    // run.
    QStringList arguments{movie, option, link, "--overwrite"};
    // For the CSV row, the CSV itself is also named with --output, making the two outputs one
    // file.
    if (linkTo == QLatin1String("results.csv"))
        arguments << "--output" << target;
    const Run run = analyse(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QCOMPARE(fileBytes(movie), movieBytes);
    QCOMPARE(fileBytes(dir.filePath("eye.yxf")), sideBytes);
    QCOMPARE(fileBytes(target), targetBytes);
    QVERIFY(leftovers(dir.path()).isEmpty());
}

// Zones are x,y,width,height. A zone partly outside the picture is still used. One wholly outside
// falls back to the automatic region with one warning. One beside the pupil at (300, 240) misses
// it.
void TestOfflineTools::zones_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("warned");
    QTest::newRow("around the eye") << "150,120,300,240" << true << false;
    QTest::newRow("beyond the frame") << "200,150,900,900" << true << false;
    QTest::newRow("left of the frame") << "-100,100,500,300" << true << false;
    QTest::newRow("outside the frame: automatic region") << "2000,2000,50,50" << true << true;
    QTest::newRow("above the frame: automatic region") << "100,-500,300,200" << true << true;
    QTest::newRow("beside the eye") << "0,0,60,60" << false << false;
}

// Only row 1, eye1 with its pupil at (300, 240), decides whether the pupil was found.
void TestOfflineTools::zones()
{
    QFETCH(QString, zone);
    QFETCH(bool, found);
    QFETCH(bool, warned);
    const Run run = analyse({m_images, "--zone", zone});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Said once, not for every picture.
    QCOMPARE(run.err.count("lies wholly outside the 640x480 picture; the automatic eye region is used"),
             warned ? 1 : 0);
    const QList<QStringList> rows = readCsv(run.out);
    QCOMPARE(rows.size(), 4);
    // Found means read as open and within 2 px on each axis of the rendered centre.
    const bool centred = rows[1][5] == QLatin1String("0") && std::abs(rows[1][2].toInt() - 300) <= 2 &&
                         std::abs(rows[1][3].toInt() - 240) <= 2;
    QCOMPARE(centred, found);
}

void TestOfflineTools::resultsNeverLost_data()
{
    // Each row names an input kind, whether --overwrite is given, a signal sent mid-run, and the
    // expected exit code and message.
    QTest::addColumn<QString>(
        "input"); // "rig": the rig's eye movie; "broken": nothing decodable; "long": minutes of work
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<int>("signal"); // sent once the analysis runs; 0: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("results exist") << "rig" << false << 0 << 2 << "already exists; give another file or --overwrite";
    QTest::newRow("nothing decodable") << "broken" << true << 0 << 2 << "left as they were";
    QTest::newRow("Ctrl-C") << "long" << true << int(SIGINT) << 128 + SIGINT << "interrupted after";
    QTest::newRow("SIGTERM") << "long" << true << int(SIGTERM) << 128 + SIGTERM << "interrupted after";
    QTest::newRow("replaced with --overwrite") << "rig" << true << 0 << 0 << "360 frames analysed";
}

// Puts earlier results in place, runs the analysis to fail, be interrupted or succeed, and checks
// that the earlier files are either untouched byte for byte or fully replaced, with no temporary
// files left.
void TestOfflineTools::resultsNeverLost()
{
    QFETCH(QString, input);
    QFETCH(bool, overwrite);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QString source;
    if (input == QLatin1String("rig")) {
        source = rigFolder() + "/eye.avi";
        QVERIFY(QFileInfo::exists(source));
    } else if (input == QLatin1String("long")) {
        // One picture named 30000 times: minutes of decoding and searching.
        source = m_dir.filePath(QStringLiteral("long.txt"));
        // 30000 lines naming one picture, so the run is still working when the signal arrives.
        writeFile(source, (QFile::encodeName(m_images) + "/eye1.png\n").repeated(30000));
    } else {
        // Two files that start like PNG files but cannot be decoded, so the run ends without
        // results.
        source = m_dir.filePath(QStringLiteral("undecodable"));
        QVERIFY(QDir().mkpath(source));
        writeFile(source + "/a.png", "\x89PNG\r\n\x1a\n not a picture");
        writeFile(source + "/b.png", "\x89PNG\r\n\x1a\n not one either");
    }
    // Results of an earlier analysis that must survive whatever goes wrong.
    QTemporaryDir results;
    const QString csvPath = results.filePath(QStringLiteral("eye.csv"));
    const QString sidePath = results.filePath(QStringLiteral("eye-analysed.yxf"));
    // Earlier contents kept in memory for the byte-for-byte comparison after the run.
    const QByteArray earlierCsv = QByteArray(kHeader) + "\n0,0,1,2,3,0,1.00,1,2,3,4,5,6,7,8,earlier.png\n";
    const QByteArray earlierSide = "1700000000000000 +0000005 +0000001 +0000006 +0000002\r\n";
    writeFile(csvPath, earlierCsv);
    writeFile(sidePath, earlierSide);

    QStringList arguments{source, "--output", csvPath, "--side-file", sidePath};
    if (overwrite)
        arguments << "--overwrite";
    QProcess process;
    process.start(QStringLiteral(ANALYSE_PROGRAM), arguments);
    QVERIFY(process.waitForStarted());
    QByteArray err;
    // The signal is sent only after "analysing" has appeared, so it lands during the work. The
    // loop also ends if the program stops early; the checks after it then fail with its output.
    if (signal != 0) {
        // The first line says what is analysed; the search of 360 frames is well under way after it.
        while (!err.contains("analysing") && process.state() == QProcess::Running) {
            process.waitForReadyRead(10000);
            err += process.readAllStandardError();
        }
        QVERIFY2(err.contains("analysing"), err.constData());
        QCOMPARE(process.state(), QProcess::Running);
        QVERIFY(process.processId() > 0);
        // Sent straight to the child's process id, so the program handles it itself; the
        // NormalExit check below relies on that.
        QVERIFY(::kill(pid_t(process.processId()), signal) == 0);
    }
    QVERIFY(process.waitForFinished(120000));
    err += process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == exitCode, err.constData());
    QVERIFY2(err.contains(message.toUtf8()), err.constData());
    QVERIFY2(leftovers(results.path()).isEmpty(), qPrintable(leftovers(results.path()).join(' ')));

    // Only the --overwrite success row reaches this: both files must hold the complete new results
    // of 360 frames.
    if (exitCode == 0) {
        const QList<QStringList> rows = readCsv(fileBytes(csvPath));
        QCOMPARE(rows.size(), 361);
        QCOMPARE(rows.first().join(QLatin1Char(',')), QString::fromLatin1(kHeader));
        QCOMPARE(int(readSideFile(sidePath).size()), 360);
        return;
    }
    // Byte for byte what was there.
    QCOMPARE(fileBytes(csvPath), earlierCsv);
    QCOMPARE(fileBytes(sidePath), earlierSide);
    if (signal != 0)
        QVERIFY2(
            err.contains(QFile::encodeName(csvPath) + " and " + QFile::encodeName(sidePath) + " left as they were."),
            err.constData());
    // Nothing written without --overwrite: the run stopped before any work.
    if (!overwrite)
        QVERIFY(!err.contains("analysing"));
}

// Two seconds give 60 announced frames; cutting the file to 60 % of its bytes leaves some of them
// readable.
void TestOfflineTools::truncatedMovie()
{
    // A movie cut short: its container still announces every frame. The
    // frames that are there are analysed, the missing end is reported as a
    // truncation and not as skipped frames.
    const QString folder = m_dir.filePath(QStringLiteral("cut"));
    QCOMPARE(synth({"--output", folder, "--seconds", "2", "--eye-only"}).exitCode, 0);
    QFile movie(folder + "/eye.avi");
    QVERIFY(movie.open(QIODevice::ReadWrite));
    QVERIFY(movie.resize(movie.size() * 6 / 10));
    movie.close();
    const Run run = analyse({folder + "/eye.avi"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const auto counts =
        QRegularExpression(QStringLiteral("(\\d+) frames analysed, 0 skipped \\((\\d+) read of 60 announced"))
            .match(QString::fromUtf8(run.err));
    QVERIFY2(counts.hasMatch(), run.err.constData());
    const int read = counts.captured(2).toInt();
    // With 0 skipped, the analysed count equals the read count.
    QCOMPARE(counts.captured(1).toInt(), read);
    // Bounds wide enough for any cut point, while still ruling out both nothing read and
    // everything read.
    QVERIFY(read > 20 && read < 60);
    QVERIFY2(
        run.err.contains(
            QStringLiteral("is truncated: its container announces 60 frames but it ends after %1.").arg(read).toUtf8()),
        run.err.constData());
    QVERIFY(!run.err.contains("could not be decoded"));
    // One CSV row per frame read, plus the header.
    QCOMPARE(readCsv(run.out).size(), read + 1);
}

// Frame 10 is the 11th picture. The third row zeros 500 × 1024 = 512000 bytes from the middle of
// that picture onward.
void TestOfflineTools::damagedMovieKeepsFrameNumbers_data()
{
    QTest::addColumn<int>("damage");
    QTest::addColumn<bool>("indexCut");
    QTest::addColumn<int>("zeroedBytes"); // 0: the damage's own extent
    QTest::newRow("11th picture zeroed") << int(avidamage::PICTURE_ZEROED) << false << 0;
    QTest::newRow("11th chunk zeroed, no index") << int(avidamage::CHUNK_ZEROED) << true << 0;
    QTest::newRow("500 KB zeroed") << int(avidamage::PICTURE_ZEROED) << false << 500 * 1024;
}

// Analyses an intact four-second movie, damages it, analyses again, and compares the two row by
// row and line by line.
void TestOfflineTools::damagedMovieKeepsFrameNumbers()
{
    // A recording damaged in the middle: every row of an undamaged frame is
    // the row of the intact movie (picture, time stamp, result, side-file
    // line); the damaged frames are skipped under their own numbers.
    QFETCH(int, damage);
    QFETCH(bool, indexCut);
    QFETCH(int, zeroedBytes);
    QTemporaryDir dir;
    QCOMPARE(synth({"--output", dir.path(), "--seconds", "4", "--eye-only", "--seed", "3"}).exitCode, 0);
    const QString movie = dir.filePath("eye.avi");
    const Run intact = analyse({movie, "--side-file", dir.filePath("intact.yxf")});
    QVERIFY2(intact.exitCode == 0, intact.err.constData());

    const QVector<avidamage::Chunk> chunks = avidamage::pictureChunks(fileBytes(movie));
    // Four seconds at 30 frames/s give 120 picture chunks.
    QCOMPARE(chunks.size(), 120);
    QSet<int> damaged{10};
    if (zeroedBytes > 0) {
        // From the middle of the 11th picture on: every picture it reaches is damaged.
        const qint64 from = chunks[10].at + 8 + chunks[10].size / 2;
        QVERIFY(avidamage::zero(movie, from, zeroedBytes));
        for (int i = 11; i < chunks.size() && chunks[i].at + 8 < from + zeroedBytes; ++i)
            damaged << i;
        // Proves the 512000 bytes reach more than ten pictures, so the multi-frame message is
        // exercised.
        QVERIFY(damaged.size() > 10);
    } else {
        QVERIFY(avidamage::damage(movie, avidamage::Damage(damage), 10));
    }
    // Also removes the index, so the reader must find frames without it.
    if (indexCut)
        QVERIFY(avidamage::damage(movie, avidamage::INDEX_CUT, 0));

    const Run run = analyse({movie, "--side-file", dir.filePath("damaged.yxf")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.err.contains("frame 10 is damaged in the container"), run.err.constData());
    // With one damaged frame this reads "119 frames analysed, 1 skipped (120 read of 120
    // announced".
    QVERIFY2(run.err.contains(QStringLiteral("%1 frames analysed, %2 skipped (120 read of 120 announced")
                                  .arg(120 - damaged.size())
                                  .arg(damaged.size())
                                  .toUtf8()),
             run.err.constData());
    // Singular or plural follows the count; one damaged frame gives "1 frame of <movie> is damaged
    // (frame 10".
    QVERIFY2(run.err.contains(QStringLiteral("%1 %2 of %3 %4 damaged (%5 10")
                                  .arg(damaged.size())
                                  .arg(damaged.size() == 1 ? "frame" : "frames", movie,
                                       damaged.size() == 1 ? "is" : "are", damaged.size() == 1 ? "frame" : "frames")
                                  .toUtf8()),
             run.err.constData());
    QVERIFY(!run.err.contains("truncated"));

    // Row by row against the intact movie. Aside: the detection time, and
    // the confidence with its valid flag, which weigh the frames seen before
    // (one fewer here) and so move by a hundredth for a second after the damage.
    const QList<QStringList> before = readCsv(intact.out), after = readCsv(run.out);
    QCOMPARE(after.size(), before.size() - damaged.size());
    int row = 1;
    for (int frame = 0; frame < 120; ++frame) {
        if (damaged.contains(frame))
            continue;
        QStringList expected = before[frame + 1], got = after[row++];
        QCOMPARE(got[0].toInt(), frame);
        // detect_us (14), confidence (16) and valid (17) are blanked on both sides before
        // comparing, because they may differ after damage.
        for (int column : {14, 16, 17})
            expected[column] = got[column] = QString();
        QCOMPARE(got, expected);
    }
    // The side file keeps line i for frame i: a damaged frame's line has no results.
    const auto intactSide = readSideFile(dir.filePath("intact.yxf"));
    const auto damagedSide = readSideFile(dir.filePath("damaged.yxf"));
    QCOMPARE(damagedSide.size(), intactSide.size());
    for (int frame = 0; frame < 120; ++frame) {
        const auto &line = damagedSide[std::size_t(frame)];
        QCOMPARE(line.timestamp, intactSide[std::size_t(frame)].timestamp);
        // A damaged frame's line keeps its timestamp but carries marker 0 instead of results.
        if (damaged.contains(frame))
            QCOMPARE(Yx::frameDataValue(line.pairs, Yx::MARKER), 0);
        else
            QCOMPARE(line.pairs, intactSide[std::size_t(frame)].pairs);
    }
}

void TestOfflineTools::resultsReplaceOnlyRegularFiles_data()
{
    // What stands where a results file is to go: a device, a named pipe, a
    // link to a device. None is ever replaced, --overwrite or not.
    QTest::addColumn<bool>("forSynth");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("kind"); // "device", "pipe", "link"
    QTest::newRow("--output /dev/null") << false << "--output" << "device";
    QTest::newRow("--side-file a pipe") << false << "--side-file" << "pipe";
    QTest::newRow("--output a link to /dev/null") << false << "--output" << "link";
    // For the synth, the option column is unused: a pipe stands where its eye.yxf would go.
    QTest::newRow("synth: its side file a pipe") << true << "--output" << "pipe";
}

// Places a device, a named pipe or a link to a device at an output path, runs with --overwrite,
// and expects code 2 with the thing still in place and unchanged in kind.
void TestOfflineTools::resultsReplaceOnlyRegularFiles()
{
    QFETCH(bool, forSynth);
    QFETCH(QString, option);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString target = "/dev/null";
    if (kind == "pipe") {
        target = dir.filePath(forSynth ? "eye.yxf" : "results.yxf");
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else if (kind == "link") {
        target = dir.filePath("results.csv");
        // stat follows the link to /dev/null, so this row is reported and checked as a device.
        QCOMPARE(::symlink("/dev/null", QFile::encodeName(target).constData()), 0);
    }
    const Run run = forSynth ? synth({"--output", dir.path(), "--seconds", "0.2", "--eye-only", "--overwrite"})
                             : analyse({m_images, option, target, "--overwrite"});
    QCOMPARE(run.exitCode, 2);
    const QByteArray said = kind == "pipe" ? "is a named pipe (FIFO), not a regular file" : "is a device, not a regular file";
    QVERIFY2(run.err.contains(said), run.err.constData());
    struct stat st;
    // After the run the path must still be the pipe or character device, and /dev/null itself must
    // still be a character device.
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QVERIFY(kind == "pipe" ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
    QVERIFY(::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));
    QVERIFY(leftovers(dir.path()).isEmpty());
}

// Opening a named pipe for reading blocks until a writer appears. A program that read one would
// hang here until runProgram's two-minute limit.
void TestOfflineTools::pipesAreNotRead()
{
    // Named pipes named like a side file, a picture, a listed picture or the
    // input: each is reported and left alone, and the rest is analysed.
    QTemporaryDir dir;
    QCOMPARE(synth({"--output", dir.path(), "--seconds", "0.5", "--eye-only"}).exitCode, 0);
    // The real side file moves aside, and a pipe takes its name where analyse looks for the
    // movie's side file.
    QVERIFY(QFile::rename(dir.filePath("eye.yxf"), dir.filePath("truth.yxf")));
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("eye.yxf")).constData(), 0600), 0);
    const Run movie = analyse({dir.filePath("eye.avi")});
    QVERIFY2(movie.exitCode == 0, movie.err.constData());
    QVERIFY2(movie.err.contains("eye.yxf is a named pipe (FIFO), not a regular file; it is not read."),
             movie.err.constData());
    // Half a second at 30 frames/s is 15 frames, all analysed with no side file to read.
    QVERIFY(movie.err.contains("15 frames analysed, 0 skipped"));

    const QString folder = dir.filePath("pictures");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(m_images + "/eye1.png", folder + "/a.png"));
    QCOMPARE(::mkfifo(QFile::encodeName(folder + "/b.png").constData(), 0600), 0);
    const Run pictures = analyse({folder});
    QVERIFY2(pictures.exitCode == 0, pictures.err.constData());
    QVERIFY2(pictures.err.contains("b.png in the folder is a named pipe (FIFO), not a picture file; left out."),
             pictures.err.constData());
    QVERIFY(pictures.err.contains("1 frames analysed, 0 skipped"));

    const QString list = dir.filePath("list.txt");
    writeFile(list, "pictures/a.png\npictures/b.png\n");
    const Run listed = analyse({list});
    QVERIFY2(listed.exitCode == 0, listed.err.constData());
    QVERIFY2(listed.err.contains("b.png is a named pipe (FIFO), not a picture file; skipped."), listed.err.constData());

    // A pipe given as the input or as the truth file cannot be passed over, so each run must end
    // with code 2.
    for (const QStringList &arguments :
         {QStringList{folder + "/b.png"}, QStringList{folder, "--truth", folder + "/b.png"}}) {
        const Run refused = analyse(arguments);
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains("is a named pipe (FIFO)"), refused.err.constData());
    }
}

// Creates three copies of eye1 under raw byte names; QFile::copy cannot make the non-UTF-8 name,
// so the copy is renamed with ::rename.
void TestOfflineTools::namesInAnyEncoding()
{
    // A name that is not valid UTF-8 (Latin-1 "é") is read like any other
    // and shown escaped in the source column.
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    for (const QByteArray &name : {QByteArray("a.png"), QByteArray("caf\xe9.png"), QByteArray("z\xc3\xa9.png")})
        QVERIFY(QFile::copy(m_images + "/eye1.png", QFile::decodeName(folder + "/a-copy")) &&
                ::rename((folder + "/a-copy").constData(), (folder + "/" + name).constData()) == 0);
    const Run run = analyse({dir.path()});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.err.contains("3 frames analysed, 0 skipped (3 pictures in the folder)"), run.err.constData());
    const QList<QStringList> rows = readCsv(run.out);
    QCOMPARE(rows.size(), 4);
    QStringList sources;
    for (int i = 1; i < rows.size(); ++i)
        sources << rows[i][15];
    // Sorted a, caf, z. The invalid byte appears escaped as \xE9, while the valid UTF-8 name is
    // shown as itself.
    QCOMPARE(sources, (QStringList{"a.png", "caf\\xE9.png", QString::fromUtf8("z\xc3\xa9.png")}));
}

// eye1 passes, while the 700-wide JPEG exceeds --max-side 650 and is skipped with a sentence. A
// bound of 0 is rejected as a bad argument.
void TestOfflineTools::picturesAboveTheBound()
{
    // A picture is refused by the size its header declares, before it is decoded.
    QTemporaryDir dir;
    QVERIFY(QFile::copy(m_images + "/eye1.png", dir.filePath("a.png")));
    QVERIFY(cv::imwrite(QFile::encodeName(dir.filePath("b.jpg")).toStdString(), cv::Mat(50, 700, CV_8UC3, cv::Scalar::all(90))));
    const Run run = analyse({dir.path(), "--max-side", "650"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.err.contains("b.jpg is 700 x 50 pixels, above the bound of 650 on a side (--max-side); not decoded; skipped."),
             run.err.constData());
    QVERIFY(run.err.contains("1 frames analysed, 1 skipped"));
    QCOMPARE(analyse({dir.path(), "--max-side", "0"}).exitCode, 2);
}

// /dev/full fails every write with "No space left on device". The run must end with code 1, not
// the bad-input code 2, and must name the failure.
void TestOfflineTools::fullStandardOutput()
{
    // The CSV to a full standard output: the run fails and says why.
    QProcess process;
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(QStringLiteral(ANALYSE_PROGRAM), {m_images});
    QVERIFY(process.waitForFinished(120000));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains("writing the CSV to standard output failed (No space left on device)."), err.constData());
}

// Runs the tests under QCoreApplication, without a GUI. The moc include is needed because Q_OBJECT
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestOfflineTools)
#include "tst_offlinetools.moc"
