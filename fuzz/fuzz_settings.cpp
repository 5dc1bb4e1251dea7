// The settings loader: any stored settings file loads without harm and in
// bounded time (array sizes are not trusted), and what was loaded is saved
// and loaded again unchanged.
#include "fuzzsupport.h"

#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstdint>
#include <cstdlib>

namespace {

QString folder;
int run = 0;

// The settings file the next QSettings of the application `name` reads.
QString settingsPath(const QString &name)
{
    return folder + QStringLiteral("/Tesk/") + name + QStringLiteral(".conf");
}

struct Snapshot
{
    QVector<QString> codes;
    QVector<int> sampleCounts;
    int type = 0;
    QString front, eye;
    QRect zone;
    bool model = false, table = false;

    static Snapshot take(const Settings &settings)
    {
        Snapshot s;
        for (const PublisherConfig &c : settings.publisherConfigs())
            s.codes.append(c.uniqueCode);
        for (const CalibrationPoint &p : settings.modelSamples())
            s.sampleCounts.append(p.samples.size());
        s.type = settings.modelType();
        s.front = settings.frontCameraCode();
        s.eye = settings.eyeCameraCode();
        s.zone = settings.eyeZone();
        s.model = settings.displayModel();
        s.table = settings.displayTable();
        return s;
    }
    bool operator==(const Snapshot &o) const
    {
        return codes == o.codes && sampleCounts == o.sampleCounts && type == o.type && front == o.front
            && eye == o.eye && zone == o.zone && model == o.model && table == o.table;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::quietQt();
    // Settings files go to a folder of this process, read before any QSettings exists.
    folder = QDir(Fuzz::fuzzTempPath()).filePath(QStringLiteral("irisel-fuzz-settings-%1").arg(QCoreApplication::applicationPid()));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/Tesk"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    QCoreApplication::setOrganizationName(QStringLiteral("Tesk"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A new application name each run: QSettings keeps files it has read.
    const QString name = QStringLiteral("fuzz-%1").arg(++run);
    const QString path = settingsPath(name);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    Settings settings(path);
    settings.load();
    const Snapshot loaded = Snapshot::take(settings);
    // A damaged file was copied aside before anything is written: that copy
    // must hold the input as it was.
    for (const QFileInfo &copy : QDir(folder + QStringLiteral("/Tesk")).entryInfoList({QStringLiteral("*.damaged-*")})) {
        QFile kept(copy.filePath());
        if (!kept.open(QIODevice::ReadOnly))
            std::abort();
        FUZZ_CHECK(kept.readAll() == QByteArray(reinterpret_cast<const char *>(data), int(size)));
        kept.close();
        QFile::remove(copy.filePath());
    }
    QFile::remove(path);

    settings.save();
    Settings again(path);
    again.load();
    FUZZ_CHECK(Snapshot::take(again) == loaded);
    QFile::remove(path);
    return 0;
}
