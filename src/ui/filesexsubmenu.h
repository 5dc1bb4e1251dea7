#pragma once

#include "ui/exsubmenu.h"

#include <QSharedPointer>

class QLabel;
class QPushButton;
namespace Yx {
class ManagerMedia;
}

// The file page of the explorer: the movies and subfolders of a folder
// (first the working folder's "Samples"), with "Up" and "Choose directory",
// and the movies opened in earlier runs (a file that is gone is shown
// disabled).
class FilesExSubmenu : public ExSubmenu
{
    Q_OBJECT

public:
    explicit FilesExSubmenu(const QSharedPointer<Yx::ManagerMedia> &manager, QWidget *parent = nullptr);

    void setContent() override;

    QString folder() const { return m_folder; }
    // Shows the movies and subfolders of `folder`.
    void setFolder(const QString &folder);
    ListObjectWidget *filesList() const { return m_files; }
    ListObjectWidget *lastVideosList() const { return m_lastVideos; }
    QPushButton *upButton() const { return m_up; }
    QPushButton *chooseButton() const { return m_choose; }

    // Data role of a folder item: its absolute path.
    static constexpr int FolderRole = Qt::UserRole + 2;

private:
    void enter(QListWidgetItem *item);
    void chooseDirectory();

    QSharedPointer<Yx::ManagerMedia> m_manager;
    QString m_folder;
    QLabel *m_folderLabel;
    QPushButton *m_up;
    QPushButton *m_choose;
    ListObjectWidget *m_files;
    ListObjectWidget *m_lastVideos;
    ShrinkableWidget *m_sections[2];
};
