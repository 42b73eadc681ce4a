// Names of the settings values in which the automatic updater counts, per
// update mechanism ("lumo2", "legacy") and version, how often installing
// that version was tried and when: the prefix, the mechanism, "_" and the
// version with its points as "_"; an empty version stands for the
// application's own ("Version" of the customization).
#pragma once

#include <QString>

QString makeUpdateVersionKey(const QString& prefix, const QString& mechanism, const QString& version);
QString makeUpdateAttemptsKey(const QString& mechanism, const QString& version);    // "UpdateAttempts_..."
QString makeUpdateAttemptTimeKey(const QString& mechanism, const QString& version); // "UpdateAttemptTime_..."
