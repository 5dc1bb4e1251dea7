/*
 * Finds resource files by trying a list of root folders in priority order. find returns an
 * absolute path or an empty string, path falls back to the relative string, and icon builds the
 * relative path of an icon. loadStyleSheet reads the sheet, rewrites its url(Resources/...) images
 * to the paths found and applies it.
 */
#include "ui/uiresources.h"
#include "ui/logging.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace UiResources {

QStringList roots()
{
    QStringList folders;
    // The environment variable comes first, so it takes priority over every other root.
    const QByteArray overridden = qgetenv("IRISEL_RESOURCES");
    if (!overridden.isEmpty())
        folders << QString::fromLocal8Bit(overridden);
    // The application folder and up to three parents are tried, and only while an application
    // exists, because applicationDirPath needs one. The loop stops early at the filesystem root.
    if (QCoreApplication::instance()) {
        QDir dir(QCoreApplication::applicationDirPath());
        for (int up = 0; up < 4; ++up) {
            folders << dir.absolutePath();
            if (!dir.cdUp())
                break;
        }
    }
#ifdef IRISEL_BUILD_ROOT
    folders << QStringLiteral(IRISEL_BUILD_ROOT);
#endif
#ifdef IRISEL_SOURCE_ROOT
    folders << QStringLiteral(IRISEL_SOURCE_ROOT);
#endif
    // The working folder is the last root tried.
    folders << QDir::currentPath();
    return folders;
}

QString find(const QString &relative)
{
    if (relative.isEmpty())
        return QString();
    // An absolute path skips the roots and is returned only if it exists.
    if (QFileInfo(relative).isAbsolute())
        return QFileInfo::exists(relative) ? relative : QString();
    const QStringList folders = roots();
    for (const QString &folder : folders) {
        // The first root holding the file wins.
        const QString candidate = folder + QLatin1Char('/') + relative;
        if (QFileInfo::exists(candidate))
            return QFileInfo(candidate).absoluteFilePath();
    }
    return QString();
}

QString path(const QString &relative)
{
    const QString found = find(relative);
    // When nothing is found the relative path comes back unchanged, so callers still get a usable
    // string.
    return found.isEmpty() ? relative : found;
}

QString icon(const QString &name)
{
    return QStringLiteral("Resources/Style/Icones/") + name;
}

bool loadStyleSheet(QApplication *application)
{
    const QString file = find(QStringLiteral("Resources/Style/Stylesheet.css"));
    QFile css(file);
    if (file.isEmpty() || !css.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCDebug(lcUi) << "Style sheet couldn't be loaded";
        return false;
    }
    // Images named in the sheet ("url(Resources/...)") are found like the icons.
    QString sheet = QString::fromUtf8(css.readAll());
    // Captures the path inside url(...) when it starts with Resources/. For example,
    // url(Resources/Style/a.png) becomes url(<found absolute path>), or stays as it is when the
    // file isn't found.
    static const QRegularExpression image(QStringLiteral("url\\((Resources/[^)]*)\\)"));
    QRegularExpressionMatchIterator matches = image.globalMatch(sheet);
    QStringList relatives;
    while (matches.hasNext())
        relatives.append(matches.next().captured(1));
    // Duplicates are dropped because one replace already rewrites every occurrence.
    relatives.removeDuplicates();
    for (const QString &relative : qAsConst(relatives))
        sheet.replace(QStringLiteral("url(") + relative + QLatin1Char(')'),
                      QStringLiteral("url(") + path(relative) + QLatin1Char(')'));
    // With a null application the sheet is only read, and true still reports that it loaded.
    if (application)
        application->setStyleSheet(sheet);
    return true;
}

} // namespace UiResources
