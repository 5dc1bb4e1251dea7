// Protects the calibration store: pairs survive a reopen, duplicates sort
// under one key, every failure is logged with its label and leaves the
// stored data exactly as it was.
#include "store/keyvaluestore.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Collects the debug lines written while it lives.
class LogCapture
{
public:
    // A new capture clears the shared list and routes messages here until it is destroyed.
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Restores the handler that was in place before, so later messages go to their usual output
    // again.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }
    // Matches substrings, so a test can name only part of a longer library message.
    bool has(const QString &text) const
    {
        for (const QString &line : s_lines)
            if (line.contains(text))
                return true;
        return false;
    }

private:
    // The list is static because a Qt message handler is a plain function with no object to hold
    // it. The message type is ignored, so debug lines and warnings are collected alike.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { s_lines.append(message); }
    static QStringList s_lines;
    QtMessageHandler m_previous;
};
QStringList LogCapture::s_lines;

using Entries = QVector<KeyValueStore::Entry>;

// Gives an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `value` little-endian over `count` bytes at `at` of the store's
// meta page `meta` (0 or 1; the page size is read from the first one).
bool patchMeta(const QString &path, int meta, int at, quint64 value, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // The first meta page starts the file, and its first 64 bytes include the page size.
    QByteArray head = file.read(64);
    if (head.size() < 64)
        return false;
    quint32 pageSize = 0;
    // Reads bytes 40 to 43 as little-endian: for example 00 10 00 00 gives 4096.
    for (int i = 3; i >= 0; --i)
        pageSize = (pageSize << 8) | quint8(head[40 + i]);
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
    return file.seek(qint64(meta) * pageSize + at) && file.write(bytes) == count;
}

} // namespace

// Each test runs in a fresh temporary folder made the current directory, with a Data subfolder,
// and a store opened on the database "Dozi".
class TestKeyValueStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void addGetEnumerateRemove();
    void survivesReopen();
    void duplicatesUnderOneKey();
    void setReplacesTheValue();
    void failuresKeepTheData_data();
    void failuresKeepTheData();
    void addIsAllOrNothing();
    void fullMapKeepsTheData();
    void initTwiceKeepsTheFirstName();
    void missingDataFolder();
    void unnamedDatabase();
    void nameTakenByAKey();
    void filesAreReadableAndWritable();
    void damagedStoreIsSetAside_data();
    void damagedStoreIsSetAside();
    void secondDamageOnTheSameDay();

private:
    // A pointer, so cleanup can control the order: the store is closed first, then the directory
    // is restored, then the folder is deleted.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousCurrent;
    std::unique_ptr<KeyValueStore> m_store;

    // Only warns when enumerate fails, so the comparison that follows fails on the empty list it
    // gets.
    Entries all()
    {
        Entries entries;
        if (!m_store->enumerate(&entries))
            qWarning("enumerate failed");
        return entries;
    }
};

void TestKeyValueStore::init()
{
    m_previousCurrent = QDir::currentPath();
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // The store works under the current directory, which is why the checks use relative paths such
    // as Data/data.mdb.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(QDir().mkdir("Data"));
    m_store.reset(new KeyValueStore);
    QVERIFY(m_store->init("Dozi"));
}

void TestKeyValueStore::cleanup()
{
    m_store.reset();
    QDir::setCurrent(m_previousCurrent);
    m_dir.reset();
}

