#pragma once
// Request bodies of the account routes and the checks of names and passwords
// they share.
#include <string>

#include "http/response.h"
#include "json/record.h"

namespace tvn::server {

struct Credentials {
  std::string username;
  std::string password;
};
BOOST_DESCRIBE_STRUCT(Credentials, (), (username, password))

// Trims the user name in place; answers 400 and returns false for a name of
// 0 or more than 64 bytes, or a password validNewPassword refuses.
bool validCredentials(http::Response& w, Credentials& c);
// Passwords count bytes (8 to 72) and are never trimmed; a NUL byte is refused
// because bcrypt would stop reading there.
bool validNewPassword(http::Response& w, const std::string& password);

}  // namespace tvn::server
