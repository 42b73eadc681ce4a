// The window's statistics, operator customization, survey, side menu and
// links: idempotent refreshes of root properties from the settings, the SDK
// and the customization cache.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/controller/ControllerLog.h"
#include "gui/controller/IpcClient.h"
#include "gui/shell/CustomizationManager.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/support/VELGuiCustomization.h"
#include "gui/support/VELPlatformHelpers.h"
#include "gui/support/VELQtStreams.h"
#include "sdk/OmVpn.h"
#include "sdk/OmVpnEventValues.h"

#include <QColor>
#include <QFileInfo>
#include <QQuickWindow>
#include <QUrl>

using controllerlog::yesNo;

#ifndef OMVPN_LINK_REDIRECT_HOST
// Replaceable by the build. It must stay a quoted literal holding the host alone, because
// updateUrls joins it to the scheme by literal concatenation and appends paths that begin with a
// slash.
#define OMVPN_LINK_REDIRECT_HOST "go.ombrix.example"
#endif

namespace {

// Four days in seconds, 4 * 86400.
constexpr qint64 kSurveyDelayS = 345600;
const char kDefaultLogo[] = "/images/logo.svg";

// The language code of the maker's web pages: English by the user's
// country, any other language as its code with a dash.
QString webLanguageCode(const QString& language, const QString& country)
{
    // For English the region inside the language code is ignored and the country decides: "en_GB"
    // with country US gives "en-US", and with DE it gives "global".
    if (language == QLatin1String("en") || language.startsWith(QLatin1String("en_"))) {
        if (country == QLatin1String("GB"))
            return QStringLiteral("en-GB");
        if (country == QLatin1String("US"))
            return QStringLiteral("en-US");
        return QStringLiteral("global");
    }
    // A copy, because replace() edits in place and the parameter is const: "pt_BR" becomes
    // "pt-BR", while "de" passes through unchanged.
    QString code = language;
    return code.replace(QLatin1Char('_'), QLatin1Char('-'));
}

// The three values go into a single arg() call on purpose. An id such as "a b" is encoded as
// "a%20b", and with chained calls the next arg() would take that "%20" for a place marker. The
// file part is not encoded, so it may contain a slash of its own.
QString customizationUrl(const QString& id, const char* file)
{
    // The id comes from the settings; encoded, it stays one path segment.
    return QStringLiteral("%1/vel-data/0/customization/0/%2/%3")
        .arg(QString::fromStdString(getProvisioningUrl()), QString::fromLatin1(QUrl::toPercentEncoding(id)),
             QLatin1String(file));
}

bool cachedFileExists(const QString& name)
{
    return !name.isEmpty() && QFileInfo::exists(name);
}

} // namespace

