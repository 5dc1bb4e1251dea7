#include "store/keyvaluestore.h"
#include "store/logging.h"

#include <QByteArray>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <lmdb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Read and write for the user and the group: the data and lock files.
constexpr mdb_mode_t environmentMode = 0664;

// Logs "label : library message" when rc is an error; true on error.
bool failed(int rc, const char *label)
{
    if (rc == 0)
        return false;
    qCDebug(lcStore).noquote() << label << ":" << mdb_strerror(rc);
    return true;
}

bool notInitialised(bool initialised)
{
    if (initialised)
        return false;
    qCDebug(lcStore).noquote() << "Not initialized.";
    return true;
}

MDB_val toVal(const QByteArray &bytes)
{
    MDB_val v;
    v.mv_size = std::size_t(bytes.size());
    v.mv_data = const_cast<char *>(bytes.constData());
    return v;
}

QString toText(const MDB_val &v)
{
    return QString::fromUtf8(static_cast<const char *>(v.mv_data), int(v.mv_size));
}

// The transaction, database and cursor of one operation. Whatever happened,
// the cursor is closed, an open transaction aborted and the database handle
// closed when it goes out of scope.
class Session
{
public:
    Session(MDB_env *env, const QString &dbName)
        : m_env(env)
        , m_name(dbName.toUtf8())
        , m_named(!dbName.isEmpty())
    {
    }

    ~Session()
    {
        if (m_cursor)
            mdb_cursor_close(m_cursor);
        if (m_txn)
            mdb_txn_abort(m_txn);
        if (m_dbiOpen)
            mdb_dbi_close(m_env, m_dbi);
    }

    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool open()
    {
        if (failed(mdb_txn_begin(m_env, nullptr, 0, &m_txn), "Create - Transaction")) {
            m_txn = nullptr;
            return false;
        }
        if (failed(mdb_dbi_open(m_txn, m_named ? m_name.constData() : nullptr, MDB_CREATE | MDB_DUPSORT, &m_dbi),
                   "Create - Database"))
            return false;
        m_dbiOpen = true;
        if (failed(mdb_cursor_open(m_txn, m_dbi, &m_cursor), "Create - Cursor")) {
            m_cursor = nullptr;
            return false;
        }
        return true;
    }

    // The cursor belongs to the transaction: it is closed first. A failed
    // commit has ended the transaction too.
    bool commit(const char *label)
    {
        mdb_cursor_close(m_cursor);
        m_cursor = nullptr;
        MDB_txn *txn = m_txn;
        m_txn = nullptr;
        return !failed(mdb_txn_commit(txn), label);
    }

    MDB_cursor *cursor() const { return m_cursor; }

    // Puts the cursor on the first value of `keyBytes` (which must outlive
    // `key`); a failure is logged under `label`.
    bool seek(const QByteArray &keyBytes, MDB_val &key, MDB_val &data, const char *label)
    {
        key = toVal(keyBytes);
        data = MDB_val{0, nullptr};
        return !failed(mdb_cursor_get(m_cursor, &key, &data, MDB_SET), label);
    }

private:
    MDB_env *m_env;
    QByteArray m_name;
    bool m_named;
    MDB_txn *m_txn = nullptr;
    MDB_cursor *m_cursor = nullptr;
    MDB_dbi m_dbi = 0;
    bool m_dbiOpen = false;
};

// The two meta pages at the start of a store file, as the library lays them
// out on a 64-bit machine: a 16-byte page header, then the meta record.
constexpr quint32 kMetaMagic = 0xBEEFC0DEu;
constexpr quint32 kDataVersion = 1;
constexpr quint16 kMetaPageFlag = 0x08;
constexpr int kFlagsAt = 10;
constexpr int kMagicAt = 16;
constexpr int kVersionAt = 20;
constexpr int kMapSizeAt = 32;
constexpr int kPageSizeAt = 40; // the free-page database's pad holds the page size
constexpr int kLastPageAt = 136;
constexpr int kTxnIdAt = 144;
constexpr int kMetaBytes = 152;

quint64 little(const char *bytes, int count)
{
    quint64 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[i]);
    return value;
}

struct Meta
{
    QString fault; // empty when the page is a meta page of this format
    quint64 pageSize = 0;
    quint64 mapSize = 0;
    quint64 lastPage = 0;
    quint64 txnId = 0;
};

