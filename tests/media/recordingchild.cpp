// Records a test source raw until it is killed: the recording a crash leaves
// behind, for tst_writer. Usage: recordingchild BASE_PATH
#include "media/information.h"
#include "media/writer.h"
#include "testsource.h"

#include <QCoreApplication>

namespace {

class EyeDescription : public Information
{
public:
    EyeDescription() : Information(Information::DEVICE) { role = Information::EYE; }
    QString description() const override { return {}; }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    const QByteArray codec = argc == 3 ? QByteArray(argv[2]) : QByteArray("MJPG");
    if (codec.size() != 4)
        return 2;
    Yx::registerMediaTypes();
    auto source = QSharedPointer<TestSource>::create(10, QSize(64, 48), true);
    source->setPairCount(6);
    auto writer = QSharedPointer<Yx::Writer>::create(QSize(64, 48), 50, QString::fromLocal8Bit(argv[1]),
                                                     cv::VideoWriter::fourcc(codec[0], codec[1], codec[2], codec[3]));
    if (!writer->open(source, QSharedPointer<EyeDescription>::create(), true))
        return 1;
    source->play();
    return app.exec(); // until killed
}
