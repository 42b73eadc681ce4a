// VELHelperToolConnectionService: the object the helper exports to the
// engine's service user. It has every user command and, through its table,
// the commands that need the engine's role.
#pragma once

#include "helper/VELHelperToolConnectionUser.h"

#include <string>
#include <vector>

class VELProcess;

class VELHelperToolConnectionService : public VELHelperToolConnectionUser {
public:
    using VELHelperToolConnectionUser::VELHelperToolConnectionUser;

    // The IKE agent's program for a config name: inside the agents folder
    // four levels above the framework's library folder for the in-house
    // client, else inside the application's "Contents/XPCServices"; the
    // path is made whole (no "." or ".." left). False when the config is
    // null or the framework's own file cannot be named.
    static bool copyIkeAgentPath(std::string& path, const char* config);

    // The kill switch on or off, as the engine's command asks (also called
    // to switch it off when openvpn ends).
    bool enableKillSwitch(bool enable, const std::vector<std::string>& allowedAddresses, bool allowDnsBypass,
                          bool isInitial, bool isLoweredProtection, bool isIkev2InUse);

    // Starts the framework's openvpn reading its configuration from its
    // input: its pid; 0 when it is missing or its signature is refused; -1
    // when it could not be started or has ended already.
    int launchVpn();
    // Hands openvpn its configuration and closes its input; on any failure
    // openvpn is ended and the kill switch switched off.
    bool setOpenVpnConfig(const std::string& config);

    // The keychain commands: the product keychain's items, the temporary
    // key (its keychain's secret, empty on failure) and its move into the
    // product keychain.
    bool storeClientCertificate(const std::string& pem);
    bool storeIpsecData(const std::string& identity, const std::string& password, const std::string& localId);
    std::string createTemporaryPrivateKey();
    bool startUsingTemporaryPrivateKey(const std::string& pem);
    // The IKE agent's job for the console user: true at once when its
    // property list is in place and root's; false for a shared helper tool
    // or without a console user.
    bool createIkeAgentPlist();

protected:
    OM::Xpc::Interface interface() const override;
    void addHandlers(OM::Xpc::ExportedObject& object) override;
    bool servesEngine() const override { return true; }

private:
    // The commands of the engine's table that are not about openvpn or the network.
    void addEngineHandlers(OM::Xpc::ExportedObject& object);
    void writeSettings(OM::Xpc::Invocation& invocation);
    void enableKillSwitchCommand(OM::Xpc::Invocation& invocation);
    void getKillSwitchStatus(OM::Xpc::Invocation& invocation);
    void setupNetworkCommand(OM::Xpc::Invocation& invocation);
    void getVpnInterfaceName(OM::Xpc::Invocation& invocation);
    // Writes an allowed configuration whole to the held process and closes
    // its input; on failure ends it.
    bool writeConfig(VELProcess& process, const std::string& config);
    // On openvpn's monitor thread: posts the report of its end.
    void onOpenVpnEnded(int pid, int exitCode);
};