Meta readMeta(QFile &file, qint64 at)
{
    Meta meta;
    char page[kMetaBytes];
    if (!file.seek(at) || file.read(page, kMetaBytes) != kMetaBytes) {
        meta.fault = QStringLiteral("the file is cut short");
        return meta;
    }
    if (!(little(page + kFlagsAt, 2) & kMetaPageFlag) || little(page + kMagicAt, 4) != kMetaMagic) {
        meta.fault = QStringLiteral("its header is not that of a store");
        return meta;
    }
    if (little(page + kVersionAt, 4) != kDataVersion) {
        meta.fault = QStringLiteral("its header declares format %1, not %2")
                         .arg(little(page + kVersionAt, 4))
                         .arg(kDataVersion);
        return meta;
    }
    meta.pageSize = little(page + kPageSizeAt, 4);
    meta.mapSize = little(page + kMapSizeAt, 8);
    meta.lastPage = little(page + kLastPageAt, 8);
    meta.txnId = little(page + kTxnIdAt, 8);
    return meta;
}

QString bytesText(quint64 bytes)
{
    const char *units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 6) {
        value /= 1024;
        ++unit;
    }
    return unit == 0 ? QStringLiteral("%1 bytes").arg(bytes)
                     : QStringLiteral("%1 %2").arg(QString::number(value, 'f', value < 10 ? 1 : 0), units[unit]);
}

// Library codes that say the store itself is damaged (not that it is busy,
// missing or forbidden).
bool isDamage(int rc)
{
    return rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH || rc == MDB_CORRUPTED || rc == MDB_PAGE_NOTFOUND
           || rc == MDB_PANIC;
}

} // namespace

QString KeyValueStore::headerFault(const QString &dataFile)
{
    QFile file(dataFile);
    if (!file.exists())
        return QString();
    const qint64 size = file.size();
    // An empty file is what a store whose creation was cut off leaves: the
    // library lays it out anew, nothing is lost.
    if (size == 0)
        return QString();
    if (!file.open(QIODevice::ReadOnly))
        return QString(); // not ours to judge: opening it reports why
    const Meta first = readMeta(file, 0);
    if (!first.fault.isEmpty())
        return first.fault;
    if (first.pageSize < 512 || first.pageSize > 65536 || (first.pageSize & (first.pageSize - 1)) != 0)
        return QStringLiteral("its header declares pages of %1 bytes").arg(first.pageSize);
    if (quint64(size) < 2 * first.pageSize)
        return QStringLiteral("the file is cut short (%1)").arg(bytesText(quint64(size)));
    const Meta second = readMeta(file, qint64(first.pageSize));
    if (!second.fault.isEmpty())
        return second.fault;
    // The library goes by the newer of the two.
    const Meta &meta = second.txnId > first.txnId ? second : first;
    if (meta.mapSize > quint64(maxMapSize))
        return QStringLiteral("its header declares a map of %1, above the %2 a store of calibrations may take")
            .arg(bytesText(meta.mapSize), bytesText(quint64(maxMapSize)));
    if (meta.lastPage >= quint64(size) / first.pageSize)
        return QStringLiteral("its header puts its last page (%1) beyond the end of the file (%2)")
            .arg(meta.lastPage)
            .arg(bytesText(quint64(size)));
    if (meta.mapSize != 0 && meta.mapSize < (meta.lastPage + 1) * first.pageSize)
        return QStringLiteral("its header declares a map of %1, smaller than the pages it uses")
            .arg(bytesText(meta.mapSize));
    return QString();
}

const char *KeyValueStore::folder()
{
    return "Data/";
}

KeyValueStore::KeyValueStore() = default;

KeyValueStore::~KeyValueStore()
{
    close();
}

void KeyValueStore::close()
{
    m_initialised = false;
    if (m_env)
        mdb_env_close(m_env);
    m_env = nullptr;
    m_dbName.clear();
}

