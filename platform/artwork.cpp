#include "platform/artwork.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

// Resources of a static library are registered by hand, from the global namespace.
static void registerArtwork()
{
    Q_INIT_RESOURCE(artwork);
}

QPixmap artwork(const QString& name, QSize size)
{
    static const bool registered = (registerArtwork(), true);
    Q_UNUSED(registered);

    if (size.isEmpty())
        return {};
    const QString file = QStringLiteral(":/artwork/%1.svg").arg(name);
    if (!QFile::exists(file))
        return {};
    QSvgRenderer renderer(file);
    if (!renderer.isValid())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return QPixmap::fromImage(image);
}
