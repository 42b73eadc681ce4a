/*
 * Builds the settings names for install attempts and their times; both makers pass only their own
 * prefix to makeUpdateVersionKey, so version 3.14.1 under "lumo2" gives
 * "UpdateAttempts_lumo2_3_14_1".
 */
#include "gui/updater/UpdateAttemptKeys.h"

#include "gui/support/VELGuiCustomization.h"

QString makeUpdateVersionKey(const QString& prefix, const QString& mechanism, const QString& version)
{
    QString text = version.isEmpty() ? QString::fromStdString(getCustomizationVersion()) : version;
    text.replace(QLatin1Char('.'), QLatin1Char('_'));
    // The three-argument arg() fills all places in one pass, so a "%1" inside a value stays as
    // text.
    return QStringLiteral("%1%2_%3").arg(prefix, mechanism, text);
}

QString makeUpdateAttemptsKey(const QString& mechanism, const QString& version)
{
    return makeUpdateVersionKey(QStringLiteral("UpdateAttempts_"), mechanism, version);
}

QString makeUpdateAttemptTimeKey(const QString& mechanism, const QString& version)
{
    return makeUpdateVersionKey(QStringLiteral("UpdateAttemptTime_"), mechanism, version);
}
