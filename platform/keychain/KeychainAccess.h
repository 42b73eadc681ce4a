// KeychainAccess: who may use a keychain or one of its items.
//
// An access is a descriptor and a list of entries (ACLs). Each entry names
// the executables it trusts (or none at all: any application), a
// description, a prompt selector and the authorization tags it grants.
// Reading an item's secret needs an entry that grants a reading tag (or
// "ACLAuthorizationAny") and trusts the caller. An access without entries is
// the default one: any application may use the item.
//
// On this platform no process can stop another one of the same user from
// reading a file it may open: the entries are stored, compared and honoured
// by this module, while the file's owner and mode are what keep others out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OM {

// Authorization tags, as texts so that stored lists compare and log the
// same everywhere.
namespace KeychainAuthorization {
inline constexpr const char* kAny = "ACLAuthorizationAny";
inline constexpr const char* kChangeAcl = "ACLAuthorizationChangeACL";
inline constexpr const char* kDecrypt = "ACLAuthorizationDecrypt";
inline constexpr const char* kDerive = "ACLAuthorizationDerive";
inline constexpr const char* kEncrypt = "ACLAuthorizationEncrypt";
inline constexpr const char* kExportClear = "ACLAuthorizationExportClear";
inline constexpr const char* kExportWrapped = "ACLAuthorizationExportWrapped";
inline constexpr const char* kMac = "ACLAuthorizationMAC";
inline constexpr const char* kSign = "ACLAuthorizationSign";
inline constexpr const char* kKeychainCreate = "ACLAuthorizationKeychainCreate";
inline constexpr const char* kKeychainDelete = "ACLAuthorizationKeychainDelete";
inline constexpr const char* kKeychainItemRead = "ACLAuthorizationKeychainItemRead";
inline constexpr const char* kKeychainItemInsert = "ACLAuthorizationKeychainItemInsert";
inline constexpr const char* kKeychainItemModify = "ACLAuthorizationKeychainItemModify";
inline constexpr const char* kKeychainItemDelete = "ACLAuthorizationKeychainItemDelete";
} // namespace KeychainAuthorization

// Prompt selector bits stored with an entry.
enum : uint16_t {
    kKeychainPromptUnsigned = 0x10,
    kKeychainPromptInvalid = 0x40,
};

struct KeychainAcl {
    // The trusted executables; no list at all admits any application, an
    // empty list admits none.
    std::optional<std::vector<std::string>> applications;
    std::string description;
    uint16_t promptSelector = 0;
    std::vector<std::string> authorizations;

    bool grants(const std::string& authorization) const;
    bool trusts(const std::string& executable) const;
    bool operator==(const KeychainAcl& other) const;
    bool operator!=(const KeychainAcl& other) const { return !(*this == other); }
};

struct KeychainAccess {
    std::string descriptor;
    std::vector<KeychainAcl> acls;

    // A new access as the platform makes one: an owner entry (who may change
    // the access), an entry for using the secret and an entry for public
    // operations open to every application. The first two trust `trusted`,
    // or only the calling executable when no list is given.
    static KeychainAccess create(const std::string& descriptor,
                                 const std::optional<std::vector<std::string>>& trusted = std::nullopt);
    // The access of `create` whose every entry trusts exactly `applications`.
    static KeychainAccess trusting(const std::vector<std::string>& applications);

    // True when `executable` may read the secret of an item with this access.
    bool allowsReading(const std::string& executable) const;
    bool operator==(const KeychainAccess& other) const;
    bool operator!=(const KeychainAccess& other) const { return !(*this == other); }
};

} // namespace OM
