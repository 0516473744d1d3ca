#include "platform/dragsource.h"

#include "platform/artwork.h"

#include <QAbstractScrollArea>
#include <QDrag>
#include <QMimeData>
#include <QUrl>

std::unique_ptr<QMimeData> offeredData(const TDragData& item)
{
    auto data = std::make_unique<QMimeData>();
    if (item.ItemKind == ikPrivate && item.MechanismKind == mkPrivate) {
        data->setData(PrivateMimeType, QByteArray::fromStdString(item.SourceFileName));
        return data;
    }
    const QString address = QString::fromStdString(item.SourceFileName);
    if (const QUrl url(address, QUrl::StrictMode); url.isValid() && !url.isRelative())
        data->setUrls({url});
    data->setText(address);
    return data;
}

QObject* runDrag(QWidget* source, const TDragData& item, QObject* otherProgram)
{
    // Qt deletes the drag once no target can ask for its data any more.
    auto* drag = new QDrag(source);
    drag->setMimeData(offeredData(item).release());
    drag->setPixmap(artwork(QStringLiteral("leaf"), QSize(20, 20)));
    const Qt::DropAction done =
        drag->exec(dropActionsFor(item.SupportedOps), dropActionFor(item.Operation));
    if (done == Qt::IgnoreAction)
        return nullptr;
    QObject* target = drag->target();
    if (!target)
        return otherProgram;
    // A drop on a scrolled view lands on its viewport; the control is the view.
    if (auto* view = qobject_cast<QAbstractScrollArea*>(target->parent());
        view && view->viewport() == target)
        return view;
    return target;
}
