/*
 * Maps the handle-based pipeline calls onto the one VELAnalyticsClient instance. Wide strings
 * become UTF-8 on the way in, and the client's yes or no for a view or action becomes a result
 * code on the way out. App data goes to the client and not to a handle, so it must be set before
 * the event that should carry it.
 */
#include "gui/controller/HyxDp.h"

#include "common/Log.h"
#include "gui/support/VELAnalyticsClient.h"

#include <QString>

#include <string>

namespace {

std::string utf8(const wchar_t* text)
{
    // The null test comes first because the conversion reads the text up to its terminator.
    // Callers may therefore pass null for an optional string.
    if (!text || !*text)
        return std::string();
    return QString::fromWCharArray(text).toStdString();
}

} // namespace

HyxDpHandle HyxDp_Open(const wchar_t* /*cachePath*/, const HyxDpOpenParams* /*params*/, int /*flags*/)
{
    // Each successful open returns the same value, so a handle tells only that the client was
    // enabled at that moment.
    if (VELAnalyticsClient::instance().isEnabled())
        return 1;
    OM::Log(OM::LogError, "HyxDp_Open") << "Failed to initialize analytics";
    return 0;
}

int HyxDp_SetBasicInformation(HyxDpHandle /*handle*/, const wchar_t* appDataVersion, const wchar_t* appData)
{
    VELAnalyticsClient::instance().setAppData(utf8(appDataVersion), utf8(appData));
    return HyxDpError_Success;
}

int HyxDp_TrackLaunch(HyxDpHandle /*handle*/)
{
    VELAnalyticsClient::instance().trackLaunchEvent();
    return HyxDpError_Success;
}

int HyxDp_TrackUserInteractionViewEvent(HyxDpHandle /*handle*/, const wchar_t* viewId, const wchar_t* context,
                                        const HyxDpErrorInfo* /*errorInfo*/, bool /*bypass*/)
{
    const std::string view = utf8(viewId);
    if (view.empty()) {
        OM::Log(OM::LogError, "HyxDp_TrackUserInteractionViewEvent") << "Invalid parameters";
        return HyxDpError_InvalidParameter;
    }
    const bool sent = VELAnalyticsClient::instance().trackUserInteraction(view, utf8(context), {});
    return sent ? HyxDpError_Success : HyxDpError_InvalidParameter;
}

int HyxDp_TrackApplicationAction(HyxDpHandle /*handle*/, const wchar_t* actionId, const wchar_t* data,
                                 const HyxDpErrorInfo* errorInfo, bool /*bypass*/)
{
    const std::string action = utf8(actionId);
    if (action.empty())
        return HyxDpError_InvalidParameter;
    VELAnalyticsClient& client = VELAnalyticsClient::instance();
    bool sent = false;
    // Error info takes precedence: the caller's action name and data are then not used, though an
    // empty name was already refused above. Of the info only the message is read, so "Disk full"
    // is sent as {"Log", "Generic", "log", "Disk full"}.
    if (errorInfo)
        sent = client.trackApplicationActionEvent("ErrorLogged", std::string(),
                                                  {"Log", "Generic", "log", utf8(errorInfo->message)});
    else
        sent = client.trackApplicationActionEvent(action, utf8(data), {});
    // A dropped event is reported as such, so the caller's log says so.
    return sent ? HyxDpError_Success : HyxDpError_InvalidParameter;
}

int HyxDp_SendToServer(HyxDpHandle /*handle*/)
{
    return HyxDpError_Success;
}

void HyxDp_Abort(HyxDpHandle /*handle*/) {}

void HyxDp_Close(HyxDpHandle /*handle*/) {}

const wchar_t* HyxDp_ErrorName(int code)
{
    // Indexed by code, so the order must match the HyxDpError values: index 2 is
    // HyxDpError_InvalidParameter.
    static const wchar_t* const names[] = {
        L"HyxDpError_Success",          L"HyxDpError_GenericFailure",     L"HyxDpError_InvalidParameter",
        L"HyxDpError_FileAccess",       L"HyxDpError_DiskFull",           L"HyxDpError_CacheLimitReached",
        L"HyxDpError_SendFailedRetry",  L"HyxDpError_SendFailedNoRetry",  L"HyxDpError_Aborted",
        L"HyxDpError_AccessToServerDenied",
    };
    // With ten names, 9 is the last valid code; -1 and 10 both give "Unknown".
    if (code < 0 || code >= static_cast<int>(sizeof names / sizeof names[0]))
        return L"Unknown";
    return names[code];
}
