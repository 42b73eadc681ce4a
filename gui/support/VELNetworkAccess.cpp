/*
 * Hands out Qt network managers, one of them shared through a file-level pointer, and narrows a
 * caller's TLS configuration to the authorities held in the settings.
 */
#include "gui/support/VELNetworkAccess.h"

#include "common/Log.h"
#include "common/SettingsManager.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {
QNetworkAccessManager* g_sharedManager = nullptr;
} // namespace

bool initNetworkAccessManager(QObject* parent)
{
    if (g_sharedManager)
        return true;
    OM::Log(OM::LogInfo, "init") << "Supports SSL: " << (QSslSocket::supportsSsl() ? "yes" : "no") << ", version: "
                                 << QSslSocket::sslLibraryVersionString().toStdString();
    g_sharedManager = new QNetworkAccessManager(parent);
    return true;
}

QNetworkAccessManager* networkAccessManager() { return g_sharedManager; }

QNetworkAccessManager* createNetworkAccessManager(QObject* parent) { return new QNetworkAccessManager(parent); }

bool configureSSLConfig(QSslConfiguration& config)
{
    // Set before the authorities are looked up, so the protocol choice stays in the configuration
    // even when the function returns false.
    config.setProtocol(QSsl::TlsV1_2);
    const std::string cas = SettingsManager::initializeReadOnly()->getCas();
    if (cas.empty())
        return false;
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromData(QByteArray(cas.data(), static_cast<int>(cas.size())), QSsl::Pem);
    if (certificates.isEmpty()) {
        OM::Log(OM::LogFatal, "configureSSLConfig") << "Failed to import ca";
        return false;
    }
    // Replaces the whole list instead of adding to it, and is reached only with at least one
    // parsed certificate.
    config.setCaCertificates(certificates);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return true;
}
