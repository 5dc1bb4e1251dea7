// Renders the icon sources (SVG) listed in icons.txt into the PNG files the
// program loads, with their recoloured variants. Build-time tool.
//   irisel-iconrender <sources folder> <output folder> <size in pixels>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

// The colours the sources are drawn in, and what each variant turns them into.
const char *const kInk = "#C9CFD6";
const char *const kAccent = "#1FB889";
const char *const kDanger = "#E5534B";

// Each variant produces one output file. Its suffix goes between the icon name and ".png", and
// ink, accent and danger replace the three source colours above.
struct Variant
{
    const char *suffix;
    const char *ink;
    const char *accent;
    const char *danger;
};

const Variant kPlain{"", kInk, kAccent, kDanger};
const Variant kOver{"_over", "#FFFFFF", "#4FDDB3", "#FF7A72"};
const Variant kPressed{"_pressed", "#1FB889", "#15936D", "#C2403A"};
// Danger variants paint all three colours in one red, so the whole drawing turns red. Their
// suffixes match kOver and kPressed, so the file names are the same.
const Variant kDangerOver{"_over", "#FF6B63", "#FF6B63", "#FF6B63"};
const Variant kDangerPressed{"_pressed", "#C2403A", "#C2403A", "#C2403A"};
// There is no underscore in this suffix: an icon named delete gets deleteDisabled.png beside
// delete_over.png.
const Variant kDisabled{"Disabled", "#5F6670", "#5F6670", "#5F6670"};

// Recolours the icon by replacing the exact colour text in the SVG bytes. The match is
// case-sensitive, so a colour written in another case or form is left unchanged. Returns false for
// an SVG the renderer rejects, or if the save or the rename fails.
bool render(const QByteArray &source, const Variant &variant, const QString &file, int size)
{
    QByteArray svg = source;
    svg.replace(kInk, variant.ink);
    svg.replace(kAccent, variant.accent);
    svg.replace(kDanger, variant.danger);
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return false;
    // The image starts fully transparent, so anything the SVG does not paint stays see-through.
    // The drawing is scaled into the size-by-size square.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&painter);
    }
    // Written under a temporary name, then renamed: a file is whole or absent.
    const QString temporary = file + QStringLiteral(".part");
    if (!image.save(temporary, "PNG"))
        return false;
    // QFile::rename does not replace an existing file, so the old PNG is removed first.
    QFile::remove(file);
    return QFile::rename(temporary, file);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: irisel-iconrender <sources> <output> <size>\n");
        return 2;
    }
    const QDir sources(QString::fromLocal8Bit(argv[1]));
    const QString output = QString::fromLocal8Bit(argv[2]);
    // Text that is not a number gives 0 from toInt, which the size check below then rejects.
    const int size = QString::fromLocal8Bit(argv[3]).toInt();
    if (size <= 0 || !QDir().mkpath(output)) {
        std::fprintf(stderr, "irisel-iconrender: bad size or output folder\n");
        return 2;
    }
    QFile list(sources.filePath(QStringLiteral("icons.txt")));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "irisel-iconrender: no icons.txt in %s\n", argv[1]);
        return 1;
    }
    int failures = 0;
    QTextStream lines(&list);
    while (!lines.atEnd()) {
        // Each line reads "name: options". For example, "delete: over pressed danger" renders
        // delete.png, delete_over.png and delete_pressed.png in the danger reds. A line without a
        // colon gives the plain icon only.
        const QString line = lines.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString name = line.section(QLatin1Char(':'), 0, 0).trimmed();
        const QStringList options = line.section(QLatin1Char(':'), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QFile svg(sources.filePath(name + QStringLiteral(".svg")));
        if (!svg.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "irisel-iconrender: missing %s.svg\n", qPrintable(name));
            ++failures;
            continue;
        }
        const QByteArray source = svg.readAll();
        QVector<Variant> variants{kPlain};
        const bool danger = options.contains(QStringLiteral("danger"));
        if (options.contains(QStringLiteral("over")))
            variants << (danger ? kDangerOver : kOver);
        if (options.contains(QStringLiteral("pressed")))
            variants << (danger ? kDangerPressed : kPressed);
        if (options.contains(QStringLiteral("disabled")))
            variants << kDisabled;
        for (const Variant &variant : variants) {
            const QString file = output + QLatin1Char('/') + name + QLatin1String(variant.suffix) + ".png";
            if (!render(source, variant, file, size)) {
                std::fprintf(stderr, "irisel-iconrender: could not render %s\n", qPrintable(file));
                ++failures;
            }
        }
    }
    // A missing source or a failed render does not stop the loop, so every other icon is still
    // attempted before the tool exits with 1.
    return failures == 0 ? 0 : 1;
}
