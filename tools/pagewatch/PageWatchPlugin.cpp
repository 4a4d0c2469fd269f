#include "PageWatchPlugin.h"

#include "PageWatch.h"

#include <QCoreApplication>

QObject* PageWatchPlugin::create(const QString& key, const QString& parameter)
{
    if (key.compare(QLatin1String("pagewatch"), Qt::CaseInsensitive) != 0 || parameter.isEmpty()) {
        return nullptr;
    }
    return new PageWatch(parameter, QCoreApplication::instance());
}
