#pragma once

#include <QString>
#include <QStringList>

class QApplication;

// Finds the style sheet and icons ("Resources/Style/...") wherever the program
// runs from: beside the program or in a folder above it, in the build tree it
// was built in, or in the source tree.
namespace UiResources {

// The folders searched for "Resources/...", in order.
QStringList roots();
// Absolute path of `relative` (for example "Resources/Style/Icones/Close.png")
// in the first root that holds it, or an empty text when none does.
QString find(const QString &relative);
// find(), or `relative` itself when no root holds it.
QString path(const QString &relative);
// "Resources/Style/Icones/" + name.
QString icon(const QString &name);
// Applies "Resources/Style/Stylesheet.css" to the application; false (with a
// line on the debug log) when it cannot be read.
bool loadStyleSheet(QApplication *application);

} // namespace UiResources
