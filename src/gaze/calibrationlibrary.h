#pragma once

#include "gaze/calibrationaccuracy.h"
#include "gaze/calibrationrecord.h"
#include "store/keyvaluestore.h"
#include "vision/calibrationmodel.h"

#include <QString>
#include <QVector>

// The stored calibrations: the store "Dozi" in the folder "Data/" of the
// working folder, whose values are calibration records, with the records'
// side files beside it. Every operation on stored calibrations goes through
// here: save with pictures and samples, score against a reference picture,
// list, find, delete by store key, and import a key file. The program owns
// one; the gaze session and the store browser are handed it. GUI thread
// only (one store operation at a time).
class CalibrationLibrary
{
public:
    // Told to the user when a key file names no usable stored calibration.
    static const char *const notValidText; // "Sorry, this calibration file is not valide."

    // One stored entry, in store order: its key, its text and the record
    // parsed from it (a text that is no record gives an empty record).
    struct Entry
    {
        QString key;
        QString value;
        CalibrationRecord record;
        // The details side file, when there is one (hasDetails).
        bool hasDetails = false;
        CalibrationDetails details;
    };

    CalibrationLibrary();
    ~CalibrationLibrary();
    CalibrationLibrary(const CalibrationLibrary &) = delete;
    CalibrationLibrary &operator=(const CalibrationLibrary &) = delete;

    // Makes the folder "Data/" when it is missing and opens the store. False,
    // with a sentence for the user in error(), when either fails; every
    // later operation then fails too.
    bool open();
    void close();
    bool isOpen() const { return m_store.isInitialised(); }
    QString error() const { return m_error; }
    // Empty, or one sentence: the store found at open was damaged and was
    // moved aside whole, and where to (a fresh store was opened instead).
    QString setAsideNote() const { return m_setAsideNote; }
    // The store itself (tools and tests).
    KeyValueStore *store() { return &m_store; }

    // Saves a finished calibration: the samples of every point (five ints
    // each, points in order) with `record`'s reference image. A stored
    // record whose reference image is the same picture (score 0) gets the new
    // samples under its own id; otherwise a new entry is added with both side
    // files. True only when the store write succeeded.
    bool save(CalibrationRecord &record, const QVector<CalibrationPoint> &points);
    // The smallest picture distance between `image` and the reference images
    // of `entries` (1.0 when none compares), with a copy of that record.
    double score(const QVector<KeyValueStore::Entry> &entries, const cv::Mat &image, CalibrationRecord *bestOut) const;

    // Every stored entry. `readFiles`: each record also reads its side files
    // (reference image and samples).
    QVector<Entry> list(bool readFiles = true);
    // The record stored under `key` with its samples (and its reference
    // image when `readFrame`). False when the key is not stored.
    bool find(const QString &key, CalibrationRecord *record, bool readFrame = false);
    // Deletes what is stored under `key`, the store key itself, whatever its
    // text says, so a damaged entry can be removed too; the side files its
    // record names go with it when they lie in the folder "Data/". False
    // when the store could not remove the key.
    bool remove(const QString &key);
    // The details of the calibration stored under `id` (model type, targets,
    // validation figures), in their own side file beside the record: the
    // record's text keeps exactly its ten fields, so code that knows no
    // details reads the record as before and never looks at the file. False
    // when the id is not stored or the file cannot be written.
    bool saveDetails(const QString &id, const CalibrationDetails &details);
    // False when there is no details file for `id` or it is out of shape.
    bool readDetails(const QString &id, CalibrationDetails *details) const;
    // Gives the calibration stored under `key` a new name (its text is
    // rewritten, its files stay). False when nothing readable is stored
    // there or the name cannot be kept (empty, or holding "#").
    bool rename(const QString &key, const QString &name);
    // The stored key a key file holds (its whole content, read as UTF-8). False
    // when the file cannot be read or holds no stored key.
    bool keyFromFile(const QString &path, QString *key);

private:
    bool insideDataFolder(const QString &path) const;

    KeyValueStore m_store;
    QString m_error;
    QString m_setAsideNote;
};
