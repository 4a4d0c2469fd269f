#include "PageWatchPlugin.h"

#include "PageWatch.h"

QObject* PageWatchPlugin::create(const QString& key, const QString& parameter)
{
    if (key.compare(QLatin1String("pagewatch"), Qt::CaseInsensitive) != 0 || parameter.isEmpty()) {
        return nullptr;
    }
    // No parent: the application keeps the objects its generic plugins make and deletes them itself
    // when it goes; as a child of it as well, the watcher would be deleted twice at every exit.
    return new PageWatch(parameter);
}