// Runs again through customizationFileDownloaded, so a pass may find a file missing that a later
// one finds cached. Both downloads are requested on each pass with a customization id, whether or
// not the files are already there.
void PvpnGui::updateStatisticsAndCustomization()
{
    OM::Log(OM::LogDebug, "updateStatisticsAndCustomization");
    if (!window) {
        OM::Log(OM::LogDebug, "updateStatisticsAndCustomization") << "Ignored as window is not set";
        return;
    }
    const OmVpnSDK::ProtectionFeatureStatistics* statistics =
        OmVpnSDK::OmVpn::instance()->getProtectionFeatureStatistics();
    // Without a statistics object both counts show as 0.
    const qint64 harmful = statistics ? statistics->getBrowsingProtectionBlockedCount() : 0;
    const qint64 tracking = statistics ? statistics->getTrackingProtectionBlockedCount() : 0;
    setRootProperty("pHarmfulSitesCount", QString::number(harmful));
    setRootProperty("pTrackingAttemptsCount", QString::number(tracking));
    // The limit is exclusive: 100 tracking attempts are not enough, 101 are, and only while the
    // tutorial has not been shown.
    setRootProperty("pProtectionLogFirstUseTooltipCanBeShown",
                    !settings->getBoolValue("ProtectionLogTutorialShown", false) && tracking > 100);

    const QString customizationId = QString::fromStdString(settings->getStringValue("CustomizationID", ""));
    const QString operatorId = QString::fromStdString(settings->getStringValue("OperatorID", ""));
    if (!customizationId.isEmpty()) {
        setRootProperty("pOperatorCustomizationExists", true);
        // The names looked up here have to match those handed to downloadFile below, or the cache
        // check would look for a different file from the one requested.
        const QString logoName = CustomizationManager::getLocalFileName(customizationId + QStringLiteral("_icon.png"));
        const QString appearanceName =
            CustomizationManager::getLocalFileName(customizationId + QStringLiteral("_appearance.json"));

        customizationManager->downloadFile(customizationId + QStringLiteral("_icon.png"),
                                           customizationUrl(customizationId, "300x180/icon.png"));
        if (cachedFileExists(logoName)) {
            // The path is appended as it is, so it has to start with a slash for the URL to have
            // an empty host.
            setRootProperty("pLogoPath", QStringLiteral("file://") + logoName);
            setRootProperty("pOperatorLogoExists", true);
        } else {
            setRootProperty("pOperatorLogoExists", false);
            setRootProperty("pLogoPath", QString::fromLatin1(kDefaultLogo));
        }

        customizationManager->downloadFile(customizationId + QStringLiteral("_appearance.json"),
                                           customizationUrl(customizationId, "appearance.json"));
        // Until this file is cached, the name, support page and menu colour keep the values they
        // had.
        if (cachedFileExists(appearanceName)) {
            customizationManager->setAppearanceFile(appearanceName);
            setRootProperty("pOperatorSupportPageURL", customizationManager->getCommunityUrl());
            setRootProperty("pOperatorName", customizationManager->getPrintedName());
            const QColor color = customizationManager->getMenuBackgroundColor();
            // An appearance without a usable colour leaves the current background in place.
            if (color.isValid())
                setRootProperty("pBackgroundMenuColor", color);
        }
        if (!sideMenuBuiltForCustomization) {
            // Only the first pass with a customization id gets here. The call is not forced, so a
            // menu whose switchable rows are still right is kept.
            sideMenuBuiltForCustomization = true;
            createSideMenu(false);
        }
        setRootProperty("pOperatorId", operatorId);
    } else {
        customizationManager->setAppearanceFile(QString());
        // Puts back the defaults, so that the logo, colour and name of an earlier customization do
        // not linger.
        setRootProperty("pLogoPath", QString::fromLatin1(kDefaultLogo));
        setRootProperty("pOperatorCustomizationExists", false);
        setRootProperty("pOperatorLogoExists", false);
        setRootProperty("pBackgroundMenuColor", QStringLiteral("transparent"));
        setRootProperty("pOperatorId", QString());
        setRootProperty("pOperatorName", QString());
    }
    updateSiteList(true);
    setRootProperty("pOEMModeWelcomeScreenVisible", settings->getBoolValue("OEMInstallationDetected", false)
                                                        && !settings->getBoolValue("OEMWelcomeShown", false));
    // An entry that is not set counts as completed here, unlike the welcome screen's entries
    // above, which default to false.
    setRootProperty("pTutorialButtonONShown", settings->getBoolValue("TutorialCompletedMainScreenONButton", true));
    setRootProperty("pTutorialLocationsShown", settings->getBoolValue("TutorialCompletedMainScreenLocations", true));
}

void PvpnGui::showSurveyPopup()
{
    if (!settings->getBoolValue("SurveysEnabled", false))
        return;
    if (settings->getIntValue("Survey1ShownCounter", 0) > 0)
        return;
    const qint64 nowS = currentMSecsSinceEpoch() / 1000;
    // Both sides are in seconds: with a first start at 1000000 the survey can appear from 1345600
    // on. A clock set back before the first start makes the difference negative, which also
    // returns here.
    if (nowS - settings->getLongLongValue("ProductStartedFirstTime") < kSurveyDelayS)
        return;
    // Counted before the popup is opened, whatever the user then does with it.
    ipcClient->setSurvey1ShownCounter(1);
    invokeRoot("showSurveyPopup");
}