// Covers the basic calls. An empty store enumerates to nothing without logging, a missed get is
// logged, and a get without an output logs the pair instead.
void TestKeyValueStore::addGetEnumerateRemove()
{
    LogCapture log;
    QCOMPARE(all(), Entries{});
    QVERIFY(log.lines().isEmpty());

    const QString record = "1712345678901#Nameless#250#250#Data/1712345678901_Fr.bin#412#233#0#57#Data/1712345678901_Sa.bin#";
    QVERIFY(m_store->add("1712345678901", record));
    QVERIFY(m_store->add(Entries{{"1600000000000", "older"}, {"1800000000000", "newer"}}));
    QString value = "stale";
    QVERIFY(m_store->get("1712345678901", &value));
    QCOMPARE(value, record);
    // Enumerate returns the keys in sorted order, not in insertion order: 1712345678901 was added
    // first but comes second.
    QCOMPARE(all(), (Entries{{"1600000000000", "older"}, {"1712345678901", record}, {"1800000000000", "newer"}}));

    QVERIFY(m_store->remove("1600000000000"));
    QVERIFY(!m_store->get("1600000000000", &value));
    // A failed get empties the output rather than leaving the earlier record in it.
    QCOMPARE(value, QString());
    QVERIFY(log.has("Get - cursor_set : MDB_NOTFOUND"));
    QCOMPARE(all().size(), 2);

    // Without an output the pair is logged.
    QVERIFY(m_store->get("1800000000000", nullptr));
    QVERIFY(log.has("1800000000000 -> newer"));
}

void TestKeyValueStore::survivesReopen()
{
    // The accented character checks that text comes back through a reopen unchanged.
    QVERIFY(m_store->add("k", "v\u00e9"));
    m_store.reset(new KeyValueStore);
    QVERIFY(m_store->init("Dozi"));
    QVERIFY(m_store->setAsideMessage().isEmpty());
    QString value;
    QVERIFY(m_store->get("k", &value));
    QCOMPARE(value, QString("v\u00e9"));
}

// Values under one key are kept sorted, so get returns the smallest one, alpha before zeta.
void TestKeyValueStore::duplicatesUnderOneKey()
{
    QVERIFY(m_store->add("key", "zeta"));
    QVERIFY(m_store->add("key", "alpha"));
    QVERIFY(m_store->add("other", "x"));
    QString value;
    QVERIFY(m_store->get("key", &value));
    QCOMPARE(value, QString("alpha"));
    QCOMPARE(all(), (Entries{{"key", "alpha"}, {"key", "zeta"}, {"other", "x"}}));
    {
        LogCapture log;
        QVERIFY(m_store->enumerate(nullptr));
        // With no output, enumerate logs each pair with its index and the number of values under
        // its key.
        QCOMPARE(log.lines(), (QStringList{"0) key -> alpha | Dup: 2", "1) key -> zeta | Dup: 2", "2) other -> x | Dup: 1"}));
    }
    // Replacing the first value keeps the duplicates sorted.
    QVERIFY(m_store->add("key", "middle"));
    QVERIFY(m_store->set("key", "zzz"));
    // set replaces the first value and puts the new one in its sorted place. Before the call the
    // values are alpha, middle, zeta; after set("zzz") they are middle, zeta, zzz.
    QCOMPARE(all(), (Entries{{"key", "middle"}, {"key", "zeta"}, {"key", "zzz"}, {"other", "x"}}));
    QVERIFY(m_store->get("key", &value));
    QCOMPARE(value, QString("middle"));
    QVERIFY(m_store->add("key", "alpha"));
    QCOMPARE(all().first(), (KeyValueStore::Entry{"key", "alpha"}));

    // Removing a key drops every value stored under it.
    QVERIFY(m_store->remove("key"));
    QCOMPARE(all(), (Entries{{"other", "x"}}));
}

void TestKeyValueStore::setReplacesTheValue()
{
    QVERIFY(m_store->add(Entries{{"a", "1#old#"}, {"b", "2"}}));
    QVERIFY(m_store->set("a", "1#new#"));
    QCOMPARE(all(), (Entries{{"a", "1#new#"}, {"b", "2"}}));
}

// Operation 0 is set, 1 is add, 2 is remove and 3 is get. Each row expects that call to fail and
// log the given text.
void TestKeyValueStore::failuresKeepTheData_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("logged");
    const QString tooLong(600, 'x'); // longer than a key or a sorted duplicate may be
    QTest::newRow("set missing key") << 0 << "missing" << "v" << "Set - cursor_set : MDB_NOTFOUND: No matching key/data pair found";
    QTest::newRow("set too long") << 0 << "a" << tooLong << "Set - cursor_put : MDB_BAD_VALSIZE";
    QTest::newRow("add empty key") << 1 << "" << "v" << "Add - cursor_put : MDB_BAD_VALSIZE";
    QTest::newRow("add too long") << 1 << "c" << tooLong << "Add - cursor_put : MDB_BAD_VALSIZE";
    QTest::newRow("remove missing key") << 2 << "missing" << "" << "Del - cursor_set : MDB_NOTFOUND";
    QTest::newRow("get empty key") << 3 << "" << "" << "Get - cursor_set : MDB_BAD_VALSIZE";
}

