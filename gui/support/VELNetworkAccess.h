// The client's Qt network access: the process-wide network access manager,
// new managers for callers that keep their own, and the TLS settings that
// pin the client's own HTTPS downloads to the certificate authorities of
// the customization rather than to every authority the system trusts.
#pragma once

class QObject;
class QNetworkAccessManager;
class QSslConfiguration;

// Creates the shared manager under `parent` on the first call (logging the
// TLS library in use); later calls keep the first manager. Always true.
bool initNetworkAccessManager(QObject* parent);
// The shared manager, or null before initNetworkAccessManager.
QNetworkAccessManager* networkAccessManager();

// A new manager owned by `parent`'s object tree.
QNetworkAccessManager* createNetworkAccessManager(QObject* parent);

// TLS 1.2 exactly; with custom authorities in the settings, those become the
// only ones trusted and the peer must present a certificate chained to them
// (true). Without any, or when none parses, the platform's authorities stay
// (false).
bool configureSSLConfig(QSslConfiguration& config);
