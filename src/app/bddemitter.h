#pragma once

#include <QObject>

#include <string>

// The process-wide relay through which the database browser's choice of a
// stored calibration reaches the main window.
class BddEmitter : public QObject
{
    Q_OBJECT

public:
    static BddEmitter *instance();

signals:
    void onWannaUse(std::string key);

private:
    BddEmitter() = default;
};