void TestKeyValueStore::failuresKeepTheData()
{
    QFETCH(int, operation);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, logged);
    // Duplicates under "a" are included, so a failed call that lost or reordered one would show.
    const Entries before{{"a", "1"}, {"a", "2"}, {"b", "3"}};
    QVERIFY(m_store->add(before));
    LogCapture log;
    bool ok = true;
    switch (operation) {
    case 0: ok = m_store->set(key, value); break;
    case 1: ok = m_store->add(key, value); break;
    case 2: ok = m_store->remove(key); break;
    case 3: ok = m_store->get(key, &value); break;
    }
    QVERIFY(!ok);
    QVERIFY2(log.has(logged), qPrintable(log.lines().join('\n')));
    // Exactly one line, so each failure is logged once and nothing else is logged.
    QCOMPARE(log.lines().size(), 1);
    QCOMPARE(all(), before);
}

// The bad key sits in the middle of the batch, and "first" must not be kept either: the batch is
// stored whole or not at all.
void TestKeyValueStore::addIsAllOrNothing()
{
    QVERIFY(m_store->add("kept", "1"));
    LogCapture log;
    QVERIFY(!m_store->add(Entries{{"first", "1"}, {"", "bad key"}, {"third", "3"}}));
    QVERIFY(log.has("Add - cursor_put"));
    QCOMPARE(all(), (Entries{{"kept", "1"}}));
}

void TestKeyValueStore::fullMapKeepsTheData()
{
    // The default map (about 10 MB) cannot take this batch.
    QVERIFY(m_store->add("kept", "1"));
    Entries batch;
    const QString value(400, 'v');
    // 40000 values of 400 characters is about 16 million characters, more than the default map
    // holds.
    for (int i = 0; i < 40000; ++i)
        batch.append({QString("key%1").arg(i, 6, 10, QChar('0')), value});
    LogCapture log;
    QVERIFY(!m_store->add(batch));
    QVERIFY2(log.has("MDB_MAP_FULL"), qPrintable(log.lines().join('\n')));
    QCOMPARE(all(), (Entries{{"kept", "1"}}));
    // After the failed batch the store still accepts writes.
    QVERIFY(m_store->add("after", "2"));
    QCOMPARE(all().size(), 2);
}

// A second init is refused and logged, and the store keeps the first database and still works.
void TestKeyValueStore::initTwiceKeepsTheFirstName()
{
    LogCapture log;
    QVERIFY(!m_store->init("Other"));
    QCOMPARE(log.lines(), QStringList{"Already initialized"});
    QVERIFY(m_store->isInitialised());
    QCOMPARE(m_store->databaseName(), QString("Dozi"));
    QVERIFY(m_store->add("k", "v"));
}

void TestKeyValueStore::missingDataFolder()
{
    // The store is closed first so its files are released before the folder is deleted.
    m_store.reset();
    QVERIFY(QDir("Data").removeRecursively());
    KeyValueStore store;
    LogCapture log;
    // Init fails and does not create the missing folder, as the last check confirms.
    QVERIFY(!store.init("Dozi"));
    QVERIFY(!store.isInitialised());
    QVERIFY2(log.has("Init - Open : No such file or directory"), qPrintable(log.lines().join('\n')));
    QString value = "untouched";
    QVERIFY(!store.get("k", &value));
    // Unlike a missed key, a get on an uninitialised store leaves the output as it was.
    QCOMPARE(value, QString("untouched"));
    QVERIFY(!store.add("k", "v"));
    QVERIFY(!store.set("k", "v"));
    QVERIFY(!store.remove("k"));
    Entries entries{{"x", "y"}};
    QVERIFY(!store.enumerate(&entries));
    // The five calls (get, add, set, remove and enumerate) each log the same line once.
    QCOMPARE(log.lines().count("Not initialized."), 5);
    QVERIFY(!QDir("Data").exists());
}

