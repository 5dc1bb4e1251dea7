#include "store/keyvaluestore.h"
#include "store/logging.h"

#include <QByteArray>
#include <QDebug>

#include <lmdb.h>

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

} // namespace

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
    MDB_env *env = nullptr;
    if (failed(mdb_env_create(&env), "Init - Env"))
        return false;
    if (failed(mdb_env_set_maxdbs(env, 1), "Init - Set")
        || failed(mdb_env_open(env, folder(), MDB_WRITEMAP, environmentMode), "Init - Open")) {
        m_initialised = false;
        mdb_env_close(env);
        m_env = nullptr;
        return false;
    }
    m_env = env;
    m_dbName = name;
    m_initialised = true;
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
