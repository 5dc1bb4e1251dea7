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
    QString databaseName() const { return m_dbName; }

    // The folder of the environment, relative to the working folder.
    static const char *folder();

private:
    MDB_env *m_env = nullptr;
    bool m_initialised = false;
    QString m_dbName;
};