// An empty name opens the unnamed database, and its duplicates are sorted in the same way.
void TestKeyValueStore::unnamedDatabase()
{
    m_store.reset(new KeyValueStore);
    QVERIFY(m_store->init(QString()));
    QVERIFY(m_store->add("k", "v2"));
    QVERIFY(m_store->add("k", "v1"));
    QString value;
    QVERIFY(m_store->get("k", &value));
    QCOMPARE(value, QString("v1"));
}

void TestKeyValueStore::nameTakenByAKey()
{
    // A key of the unnamed database with the same name as the named one.
    m_store.reset(new KeyValueStore);
    QVERIFY(m_store->init(QString()));
    QVERIFY(m_store->add("Dozi", "not a database"));
    m_store.reset(new KeyValueStore);
    // LMDB keeps named databases as keys of the unnamed one. Init still succeeds, and the clash
    // shows only when a call opens the database, once per call.
    QVERIFY(m_store->init("Dozi"));
    LogCapture log;
    QVERIFY(!m_store->add("k", "v"));
    Entries entries{{"x", "y"}};
    QVERIFY(!m_store->enumerate(&entries));
    // A failed enumerate empties the output list.
    QVERIFY(entries.isEmpty());
    QCOMPARE(log.lines().count("Create - Database : MDB_INCOMPATIBLE: Operation and DB incompatible, or DB flags changed"), 2);
    m_store.reset(new KeyValueStore);
    QVERIFY(m_store->init(QString()));
    QCOMPARE(all(), (Entries{{"Dozi", "not a database"}}));
}

// After the first add, both store files exist and the owner can read and write them.
void TestKeyValueStore::filesAreReadableAndWritable()
{
    QVERIFY(m_store->add("k", "v"));
    for (const char *name : {"Data/data.mdb", "Data/lock.mdb"}) {
        const QFileInfo info(name);
        QVERIFY2(info.exists(), name);
        QVERIFY(info.permission(QFile::ReadOwner | QFile::WriteOwner));
    }
}

void TestKeyValueStore::damagedStoreIsSetAside_data()
{
    // How the store file is damaged: the meta pages' fields (map size at 32,
    // page size at 40, last page at 136, magic at 16), the file cut short,
    // or a page of the tree zeroed; and the words the message gives.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("said");
    QTest::newRow("map of 4 TB") << "map 4T" << "declares a map of 4.0 TB";
    QTest::newRow("map of 1 TB in the newer meta") << "map 1T newer" << "declares a map of 1.0 TB";
    QTest::newRow("last page beyond the file") << "last page" << "beyond the end of the file";
    QTest::newRow("no magic") << "magic" << "not that of a store";
    QTest::newRow("odd page size") << "page size" << "pages of 3 bytes";
    QTest::newRow("cut short") << "cut" << "cut short";
    QTest::newRow("tree page zeroed") << "tree" << "the library refuses it";
}

