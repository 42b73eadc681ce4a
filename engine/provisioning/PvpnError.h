// PvpnError: the engine's error code for a failed operation. It travels with
// a second int (an HTTP status, or 0) to failure handlers and to clients.
#pragma once

enum PvpnError : int {
    PvpnErrorNone = 0,
    PvpnErrorHttpServer = 101,          // HTTP status 500 or above
    PvpnErrorConnectInErrorState = 102,
    PvpnErrorNoConnection = 103,        // transfer failure or refused session; the only retried value
    PvpnErrorSetupFailed = 105,
    PvpnErrorMissingData = 106,
    PvpnErrorHttpStatus = 108,          // other non-200 status, or an empty or unusable reply
    PvpnErrorNoCurrentSite = 109,
    PvpnErrorTls = 110,
    PvpnErrorTunnelAborted = 111,       // openvpn's tunnel I/O was aborted; a full new start
    PvpnErrorFatalConnect = 112,        // the protocol cannot connect at all; no retry
    PvpnErrorRepeatedConnect = 113,     // the same connect failure again and again
    PvpnErrorDuplicateRequest = 122,
    PvpnErrorTunnelStateError = 123,    // openvpn reported a state change with ERROR
    PvpnErrorTunnelDriverDisabled = 124,
    PvpnErrorConnectCallFailed = 125,   // the protocol refused to start a connect
    PvpnErrorRoutingWrong = 128,
    PvpnErrorCaptivePortal = 129,
    PvpnErrorNoProtocolForStatus = 133,
    PvpnErrorNoProtocolForSave = 134,
    PvpnErrorHttpsSetup = 136,
    PvpnErrorOtherProductConnects = 138,
};
