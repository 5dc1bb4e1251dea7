/*
 * Builds the file page: a bar with Up, the folder's name and a directory chooser above a list of
 * the folder's subfolders and movies, plus a list of recently opened videos, each in its own
 * section. Every change of folder goes through setFolder, which stores the absolute path and
 * rebuilds both lists with setContent. Folder items carry their path under FolderRole, and
 * activating or double-clicking one enters it. A recent entry whose file is gone keeps its stored
 * name and path but is disabled.
 */
#include "ui/filesexsubmenu.h"

#include "media/informationfile.h"
#include "media/managermedia.h"
#include "media/moviefile.h"
#include "ui/listobject.h"
#include "ui/listobjectwidget.h"
#include "ui/recentsources.h"
#include "ui/shrinkablewidget.h"
#include "ui/uiresources.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A fixed 26 by 26 button with an icon looked up by file name in the interface resources.
QPushButton *iconButton(const QString &icon, const QString &tip, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setIcon(QIcon(UiResources::path(UiResources::icon(icon))));
    button->setToolTip(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(26, 26);
    return button;
}

} // namespace

FilesExSubmenu::FilesExSubmenu(const QSharedPointer<Yx::ManagerMedia> &manager, QWidget *parent)
    : ExSubmenu(parent), m_manager(manager)
{
    setObjectName(QStringLiteral("FilesExSubmenu"));
    auto *explorer = new QWidget(this);
    auto *column = new QVBoxLayout(explorer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *bar = new QHBoxLayout;
    bar->setSpacing(4);
    m_up = iconButton(QStringLiteral("Back.png"), QStringLiteral("Up"), explorer);
    m_up->setObjectName(QStringLiteral("UpButton"));
    m_choose = iconButton(QStringLiteral("Menu.png"), QStringLiteral("Choose directory"), explorer);
    m_choose->setObjectName(QStringLiteral("ChooseDirectoryButton"));
    m_folderLabel = new QLabel(explorer);
    m_folderLabel->setObjectName(QStringLiteral("FolderLabel"));
    m_folderLabel->setMinimumWidth(40);
    bar->addWidget(m_up);
    bar->addWidget(m_folderLabel, 1);
    bar->addWidget(m_choose);
    column->addLayout(bar);
    m_files = addList();
    m_files->setObjectName(QStringLiteral("FilesList"));
    // addList gives the list the page as parent; it is moved into the explorer widget so it sits
    // under the bar inside the same section.
    m_files->setParent(explorer);
    column->addWidget(m_files);
    m_lastVideos = addList();
    m_lastVideos->setObjectName(QStringLiteral("LastVideosList"));
    m_sections[0] = addSection(QStringLiteral("Files explorer"), explorer);
    m_sections[1] = addSection(QStringLiteral("Last videos opened"), m_lastVideos);

    // cdUp fails at the root, and then the folder stays as it is.
    connect(m_up, &QPushButton::clicked, this, [this] {
        QDir dir(m_folder);
        if (dir.cdUp())
            setFolder(dir.absolutePath());
    });
    connect(m_choose, &QPushButton::clicked, this, &FilesExSubmenu::chooseDirectory);
    // enter ignores items with no FolderRole path, so activating a movie item does not change
    // folder.
    connect(m_files, &QListWidget::itemActivated, this, &FilesExSubmenu::enter);
    connect(m_files, &QListWidget::itemDoubleClicked, this, &FilesExSubmenu::enter);

    // The recordings folder of the working folder, when there is one.
    const QString samples = QDir::currentPath() + QStringLiteral("/Samples");
    m_folder = QFileInfo(samples).isDir() ? samples : QDir::currentPath();
    setContent();
}

void FilesExSubmenu::setFolder(const QString &folder)
{
    // The absolute form is what the label's tooltip, Up and the directory dialog start from.
    m_folder = QDir(folder).absolutePath();
    setContent();
}

void FilesExSubmenu::chooseDirectory()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose directory"), m_folder);
    // The dialog returns an empty string when cancelled, and the folder is kept.
    if (!folder.isEmpty())
        setFolder(folder);
}

void FilesExSubmenu::enter(QListWidgetItem *item)
{
    if (!item)
        return;
    const QString folder = item->data(FolderRole).toString();
    if (!folder.isEmpty())
        setFolder(folder);
}

void FilesExSubmenu::setContent()
{
    // Both lists are rebuilt on every call, so changing folder also reloads the recent videos.
    m_files->clear();
    m_lastVideos->clear();
    m_folderLabel->setText(QDir(m_folder).dirName());
    m_folderLabel->setToolTip(m_folder);
    const QDir dir(m_folder);
    for (const QFileInfo &sub : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        auto *item = new ListObject(sub.fileName(), UiResources::icon(QStringLiteral("Folder.png")));
        item->setData(FolderRole, sub.absoluteFilePath());
        // Folder items cannot be dragged out of the list.
        item->setFlags(item->flags() & ~Qt::ItemIsDragEnabled);
        m_files->addItem(item);
    }
    if (m_manager) {
        // The manager scans the folder first; its movies then follow the subfolders in the list.
        m_manager->scanFolder(m_folder);
        for (const QSharedPointer<MovieFile> &movie : m_manager->movies())
            m_files->addItem(ListObject::forSource(QSharedPointer<InformationFile>::create(movie)));
    }
    for (const RecentSources::Entry &entry : RecentSources::load(RecentSources::VIDEOS)) {
        // A remembered movie is opened only to be described when it is still there.
        const QFileInfo file(entry.path);
        QSharedPointer<MovieFile> movie;
        if (file.isFile()) {
            // The side file is the movie's path with its last suffix replaced by .yxf, e.g.
            // /v/run.avi gives /v/run.yxf, and is passed only if it exists.
            const QString side =
                file.absolutePath() + QLatin1Char('/') + file.completeBaseName() + QStringLiteral(".yxf");
            movie =
                QSharedPointer<MovieFile>::create(file.absoluteFilePath(), QFileInfo::exists(side) ? side : QString());
        }
        auto information = QSharedPointer<InformationMemoryFile>::create(movie, entry.lastUsed);
        // With no movie to describe, the stored name and path fill the description and the path
        // also serves as its identifier.
        if (!movie) {
            information->name = entry.name;
            information->moviePath = entry.path;
            information->identifier = entry.path;
        }
        ListObject *item = ListObject::forSource(information, settings());
        if (!movie) {
            item->setEnabled(false);
            item->setToolTip(QStringLiteral("This file no longer exists."));
        }
        m_lastVideos->addItem(item);
    }
    // The file list is sized for three rows before the sections take their heights from their
    // contents.
    m_files->fitHeightToRows(3);
    for (ShrinkableWidget *section : m_sections)
        fitSection(section);
}