// Unforced, the menu is rebuilt only when it is empty or one of its two switchable rows is out of
// date. Texts are not compared, which is why newLanguageSelected passes true.
void PvpnGui::createSideMenu(bool force)
{
    OM::Log(OM::LogDebug, "createSideMenu") << "force:" << yesNo(force);
    const int currentPage = rootIntProperty("pCurrentPage", 0);
    const bool privateSearchDisabled = settings->getBoolValue("PrivateSearchDisabled", false);
    const bool trackerMapEnabled = rootIntProperty("pProtectionLogMode", 0) != 0;
    // Zero-based positions in the entries array below; reordering or inserting entries there means
    // changing these too.
    constexpr int kPrivateSearchRow = 3;
    constexpr int kTrackerMapRow = 4;

    if (!force && menuListModel.rowCount() > 0) {
        const QVariant privateSearch =
            menuListModel.data(menuListModel.index(kPrivateSearchRow), MenuListModel::ItemEnabledRole);
        const QVariant trackerMap =
            menuListModel.data(menuListModel.index(kTrackerMapRow), MenuListModel::ItemEnabledRole);
        // An invalid value would read as false in toBool() and could pass for a disabled row, so
        // it leads to a rebuild instead.
        if (!privateSearch.isValid() || !trackerMap.isValid()) {
            OM::Log(OM::LogDebug, "createSideMenu") << "Menu re-creation needed due invalid model data";
        } else {
            // The two flags have opposite senses, so equal means wrong: a row still enabled (true)
            // while the setting disables it (true) needs a rebuild. The tracker map check below
            // compares like with like and uses !=.
            const bool privateSearchWrong = privateSearch.toBool() == privateSearchDisabled;
            OM::Log(OM::LogDebug, "createSideMenu")
                << "Private search menu item re-creation needed:" << yesNo(privateSearchWrong);
            if (!privateSearchWrong) {
                const bool trackerMapWrong = trackerMap.toBool() != trackerMapEnabled;
                OM::Log(OM::LogDebug, "createSideMenu")
                    << "Snoopsight menu item re-creation needed:" << yesNo(trackerMapWrong);
                if (!trackerMapWrong)
                    return;
            }
        }
    }
    menuListModel.clear();
    const MenuItem entries[] = {
        {translated("PRODUCT_NAME_LONG"), QStringLiteral("images/nav_01.svg"), true},
        {translated("nag_comparison_browsing_protection"), QStringLiteral("images/nav_02.svg"), true},
        {translated("nag_comparison_tracking_protection"), QStringLiteral("images/nav_03.svg"), true},
        {translated("desktop_private_search"), QString(), !privateSearchDisabled},
        {QStringLiteral("Snoopsight"), QString(), trackerMapEnabled},
        {translated("action_settings"), QString(), true},
        {translated("help"), QString(), true},
    };
    for (const MenuItem& entry : entries)
        menuListModel.addItem(entry);
    // The variant carries only a pointer; the model remains a member of this object, and the
    // window sees the same instance after each rebuild.
    setRootProperty("pMenuList", QVariant::fromValue(static_cast<QObject*>(&menuListModel)));
    // Pages numbered above PageHelp get the new model but no refresh call.
    if (currentPage <= PageHelp)
        invokeRoot("refreshSideMenu");
}

// Reads the translator's current language, so on a language change it has to run after
// setCurrentLanguage, as newLanguageSelected does.
void PvpnGui::updateUrls()
{
    const QString code = webLanguageCode(TaveloTranslator::getCurrentLanguage(), getLocaleCountryCode());
    const QString base = QStringLiteral("https://" OMVPN_LINK_REDIRECT_HOST);
    const QString privacy = base + QStringLiteral("/loc/no-nav/taveloprivacy/") + code;
    const QString terms = base + QStringLiteral("/loc/no-nav/taveloterms/") + code;
    setRootProperty("pPrivacyUrl", privacy);
    setRootProperty("pTosUrl", terms);
    OM::Log(OM::LogInfo, "updateUrls") << "privacyUrl:" << privacy << ", tosUrl:" << terms;
}
