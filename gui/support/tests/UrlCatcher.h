// Records the links of one scheme the client opens (VELUrlOpener, once they
// passed its checks), in place of the desktop's opener, while it lives.
// Links of other schemes go to the catcher made before it, if any, and are
// otherwise not opened.
#pragma once

#include "gui/support/VELUrlOpener.h"

#include <QList>
#include <QUrl>

namespace guisupporttest {

class UrlCatcher {
public:
    explicit UrlCatcher(const QString& scheme) : m_scheme(scheme)
    {
        m_before = VELUrlOpener::setLauncherForTesting([this](const QUrl& url) {
            if (url.scheme() != m_scheme)
                return m_before ? m_before(url) : false;
            urls << url;
            return true;
        });
    }
    ~UrlCatcher() { VELUrlOpener::setLauncherForTesting(std::move(m_before)); }
    UrlCatcher(const UrlCatcher&) = delete;
    UrlCatcher& operator=(const UrlCatcher&) = delete;
    QList<QUrl> urls;

private:
    QString m_scheme;
    VELUrlOpener::Launcher m_before;
};

} // namespace guisupporttest
