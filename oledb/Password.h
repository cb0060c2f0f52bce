// Passwords inside connection texts, so that none reaches an error text,
// a log line or the tool's output.
//
// A text may be a PostgreSQL URI (postgresql://user:secret@host/db), a
// key=value connection string (host=h password=secret), an initialization
// string (...;Password=secret) or a message quoting one of them.  Found:
// the user information's password of every URI in the text, and the value
// after every word "password" or "pwd" followed by "=".
#ifndef KIV_OLEDB_PASSWORD_H_
#define KIV_OLEDB_PASSWORD_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KivExport.h"

namespace kivoledb {

// Where the passwords are: byte offset and length, in text order.
KIV_EXPORT std::vector<std::pair<size_t, size_t>> PasswordSpans(std::string_view text);

// `text` with every password replaced by "***".
KIV_EXPORT std::string WithoutPassword(std::string_view text);
KIV_EXPORT std::wstring WithoutPassword(const std::wstring& text);

}  // namespace kivoledb

#endif  // KIV_OLEDB_PASSWORD_H_
