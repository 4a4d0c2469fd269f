#include "PageWatchPlugin.h"

#include "PageWatch.h"

#include <QCoreApplication>

QObject* PageWatchPlugin::create(const QString& key, const QString& specification)
{
    if (key.compare(QLatin1String("pagewatch"), Qt::CaseInsensitive) != 0 || specification.isEmpty()) {
        return nullptr;
    }
    return new PageWatch(specification, QCoreApplication::instance());
}
