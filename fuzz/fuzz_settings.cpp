// The settings loader: any stored settings file loads without harm and in
// bounded time (array sizes are not trusted), and what was loaded is saved
// and loaded again unchanged.
#include "fuzzsupport.h"

#include "app/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

    static Snapshot take()
    {
        Snapshot s;
        for (const PublisherConfig &c : publisherConfigs)
            s.codes.append(c.uniqueCode);
        for (const CalibrationPoint &p : modelSamples)
            s.sampleCounts.append(p.samples.size());
        s.type = modelType;
        s.front = frontCameraCode;
        s.eye = eyeCameraCode;
        s.zone = eyeZone;
        s.model = displayModel;
        s.table = displayTable;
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
    QCoreApplication::setApplicationName(name);
    loadSettings();
    const Snapshot loaded = Snapshot::take();
    QFile::remove(path);

    const QString savedName = name + QStringLiteral("-saved");
    QCoreApplication::setApplicationName(savedName);
    saveSettings(); // written when the QSettings inside goes
    loadSettings();
    FUZZ_CHECK(Snapshot::take() == loaded);
    QFile::remove(settingsPath(savedName));
    return 0;
}
