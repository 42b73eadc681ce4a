// One subscriber to the portal's setting changes (private to the
// appearance helpers; a header of its own only for the meta-object code).
#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QString>

class AppearanceObserver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static constexpr const char* kAppearanceGroup = "org.freedesktop.appearance";
    static constexpr const char* kColorScheme = "color-scheme";

public slots:
    // Takes a colour-scheme change's value and calls the stored appearance
    // callback.
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

// Calls the stored callback with its context (Appearance.cpp).
void notifyDarkModeChangeObserver();
// Keeps the colour scheme the portal announced, then calls the stored
// callback (Appearance.cpp).
void colorSchemeChanged(const QVariant& value);
