/*
 * Passes on only the portal's colour-scheme changes; other settings' signals are dropped here.
 */
#include "gui/shell/AppearanceObserver.h"

void AppearanceObserver::settingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group == QLatin1String(kAppearanceGroup) && key == QLatin1String(kColorScheme))
        colorSchemeChanged(value.variant());
}
