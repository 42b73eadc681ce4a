// Where a file downloader sends its requests: a caller supplies its own
// network access manager (one with a disk cache, say) and adjusts each
// request just before it goes out.
#pragma once

class QNetworkAccessManager;
class QNetworkRequest;

class INetworkAccessManagerProvider {
public:
    virtual ~INetworkAccessManagerProvider() = default;
    // The manager to send with; the provider keeps ownership.
    virtual QNetworkAccessManager* getNetworkAccessManager() = 0;
    // Called once per request, after the downloader's own headers and TLS
    // settings, before it is sent.
    virtual void prepareRequest(QNetworkRequest& request) = 0;
};
