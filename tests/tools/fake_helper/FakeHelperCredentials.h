// The credential commands of the stand-in helper: it keeps the keychains of
// one folder (--keychain-dir) the way the privileged helper keeps the real
// ones:
//   OmVpn.keychain      product keychain: the client key pair, the client
//                       certificate and the IPsec local identifier
//   OmVpnTemp.keychain  the renewal key, made once per run
//   System.keychain     (+ SystemKey) the IPsec identity and the product
//                       keychain's secret ("OmVpn Access")
#pragma once

#include "platform/xpc/XpcExportedObject.h"

#include <string>

namespace fakehelper {

enum class CredentialsBehaviour { Serve, AnswerFalse, NeverAnswer, ExitMidCall };

// Takes "--keychain-dir <dir>" at argv[i] (advancing i); false for anything else.
bool parseCredentialsOption(int argc, char** argv, int& i);
// The keychain files one by one, where they do not share a folder (the
// engine's own tree: product and renewal keychains in the support folder,
// the system keychain elsewhere).
void setKeychainPaths(const std::string& product, const std::string& temporary, const std::string& system);
// "serve", "answer-false", "never-answer" or "exit-mid-call"; false otherwise.
bool parseCredentialsBehaviour(const std::string& text, CredentialsBehaviour& behaviour);
// Installs the handlers on an object that exports the helper's service table.
void addCredentialsHandlers(OM::Xpc::ExportedObject& object, CredentialsBehaviour behaviour);

} // namespace fakehelper
