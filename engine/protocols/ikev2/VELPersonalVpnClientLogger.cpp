/*
 * Turns each client text, with or without an error, into one engine log record.
 */
#include "engine/protocols/ikev2/VELPersonalVpnClientLogger.h"

#include "common/Log.h"

void VELPersonalVpnClientLogger::logInfoMsg(const std::string& message)
{
    OM::Log(OM::LogInfo, message.c_str());
}

void VELPersonalVpnClientLogger::logInfoMsg(const std::string& message, const VELPvpnError& error)
{
    // The record borrows the text's buffer, which stays valid because the temporary ends with this
    // statement.
    OM::Log(OM::LogInfo, message.c_str()) << error.localizedDescription();
}

void VELPersonalVpnClientLogger::logErrorMsg(const std::string& message, const VELPvpnError& error)
{
    OM::Log(OM::LogError, message.c_str()) << error.localizedDescription();
}
