// The analytics pipeline as a small C-style interface: a handle, integer
// result codes and null-terminated wide (UTF-32) strings; a null string
// counts as empty. This system's pipeline is the analytics client
// (VELAnalyticsClient), which hands each event to the upstream analytics
// service; opening, flushing and closing have nothing to do beyond that.
#pragma once

#include <cstdint>

using HyxDpHandle = int64_t;

enum HyxDpError {
    HyxDpError_Success = 0,
    HyxDpError_GenericFailure = 1,
    HyxDpError_InvalidParameter = 2,
    HyxDpError_FileAccess = 3,
    HyxDpError_DiskFull = 4,
    HyxDpError_CacheLimitReached = 5,
    HyxDpError_SendFailedRetry = 6,
    HyxDpError_SendFailedNoRetry = 7,
    HyxDpError_Aborted = 8,
    HyxDpError_AccessToServerDenied = 9,
};

struct HyxDpOpenParams {
    uint64_t size; // 48
    const wchar_t* productName;
    const wchar_t* tenantId;
    const wchar_t* packageName;
    const wchar_t* productVersion;
    const wchar_t* applicationLanguage;
};

struct HyxDpErrorInfo {
    uint64_t size; // 40
    const wchar_t* reason;
    const wchar_t* origin;
    const wchar_t* code;
    const wchar_t* message;
};

// A handle of 1, or 0 when the analytics client cannot be used.
HyxDpHandle HyxDp_Open(const wchar_t* cachePath, const HyxDpOpenParams* params, int flags);
// Stores the app-data version and text every later event carries.
int HyxDp_SetBasicInformation(HyxDpHandle handle, const wchar_t* appDataVersion, const wchar_t* appData);
int HyxDp_TrackLaunch(HyxDpHandle handle);
// 2 for an empty view id or an event the client did not send.
int HyxDp_TrackUserInteractionViewEvent(HyxDpHandle handle, const wchar_t* viewId, const wchar_t* context,
                                        const HyxDpErrorInfo* errorInfo, bool bypass);
// With error info, the "ErrorLogged" event of its message; 2 for an empty
// action id or an event the client did not send (its data no JSON object).
int HyxDp_TrackApplicationAction(HyxDpHandle handle, const wchar_t* actionId, const wchar_t* data,
                                 const HyxDpErrorInfo* errorInfo, bool bypass);
int HyxDp_SendToServer(HyxDpHandle handle);
void HyxDp_Abort(HyxDpHandle handle);
void HyxDp_Close(HyxDpHandle handle);
// The code's name; "Unknown" for any other value.
const wchar_t* HyxDp_ErrorName(int code);
