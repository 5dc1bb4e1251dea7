/*
 * Raises every backlight under a folder to its maximum and later puts the earlier values back.
 * raise reads each device's brightness and max_brightness, saves the old value both in the object
 * and in a fixed global table, and writes the maximum. restore, which the destructor also calls,
 * writes the values back through Qt. If the process ends first, an exit handler or a handler for
 * SIGINT, SIGTERM, SIGHUP or SIGQUIT writes the table back using only system calls. While the
 * table is pending, no other object can raise.
 */
#include "app/displaybrightness.h"
#include "ui/logging.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// What a signal handler or the exit handler needs to write the saved values
// back without allocating: fixed-size paths and values prepared at raise time.
struct RestoreEntry
{
    // Holds the path with its terminating NUL; raise skips any longer path.
    char path[512];
    char value[24];
    std::size_t valueLength;
};
// At most eight devices are raised.
constexpr int kMaxEntries = 8;
RestoreEntry g_entries[kMaxEntries];
std::atomic<int> g_entryCount{0};
// True while the table holds values not yet written back.
std::atomic<bool> g_pending{false};

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The earlier actions, called on by onTerminationSignal and put back by removeHandlers.
struct sigaction g_previous[sizeof(kSignals) / sizeof(kSignals[0])];
bool g_handlersInstalled = false;

// Async-signal-safe: open, write and close only.
void writeBackSaved()
{
    // The exchange lets only the first caller write, so a signal during exit or a second signal
    // returns at once.
    if (!g_pending.exchange(false))
        return;
    const int count = g_entryCount.load();
    for (int i = 0; i < count; ++i) {
        // No O_CREAT: a file that has gone is skipped.
        const int fd = ::open(g_entries[i].path, O_WRONLY | O_TRUNC);
        if (fd < 0)
            continue;
        ssize_t ignored = ::write(fd, g_entries[i].value, g_entries[i].valueLength);
        (void)ignored;
        ::close(fd);
    }
}

void onTerminationSignal(int signal)
{
    writeBackSaved();
    for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        if (kSignals[i] != signal)
            continue;
        const struct sigaction &before = g_previous[i];
        // The earlier action is chained. A siginfo handler is called with null info and context, a
        // plain handler is called as is, and an ignored signal stays ignored, so the process
        // continues.
        if (before.sa_flags & SA_SIGINFO) {
            if (before.sa_sigaction) {
                before.sa_sigaction(signal, nullptr, nullptr);
                return;
            }
        } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            before.sa_handler(signal);
            return;
        } else if (before.sa_handler == SIG_IGN) {
            return;
        }
    }
    // The process ends as the signal would have ended it.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installHandlers()
{
    static std::once_flag exitHandler;
    // Registered once per process; it does nothing unless values are pending.
    std::call_once(exitHandler, [] { std::atexit(writeBackSaved); });
    if (g_handlersInstalled)
        return;
    for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        // No SA_SIGINFO flag, which is how removeHandlers recognises its own handler.
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
    g_handlersInstalled = true;
}

void removeHandlers()
{
    if (!g_handlersInstalled)
        return;
    // A handler installed after ours stays where it is.
    for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
        struct sigaction current;
        // A signal is put back only when this handler is still the one installed.
        if (::sigaction(kSignals[i], nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == onTerminationSignal)
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    g_handlersInstalled = false;
}

bool readNumber(const QString &path, int *out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    // Reads at most 32 bytes and trims the newline, so "120\n" gives 120.
    const int value = QString::fromLatin1(file.read(32)).trimmed().toInt(&ok);
    if (ok)
        *out = value;
    return ok;
}

bool writeNumber(const QString &path, int value)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Writes 255 as "255\n".
    const QByteArray text = QByteArray::number(value) + '\n';
    return file.write(text) == text.size();
}

void sayUnchangedOnce(const QString &root)
{
    static std::once_flag said;
    // Said once per process, whatever root is passed later.
    std::call_once(said, [&root] {
        qCDebug(lcUi).noquote()
            << QStringLiteral("Display brightness is left as it is: no writable backlight in %1.").arg(root);
    });
}

} // namespace

DisplayBrightness::DisplayBrightness(const QString &root) : m_root(root) {}

DisplayBrightness::~DisplayBrightness()
{
    restore();
}

bool DisplayBrightness::raise()
{
    if (isRaised())
        return true;
    // Another object's values are still pending; raising now would overwrite its table entries.
    if (g_pending.load())
        return false;
    const QDir root(m_root);
    // Each subfolder is a device, tried in name order.
    const QStringList devices = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QVector<Saved> saved;
    for (const QString &device : devices) {
        const QString brightness = root.filePath(device + QStringLiteral("/brightness"));
        int current = 0;
        int maximum = 0;
        // A device is skipped when the table is full, either file is unreadable, or the maximum is
        // not positive.
        if (saved.size() == kMaxEntries || !readNumber(brightness, &current) ||
            !readNumber(root.filePath(device + QStringLiteral("/max_brightness")), &maximum) || maximum <= 0)
            continue;
        const QByteArray native = QFile::encodeName(QFileInfo(brightness).absoluteFilePath());
        if (native.size() >= int(sizeof(RestoreEntry::path)))
            continue;
        // Written back first in case the process ends while it is being raised.
        RestoreEntry &entry = g_entries[saved.size()];
        std::memcpy(entry.path, native.constData(), std::size_t(native.size()) + 1);
        // A current value of 120 is stored as "120\n" with length 4.
        const int length = std::snprintf(entry.value, sizeof(entry.value), "%d\n", current);
        entry.valueLength = std::size_t(length);
        g_entryCount.store(saved.size() + 1);
        g_pending.store(true);
        installHandlers();
        // A failed write leaves the device out of saved, so the next device reuses its table slot.
        if (!writeNumber(brightness, maximum))
            continue;
        saved.append({brightness, current});
    }
    // The final count covers only the devices actually raised.
    g_entryCount.store(saved.size());
    m_saved = saved;
    // Nothing was raised: nothing is pending and the handlers are removed.
    if (m_saved.isEmpty()) {
        g_pending.store(false);
        removeHandlers();
        sayUnchangedOnce(m_root);
        return false;
    }
    return true;
}

void DisplayBrightness::restore()
{
    if (m_saved.isEmpty())
        return;
    // Pending is cleared and the handlers are removed before writing, so a signal arriving now
    // does not write as well.
    g_pending.store(false);
    removeHandlers();
    for (const Saved &saved : m_saved)
        if (!writeNumber(saved.brightnessFile, saved.value))
            qCDebug(lcUi).noquote()
                << QStringLiteral("Display brightness could not be restored in %1.").arg(saved.brightnessFile);
    m_saved.clear();
}
