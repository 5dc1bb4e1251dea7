#pragma once

#include <QPair>
#include <QString>
#include <QVector>

struct MDB_env;

// A small persistent table of text pairs: one LMDB environment in the folder
// "Data/" of the working folder, holding one named database with sorted
// duplicates. Every operation is one self-contained read-write transaction;
// failures log the operation's label with the library's message and return
// false, leaving the stored data as it was. GUI thread only.
class KeyValueStore
{
public:
    using Entry = QPair<QString, QString>; // key, value

    KeyValueStore();
    ~KeyValueStore();
    KeyValueStore(const KeyValueStore &) = delete;
    KeyValueStore &operator=(const KeyValueStore &) = delete;

    // Opens the environment; `name` is the database used by every later
    // operation (the unnamed database when empty). The folder must exist.
    // A store whose header does not hold together (its map size or last
    // page against the file's size and a sane bound), or that the library
    // refuses as damaged, is never opened as it is: the whole folder is
    // renamed with the date and time beside it, untouched, and a new empty
    // store is opened in its place (setAsideMessage() then says so).
    bool init(const QString &name);
    // Writes every pair in one transaction: all of them or none.
    bool add(const QVector<Entry> &entries);
    bool add(const QString &key, const QString &value);
    // Replaces the first value of an existing key.
    bool set(const QString &key, const QString &value);
    // First value of `key`; a null `valueOut` logs the pair instead.
    bool get(const QString &key, QString *valueOut);
    // Every pair in database order; a null `entriesOut` logs them instead.
    bool enumerate(QVector<Entry> *entriesOut);
    // Deletes the key with all its values.
    bool remove(const QString &key);
    // Closes the environment; the store is then not initialised.
    void close();

    bool isInitialised() const { return m_initialised; }
    // One sentence for the user when init() found the store damaged and set
    // it aside ("The calibration store in Data/ was damaged (...); it was
    // moved whole to Data-damaged-... and a new, empty store was opened."),
    // empty otherwise. setAsidePath() is where the old folder went (absolute).
    QString setAsideMessage() const { return m_setAsideMessage; }
    QString setAsidePath() const { return m_setAsidePath; }
    QString databaseName() const { return m_dbName; }

    // The folder of the environment, relative to the working folder.
    static const char *folder();
    // Why the store file at `dataFile` cannot be opened as it is (a damaged
    // header), in a few words; empty when its header holds together or the
    // file does not exist yet.
    static QString headerFault(const QString &dataFile);
    // Largest map a store of calibrations may declare.
    static constexpr qint64 maxMapSize = qint64(1) << 30;

private:
    // Opens folder() as it is; the library's code, 0 on success.
    int openEnvironment(MDB_env **envOut);
    // Reads the way to the database's first entry; the library's code when
    // that shows damage, 0 otherwise.
    static int probe(MDB_env *env, const QString &name);
    // Renames folder() aside and creates an empty one; false with `why` set
    // when that fails.
    bool setAside(const QString &fault, QString *why);

    MDB_env *m_env = nullptr;
    bool m_initialised = false;
    QString m_dbName;
    QString m_setAsideMessage;
    QString m_setAsidePath;
};
