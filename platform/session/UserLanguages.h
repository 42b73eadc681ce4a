// UserLanguages: the languages a user has chosen, as root can read them
// without becoming that user.
//
// In the order of preference: the account's language in the accounts
// service's record (/var/lib/AccountsService/users/<name>, "Language="),
// then the user's own session locale ($HOME/.config/locale.conf, LANGUAGE
// then LANG), then the system's locale (/etc/locale.conf, then
// /etc/default/locale). Entries may carry territory and codeset
// ("pt_BR.UTF-8"); "C" and "POSIX" name no language and are left out.
//
// The user's own file is opened without following a link, must belong to
// the user or root and is read only up to a small size: root reads it on
// the user's behalf and must not be led elsewhere by it. All system paths
// lie below the root prefix and the user's home comes from the account
// directory, so tests give a user languages of their own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace OM {

std::vector<std::string> preferredLanguagesOfUser(uid_t uid);

} // namespace OM