// After a damaged store file, init must still succeed. It must move the whole Data folder aside,
// explain why in a logged message, and start a new, empty store that works.
void TestKeyValueStore::damagedStoreIsSetAside()
{
    QFETCH(QString, damage);
    QFETCH(QString, said);
    Entries kept;
    for (int i = 0; i < 200; ++i)
        kept.append({QString("key%1").arg(i, 3, 10, QChar('0')), QString(300, QChar('a' + i % 26))});
    QVERIFY(m_store->add(kept));
    m_store.reset();
    const QString data = "Data/data.mdb";
    // The size before damage, used to zero everything after the meta pages.
    const qint64 size = QFileInfo(data).size();
    // Meta 1 is written by the odd transactions: after the first add it is the newer one.
    if (damage == "map 4T") {
        // Both meta pages are patched, so neither one can be used.
        QVERIFY(patchMeta(data, 0, 32, quint64(4) << 40, 8));
        QVERIFY(patchMeta(data, 1, 32, quint64(4) << 40, 8));
    } else if (damage == "map 1T newer") {
        QVERIFY(patchMeta(data, 1, 32, quint64(1) << 40, 8));
    } else if (damage == "last page") {
        QVERIFY(patchMeta(data, 0, 136, quint64(1) << 40, 8));
        QVERIFY(patchMeta(data, 1, 136, quint64(1) << 40, 8));
    } else if (damage == "magic") {
        // Only meta 0 loses its magic number.
        QVERIFY(patchMeta(data, 0, 16, 0, 4));
    } else if (damage == "page size") {
        QVERIFY(patchMeta(data, 0, 40, 3, 4));
    } else if (damage == "cut") {
        // 100 bytes is shorter than the 64-byte header plus a whole page.
        QVERIFY(QFile::resize(data, 100));
    } else if (damage == "tree") {
        // Every page after the two meta pages: the tree's root among them.
        QFile file(data);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Zeros are written from byte 8192, the end of two 4096-byte pages, to the end of the
        // file.
        QVERIFY(file.seek(2 * 4096));
        QVERIFY(file.write(QByteArray(int(size - 2 * 4096), '\0')) == size - 2 * 4096);
    }
    const QByteArray damaged = contentOf(data);
    const QByteArray lock = contentOf("Data/lock.mdb");
    // A copy kept outside Data gives the damaged file's size to compare with after the folder is
    // moved.
    QVERIFY(QFile::copy(data, "copy.mdb"));

    KeyValueStore store;
    LogCapture log;
    QVERIFY(store.init("Dozi"));
    QVERIFY(store.isInitialised());
    const QString aside = store.setAsidePath();
    // The folder name starts with Data-damaged- and today's date in yyyy-MM-dd form.
    QVERIFY2(QFileInfo(aside).fileName().startsWith("Data-damaged-" + QDate::currentDate().toString("yyyy-MM-dd")),
             qPrintable(aside));
    // The set-aside folder sits beside Data, in the current directory.
    QCOMPARE(QFileInfo(aside).absolutePath(), QDir::current().absolutePath());
    const QString message = store.setAsideMessage();
    QVERIFY2(message.contains(said), qPrintable(message));
    QVERIFY2(message.contains(aside) && message.contains("new, empty store"), qPrintable(message));
    QVERIFY(log.has(message));

    // The damaged store is where the message says, byte for byte as it was.
    QCOMPARE(contentOf(aside + "/data.mdb"), damaged);
    // Only the lock file's size is compared.
    QCOMPARE(contentOf(aside + "/lock.mdb").size(), lock.size());
    // The new one is small, empty and works; nothing grew to the declared size.
    QVERIFY(QFileInfo(data).size() < KeyValueStore::maxMapSize);
    QCOMPARE(QFileInfo(aside + "/data.mdb").size(), QFileInfo("copy.mdb").size());
    Entries entries{{"x", "y"}};
    QVERIFY(store.enumerate(&entries));
    QVERIFY(entries.isEmpty());
    QVERIFY(store.add("after", "1"));
    // Closing and reopening gives no new message, so the fresh store is not taken for damaged, and
    // its pair persists.
    store.close();
    KeyValueStore again;
    QVERIFY(again.init("Dozi"));
    QVERIFY(again.setAsideMessage().isEmpty());
    QString value;
    QVERIFY(again.get("after", &value));
    QCOMPARE(value, QString("1"));
}

// Damages the store twice on the same day. Each round sets a folder aside and writes a new store,
// which the next round damages again.
void TestKeyValueStore::secondDamageOnTheSameDay()
{
    m_store.reset();
    QStringList asides;
    for (int round = 0; round < 2; ++round) {
        QVERIFY(patchMeta("Data/data.mdb", 0, 16, 0, 4));
        KeyValueStore store;
        QVERIFY(store.init("Dozi"));
        asides << store.setAsidePath();
        QVERIFY(store.add("k", "v"));
    }
    // Two folders set aside, each with its own store: neither replaced the other.
    QVERIFY(asides[0] != asides[1]);
    for (const QString &aside : asides)
        QVERIFY2(QFileInfo(aside + "/data.mdb").isFile(), qPrintable(aside));
}

QTEST_GUILESS_MAIN(TestKeyValueStore)
#include "tst_keyvaluestore.moc"