bool KeyValueStore::init(const QString &name)
{
    if (m_initialised) {
        qCDebug(lcStore).noquote() << "Already initialized";
        return false;
    }
    m_setAsideMessage.clear();
    m_setAsidePath.clear();
    // The header is read before the library sees the file: opened with a
    // damaged map size, the library would grow the file to that size.
    QString fault = headerFault(QString::fromLatin1(folder()) + QStringLiteral("data.mdb"));
    MDB_env *env = nullptr;
    int rc = 0;
    if (fault.isEmpty()) {
        rc = openEnvironment(&env);
        if (rc == 0)
            rc = probe(env, name);
        if (isDamage(rc)) {
            fault = QStringLiteral("the library refuses it: %1").arg(QString::fromLocal8Bit(mdb_strerror(rc)));
            if (env)
                mdb_env_close(env);
            env = nullptr;
        }
    }
    if (!fault.isEmpty()) {
        QString why;
        if (!setAside(fault, &why)) {
            qCWarning(lcStore).noquote() << why;
            m_initialised = false;
            m_env = nullptr;
            return false;
        }
        rc = openEnvironment(&env);
    }
    if (rc != 0) {
        m_initialised = false;
        m_env = nullptr;
        return false;
    }
    m_env = env;
    m_dbName = name;
    m_initialised = true;
    return true;
}

int KeyValueStore::openEnvironment(MDB_env **envOut)
{
    *envOut = nullptr;
    MDB_env *env = nullptr;
    int rc = mdb_env_create(&env);
    if (failed(rc, "Init - Env"))
        return rc;
    rc = mdb_env_set_maxdbs(env, 1);
    if (!failed(rc, "Init - Set")) {
        rc = mdb_env_open(env, folder(), MDB_WRITEMAP, environmentMode);
        failed(rc, "Init - Open");
    }
    if (rc != 0) {
        mdb_env_close(env);
        return rc;
    }
    *envOut = env;
    return 0;
}

int KeyValueStore::probe(MDB_env *env, const QString &name)
{
    // Reaching the database's root reads the main tree: a damaged page
    // shows here rather than in the middle of the first operation.
    MDB_txn *txn = nullptr;
    int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    if (rc != 0)
        return isDamage(rc) ? rc : 0;
    MDB_dbi dbi = 0;
    const QByteArray bytes = name.toUtf8();
    rc = mdb_dbi_open(txn, name.isEmpty() ? nullptr : bytes.constData(), 0, &dbi);
    if (rc == 0) {
        MDB_cursor *cursor = nullptr;
        rc = mdb_cursor_open(txn, dbi, &cursor);
        if (rc == 0) {
            MDB_val key{0, nullptr}, data{0, nullptr};
            rc = mdb_cursor_get(cursor, &key, &data, MDB_FIRST);
            mdb_cursor_close(cursor);
        }
    }
    mdb_txn_abort(txn);
    return isDamage(rc) ? rc : 0;
}

bool KeyValueStore::setAside(const QString &fault, QString *why)
{
    const QString name = QString::fromLatin1(folder()).chopped(1);
    const QDir here = QDir::current();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString aside = QStringLiteral("%1-damaged-%2").arg(name, stamp);
    for (int n = 2; QFileInfo::exists(here.filePath(aside)) || QFileInfo(here.filePath(aside)).isSymLink(); ++n)
        aside = QStringLiteral("%1-damaged-%2-%3").arg(name, stamp).arg(n);
    const QString from = here.absoluteFilePath(name), to = here.absoluteFilePath(aside);
    // One rename moves the folder whole: nothing in it is read, changed or removed.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        *why = QStringLiteral("The calibration store in %1 is damaged (%2) and could not be moved aside (%3); it "
                              "is left as it was and no store is open.")
                   .arg(QDir::toNativeSeparators(from), fault, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!here.mkdir(name)) {
        *why = QStringLiteral("The calibration store in %1 is damaged (%2); it was moved whole to %3, but no new "
                              "folder could be made in its place, so no store is open.")
                   .arg(QDir::toNativeSeparators(from), fault, QDir::toNativeSeparators(to));
        m_setAsidePath = to;
        m_setAsideMessage = *why;
        return false;
    }
    m_setAsidePath = to;
    m_setAsideMessage = QStringLiteral("The calibration store in %1 was damaged (%2); it was moved whole to %3 and "
                                       "a new, empty store was opened in its place.")
                            .arg(QDir::toNativeSeparators(from), fault, QDir::toNativeSeparators(to));
    qCWarning(lcStore).noquote() << m_setAsideMessage;
    return true;
}

