#pragma once

#include <QString>

// Whether two paths name the same file: the same device and inode, so that a
// hard link, a symbolic link or another spelling of a path is caught where
// comparing the texts is not. False when either does not exist.
bool sameFile(const QString &a, const QString &b);
