#pragma once

#include "media/publisher.h"

#include <QList>
#include <QObject>

#include <optional>

namespace Yx {

// The sources the program has open, each under a name of its own. The
// program owns the list; the window shows a panel per source, the recorder
// and the gaze workflow find sources in it. GUI thread only.
class OpenSources : public QObject
{
    Q_OBJECT

public:
    explicit OpenSources(QObject *parent = nullptr);

    QList<Publisher> all() const { return m_sources; }
    bool isEmpty() const { return m_sources.isEmpty(); }

    // `name` with every "." made "_", followed by "(2)", "(3)", ... when an
    // open source already has it.
    QString uniqueName(const QString &name) const;
    // Adds the source under a unique name made from its own; returns it as added.
    Publisher add(Publisher publisher);
    // Takes the source `name` out of the list; false when none has that name.
    bool remove(const QString &name);
    void clear();

    std::optional<Publisher> find(const QString &name) const;
    // The first source whose description holds `role`.
    std::optional<Publisher> findByRole(int role) const;

signals:
    void added(Publisher publisher);
    void removed(Publisher publisher);

private:
    QList<Publisher> m_sources;
};

} // namespace Yx
