#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

class Sprite;
class QHBoxLayout;
namespace Yx {
class Recordings;
class Device;
namespace Capture {
class VirtualBackend;
}
} // namespace Yx

#include <memory>

// The source editors for the screenshot tool: one page at a time, shaped like
// the source configuration menu, beside the panel of the source it edits.
class EditorStage : public QWidget
{
public:
    EditorStage(const QString &eyeMovie, const QString &frontMovie, const QString &recordingFolder);
    ~EditorStage() override;

    static int pageCount() { return 4; }
    // "07-editor-filters.png", ...
    static QString shotName(int page);
    // Builds page `page` (dropping the previous one).
    void showPage(int page);
    // Lets the page's panels start (at most `limitMs`) before it is filmed.
    void settle(int limitMs);

private:
    void clear();
    Sprite *addSprite(Sprite *sprite);
    QWidget *column(const QString &sourceName);

    QString m_eyeMovie;
    QString m_frontMovie;
    QString m_recordingFolder;
    std::shared_ptr<Yx::Capture::VirtualBackend> m_backend;
    std::unique_ptr<Yx::Recordings> m_recordings;
    QHBoxLayout *m_row;
    QWidget *m_page = nullptr;
    QList<Sprite *> m_sprites;
};