bool KeyValueStore::add(const QVector<Entry> &entries)
{
    if (notInitialised(m_initialised))
        return false;
    Session session(m_env, m_dbName);
    if (!session.open())
        return false;
    for (const Entry &entry : entries) {
        const QByteArray key = entry.first.toUtf8();
        const QByteArray value = entry.second.toUtf8();
        MDB_val k = toVal(key);
        MDB_val v = toVal(value);
        if (failed(mdb_cursor_put(session.cursor(), &k, &v, 0), "Add - cursor_put"))
            return false;
    }
    return session.commit("Add - Commit");
}

bool KeyValueStore::add(const QString &key, const QString &value)
{
    return add(QVector<Entry>{Entry(key, value)});
}

bool KeyValueStore::set(const QString &key, const QString &value)
{
    if (notInitialised(m_initialised))
        return false;
    Session session(m_env, m_dbName);
    if (!session.open())
        return false;
    const QByteArray keyBytes = key.toUtf8();
    const QByteArray valueBytes = value.toUtf8();
    MDB_val k, data;
    if (!session.seek(keyBytes, k, data, "Set - cursor_set"))
        return false;
    MDB_val v = toVal(valueBytes);
    // Overwriting in place is only safe for a lone value: among sorted
    // duplicates the new value could land out of order and corrupt the key's
    // duplicate tree. There the first value is deleted and the new one
    // inserted at its sorted place.
    std::size_t count = 0;
    if (failed(mdb_cursor_count(session.cursor(), &count), "Set - cursor_put"))
        return false;
    if (count > 1) {
        if (failed(mdb_cursor_del(session.cursor(), 0), "Set - cursor_put")
            || failed(mdb_cursor_put(session.cursor(), &k, &v, 0), "Set - cursor_put"))
            return false;
    } else if (failed(mdb_cursor_put(session.cursor(), &k, &v, MDB_CURRENT), "Set - cursor_put")) {
        return false;
    }
    return session.commit("Set - Commit");
}

bool KeyValueStore::get(const QString &key, QString *valueOut)
{
    if (notInitialised(m_initialised))
        return false;
    if (valueOut)
        valueOut->clear();
    Session session(m_env, m_dbName);
    if (!session.open())
        return false;
    const QByteArray keyBytes = key.toUtf8();
    MDB_val k, data;
    if (!session.seek(keyBytes, k, data, "Get - cursor_set"))
        return false;
    if (valueOut)
        *valueOut = toText(data);
    else
        qCDebug(lcStore).noquote() << QString("%1 -> %2").arg(key, toText(data));
    return true;
}

bool KeyValueStore::enumerate(QVector<Entry> *entriesOut)
{
    if (notInitialised(m_initialised))
        return false;
    if (entriesOut)
        entriesOut->clear();
    Session session(m_env, m_dbName);
    if (!session.open())
        return false;
    for (int i = 0;; ++i) {
        MDB_val k{0, nullptr};
        MDB_val data{0, nullptr};
        const int rc = mdb_cursor_get(session.cursor(), &k, &data, i == 0 ? MDB_FIRST : MDB_NEXT);
        if (rc == MDB_NOTFOUND)
            return true;
        if (failed(rc, "Enumerate - cursor_get"))
            return false;
        if (entriesOut) {
            entriesOut->append(Entry(toText(k), toText(data)));
        } else {
            std::size_t count = 0;
            mdb_cursor_count(session.cursor(), &count);
            qCDebug(lcStore).noquote() << QString("%1) %2 -> %3 | Dup: %4").arg(i).arg(toText(k), toText(data)).arg(count);
        }
    }
}

bool KeyValueStore::remove(const QString &key)
{
    if (notInitialised(m_initialised))
        return false;
    Session session(m_env, m_dbName);
    if (!session.open())
        return false;
    const QByteArray keyBytes = key.toUtf8();
    MDB_val k, data;
    if (!session.seek(keyBytes, k, data, "Del - cursor_set"))
        return false;
    if (failed(mdb_cursor_del(session.cursor(), MDB_NODUPDATA), "Del - cursor del"))
        return false;
    return session.commit("Del - Commit");
}
